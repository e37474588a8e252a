// Loading the plug-in at run time and resolving its entry points.
//
// gif2bmp uses nothing but the C ABI of gfrd.h, the way any host does: the
// library is opened by path (dlopen on POSIX, LoadLibraryA on Windows) and
// each entry point is looked up, by name on POSIX and by ordinal on Windows,
// where the export table fixes the ordinals.
#ifndef GIF2BMP_PLUGIN_H
#define GIF2BMP_PLUGIN_H

#include "gfrd.h"

#include <string>

namespace gif2bmp {

struct plugin {
    decltype(&GFRDset_ext) set_ext = nullptr;
    decltype(&GFRDinit_image) init_image = nullptr;
    decltype(&GFRDclose_image) close_image = nullptr;
    decltype(&GFRDopen) open = nullptr;
    decltype(&GFRDclose_keep) close_keep = nullptr;
    decltype(&GFRDread_rows) read_rows = nullptr;
    decltype(&GFRDset_row) set_row = nullptr;
    decltype(&GFRDbuildDIBhead) build_dib_head = nullptr;
    decltype(&GFRDprint) print = nullptr;
    decltype(&GFRDrender) render = nullptr;
    decltype(&GFRDerror_string) error_string = nullptr;
    decltype(&GFRDget_ver) get_ver = nullptr;
    decltype(&GFRDimg_name) img_name = nullptr;
    decltype(&GFRDescape) escape = nullptr;
    decltype(&GFRDverify_img) verify_img = nullptr;
    decltype(&WEP) wep = nullptr;
    // Null on Windows, whose plug-in exports no GFRDfree_dib: its blocks are
    // the system's global memory there.
    void(GFRD_CALL *free_dib)(void *bitmap_info) = nullptr;
    // Entry points that later versions of the plug-in added: null when the
    // plug-in lacks them, and then what needs them is refused.
    decltype(&GFRDinit_frame) init_frame = nullptr;
    decltype(&GFRDinit_next) init_next = nullptr;
    decltype(&GFRDget_facts) get_facts = nullptr;
    void *module = nullptr;
    std::string path;

    // The calling thread's last message from the plug-in, or "" if it has none.
    std::string message() const;
    // Releases a header-and-palette block that build_dib_head handed over.
    void release_dib(void *bitmap_info) const;
};

// The library that is used when no --plugin is given: the one beside the
// executable, else the one in the library folder of an installed tree.
std::string default_plugin_path();

// Opens the library at path and resolves all of its entry points, as a host
// toolkit fills its table of a plug-in, also those gif2bmp never calls; the
// later ones where it has them.
// On failure answers false with one line of explanation in error.
bool load_plugin(const std::string &path, plugin &out, std::string &error);

// Closes the library; nothing of it may be used afterwards.
void unload_plugin(plugin &p);

// Closes the library of p when it goes out of scope, whichever way the
// scope is left (a plugin that was never loaded: nothing).
class plugin_unloader {
public:
    explicit plugin_unloader(plugin &p) : p_(p) {}
    plugin_unloader(const plugin_unloader &) = delete;
    plugin_unloader &operator=(const plugin_unloader &) = delete;
    ~plugin_unloader() { unload_plugin(p_); }

private:
    plugin &p_;
};

} // namespace gif2bmp

#endif
