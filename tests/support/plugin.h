// The plug-in's entry points, loaded from the shipped library as a host
// loads them.
//
// On Linux the table comes from dlopen of libgfrd.so (the one built beside
// the tests, or the file named by the environment variable GFRD_PLUGIN) and
// dlsym by name. On Windows it comes from LoadLibraryA("gfrd.dll") and
// GetProcAddress by ordinal, so the tests exercise the export table itself.
// ABI tests call the plug-in only through this table, which lets the same
// test sources run natively and against gfrd.dll under Wine.
//
// Code that links the library directly (unit tests, fuzzers, benchmarks)
// can fill the same table from the linked functions with linked_plugin()
// from plugin_linked.h.
#ifndef GFRD_TEST_PLUGIN_H
#define GFRD_TEST_PLUGIN_H

#include <cstdint>
#include <string>

#include "gfrd.h"

namespace gfrd_test {

struct plugin {
    int32_t(GFRD_CALL *set_ext)(uint32_t image, const char *extension);
    int32_t(GFRD_CALL *init_image)(const char *file_name, uint32_t *handle_out, uint32_t file,
                                   uint32_t start_offset, uint32_t ignored, const host_io *io);
    int32_t(GFRD_CALL *close_image)(uint32_t image);
    int32_t(GFRD_CALL *open)(uint32_t image, uint32_t ignored);
    int32_t(GFRD_CALL *close_keep)(uint32_t image);
    int32_t(GFRD_CALL *read_rows)(uint32_t image, void *dest, uint32_t rows,
                                  uint32_t bytes_per_row, uint32_t x_offset,
                                  progress_info *progress);
    int32_t(GFRD_CALL *set_row)(uint32_t image, uint32_t row);
    int32_t(GFRD_CALL *build_dib_head)(uint32_t image, dib_info *info);
    int32_t(GFRD_CALL *print)(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    int32_t(GFRD_CALL *render)(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    int32_t(GFRD_CALL *error_string)(char *text_buffer, uint32_t text_size);
    const char *(GFRD_CALL *get_ver)(void);
    int32_t(GFRD_CALL *img_name)(uint32_t image, uint32_t ignored);
    int32_t(GFRD_CALL *escape)(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    int32_t(GFRD_CALL *verify_img)(const unsigned char *first_bytes, uint32_t a, uint32_t b);
    void(GFRD_CALL *wep)(uint32_t ignored);
    // POSIX only (null on Windows): releases a block of build_dib_head.
    void(GFRD_CALL *free_dib)(void *bitmap_info);
    // Every image of a file, and the facts.
    int32_t(GFRD_CALL *init_frame)(const char *file_name, uint32_t *handle_out, uint32_t file,
                                   uint32_t start_offset, uint32_t frame, const host_io *io);
    int32_t(GFRD_CALL *init_next)(const char *file_name, uint32_t *handle_out, uint32_t file,
                                  uint32_t previous, const host_io *io);
    int32_t(GFRD_CALL *get_facts)(uint32_t image, gfrd_facts *facts);

    void *module = nullptr;  // dlopen handle or HMODULE
    std::string loaded_from; // the path given to the loader
};

// The plug-in loaded once per process. On failure it prints why and aborts:
// no ABI test can run without it.
const plugin &loaded_plugin();

// Loads the library at `path` into `out`; on failure answers false with the
// reason in `error`. Every entry point must resolve.
bool load_plugin(const std::string &path, plugin &out, std::string &error);

// The library path loaded_plugin() uses: $GFRD_PLUGIN, else the build's.
std::string default_plugin_path();

// Releases a header-and-palette block of build_dib_head as the platform
// wants: GFRDfree_dib on POSIX; GlobalHandle, GlobalUnlock, GlobalFree on
// Windows.
void free_dib(const plugin &p, void *bitmap_info);

// The calling thread's message text through error_string.
std::string message_text(const plugin &p);

// The text the string table holds for a message id, from
// resources/messages.h ("" for an id it has no string for).
std::string expected_text(uint32_t id);

} // namespace gfrd_test

#endif
