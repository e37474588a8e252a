// The pixel arithmetic of delivering rows, on numbers and bytes alone: the
// output form of a GIF pixel depth, packing indices into it, a decoded row
// into the host's row, and the four interlace passes. Nothing here sees the
// image record, so this header includes only standard headers.
#ifndef GFRD_PIXELS_H
#define GFRD_PIXELS_H

#include <cstdint>

namespace gfrd {

// Output bits per pixel for a pixel depth: 1 for 1, 8 from 5 up, else 4.
inline int32_t output_bits(int32_t depth) {
    if (depth == 1)
        return 1;
    return depth < 5 ? 4 : 8;
}

// Packs count indices into bits (4 or 1) bits per pixel, first pixel in the
// high bits; a last partial byte is padded with index 0.
void pack_pixels(uint8_t *dest, const uint8_t *indices, uint32_t count, uint32_t bits);
// The same on a processor without SSE2, whatever this one has (pack_pixels
// takes it there; the tests take it everywhere).
void pack_pixels_without_sse2(uint8_t *dest, const uint8_t *indices, uint32_t count,
                              uint32_t bits);

// Converts a decoded row of width indices into bytes_per_row output bytes at
// bits (8, 4 or 1, as output_bits gives) bits per pixel, from output byte
// x_offset on; positions beyond the image's width receive index 0 (the 7
// indices past the row must read as 0).
void deliver_row(uint8_t *dest, const uint8_t *row, uint32_t width, uint32_t bytes_per_row,
                 uint32_t x_offset, uint32_t bits);

// The interlace passes as GIF publishes them: pass p holds image rows
// pass_start[p] + j * pass_step[p], and the data holds pass 0's rows first,
// then pass 1's, and so on.
inline constexpr uint16_t pass_start[4] = {0, 4, 2, 1};
inline constexpr uint16_t pass_step[4] = {8, 8, 4, 2};

// The rows of an image of the given height that the pass holds.
inline uint32_t rows_in_pass(int pass, uint32_t height) {
    const uint32_t start = pass_start[pass], step = pass_step[pass];
    return start < height ? (height - start + step - 1) / step : 0;
}

// The rows of one pass that fall in a window of image rows: count rows,
// image rows row, row + step, ..., which are one stretch of the data, from
// its decoded-th row (in decoding order, counted over all passes) on.
struct pass_window {
    uint32_t decoded; // the stretch's first row in decoding order
    uint32_t row;     // the image row it lands on
    uint32_t count;   // 0: the pass has no row in the window
};

// The rows of pass that lie in image rows first to end - 1 of an image of
// the given height (end past the height is taken as the height).
inline pass_window interlace_window(int pass, uint32_t height, uint32_t first, uint32_t end) {
    if (end > height)
        end = height;
    uint32_t before = 0; // rows of the passes before this one
    for (int p = 0; p < pass; ++p)
        before += rows_in_pass(p, height);
    const uint32_t start = pass_start[pass], step = pass_step[pass];
    // The pass's rows start + j * step for j from lo to hi - 1 lie in the
    // window.
    const uint32_t lo = first > start ? (first - start + step - 1) / step : 0;
    const uint32_t hi = end > start ? (end - start + step - 1) / step : 0;
    if (lo >= hi)
        return pass_window{before, start, 0};
    return pass_window{before + lo, start + lo * step, hi - lo};
}

// The image row that the k-th decoded row of an image of the given height
// lands on, in the four passes' order; height itself when k is at or past
// the last decoded row.
inline uint32_t interlace_row(uint32_t k, uint32_t height) {
    for (int pass = 0; pass < 4; ++pass) {
        const uint32_t in_pass = rows_in_pass(pass, height);
        if (k < in_pass)
            return pass_start[pass] + k * pass_step[pass];
        k -= in_pass;
    }
    return height; // beyond the image
}

} // namespace gfrd

#endif
