// The host's platform seam: what gif2bmp asks of the system, one function
// per role, with one file for POSIX (host_platform_posix.cpp) and one for
// Windows (host_platform_win32.cpp), chosen by host/CMakeLists.txt.
//
// Names are UTF-8 on every system; the Windows file turns them into the
// wide-character names of its API. Inside the POSIX file, a call that only
// Linux has sits behind __linux__ beside a portable fallback, so another
// POSIX system builds the same file.
#ifndef GIF2BMP_HOST_PLATFORM_H
#define GIF2BMP_HOST_PLATFORM_H

#include <string>

namespace gif2bmp {

// The characters that end a folder in a path; the first is the one that
// joins a folder and a name.
extern const char host_dir_separators[];

// The path of the running executable, or "" when the system does not say.
std::string host_executable_path();

// Whether path names an existing file that is not a folder (on POSIX,
// anything that exists).
bool host_file_exists(const std::string &path);

// The folder dir without its "." and ".." and links, in resolved; false
// where the system resolves no folders (Windows) or dir cannot be resolved.
bool host_resolve_folder(const std::string &dir, std::string &resolved);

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

// Frees a block the plug-in handed over as system global memory (Windows:
// a locked movable block, found by its pointer). False where the system has
// no such memory and the plug-in frees its blocks itself.
bool host_free_global_block(void *pointer);

// Only the POSIX file has these yet: host_files.cpp still makes the Windows
// calls of the same roles itself.

// Renames the file from to the name to only where no file has that name;
// false with errno set (EEXIST where the name is in use).
bool host_rename_no_replace(const char *from, const char *to);

} // namespace gif2bmp

#endif
