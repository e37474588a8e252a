// Packing decoded rows into the output form: one index per byte in, 4 or 1
// bits per pixel out, first pixel in the high bits.
//
// The bulk of a row goes through SSE2 where the processor has it: always on
// x86-64; on i686 the DLL is built for processors without it, so the SSE2
// loops are compiled for it alone and chosen at run time (CPUID). Elsewhere,
// and on an i686 without SSE2, 32-bit words carry four indices at a time.
#include <atomic>
#include <cstring>

#if defined(__SSE2__) || (defined(__i386__) && defined(__GNUC__))
#define GFRD_PACK_SSE2 1
#include <emmintrin.h>
#endif
#if !defined(__SSE2__) && defined(GFRD_PACK_SSE2)
#include <cpuid.h>
// An SSE2 function in a build for processors without it. The stack of a
// 32-bit Windows caller is only 4-byte aligned: the function realigns it for
// its 16-byte spills.
#define GFRD_SSE2_FUNCTION __attribute__((target("sse2"), force_align_arg_pointer))
#define GFRD_SSE2_HELPER __attribute__((target("sse2"), always_inline)) inline
#else
#define GFRD_SSE2_FUNCTION
#define GFRD_SSE2_HELPER inline
#endif

#include "common/bytes.h"
#include "decode/pixels.h"
#include "decode/row_copy.h"

namespace gfrd {
namespace {

// The loops below read indices in the machine's own byte order, first index
// in the low byte: little-endian machines only (every one the plug-in is
// built for); elsewhere a byte at a time.
constexpr bool little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// 4-bit output, eight indices into four bytes per step. Multiplying a word
// of four nibble-masked indices a b c d (first in the low byte) by 0x1001
// adds it to itself shifted 12 bits up: byte 1 becomes a << 4 | b and byte 3
// c << 4 | d, with no carries between the fields.
uint32_t pack4_words(uint8_t *dest, const uint8_t *indices, uint32_t count) {
    const uint32_t done = count & ~7u;
    // gcc would make the multiply by the known constant a shift, a copy and
    // an add; by a value it cannot see it stays one multiply.
    uint32_t spread = 0x1001u;
    __asm__("" : "+r"(spread));
    for (const uint8_t *const end = indices + done; indices != end; indices += 8, dest += 4) {
        const uint32_t low = (load32(indices) & 0x0F0F0F0Fu) * spread;
        const uint32_t high = (load32(indices + 4) & 0x0F0F0F0Fu) * spread;
        store32(dest, ((low >> 8) & 0xFFu) | ((low >> 16) & 0xFF00u) | ((high << 8) & 0xFF0000u) |
                          (high & 0xFF000000u));
    }
    return done;
}

// 1-bit output, eight indices into one byte per step. Bit 0 of the four bytes
// of a word lands, by the multiply, in bits 31 down to 28 of the product in
// index order; the other products fall below bit 28 or out of the word.
uint32_t pack1_words(uint8_t *dest, const uint8_t *indices, uint32_t count) {
    const uint32_t done = count & ~7u;
    for (const uint8_t *const end = indices + done; indices != end; indices += 8) {
        const uint32_t low = ((load32(indices) & 0x01010101u) * 0x80402010u) >> 28;
        const uint32_t high = ((load32(indices + 4) & 0x01010101u) * 0x80402010u) >> 28;
        *dest++ = uint8_t(low << 4 | high);
    }
    return done;
}

#ifdef GFRD_PACK_SSE2
// 4-bit output: the multiply by 0x1001 of each 16-bit lane of nibble-masked
// indices a b (first in the low byte) leaves a << 4 | b in its high byte;
// the shift brings it down for the pack that gathers the lanes.
GFRD_SSE2_HELPER __m128i pairs16(const uint8_t *p, __m128i spread) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i masked = _mm_and_si128(v, _mm_set1_epi8(0x0F));
    return _mm_srli_epi16(_mm_mullo_epi16(masked, spread), 8);
}

// 64 indices (then 16) per step.
GFRD_SSE2_FUNCTION uint32_t pack4_sse2(uint8_t *dest, const uint8_t *indices, uint32_t count) {
    const uint32_t done = count & ~15u;
    // As in pack4_words: one multiply, not a shift, a copy and an add.
    __m128i spread = _mm_set1_epi16(0x1001);
    __asm__("" : "+x"(spread));
    for (; count >= 64; count -= 64, indices += 64, dest += 32) {
        const __m128i a =
            _mm_packus_epi16(pairs16(indices, spread), pairs16(indices + 16, spread));
        const __m128i b =
            _mm_packus_epi16(pairs16(indices + 32, spread), pairs16(indices + 48, spread));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + 16), b);
    }
    for (; count >= 16; count -= 16, indices += 16, dest += 8) {
        const __m128i p = pairs16(indices, spread);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest), _mm_packus_epi16(p, p));
    }
    return done;
}

