// The exported entry points. Each one passes its trace line, resolves the
// image handle, calls one operation of a subsystem and answers; the work
// itself lives in image/, decode/ and dib/.
#include <cstdint>

#include "boundary/boundary.h"
#include "decode/rows.h"
#include "dib/dib_header.h"
#include "gfrd.h"
#include "image/gif_image.h"
#include "messages.h"
#include "platform/platform.h"

using namespace gfrd;

namespace {

constexpr uint32_t trace_level = 4;

// One resolution of an image handle for the length of a call: the record is
// locked on construction and unlocked on every way out. Resolutions nest, so
// an entry point called while the caller holds the same handle resolved
// leaves the caller's resolution in force. A handle resolves only to a live
// image record of this module: a block of the record's size that carries
// the tag. The platform may give a freed handle out again at once, for a
// header-and-palette block or a block of the host's, and such a block is
// never taken for an image.
class resolved_image {
public:
    explicit resolved_image(uint32_t handle) : handle_(handle), image_(lock_image(handle)) {}
    ~resolved_image() {
        if (image_)
            plat_unlock(handle_);
    }
    resolved_image(const resolved_image &) = delete;
    resolved_image &operator=(const resolved_image &) = delete;

    explicit operator bool() const { return image_ != nullptr; }
    gif_image &operator*() const { return *image_; }
    gif_image *operator->() const { return image_; }

    // Gives up the resolution without unlocking: the block is about to go.
    void forget() { image_ = nullptr; }

private:
    static gif_image *lock_image(uint32_t handle) {
        size_t size = 0;
        auto *image = static_cast<gif_image *>(plat_lock_sized(handle, &size));
        if (image && (size < sizeof(gif_image) || image->tag != image_tag)) {
            plat_unlock(handle);
            return nullptr;
        }
        return image;
    }

    uint32_t handle_;
    gif_image *image_;
};

int32_t bad_handle() {
    store_message(GFRD_MSG_BAD_HANDLE);
    return GFRD_BAD_HANDLE;
}

// A null pointer where the call needs a record or buffer of the host's is
// answered as a handle that does not resolve: nothing is done or touched.
int32_t null_pointer() { return bad_handle(); }

// The decoder's damage values are the ABI's.
static_assert(lzw_damage_end_early == GFRD_DAMAGE_END_EARLY &&
                  lzw_damage_data_ended == GFRD_DAMAGE_DATA_ENDED &&
                  lzw_damage_bad_code == GFRD_DAMAGE_BAD_CODE &&
                  lzw_damage_trailing == GFRD_DAMAGE_TRAILING && lzw_damage_none == 0,
              "lzw_damage and GFRD_DAMAGE_* differ");

// A pointer as the two 16-bit halves of its low 32 bits, high half first.
uint32_t high_half(const void *p) { return (uint32_t(uintptr_t(p)) >> 16) & 0xFFFFu; }
uint32_t low_half(const void *p) { return uint32_t(uintptr_t(p)) & 0xFFFFu; }

} // namespace

