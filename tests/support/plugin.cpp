/*
 * Loads the plug-in's shared library and fills a table of function pointers through which callers
 * reach it. load_plugin tries the entry points one after another even when one is missing, so a
 * single error text names them all. loaded_plugin does this once, with the path from
 * default_plugin_path, and shares the result for the rest of the process. The other functions
 * release a block or fetch a message's text.
 */
#include "plugin.h"

#include "messages.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef GFRD_PLUGIN_FILE
#if defined(_WIN32)
#define GFRD_PLUGIN_FILE "gfrd.dll"
#else
// With no slash in the name, dlopen looks for the file along the loader's search path.
#define GFRD_PLUGIN_FILE "libgfrd.so"
#endif
#endif

namespace gfrd_test {

namespace {

#if defined(_WIN32)
// Resolves an export by ordinal, as hosts of the plug-in do.
template <typename F>
bool resolve(HMODULE m, int ordinal, const char *name, F &out, std::string &error) {
    // GetProcAddress takes an ordinal in place of the name pointer; name itself serves the error
    // text alone.
    FARPROC f = GetProcAddress(m, MAKEINTRESOURCEA(ordinal));
    if (!f) {
        error +=
            std::string("no export at ordinal ") + std::to_string(ordinal) + " (" + name + "); ";
        return false;
    }
    out = reinterpret_cast<F>(reinterpret_cast<void *>(f));
    return true;
}
#else
template <typename F>
bool resolve(void *m, int /*ordinal*/, const char *name, F &out, std::string &error) {
    void *f = dlsym(m, name);
    if (!f) {
        // Appended, not assigned, so that several missing symbols end up in one message.
        error += std::string("no symbol ") + name + "; ";
        return false;
    }
    out = reinterpret_cast<F>(f);
    return true;
}
#endif

} // namespace

std::string default_plugin_path() {
    const char *env = std::getenv("GFRD_PLUGIN");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    return GFRD_PLUGIN_FILE;
}

bool load_plugin(const std::string &path, plugin &p, std::string &error) {
    p = plugin{};
    error.clear();
#if defined(_WIN32)
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) {
        error = "LoadLibraryA(" + path + ") failed, error " + std::to_string(GetLastError());
        return false;
    }
#else
    // RTLD_NOW makes an unresolved reference fail here, with a reason, and not at some later call.
    void *m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        const char *why = dlerror();
        // dlerror may answer null, which must not be added to a std::string.
        error = "dlopen(" + path + ") failed: " + (why ? why : "?");
        return false;
    }
#endif
    bool ok = true;
    // With &= each resolve runs whatever the ones before it answered; && would stop at the first
    // gap.
    ok &= resolve(m, 2, "GFRDset_ext", p.set_ext, error);
    ok &= resolve(m, 3, "GFRDinit_image", p.init_image, error);
    ok &= resolve(m, 4, "GFRDclose_image", p.close_image, error);
    ok &= resolve(m, 5, "GFRDopen", p.open, error);
    ok &= resolve(m, 6, "GFRDclose_keep", p.close_keep, error);
    ok &= resolve(m, 7, "GFRDread_rows", p.read_rows, error);
    ok &= resolve(m, 8, "GFRDset_row", p.set_row, error);
    ok &= resolve(m, 9, "GFRDbuildDIBhead", p.build_dib_head, error);
    ok &= resolve(m, 11, "GFRDprint", p.print, error);
    ok &= resolve(m, 13, "GFRDrender", p.render, error);
    ok &= resolve(m, 14, "GFRDerror_string", p.error_string, error);
    ok &= resolve(m, 15, "GFRDget_ver", p.get_ver, error);
    ok &= resolve(m, 16, "GFRDimg_name", p.img_name, error);
    ok &= resolve(m, 18, "GFRDescape", p.escape, error);
    ok &= resolve(m, 22, "GFRDverify_img", p.verify_img, error);
    ok &= resolve(m, 100, "WEP", p.wep, error);
    ok &= resolve(m, 10, "GFRDinit_frame", p.init_frame, error);
    ok &= resolve(m, 12, "GFRDinit_next", p.init_next, error);
    ok &= resolve(m, 17, "GFRDget_facts", p.get_facts, error);
#if !defined(_WIN32)
    // The ordinal is ignored on this side, so 0 is a mere filler.
    ok &= resolve(m, 0, "GFRDfree_dib", p.free_dib, error);
#endif
    p.module = reinterpret_cast<void *>(m);
    p.loaded_from = path;
    if (!ok) error = "library " + path + " lacks entry points: " + error;
    return ok;
}

const plugin &loaded_plugin() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const plugin instance = [] {
        plugin p;
        std::string error;
        if (!load_plugin(default_plugin_path(), p, error)) {
            std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
            std::abort();
        }
        return p;
    }();
    return instance;
}

void free_dib(const plugin &p, void *bitmap_info) {
    if (!bitmap_info) return;
#if defined(_WIN32)
    (void)p;
    // GlobalFree wants the handle, so it is recovered from the locked pointer first.
    HGLOBAL h = GlobalHandle(bitmap_info);
    GlobalUnlock(h);
    GlobalFree(h);
#else
    p.free_dib(bitmap_info);
#endif
}

std::string expected_text(uint32_t id) {
#define GFRD_TEXT_CASE(n, text)                                                                   \
    case n: return text;
    switch (id) {
        GFRD_STRING_TABLE(GFRD_TEXT_CASE)
    default: return "";
    }
#undef GFRD_TEXT_CASE
}

std::string message_text(const plugin &p) {
    // Zeroed, so the result is "" if error_string writes nothing.
    char text[256] = {0};
    p.error_string(text, sizeof text);
    return text;
}

} // namespace gfrd_test
