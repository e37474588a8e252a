// The DIB description of an image: a BITMAPINFOHEADER and 2^b RGBQUAD
// entries in one locked movable block that the host takes over.
#include "dib/dib_header.h"

#include <cstring>

#include "boundary/last_message.h"
#include "common/bytes.h"
#include "image/gif_image.h"
#include "platform/platform.h"

namespace gfrd {
namespace {

// Fills the palette, the colours RGBQUAD entries at quads, from the colour
// table the image kept when it was opened: no file is needed.
void fill_palette(uint8_t *quads, uint32_t colours, const gif_image &image) {
    // The GIF's colour table gives its own entries; the palette's entries
    // past them are 0, never the bytes that follow the table in the file.
    // Without any table the palette is the GIF format's suggestion for that
    // case, black and white first.
    uint8_t rgb[768 + 1]; // one byte more: each entry is read as 4 bytes
    uint32_t given = 0;   // entries that rgb holds
    if (image.palette_entries == 0) {
        std::memset(rgb, 0, 3);
        std::memset(rgb + 3, 0xFF, 3);
        given = 2;
    } else {
        given = image.palette_entries < colours ? image.palette_entries : colours;
        std::memcpy(rgb, image.palette, 3 * size_t(given));
    }
    // Red, green, blue in the file; blue, green, red and a reserved 0 in the
    // DIB: the byte-reversed word of an entry's bytes, moved down by one.
    rgb[3 * given] = 0; // read with the last entry, and dropped
    for (uint32_t i = 0; i < given; ++i)
        store_le32(quads + 4 * i, __builtin_bswap32(load_le32(rgb + 3 * i)) >> 8);
    std::memset(quads + 4 * given, 0, 4 * size_t(colours - given));
}

} // namespace

uint64_t dib_row_bytes(uint32_t width, uint32_t bits) {
    return (uint64_t(width) * bits + 31) / 32 * 4;
}

int32_t gif_build_dib(gif_image &image, dib_info &info) {
    const uint32_t bits = image.bits;
    // 1u << bits, spelt out so that the compiler knows the palette has at
    // most 256 entries (and copies the colour table inline).
    const uint32_t colours = bits == 8 ? 256 : bits == 4 ? 16 : 2;
    info.width = image.width;
    info.height = image.height;
    info.reserved = 0;

    // Every byte of the block is written below: it is not zero-filled first.
    mem_handle handle = 0;
    auto *block = static_cast<uint8_t *>(
        plat_alloc_locked(mem_moveable, bitmap_header_size + 4 * colours, &handle));
    if (!block) {
        store_message(GFRD_MSG_NO_MEMORY);
        return GFRD_NO_MEMORY;
    }

    // Width and height are 16-bit, so the pixel array fits 32 bits:
    // at most 65536 * 65535 bytes.
    const uint32_t image_size = uint32_t(dib_row_bytes(image.width, bits) * image.height);
    store_le32(block + 0, bitmap_header_size); // biSize
    store_le32(block + 4, image.width);        // biWidth
    store_le32(block + 8, image.height);       // biHeight: positive, rows bottom-up
    store_le16(block + 12, 1);                 // biPlanes
    store_le16(block + 14, uint16_t(bits));    // biBitCount
    store_le32(block + 16, 0);                 // biCompression: BI_RGB
    store_le32(block + 20, image_size);        // biSizeImage
    store_le32(block + 24, 0);                 // biXPelsPerMeter
    store_le32(block + 28, 0);                 // biYPelsPerMeter
    store_le32(block + 32, colours);           // biClrUsed
    store_le32(block + 36, 0);                 // biClrImportant
    fill_palette(block + bitmap_header_size, colours, image);

    info.bitmap_info = block;
    plat_hand_over(handle);
    return GFRD_OK;
}

} // namespace gfrd
