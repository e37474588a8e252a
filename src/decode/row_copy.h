// Copying decoded indices as they stand: a row to the host's row at 8 bits
// per pixel, and a string of a flat image written once more after itself.
// The C library's memmove is a call into another module: on x86-64 Linux
// glibc's vector copy is the quicker (0.09 instructions per pixel less than
// copy_indices on 2000-pixel rows, 0.14 on the corpus), but under Wine the
// Windows builds' msvcrt is a call through a thunk to a copy of its own
// (Wine's i686 one a word at a time), and on i686 the DLL may not assume
// SSE2.
#ifndef GFRD_ROW_COPY_H
#define GFRD_ROW_COPY_H

#include <cstdint>
#include <cstring>

#include "common/bytes.h"

namespace gfrd {

// Copies count indices to dest (the two do not overlap): SSE2 where the processor has it, else
// 32-bit words. The same on a processor without SSE2, whatever this one has (the tests take it
// everywhere).
void copy_indices(uint8_t *dest, const uint8_t *src, uint32_t count);
void copy_indices_without_sse2(uint8_t *dest, const uint8_t *src, uint32_t count);

// Asks the processor to bring the count bytes at dest into its cache: the
// host's row that the row's delivery writes, asked for before the row is
// decoded, so that the lines come in meanwhile. A DIB's rows go bottom-up,
// from high addresses to low, and a large image's rows are not in the cache
// when they are written: the 8-bit copy waited on each line of them
// (measured in wall time; see the end of lzw.cpp). Nothing on an i686
// without SSE.
void prefetch_lines(const uint8_t *dest, uint32_t count);

// Whether the rows of an image are worth asking for: not those of an image
// whose rows take fewer than prefetch_image_min bytes in all (rows of the
// host's size, the image's height), which stay in the cache; the request
// would cost each of its rows instructions for nothing. Asked once a read.
constexpr uint64_t prefetch_image_min = 256 * 1024;
inline bool prefetch_wanted(uint32_t bytes_per_row, uint32_t rows) {
    return uint64_t(bytes_per_row) * rows >= prefetch_image_min;
}

// Fewer than 16 bytes: two pairs of words, two words or three bytes, which
// may overlap.
inline void copy_short(uint8_t *dest, const uint8_t *src, uint32_t count) {
    if (count >= 8) {
        const uint32_t a = load32(src), b = load32(src + 4);
        const uint32_t c = load32(src + count - 8), d = load32(src + count - 4);
        store32(dest, a);
        store32(dest + 4, b);
        store32(dest + count - 8, c);
        store32(dest + count - 4, d);
    } else if (count >= 4) {
        const uint32_t first = load32(src), last = load32(src + count - 4);
        store32(dest, first);
        store32(dest + count - 4, last);
    } else if (count > 0) {
        const uint8_t first = src[0], middle = src[count / 2], last = src[count - 1];
        dest[0] = first;
        dest[count / 2] = middle;
        dest[count - 1] = last;
    }
}

// Copies count bytes from src to dest, which do not overlap; inline where
// they are few.
inline void copy_row(uint8_t *dest, const uint8_t *src, uint32_t count) {
    if (count < 16) {
        copy_short(dest, src, count);
        return;
    }
#if defined(__x86_64__) && !defined(_WIN32)
    std::memmove(dest, src, count);
#else
    copy_indices(dest, src, count);
#endif
}

} // namespace gfrd

#endif
