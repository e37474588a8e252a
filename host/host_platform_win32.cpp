#include "host_platform.h"

#include "console.h"
#include "host_files.h"

#include <windows.h>

#include <cstring>

namespace gif2bmp {

const char host_dir_separators[] = "\\/";

std::string host_executable_path() {
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0])
        return std::string();
    return utf8_from_wide(buffer, n);
}

bool host_file_exists(const std::string &path) {
    DWORD attributes = GetFileAttributesW(wide_from_utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool host_resolve_folder(const std::string &, std::string &) { return false; }

void *host_open_library(const std::string &path, std::string &why) {
    HMODULE module = LoadLibraryW(wide_from_utf8(path).c_str());
    if (!module)
        why = system_error_text();
    return module;
}

void *host_library_entry(void *module, const char *, unsigned ordinal) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal));
    void *entry = nullptr;
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

std::string host_library_entry_label(const char *name, unsigned ordinal) {
    return std::string(name) + " (ordinal " + std::to_string(ordinal) + ")";
}

void host_close_library(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool host_free_global_block(void *pointer) {
    // A locked movable global-memory block: find its handle, unlock, free.
    HGLOBAL block = GlobalHandle(pointer);
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return true;
}

} // namespace gif2bmp
