#include "host_platform.h"

#include "console.h"

#include <cstdint>

#include <cerrno>
#include <cstdio>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace gif2bmp {

const char host_dir_separators[] = "/";

std::string host_executable_path() {
#if defined(__linux__)
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
#elif defined(__APPLE__)
    char buffer[PATH_MAX + 1];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) != 0)
        return std::string();
    return std::string(buffer);
#else
    // No portable way: the caller then looks in the current folder.
    return std::string();
#endif
}

bool host_file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool host_resolve_folder(const std::string &dir, std::string &resolved) {
    char buffer[PATH_MAX];
    if (!realpath(dir.c_str(), buffer))
        return false;
    resolved = buffer;
    return true;
}

void *host_open_library(const std::string &path, std::string &why) {
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror's text begins with the path, which the line names already.
        const char *why_text = dlerror();
        std::string text = why_text ? why_text : "unknown error";
        if (text.compare(0, path.size() + 2, path + ": ") == 0)
            text.erase(0, path.size() + 2);
        why = quote_name(text);
    }
    return module;
}

void *host_library_entry(void *module, const char *name, unsigned) {
    dlerror();
    return dlsym(module, name);
}

std::string host_library_entry_label(const char *name, unsigned) { return name; }

void host_close_library(void *module) { dlclose(module); }

bool host_free_global_block(void *) { return false; }

bool host_rename_no_replace(const char *from, const char *to) {
#if defined(__linux__)
    // renameat2 where the file system has it, else the portable way below.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A hard link fails on a name in use; the old name then goes.
    if (::link(from, to) != 0)
        return false;
    ::unlink(from);
    return true;
}

} // namespace gif2bmp