// 1-bit output: each of 16 indices whose bit 0 is set becomes the weight of
// its place in the output byte (0x80 for the first of eight); the sum of
// absolute differences against zero adds each eight into the low 16 bits of
// a 64-bit half: output byte 0 in the first 32-bit lane, byte 1 in the third,
// 0 in the others.
GFRD_SSE2_HELPER __m128i bits16(const uint8_t *p) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i weights = _mm_setr_epi8(char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80),
                                          0x40, 0x20, 0x10, 8, 4, 2, 1);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, one), one);
    return _mm_sad_epu8(_mm_and_si128(set, weights), _mm_setzero_si128());
}

// Output bytes of the 64 indices at p, as eight 16-bit lanes. The sums, below
// 256, pass the packs unchanged: two 32-to-16 packs put the 32-bit lanes of
// four sums side by side in output order.
GFRD_SSE2_HELPER __m128i bits64(const uint8_t *p) {
    const __m128i first = _mm_packs_epi32(bits16(p), bits16(p + 16));
    const __m128i second = _mm_packs_epi32(bits16(p + 32), bits16(p + 48));
    return _mm_packs_epi32(first, second);
}

// 128 indices per step, then 64, then 16.
GFRD_SSE2_FUNCTION uint32_t pack1_sse2(uint8_t *dest, const uint8_t *indices, uint32_t count) {
    const uint32_t done = count & ~15u;
    for (; count >= 128; count -= 128, indices += 128, dest += 16) {
        const __m128i bytes = _mm_packus_epi16(bits64(indices), bits64(indices + 64));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest), bytes);
    }
    if (count >= 64) {
        const __m128i words = bits64(indices);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest), _mm_packus_epi16(words, words));
        count -= 64;
        indices += 64;
        dest += 8;
    }
    for (; count >= 16; count -= 16, indices += 16, dest += 2) {
        const __m128i x = bits16(indices);
        dest[0] = uint8_t(_mm_cvtsi128_si32(x));
        dest[1] = uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
    }
    return done;
}

// 8-bit output through SSE2: as copy_words.
GFRD_SSE2_HELPER __m128i load128(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
GFRD_SSE2_HELPER void store128(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// 16 bytes and more: 64 a step, then 16, then the last 16 bytes, which may
// overlap the block before them.
GFRD_SSE2_FUNCTION void copy_sse2(uint8_t *dest, const uint8_t *src, uint32_t count) {
    const __m128i last = load128(src + count - 16);
    uint8_t *const dest_last = dest + count - 16;
    for (; count > 64; count -= 64, src += 64, dest += 64) {
        const __m128i a = load128(src), b = load128(src + 16);
        const __m128i c = load128(src + 32), d = load128(src + 48);
        store128(dest, a);
        store128(dest + 16, b);
        store128(dest + 32, c);
        store128(dest + 48, d);
    }
    for (; count > 16; count -= 16, src += 16, dest += 16)
        store128(dest, load128(src));
    store128(dest_last, last);
}

#ifndef __SSE2__
// 0: not asked yet, 1: no, 2: yes. Every thread that asks gets the same
// answer, so a race only asks twice.
std::atomic<int> sse2_known{0};

__attribute__((noinline)) bool ask_sse2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const int answer = __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) ? 2 : 1;
    sse2_known.store(answer, std::memory_order_relaxed);
    return answer == 2;
}
#endif

// Inline, as it is asked once a row: one load once the processor is known.
inline bool have_sse2() {
#ifdef __SSE2__
    return true;
#else
    const int answer = sse2_known.load(std::memory_order_relaxed);
    return answer != 0 ? answer == 2 : ask_sse2();
#endif
}
#endif

// What the bulk loops leave: fewer than eight indices, a byte at a time; a
// last partial byte is padded with index 0.
void pack_rest(uint8_t *dest, const uint8_t *indices, uint32_t count, uint32_t bits) {
    if (bits == 1) {
        for (; count >= 8; count -= 8, indices += 8) {
            uint8_t byte = 0;
            for (uint32_t i = 0; i < 8; ++i)
                byte = uint8_t(byte | ((indices[i] & 1) << (7 - i)));
            *dest++ = byte;
        }
        if (count > 0) {
            uint8_t byte = 0;
            for (uint32_t i = 0; i < count; ++i)
                byte = uint8_t(byte | ((indices[i] & 1) << (7 - i)));
            *dest = byte;
        }
        return;
    }
    for (; count >= 2; count -= 2, indices += 2)
        *dest++ = uint8_t(((indices[0] & 0x0F) << 4) | (indices[1] & 0x0F));
    if (count > 0)
        *dest = uint8_t((indices[0] & 0x0F) << 4);
}

