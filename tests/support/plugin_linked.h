// Fills a plugin table from the entry points linked into the executable
// (gfrd_testing or gfrd), for code that does not load the shared library.
// Header-only, so that gfrd_test_support itself links no plug-in.
#ifndef GFRD_TEST_PLUGIN_LINKED_H
#define GFRD_TEST_PLUGIN_LINKED_H

#include "plugin.h"

namespace gfrd_test {

inline plugin linked_plugin() {
    plugin p{};
    p.set_ext = &GFRDset_ext;
    p.init_image = &GFRDinit_image;
    p.close_image = &GFRDclose_image;
    p.open = &GFRDopen;
    p.close_keep = &GFRDclose_keep;
    p.read_rows = &GFRDread_rows;
    p.set_row = &GFRDset_row;
    p.build_dib_head = &GFRDbuildDIBhead;
    p.print = &GFRDprint;
    p.render = &GFRDrender;
    p.error_string = &GFRDerror_string;
    p.get_ver = &GFRDget_ver;
    p.img_name = &GFRDimg_name;
    p.escape = &GFRDescape;
    p.verify_img = &GFRDverify_img;
    p.wep = &WEP;
    p.init_frame = &GFRDinit_frame;
    p.init_next = &GFRDinit_next;
    p.get_facts = &GFRDget_facts;
#if !defined(_WIN32)
    p.free_dib = &GFRDfree_dib;
#endif
    p.loaded_from = "(linked)";
    return p;
}

} // namespace gfrd_test

#endif
