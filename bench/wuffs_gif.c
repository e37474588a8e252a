/* Wuffs' GIF decoder, compiled from its release C file, which the build
 * names in GFRD_BENCH_WUFFS_FILE (the file is not part of this tree): only
 * the base, GIF and LZW modules. */
#include "wuffs_gif.h"

#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include GFRD_BENCH_WUFFS_FILE

/* A decoder for the file, initialised, that has read the image's header
 * from *src into *ic; null (nothing to free) when Wuffs refused it. */
static wuffs_gif__decoder *open_decoder(const uint8_t *data, size_t size,
                                        wuffs_base__io_buffer *src, wuffs_base__image_config *ic) {
    wuffs_gif__decoder *d = (wuffs_gif__decoder *)malloc(sizeof__wuffs_gif__decoder());
    if (d == NULL)
        return NULL;
    wuffs_base__status s =
        wuffs_gif__decoder__initialize(d, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                       WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    *src = wuffs_base__ptr_u8__reader((uint8_t *)data, size, true);
    /* The header is read only if initialisation succeeded, and s carries either failure to the
       single check below. Reading advances *src, so the caller must go on with that same buffer
       for the frame. */
    if (wuffs_base__status__is_ok(&s))
        s = wuffs_gif__decoder__decode_image_config(d, ic, src);
    if (!wuffs_base__status__is_ok(&s)) {
        free(d);
        return NULL;
    }
    return d;
}

int gfrd_bench_wuffs_decode(const uint8_t *data, size_t size, gfrd_bench_reserve reserve,
                            void *context, uint64_t *pixels) {
    wuffs_base__io_buffer src;
    wuffs_base__image_config ic;
    wuffs_gif__decoder *d = open_decoder(data, size, &src, &ic);
    if (d == NULL)
        return 0;
    int ok = 0;
    uint32_t width = wuffs_base__pixel_config__width(&ic.pixcfg);
    uint32_t height = wuffs_base__pixel_config__height(&ic.pixcfg);
    /* Keeps the screen size but replaces the pixel format, so the decoder writes palette indices
       and not converted colours. */
    wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    uint64_t work = wuffs_gif__decoder__workbuf_len(d).max_incl;
    /* One block holds palette, pixels and work area in that order. For a 10 by 10 screen the
       palette and pixels take 1024 + 100 = 1124 bytes, and the work area starts at offset 1124. */
    size_t length = WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH +
                    (size_t)width * height + (size_t)work;
    uint8_t *memory = reserve(context, length);
    if (memory == NULL)
        goto done;
    wuffs_base__pixel_buffer pb;
    /* The slice stops short of the work area, so the pixel buffer and Wuffs' scratch space never
       overlap. */
    wuffs_base__status s = wuffs_base__pixel_buffer__set_from_slice(
        &pb, &ic.pixcfg, wuffs_base__make_slice_u8(memory, length - (size_t)work));
    if (!wuffs_base__status__is_ok(&s))
        goto done;
    s = wuffs_gif__decoder__decode_frame(
        d, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
        wuffs_base__make_slice_u8(memory + length - (size_t)work, (size_t)work), NULL);
    if (!wuffs_base__status__is_ok(&s))
        goto done;
    if (pixels != NULL) {
        /* The dirty rectangle covers the part of the screen the frame touched, so this count can
           be smaller than width * height. */
        wuffs_base__rect_ie_u32 r = wuffs_gif__decoder__frame_dirty_rect(d);
        *pixels =
            (uint64_t)wuffs_base__rect_ie_u32__width(&r) * wuffs_base__rect_ie_u32__height(&r);
    }
    ok = 1;
/* Success and failure both pass here once a decoder exists. Only the decoder is freed, as the
   output block belongs to the caller. */
done:
    free(d);
    return ok;
}

/* Reads just the header, since the work buffer length is known from then on; no frame is decoded
   and no work buffer is allocated. */
size_t gfrd_bench_wuffs_memory(const uint8_t *data, size_t size) {
    wuffs_base__io_buffer src;
    wuffs_base__image_config ic;
    wuffs_gif__decoder *d = open_decoder(data, size, &src, &ic);
    if (d == NULL)
        return 0;
    /* Has to be computed before the free, because the work buffer length is asked of the decoder
       itself. */
    size_t result =
        sizeof__wuffs_gif__decoder() + (size_t)wuffs_gif__decoder__workbuf_len(d).max_incl;
    free(d);
    return result;
}
