// The names that the command line stands for: lists of names (@FILE) on
// every system, and on Windows the wildcards that its shells hand to the
// program unexpanded (cmd.exe and PowerShell expand none).
#ifndef GIF2BMP_ARGUMENTS_H
#define GIF2BMP_ARGUMENTS_H

#include <string>
#include <vector>

namespace gif2bmp {

// The names of a list, one a line, in UTF-8: a line ends with LF or CR LF
// and is a name exactly as it stands otherwise (spaces, '@' and '*'
// included); empty lines are skipped, and so is a UTF-8 byte-order mark at
// the start. False with the reason for text that cannot be such a list: UTF-16
// (what Windows PowerShell 5 writes with '>') or a NUL byte.
bool parse_name_list(const std::string &text, std::vector<std::string> &names, std::string &error);

// Reads the list in the file at path and appends its names; false with the
// reason.
bool read_name_list(const std::string &path, std::vector<std::string> &names, std::string &error);

// Whether name is a pattern to expand here: on Windows, a name with '*' or
// '?' in its last component; elsewhere never, since the shell has expanded
// what it meant to and a '*' left in a name is part of it.
bool is_wildcard_pattern(const std::string &name);

// The files (no folders) in the pattern's folder whose names match its last
// component, '*' any run of characters and '?' one, letter case ignored as
// Windows ignores it; each with the folder as the pattern writes it, sorted
// by name. Empty when nothing matches. Windows only.
std::vector<std::string> expand_wildcards(const std::string &pattern);

} // namespace gif2bmp

#endif