extern "C" {

// --- Image lifecycle -------------------------------------------------------

GFRD_API int32_t GFRD_CALL GFRDinit_image(const char *file_name, uint32_t *handle_out,
                                          uint32_t file, uint32_t start_offset, uint32_t,
                                          const host_io *io) {
    return gif_open_image(file_name, handle_out, file, start_offset, io);
}

GFRD_API int32_t GFRD_CALL GFRDinit_frame(const char *file_name, uint32_t *handle_out,
                                          uint32_t file, uint32_t start_offset, uint32_t frame,
                                          const host_io *io) {
    return gif_open_frame(file_name, handle_out, file, start_offset, frame, io);
}

GFRD_API int32_t GFRD_CALL GFRDinit_next(const char *file_name, uint32_t *handle_out,
                                         uint32_t file, uint32_t previous, const host_io *io) {
    // The checks of GFRDinit_image, then the image before.
    if (handle_out)
        *handle_out = 0;
    if (!io || !io->close) { // the file cannot even be closed
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_NOT_GIF;
    }
    if (!handle_out || !io->read || !io->seek) {
        io->close(file);
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_NOT_GIF;
    }
    resolved_image record(previous);
    if (!record) {
        io->close(file);
        return bad_handle();
    }
    return gif_open_next(file_name, handle_out, file, *record, io);
}

GFRD_API int32_t GFRD_CALL GFRDopen(uint32_t image, uint32_t) {
    resolved_image record(image);
    if (!record)
        return bad_handle();
    return gif_reopen(*record);
}

GFRD_API int32_t GFRD_CALL GFRDclose_keep(uint32_t image) {
    dbg_trace(trace_level, "\t%s-->close_keep(%d)", source_path, image);
    resolved_image record(image);
    if (!record)
        return bad_handle();
    gif_release_file(*record);
    return GFRD_OK;
}

GFRD_API int32_t GFRD_CALL GFRDclose_image(uint32_t image) {
    dbg_trace(trace_level, "\t%s-->close_image(%d)", source_path, image);
    resolved_image record(image);
    if (!record)
        return bad_handle();
    record->tag = 0;
    gif_close(*record);
    // The block, locked by the resolution, is kept for the next image as
    // it is (or freed, locked, in one pass): no unlock first.
    record.forget();
    plat_free_record(image);
    return GFRD_OK;
}

// --- Reading ---------------------------------------------------------------

GFRD_API int32_t GFRD_CALL GFRDbuildDIBhead(uint32_t image, dib_info *info) {
    dbg_trace(trace_level, "\t%s-->buildDIBhead(%d)", source_path, image);
    if (!info)
        return null_pointer();
    resolved_image record(image);
    if (!record)
        return bad_handle();
    return gif_build_dib(*record, *info);
}

GFRD_API int32_t GFRD_CALL GFRDread_rows(uint32_t image, void *dest, uint32_t rows,
                                         uint32_t bytes_per_row, uint32_t x_offset,
                                         progress_info *progress) {
    dbg_trace(trace_level, "\t%s-->%s(%d, %x:%x, %u, %u, %u, %x:%x)", source_path, "read_rows",
              image, high_half(dest), low_half(dest), rows, bytes_per_row, x_offset,
              high_half(progress), low_half(progress));
    if (!dest && rows > 0)
        return null_pointer();
    resolved_image record(image);
    if (!record)
        return bad_handle();
    return gif_read_rows(*record, image, static_cast<uint8_t *>(dest), rows, bytes_per_row,
                         x_offset, progress);
}

GFRD_API int32_t GFRD_CALL GFRDget_facts(uint32_t image, gfrd_facts *facts) {
    resolved_image record(image);
    if (!record)
        return bad_handle();
    // A record too small for its size and request fields is as none.
    if (!facts || facts->size < 8)
        return null_pointer();
    return gif_get_facts(*record, *facts, facts->size);
}

GFRD_API int32_t GFRD_CALL GFRDset_row(uint32_t image, uint32_t row) {
    dbg_trace(trace_level, "\t%s-->set_row(%d,%d)", source_path, image, row);
    resolved_image record(image);
    if (!record)
        return bad_handle();
    return gif_set_row(*record, row);
}

// --- Entry points that only answer ------------------------------------------

GFRD_API int32_t GFRD_CALL GFRDset_ext(uint32_t image, const char *extension) {
    dbg_trace(trace_level, "\t%s-->set_ext(%d,%s)", source_path, image,
              extension ? extension : "(null)");
    return GFRD_OK;
}

GFRD_API int32_t GFRD_CALL GFRDimg_name(uint32_t image, uint32_t) {
    resolved_image record(image);
    if (!record)
        return bad_handle();
    return GFRD_OK;
}

GFRD_API int32_t GFRD_CALL GFRDprint(uint32_t, uint32_t, uint32_t, uint32_t) {
    store_message(GFRD_MSG_PRINT);
    return GFRD_NO_PRINT;
}

GFRD_API int32_t GFRD_CALL GFRDrender(uint32_t, uint32_t, uint32_t, uint32_t) {
    return GFRD_RENDER_DONE;
}

GFRD_API int32_t GFRD_CALL GFRDescape(uint32_t, uint32_t, uint32_t, uint32_t) {
    return GFRD_ESCAPE_DONE;
}

GFRD_API int32_t GFRD_CALL GFRDerror_string(char *text_buffer, uint32_t text_size) {
    if (text_buffer && text_size > 0) {
        const int size = text_size > 0x7FFFFFFFu ? 0x7FFFFFFF : int(text_size);
        plat_load_string(module_instance_handle(), last_message(), text_buffer, size);
    }
    return GFRD_OK;
}

GFRD_API const char *GFRD_CALL GFRDget_ver(void) { return GFRD_VERSION_TEXT; }

GFRD_API int32_t GFRD_CALL GFRDverify_img(const unsigned char *first_bytes, uint32_t, uint32_t) {
    if (!first_bytes)
        return 0;
    // Compared one byte at a time, stopping at the first that differs, so a
    // host may hand fewer than three bytes of a file that is not a GIF.
    static const unsigned char signature[3] = {'G', 'I', 'F'};
    for (unsigned char expected : signature) {
        if (*first_bytes++ != expected)
            return 0;
    }
    return 1;
}

GFRD_API void GFRD_CALL WEP(uint32_t) {}

#if !defined(_WIN32)
GFRD_API void GFRD_CALL GFRDfree_dib(void *bitmap_info) {
    if (bitmap_info)
        plat_free_locked(bitmap_info);
}
#endif

} // extern "C"
