// Packing decoded rows into the output form: one index per byte in, 4 or 1
// bits per pixel out, first pixel in the high bits.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/bytes.h"
#include "decode/rows.h"

namespace gfrd {

void pack_pixels(uint8_t *dest, const uint8_t *indices, uint32_t count, int32_t depth) {
    if (depth == 1) {
        // Eight indices at a time: bit 0 of byte i moves to bit 7 - i of the
        // top byte; the products of the multiply never collide or carry.
        for (; count >= 8; count -= 8, indices += 8) {
            const uint64_t bits = load64(indices) & 0x0101010101010101u;
            *dest++ = uint8_t((bits * 0x8040201008040201u) >> 56);
        }
        if (count > 0) {
            uint8_t byte = 0;
            for (uint32_t i = 0; i < count; ++i)
                byte = uint8_t(byte | ((indices[i] & 1) << (7 - i)));
            *dest = byte;
        }
        return;
    }
    // Each pair of indices becomes one byte, the first in its high four
    // bits: sixteen at a time where SSE2 is there, else eight.
#ifdef __SSE2__
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    const __m128i high_of_low_byte = _mm_set1_epi16(0x00F0);
    for (; count >= 16; count -= 16, indices += 16) {
        const __m128i v =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(indices)), low_nibbles);
        const __m128i pairs = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), high_of_low_byte),
                                           _mm_srli_epi16(v, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest), _mm_packus_epi16(pairs, pairs));
        dest += 8;
    }
#endif
    for (; count >= 8; count -= 8, indices += 8) {
        uint64_t v = load64(indices) & 0x0F0F0F0F0F0F0F0Fu;
        v = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFu;
        v = (v | (v >> 8)) & 0x0000FFFF0000FFFFu;
        v = v | (v >> 16);
        const uint32_t packed = uint32_t(v);
        std::memcpy(dest, &packed, 4);
        dest += 4;
    }
    for (; count >= 2; count -= 2, indices += 2)
        *dest++ = uint8_t(((indices[0] & 0x0F) << 4) | (indices[1] & 0x0F));
    if (count > 0)
        *dest = uint8_t((indices[0] & 0x0F) << 4);
}

void deliver_row(uint8_t *dest, const uint8_t *scratch, uint32_t width, uint32_t bytes_per_row,
                 uint32_t x_offset, int32_t depth) {
    const uint32_t bits = uint32_t(output_bits(depth));
    const uint32_t per_byte = 8 / bits;
    const uint64_t first = uint64_t(x_offset) * per_byte;
    const uint64_t indices_left = first < width ? width - first : 0;
    uint64_t whole = indices_left / per_byte;
    if (whole > bytes_per_row)
        whole = bytes_per_row;
    uint32_t written = uint32_t(whole);
    if (bits == 8) {
        std::memcpy(dest, scratch + first, written);
    } else {
        pack_pixels(dest, scratch + first, written * per_byte, depth);
        // A last byte that the width only partly fills: the scratch row's
        // padding supplies index 0 for the rest of it.
        if (written < bytes_per_row && indices_left % per_byte != 0) {
            pack_pixels(dest + written, scratch + first + uint64_t(written) * per_byte, per_byte,
                        depth);
            ++written;
        }
    }
    if (written < bytes_per_row)
        std::memset(dest + written, 0, bytes_per_row - written);
}

} // namespace gfrd
