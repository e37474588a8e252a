// The BMP file around the plug-in's header-and-palette block: checking what
// the block declares, the sizes that follow from it, and the 14-byte file
// header.
#ifndef GIF2BMP_BMP_H
#define GIF2BMP_BMP_H

#include "gfrd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace gif2bmp {

// What a BITMAPINFOHEADER and its palette say, with the sizes derived from it.
struct dib_layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 0;        // 1, 4 or 8
    uint32_t colours = 0;     // palette entries
    uint32_t size_image = 0;  // biSizeImage as the header gives it
    uint32_t block_bytes = 0; // header and palette: 40 + 4 * colours
    uint64_t row_bytes = 0;   // (width * bits + 31) / 32 * 4
    uint64_t image_bytes = 0; // row_bytes * height
};

constexpr size_t bmp_file_header_bytes = 14;
constexpr uint32_t bitmap_info_header_bytes = 40;

// The size of one row of a DIB, rounded up to 4 bytes; false on overflow.
bool dib_row_bytes(uint64_t width, uint32_t bits, uint64_t *out);
// rows * row_bytes; false on overflow.
bool dib_image_bytes(uint64_t row_bytes, uint64_t rows, uint64_t *out);

// Reads the header at block and checks it against what GFRDbuildDIBhead put
// into info: a 40-byte header, a positive height, 1 plane, 1, 4 or 8 bits,
// no compression, width and height as in info. False with the reason.
bool read_dib_layout(const void *block, const dib_info &info, dib_layout &out, std::string &error);

// The 14-byte BITMAPFILEHEADER for a file of the given layout. False when the
// file would be too large for the header's 32-bit size field.
bool make_file_header(const dib_layout &layout, unsigned char out[bmp_file_header_bytes]);

} // namespace gif2bmp

#endif
