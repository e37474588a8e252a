// Text for the user: lines on standard output and standard error, the width
// of the terminal, and the UTF-8 that gif2bmp uses inside (the Windows
// platform file turns it into the UTF-16 of the system's wide-character API).
#ifndef GIF2BMP_CONSOLE_H
#define GIF2BMP_CONSOLE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace gif2bmp {

// Writes UTF-8 text to stream as it stands. On a Windows console it goes
// through the wide-character API, so that every name shows as given; into a
// file or a pipe it goes as UTF-8 bytes. Answers false when the text could
// not be written whole (a full disk, a closed stream); the first such
// failure of each stream is kept for write_failure, and nothing more is
// written to that stream after it, so that no line follows a lost one.
bool print_text(std::FILE *stream, const std::string &text);

// The system's reason for the first write to stream that failed, or "" while
// none has.
std::string write_failure(std::FILE *stream);

// The width of the terminal on standard error in columns, asked anew at
// every call so that a resize is followed; 80 when it cannot be told.
unsigned terminal_columns();

// Decodes the UTF-8 character at text[i]; answers its length in bytes (1
// for a byte that begins no valid character, with U+FFFD in *cp) and its
// code point in *cp. Overlong forms and surrogates are decoded as they stand.
size_t next_character(const std::string &text, size_t i, uint32_t *cp);

// The length of the valid UTF-8 character at text[i] with its code point in
// *cp, or 0 when the bytes there begin none: no overlong form, surrogate or
// code point beyond U+10FFFF either.
size_t valid_character(const std::string &text, size_t i, uint32_t *cp);

// A name (of a file, a folder, an argument) as messages and the lines of -v
// show it: as given where every character is printable, else quoted as a
// POSIX shell reads it back, the way GNU tools show such names: printable
// runs in '...' and each control character (C0, DEL, C1) and each byte that
// begins no valid UTF-8 character as $'\n', $'\033', ... So an escape
// sequence or a line feed in a name never reaches the terminal raw, and the
// shown text, pasted into a shell, is the name again.
std::string quote_name(const std::string &name);

// The columns that UTF-8 text takes on a terminal: wide (East Asian)
// characters take two, combining marks none.
size_t text_columns(const std::string &text);
// text cut to at most columns columns, never inside a character.
std::string cut_to_columns(const std::string &text, size_t columns);

} // namespace gif2bmp

#endif
