#include "plugin.h"

#include "console.h"
#include "host_files.h"

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace gif2bmp {

namespace {

const char plugin_file_name[] = GIF2BMP_PLUGIN_FILE;

#if defined(_WIN32)
const char dir_separators[] = "\\/";

std::string executable_path() {
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
    if (n == 0 || n >= sizeof buffer / sizeof buffer[0])
        return std::string();
    return utf8_from_wide(buffer, n);
}
#else
const char dir_separators[] = "/";

std::string executable_path() {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}
#endif

bool file_exists(const std::string &path) {
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesW(wide_from_utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

// One entry point to resolve: where it goes, its name and its ordinal.
struct entry {
    void **slot;
    const char *name;
    unsigned ordinal;
};

template <typename F> void **slot_of(F &function) { return reinterpret_cast<void **>(&function); }

} // namespace

std::string default_plugin_path() {
    std::string exe = executable_path();
    size_t cut = exe.find_last_of(dir_separators);
    std::string dir = cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
    std::string beside = dir + dir_separators[0] + plugin_file_name;
    if (file_exists(beside))
        return beside;
#ifdef GIF2BMP_INSTALLED_LIBDIR
    // An installed gif2bmp lives in bin/ and its library in the library
    // folder; the relative path between the two is fixed when installing.
    std::string libdir = dir + dir_separators[0] + GIF2BMP_INSTALLED_LIBDIR;
    std::string installed = libdir + dir_separators[0] + plugin_file_name;
    if (file_exists(installed)) {
#if !defined(_WIN32)
        // The folder without its "..", the file by its own name (the
        // SONAME's link, not the file it leads to).
        char resolved[PATH_MAX];
        if (realpath(libdir.c_str(), resolved))
            return std::string(resolved) + dir_separators[0] + plugin_file_name;
#endif
        return installed;
    }
#endif
    return beside;
}

bool load_plugin(const std::string &path, plugin &out, std::string &error) {
    plugin p;
    p.path = path;
    entry entries[] = {
        {slot_of(p.set_ext), "GFRDset_ext", 2},
        {slot_of(p.init_image), "GFRDinit_image", 3},
        {slot_of(p.close_image), "GFRDclose_image", 4},
        {slot_of(p.open), "GFRDopen", 5},
        {slot_of(p.close_keep), "GFRDclose_keep", 6},
        {slot_of(p.read_rows), "GFRDread_rows", 7},
        {slot_of(p.set_row), "GFRDset_row", 8},
        {slot_of(p.build_dib_head), "GFRDbuildDIBhead", 9},
        {slot_of(p.print), "GFRDprint", 11},
        {slot_of(p.render), "GFRDrender", 13},
        {slot_of(p.error_string), "GFRDerror_string", 14},
        {slot_of(p.get_ver), "GFRDget_ver", 15},
        {slot_of(p.img_name), "GFRDimg_name", 16},
        {slot_of(p.escape), "GFRDescape", 18},
        {slot_of(p.verify_img), "GFRDverify_img", 22},
        {slot_of(p.wep), "WEP", 100},
#if !defined(_WIN32)
        {slot_of(p.free_dib), "GFRDfree_dib", 0},
#endif
    };

    entry later_entries[] = {
        {slot_of(p.init_frame), "GFRDinit_frame", 10},
        {slot_of(p.init_next), "GFRDinit_next", 12},
        {slot_of(p.get_facts), "GFRDget_facts", 17},
    };

#if defined(_WIN32)
    HMODULE module = LoadLibraryW(wide_from_utf8(path).c_str());
    if (!module) {
        error = "cannot load the plug-in " + quote_name(path) + ": " + system_error_text();
        return false;
    }
    for (const entry &e : entries) {
        FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        if (!address) {
            error = "the plug-in " + quote_name(path) + " has no entry point " + e.name +
                    " (ordinal " + std::to_string(e.ordinal) + ")";
            FreeLibrary(module);
            return false;
        }
        std::memcpy(e.slot, &address, sizeof address);
    }
    for (const entry &e : later_entries) {
        FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        if (address)
            std::memcpy(e.slot, &address, sizeof address);
    }
    p.module = module;
#else
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror's text begins with the path, which the line names already.
        const char *why_text = dlerror();
        std::string why = why_text ? why_text : "unknown error";
        if (why.compare(0, path.size() + 2, path + ": ") == 0)
            why.erase(0, path.size() + 2);
        error = "cannot load the plug-in " + quote_name(path) + ": " + quote_name(why);
        return false;
    }
    for (const entry &e : entries) {
        dlerror();
        void *address = dlsym(module, e.name);
        if (!address) {
            error = "the plug-in " + quote_name(path) + " has no entry point " + e.name;
            dlclose(module);
            return false;
        }
        std::memcpy(e.slot, &address, sizeof address);
    }
    for (const entry &e : later_entries) {
        void *address = dlsym(module, e.name);
        if (address)
            std::memcpy(e.slot, &address, sizeof address);
    }
    p.module = module;
#endif
    out = p;
    return true;
}

void unload_plugin(plugin &p) {
    if (!p.module)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(p.module));
#else
    dlclose(p.module);
#endif
    p = plugin();
}

std::string plugin::message() const {
    char text[512] = {0};
    error_string(text, sizeof text);
    text[sizeof text - 1] = '\0';
    return std::string(text);
}

void plugin::release_dib(void *bitmap_info) const {
    if (!bitmap_info)
        return;
#if defined(_WIN32)
    // A locked movable global-memory block: find its handle, unlock, free.
    HGLOBAL block = GlobalHandle(bitmap_info);
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
#else
    free_dib(bitmap_info);
#endif
}

} // namespace gif2bmp
