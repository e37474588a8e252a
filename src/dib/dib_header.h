// The DIB description of an image: a BITMAPINFOHEADER and an RGBQUAD palette
// in one locked movable block that the host takes over.
#ifndef GFRD_DIB_HEADER_H
#define GFRD_DIB_HEADER_H

#include <cstdint>

#include "gfrd.h"

namespace gfrd {

struct gif_image;

constexpr uint32_t bitmap_header_size = 40;

// Bytes per row of a DIB: width * bits rounded up to 32 bits. 0 on overflow.
uint64_t dib_row_bytes(uint32_t width, uint32_t bits);

// GFRDbuildDIBhead on a resolved record: answers 1 or 6.
int32_t gif_build_dib(gif_image &image, dib_info &info);

} // namespace gfrd

#endif
