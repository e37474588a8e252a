// The host's platform seam: what gif2bmp asks of the system, one function
// per role, with one file for POSIX (host_platform_posix.cpp) and one for
// Windows (host_platform_win32.cpp), chosen by host/CMakeLists.txt. The rest
// of host/ is portable C++ that calls these.
//
// Names are UTF-8 on every system; the Windows file turns them into the
// wide-character names of its API, a long one made absolute with the prefix
// \\?\ that lifts the limit of 260 characters. Inside the POSIX file, a
// call that only Linux has sits behind __linux__ beside a portable fallback,
// so another POSIX system builds the same file.
#ifndef GIF2BMP_HOST_PLATFORM_H
#define GIF2BMP_HOST_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace gif2bmp {

// The program, with its arguments in UTF-8. The system's entry point is in
// the platform file: main on POSIX, wmain on Windows, whose arguments come
// through the wide-character API.
int run(int argc, char **argv);

// The system's text for its last error (errno or GetLastError).
std::string system_error_text();

// --- Paths ---

// The characters that end a folder in a path; the first is the one that
// joins a folder and a name.
extern const char host_dir_separators[];

// The length of the drive prefix ("C:") that path begins with and that ends
// a folder as a separator does; 0 where there is none or the system has no
// drives.
size_t host_drive_prefix(const std::string &path);

// The path of the running executable, or "" when the system does not say.
std::string host_executable_path();

// Whether path names an existing file that is not a folder (on POSIX,
// anything that exists).
bool host_file_exists(const std::string &path);

// Whether anything exists at path (on POSIX, a dangling link too).
bool host_path_exists(const std::string &path);

// Makes the folder unless it is there; false with the reason.
bool host_make_directory(const std::string &path, std::string &error);

// The folder dir without its "." and ".." and links, in resolved; false
// where the system resolves no folders (Windows) or dir cannot be resolved.
bool host_resolve_folder(const std::string &dir, std::string &resolved);

// The name under which the system knows the file at path, for telling
// whether two names are one file before either exists: on Windows the full
// path as Windows makes it (both slashes, "." and "..", a trailing dot of a
// folder, the folder's long name), in capitals, since names that differ in
// case alone are one file there; on POSIX the real path of the folder and the
// last component as given.
std::string host_file_key(const std::string &path);

// A file's identity: device and inode, or volume serial and file index.
using host_file_identity = std::pair<uint64_t, uint64_t>;

// The identity of the file at path, if there is one. On Windows a name in
// the device namespace (\\.\pipe\name, \\.\COM1) has none: opening a named
// pipe to ask would take its one connection from the conversion.
bool host_identity_of_path(const std::string &path, host_file_identity *out);

// Whether this system's shells expand wildcards before a program sees them
// (POSIX); where they do not (Windows), gif2bmp expands them itself.
extern const bool host_shell_expands_wildcards;

// The files (no folders) in the pattern's folder whose names match its last
// component (from name_at on), '*' any run of characters and '?' one, letter
// case ignored as the system ignores it; each with the folder as the pattern
// writes it, sorted by name. Empty where the shell expands wildcards.
std::vector<std::string> host_expand_wildcards(const std::string &pattern, size_t name_at);

// --- Files ---

// An open file of the system: a descriptor on POSIX, a handle on Windows.
using host_file = intptr_t;
constexpr host_file host_no_file = -1;

// Opens the file at path for reading; host_no_file with the reason left for
// system_error_text (a folder is refused as one).
host_file host_open_read(const std::string &path);

// Creates the file at path for writing, failing where a file has that name;
// host_no_file with the reason left for system_error_text. On POSIX it takes
// the permission bits of the regular file at like, where there is one, else
// those of the umask, as any new file.
host_file host_create_new(const std::string &path, const std::string &like);

// Closes f; false where the system reports a failure (left for
// system_error_text).
bool host_close(host_file f);

// Standard input (0) or standard output (1).
host_file host_standard_file(int stream);

