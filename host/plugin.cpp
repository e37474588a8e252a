#include "plugin.h"

#include "console.h"
#include "host_platform.h"

#include <cstdint>
#include <cstring>

namespace gif2bmp {

namespace {

const char plugin_file_name[] = GIF2BMP_PLUGIN_FILE;

// One entry point to resolve: where it goes, its name and its ordinal.
struct entry {
    // Address of a function pointer member in the plugin being filled; that object must outlive
    // the table.
    void **slot;
    const char *name;
    unsigned ordinal;
};

// Gives function pointers of different types one common slot type, so that a single table can hold
// them all.
template <typename F> void **slot_of(F &function) { return reinterpret_cast<void **>(&function); }

} // namespace

std::string default_plugin_path() {
    std::string exe = host_executable_path();
    size_t cut = exe.find_last_of(host_dir_separators);
    std::string dir = cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
    std::string beside = dir + host_dir_separators[0] + plugin_file_name;
    if (host_file_exists(beside))
        return beside;
#ifdef GIF2BMP_INSTALLED_LIBDIR
    // An installed gif2bmp lives in bin/ and its library in the library
    // folder; the relative path between the two is fixed when installing.
    std::string libdir = dir + host_dir_separators[0] + GIF2BMP_INSTALLED_LIBDIR;
    std::string installed = libdir + host_dir_separators[0] + plugin_file_name;
    if (host_file_exists(installed)) {
        // The folder without its "..", the file by its own name (the
        // SONAME's link, not the file it leads to).
        std::string resolved;
        if (host_resolve_folder(libdir, resolved))
            return resolved + host_dir_separators[0] + plugin_file_name;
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
    };
    // Needed only where the plug-in frees its own blocks.
    entry free_entry = {slot_of(p.free_dib), "GFRDfree_dib", 0};

    entry later_entries[] = {
        {slot_of(p.init_frame), "GFRDinit_frame", 10},
        {slot_of(p.init_next), "GFRDinit_next", 12},
        {slot_of(p.get_facts), "GFRDget_facts", 17},
    };

    std::string why;
    void *module = host_open_library(path, why);
    if (!module) {
        error = "cannot load the plug-in " + quote_name(path) + ": " + why;
        return false;
    }
    // Fills the entry's slot from the module; false when it has no such entry.
    auto look_up = [&](const entry &e) {
        void *address = host_library_entry(module, e.name, e.ordinal);
        if (address)
            std::memcpy(e.slot, &address, sizeof address);
        return address != nullptr;
    };
    // The same for an entry that must be there: without it the load fails.
    auto resolve = [&](const entry &e) {
        if (look_up(e))
            return true;
        error = "the plug-in " + quote_name(path) + " has no entry point " +
                host_library_entry_label(e.name, e.ordinal);
        host_close_library(module);
        return false;
    };
    for (const entry &e : entries)
        if (!resolve(e))
            return false;
    if (!host_blocks_are_global_memory && !resolve(free_entry))
        return false;
    for (const entry &e : later_entries)
        look_up(e); // an older plug-in has none of them
    p.module = module;
    out = p;
    return true;
}

void unload_plugin(plugin &p) {
    if (!p.module)
        return;
    host_close_library(p.module);
    p = plugin();
}

std::string plugin::message() const {
    char text[512] = {0};
    error_string(text, sizeof text);
    // Ends the text even if the plug-in filled the whole buffer; at most 511 characters are kept.
    text[sizeof text - 1] = '\0';
    return std::string(text);
}

void plugin::release_dib(void *bitmap_info) const {
    if (!bitmap_info)
        return;
    if (host_blocks_are_global_memory)
        host_free_global_block(bitmap_info);
    else
        free_dib(bitmap_info);
}

} // namespace gif2bmp