// 8-bit output (row_copy.h says when): every byte is written once or twice (the
// last block overlaps the one before it), never a byte past count, and only
// source bytes below count are read.
//
// 16 bytes and more, in 32-bit words: 8 a step, then the last 8 bytes.
void copy_words(uint8_t *dest, const uint8_t *src, uint32_t count) {
    const uint32_t last_low = load32(src + count - 8), last_high = load32(src + count - 4);
    uint8_t *const dest_last = dest + count - 8;
    for (; count > 8; count -= 8, src += 8, dest += 8) {
        const uint32_t low = load32(src), high = load32(src + 4);
        store32(dest, low);
        store32(dest + 4, high);
    }
    store32(dest_last, last_low);
    store32(dest_last + 4, last_high);
}

} // namespace

// The bulk loops answer how many indices they packed, a multiple of 8; the
// caller moves on by that many. (Passing the positions by reference instead
// would make gcc keep them in memory on i686, as the output stores might
// change them.)
void pack_pixels_without_sse2(uint8_t *dest, const uint8_t *indices, uint32_t count,
                              uint32_t bits) {
    if (little_endian) {
        const uint32_t done =
            bits == 1 ? pack1_words(dest, indices, count) : pack4_words(dest, indices, count);
        dest += bits == 1 ? done / 8 : done / 2;
        indices += done;
        count -= done;
    }
    pack_rest(dest, indices, count, bits);
}

namespace {
// pack_pixels, inline in the row's delivery: a call costs more than the
// packing of a short row.
inline void pack_row(uint8_t *dest, const uint8_t *indices, uint32_t count, uint32_t bits) {
#ifdef GFRD_PACK_SSE2
    if (have_sse2()) {
        const uint32_t done =
            bits == 1 ? pack1_sse2(dest, indices, count) : pack4_sse2(dest, indices, count);
        dest += bits == 1 ? done / 8 : done / 2;
        indices += done;
        count -= done;
        if (count == 0)
            return;
    }
#endif
    pack_pixels_without_sse2(dest, indices, count, bits);
}
} // namespace

void pack_pixels(uint8_t *dest, const uint8_t *indices, uint32_t count, uint32_t bits) {
    pack_row(dest, indices, count, bits);
}

#ifdef GFRD_PACK_SSE2
namespace {
// (In the instruction itself: gcc drops __builtin_prefetch, and with it
// _mm_prefetch, where the build's own target has no prefetch instruction,
// whatever the function's target says.)
inline void prefetch_line(const uint8_t *p) { __asm__ volatile("prefetcht0 %0" : : "m"(*p)); }

void prefetch_sse(const uint8_t *dest, uint32_t count) {
    uint32_t at = 0;
    for (; at + 256 <= count; at += 256) {
        prefetch_line(dest + at);
        prefetch_line(dest + at + 64);
        prefetch_line(dest + at + 128);
        prefetch_line(dest + at + 192);
    }
    for (; at < count; at += 64)
        prefetch_line(dest + at);
    prefetch_line(dest + count - 1);
}
} // namespace
#endif

void prefetch_lines(const uint8_t *dest, uint32_t count) {
#ifdef GFRD_PACK_SSE2
    // (SSE2 stands for SSE here: the one test the packing loops ask already.)
    if (count > 0 && have_sse2())
        prefetch_sse(dest, count);
#else
    (void)dest;
    (void)count;
#endif
}

void copy_indices_without_sse2(uint8_t *dest, const uint8_t *src, uint32_t count) {
    if (count >= 16)
        copy_words(dest, src, count);
    else
        copy_short(dest, src, count);
}

void copy_indices(uint8_t *dest, const uint8_t *src, uint32_t count) {
#ifdef GFRD_PACK_SSE2
    if (count >= 16 && have_sse2()) {
        copy_sse2(dest, src, count);
        return;
    }
#endif
    copy_indices_without_sse2(dest, src, count);
}

void deliver_row(uint8_t *dest, const uint8_t *row, uint32_t width, uint32_t bytes_per_row,
                 uint32_t x_offset, uint32_t bits) {
    // In 32 bits (64-bit division is a library call on i686): the width is
    // below 2^16, so an offset within it times 8 fits.
    const uint32_t shift = bits == 8 ? 0 : bits == 4 ? 1 : 3; // indices per byte, as a shift
    uint32_t first = width;
    if (x_offset < width && (x_offset << shift) < width)
        first = x_offset << shift;
    const uint32_t indices_left = width - first;
    uint32_t written = indices_left >> shift;
    if (written > bytes_per_row)
        written = bytes_per_row;
    if (bits == 8) {
        copy_row(dest, row + first, written);
    } else {
        pack_row(dest, row + first, written << shift, bits);
        // A last byte that the width only partly fills: the indices past
        // the row read as 0 for the rest of it.
        if (written < bytes_per_row && (indices_left & ((1u << shift) - 1)) != 0) {
            pack_rest(dest + written, row + first + (written << shift), 1u << shift, bits);
            ++written;
        }
    }
    if (written < bytes_per_row)
        std::memset(dest + written, 0, bytes_per_row - written);
}

} // namespace gfrd