// Reads up to count bytes from f at its position, once (a read that a signal
// interrupts is made again): the number read in *got, 0 at the end of the
// file (and of a pipe whose writer has gone). False with the reason in error.
bool host_read(host_file f, void *buffer, uint32_t count, uint32_t *got, std::string &error);

// Writes up to size bytes to f, at *offset, or at its position when offset
// is null (a stream), once: the number written, or 0 with the reason in
// error.
size_t host_write(host_file f, const uint64_t *offset, const void *data, size_t size,
                  std::string &error);

// Moves f to distance from its start, or from its position with
// from_current; the new position, or -1.
int64_t host_seek(host_file f, int64_t distance, bool from_current);

// Whether f can move to any byte: a disk file (and on POSIX a device such as
// /dev/zero), not a pipe or a terminal.
bool host_can_seek(host_file f);

bool host_is_terminal_file(host_file f);

// The identity of the open file f.
bool host_identity_of_file(host_file f, host_file_identity *out);

// Renames the file from to the name to. Where replace is false, only where
// no file has that name: else false with *existed set. False with the
// reason in error.
bool host_rename(const std::string &from, const std::string &to, bool replace, bool *existed,
                 std::string &error);

// Removes the file at path, if it can.
void host_remove(const std::string &path);

// The number of this process, for names that no other process makes.
unsigned long host_process_id();

// Puts a stand-in on each of standard input, output and error that is
// closed (POSIX), before any file is opened: else the next file opened would
// take its number, and a line meant for standard error could land in a BMP.
// The stand-in is /dev/null opened the other way round, so that using the
// stream still fails as a closed one does ("Bad file descriptor").
void host_occupy_closed_standard_streams();

// Standard input and output pass bytes as they are (Windows translates
// line ends otherwise).
void host_binary_standard_streams();

// --- Memory ---

// size bytes of pages that the system fills with zeros on first touch, so
// that only the pages written cost memory; null on failure.
void *host_zeroed_pages(size_t size);
// Gives back what host_zeroed_pages answered, with its size.
void host_free_pages(void *pages, size_t size);

// --- The terminal ---

// Whether standard input, output or error (0, 1, 2) is a terminal: on
// Windows, a console (asked of the handle: the C library also says yes for
// NUL and other character devices, which take a BMP well).
bool host_is_terminal(int stream);

// The width of the terminal on standard error in columns; 0 when it cannot
// be told.
unsigned host_terminal_columns();

// Writes UTF-8 text to stream through the console's own API where stream is
// a console that needs it (Windows, so that every name shows as given):
// true with *ok set whether it went whole, and the reason in reason if not.
// False, having written nothing, where stream is no such console.
bool host_write_console(std::FILE *stream, const std::string &text, bool *ok, std::string &reason);

// Sets *flag at the first Ctrl-C (from a signal handler, or a thread of the
// system's, so nothing more); a second Ctrl-C ends the process as Ctrl-C
// does by default. A program started with SIGINT ignored (POSIX: a
// background job of a shell without job control) keeps ignoring it, as such
// jobs are meant to.
void host_catch_interrupt(std::atomic<bool> *flag);

// --- The plug-in ---

// Opens the shared library at path, or answers null with the system's
// reason, ready to follow "cannot load ...: ", in why.
void *host_open_library(const std::string &path, std::string &why);

// The entry point of an open library: by ordinal where the export table
// fixes them (Windows), else by name. Null where it is absent.
void *host_library_entry(void *module, const char *name, unsigned ordinal);

// How a missing entry point is named in a message: its name, and where
// entries are looked up by ordinal, the ordinal too.
std::string host_library_entry_label(const char *name, unsigned ordinal);

// Closes a library that host_open_library opened.
void host_close_library(void *module);

// Whether the plug-in hands its blocks over as system global memory
// (Windows), which the host frees with host_free_global_block; else the
// plug-in exports GFRDfree_dib, which frees them.
extern const bool host_blocks_are_global_memory;

// Frees a block that the plug-in handed over as system global memory (a
// locked movable block, found by its pointer).
void host_free_global_block(void *pointer);

} // namespace gif2bmp

#endif
