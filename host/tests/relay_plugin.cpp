// A stand-in plug-in for gif2bmp's tests: it passes every call on to the
// real library (whose path is compiled in), with two changes that the tests
// choose at build time:
//
// - GIF2BMP_RELAY_INTERRUPT: GFRDread_rows raises SIGINT just before passing
//   the read on, as if Ctrl-C had been pressed while the read was starting;
//   the real library's progress reports then meet the host's cancel.
// - GIF2BMP_RELAY_WITHOUT_READ_ROWS: GFRDread_rows is not exported, so the
//   host must report a missing entry point.
// - GIF2BMP_RELAY_SLOW: every progress report waits 10 ms before it reaches
//   the host, so that a test can press keys or resize the terminal while a
//   read is running.
#include "gfrd.h"

#include <dlfcn.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void *real_library() {
    static void *module = [] {
        void *m = dlopen(GIF2BMP_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!m) {
            std::fprintf(stderr, "relay plug-in: %s\n", dlerror());
            std::abort();
        }
        return m;
    }();
    return module;
}

template <typename F> F real(F, const char *name) {
    void *address = dlsym(real_library(), name);
    if (!address) {
        std::fprintf(stderr, "relay plug-in: no %s in the real library\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(address);
}

#define RELAY(name, ...) real(&name, #name)(__VA_ARGS__)

#ifdef GIF2BMP_RELAY_SLOW
decltype(progress_info::notify) host_notify = nullptr;

int32_t GFRD_CALL slow_notify(uint32_t first_arg, uint32_t percent, uint32_t third_arg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return host_notify(first_arg, percent, third_arg);
}
#endif

} // namespace

extern "C" {

GFRD_API int32_t GFRD_CALL GFRDset_ext(uint32_t image, const char *extension) {
    return RELAY(GFRDset_ext, image, extension);
}
GFRD_API int32_t GFRD_CALL GFRDinit_image(const char *file_name, uint32_t *handle_out,
                                          uint32_t file, uint32_t start_offset, uint32_t ignored,
                                          const host_io *io) {
    return RELAY(GFRDinit_image, file_name, handle_out, file, start_offset, ignored, io);
}
GFRD_API int32_t GFRD_CALL GFRDclose_image(uint32_t image) {
    return RELAY(GFRDclose_image, image);
}
GFRD_API int32_t GFRD_CALL GFRDopen(uint32_t image, uint32_t ignored) {
    return RELAY(GFRDopen, image, ignored);
}
GFRD_API int32_t GFRD_CALL GFRDclose_keep(uint32_t image) { return RELAY(GFRDclose_keep, image); }
#ifndef GIF2BMP_RELAY_WITHOUT_READ_ROWS
GFRD_API int32_t GFRD_CALL GFRDread_rows(uint32_t image, void *dest, uint32_t rows,
                                         uint32_t bytes_per_row, uint32_t x_offset,
                                         progress_info *progress) {
#ifdef GIF2BMP_RELAY_INTERRUPT
    std::raise(SIGINT);
#endif
#ifdef GIF2BMP_RELAY_SLOW
    if (progress && progress->notify) {
        host_notify = progress->notify;
        progress->notify = slow_notify;
        int32_t r = RELAY(GFRDread_rows, image, dest, rows, bytes_per_row, x_offset, progress);
        progress->notify = host_notify;
        return r;
    }
#endif
    return RELAY(GFRDread_rows, image, dest, rows, bytes_per_row, x_offset, progress);
}
#endif
GFRD_API int32_t GFRD_CALL GFRDset_row(uint32_t image, uint32_t row) {
    return RELAY(GFRDset_row, image, row);
}
GFRD_API int32_t GFRD_CALL GFRDbuildDIBhead(uint32_t image, dib_info *info) {
    return RELAY(GFRDbuildDIBhead, image, info);
}
GFRD_API int32_t GFRD_CALL GFRDprint(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return RELAY(GFRDprint, a, b, c, d);
}
GFRD_API int32_t GFRD_CALL GFRDrender(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return RELAY(GFRDrender, a, b, c, d);
}
GFRD_API int32_t GFRD_CALL GFRDimg_name(uint32_t image, uint32_t ignored) {
    return RELAY(GFRDimg_name, image, ignored);
}
GFRD_API int32_t GFRD_CALL GFRDescape(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return RELAY(GFRDescape, a, b, c, d);
}
GFRD_API void GFRD_CALL WEP(uint32_t ignored) { RELAY(WEP, ignored); }
GFRD_API int32_t GFRD_CALL GFRDerror_string(char *text_buffer, uint32_t text_size) {
    return RELAY(GFRDerror_string, text_buffer, text_size);
}
GFRD_API const char *GFRD_CALL GFRDget_ver(void) { return RELAY(GFRDget_ver); }
GFRD_API int32_t GFRD_CALL GFRDverify_img(const unsigned char *first_bytes, uint32_t a,
                                          uint32_t b) {
    return RELAY(GFRDverify_img, first_bytes, a, b);
}
GFRD_API void GFRD_CALL GFRDfree_dib(void *bitmap_info) { RELAY(GFRDfree_dib, bitmap_info); }
GFRD_API int32_t GFRD_CALL GFRDinit_frame(const char *file_name, uint32_t *handle_out,
                                          uint32_t file, uint32_t start_offset, uint32_t frame,
                                          const host_io *io) {
    return RELAY(GFRDinit_frame, file_name, handle_out, file, start_offset, frame, io);
}
GFRD_API int32_t GFRD_CALL GFRDinit_next(const char *file_name, uint32_t *handle_out,
                                         uint32_t file, uint32_t previous, const host_io *io) {
    return RELAY(GFRDinit_next, file_name, handle_out, file, previous, io);
}
GFRD_API int32_t GFRD_CALL GFRDget_facts(uint32_t image, gfrd_facts *facts) {
    return RELAY(GFRDget_facts, image, facts);
}

} // extern "C"
