/*
 * Builds a code stream from a seed while tracking the code width and next free code as a decoder
 * would, so that each code is packed at the width it will be read with. Equal arguments give an
 * equal stream, so a failing seed can be repeated.
 */
#include "lzw_model.h"

namespace gfrd_unit {

bytes random_stream(int mcs, uint32_t seed, size_t codes, bool sound_only) {
    uint32_t state = seed * 2654435761u + 1;
    auto rnd = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    const uint32_t clear = 1u << mcs, end = clear + 1;
    const int root = mcs + 1;
    int width = root;
    uint32_t next = end + 1;
    bool first = true;
    std::vector<std::pair<uint32_t, int>> out;
    size_t bits = 0;
    auto put = [&](uint32_t code, int w) {
        out.push_back({code, w});
        bits += size_t(w);
    };
    if (rnd(4) != 0) put(clear, width);
    for (size_t i = 0; i < codes; ++i) {
        const uint32_t limit = 1u << width;
        const uint32_t r = rnd(1000);
        if (r < 10 && !sound_only) {
            put(clear, width);
            width = root, next = end + 1, first = true;
            continue;
        }
        // With mcs 0 End is 2 and codes stay 1 bit wide, so End does not fit and is left out.
        if (r < 16 && !sound_only && end < limit) {
            put(end, width);
            width = root, next = end + 1, first = true;
            while (bits % 32) put(rnd(2), 1); // junk to the word's end
            continue;
        }
        if (r < 18 && !sound_only && !first && next + 2 < limit) {
            // Picks from next + 2 to limit - 1, the codes too far ahead that still fit the width.
            put(next + 2 + rnd(limit - next - 2), width); // undecodable
            continue;
        }
        uint32_t code;
        const uint32_t pick = rnd(100);
        if (first) {
            code = pick < 5 && !sound_only && limit > end + 1 ? end + 1 + rnd(limit - end - 1)
                                                              : rnd(clear);
        } else if (pick < 45 || next <= end + 1) {
            code = rnd(clear);
        } else if (pick < 80) {
            code = end + 1 + rnd(next - end - 1);
        } else if (pick < 97 || sound_only || next + 1 >= limit) {
            code = next < limit ? next : rnd(clear);
        } else {
            code = next + 1;
        }
        if (code == clear || code == end) code = 0;
        put(code, width);
        if (first) {
            first = false;
        } else if (next < 4096) {
            // With mcs 2, the entry that takes next from 7 to 8 widens codes from 3 to 4 bits. The
            // first code after a Clear adds no entry.
            if (++next == (1u << width) && width < 12) ++width;
        }
    }
    if (rnd(2) && end < (1u << width)) put(end, width);
    return gfrd_test::lzw_pack(out);
}

} // namespace gfrd_unit
