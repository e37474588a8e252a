// Packing of decoded indices into 4-bit and 1-bit output, against a plain
// index-by-index packing: every length up to past the widest bulk step, at
// every start alignment, with stray high bits in the indices, through the
// packing this processor takes and through the one without SSE2. The 8-bit
// copy likewise, against the indices themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decode/pixels.h"
#include "decode/row_copy.h"

namespace {

using packer = void (*)(uint8_t *, const uint8_t *, uint32_t, uint32_t);

// First pixel in the high bits; at 4 bits the low nibble of each index, at
// 1 bit its bit 0; a last partial byte padded with index 0.
std::vector<uint8_t> plain_pack(const std::vector<uint8_t> &indices, uint32_t bits) {
    const size_t per_byte = bits == 1 ? 8 : 2;
    std::vector<uint8_t> out((indices.size() + per_byte - 1) / per_byte, 0);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (bits == 1) out[i / 8] = uint8_t(out[i / 8] | ((indices[i] & 1) << (7 - i % 8)));
        else
            out[i / 2] = uint8_t(out[i / 2] | ((indices[i] & 0x0F) << (i % 2 == 0 ? 4 : 0)));
    }
    return out;
}

std::vector<uint8_t> pattern(size_t count, uint32_t seed, bool stray_bits) {
    std::vector<uint8_t> v(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &b : v) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
        if (!stray_bits) b &= 0x0F;
    }
    return v;
}

void check_packer(packer pack, const char *name) {
    constexpr size_t guard = 16;
    for (uint32_t bits : {1u, 4u}) {
        for (uint32_t count = 0; count <= 160; ++count) {
            for (size_t align = 0; align < 4; ++align) {
                for (bool stray : {false, true}) {
                    const std::vector<uint8_t> indices = pattern(count, count * 7 + align, stray);
                    const std::vector<uint8_t> want = plain_pack(indices, bits);
                    // The indices end where the buffer ends, so that a sanitizer
                    // sees any read past them.
                    std::vector<uint8_t> in(align + count);
                    std::copy(indices.begin(), indices.end(), in.begin() + long(align));
                    std::vector<uint8_t> out(align + want.size() + guard, 0xCC);
                    pack(out.data() + align, in.data() + align, count, bits);
                    const std::vector<uint8_t> got(out.begin() + long(align),
                                                   out.begin() + long(align + want.size()));
                    ASSERT_EQ(got, want)
                        << name << ": " << bits << " bits, " << count << " indices, alignment "
                        << align << (stray ? ", stray high bits" : "");
                    for (size_t i = 0; i < out.size(); ++i) {
                        if (i >= align && i < align + want.size()) continue;
                        ASSERT_EQ(out[i], 0xCC)
                            << name << ": byte " << i << " outside the output written, " << bits
                            << " bits, " << count << " indices, alignment " << align;
                    }
                }
            }
        }
    }
}

TEST(packing, AgreesWithPlainPackingAtEveryLength) {
    check_packer(gfrd::pack_pixels, "pack_pixels");
}

TEST(packing, WithoutSse2AgreesWithPlainPackingAtEveryLength) {
    check_packer(gfrd::pack_pixels_without_sse2, "pack_pixels_without_sse2");
}

using copier = void (*)(uint8_t *, const uint8_t *, uint32_t);

void check_copier(copier copy, const char *name) {
    constexpr size_t guard = 16;
    for (uint32_t count = 0; count <= 200; ++count) {
        for (size_t from = 0; from < 4; ++from) {
            for (size_t to = 0; to < 4; ++to) {
                const std::vector<uint8_t> indices = pattern(count, count * 5 + from, true);
                // The source ends where its buffer ends, so that a sanitizer
                // sees any read past it.
                std::vector<uint8_t> in(from + count);
                std::copy(indices.begin(), indices.end(), in.begin() + long(from));
                std::vector<uint8_t> out(guard + to + count + guard, 0xCC);
                copy(out.data() + guard + to, in.data() + from, count);
                for (size_t i = 0; i < out.size(); ++i) {
                    const bool inside = i >= guard + to && i < guard + to + count;
                    const uint8_t want = inside ? indices[i - guard - to] : 0xCC;
                    ASSERT_EQ(out[i], want) << name << ": " << count << " indices from alignment "
                                            << from << " to alignment " << to << ", byte " << i
                                            << (inside ? "" : " outside the copy");
                }
            }
        }
    }
}

TEST(copying, CopiesEveryLengthAndNothingBeside) {
    check_copier(gfrd::copy_indices, "copy_indices");
    check_copier(gfrd::copy_indices_without_sse2, "copy_indices_without_sse2");
}

} // namespace
