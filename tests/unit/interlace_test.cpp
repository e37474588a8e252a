// The interlace order: which image row the k-th decoded row of an image
// lands on, and which rows of each pass a window of image rows holds (what
// the interlaced read decodes), against orders and windows written out by
// hand, and the two against each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/pixels.h"

namespace {

std::string list(const std::vector<uint32_t> &rows) {
    std::string out;
    for (uint32_t r : rows) out += (out.empty() ? "" : ", ") + std::to_string(r);
    return out;
}

std::vector<uint32_t> decode_order(uint32_t height) {
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < height; ++k) out.push_back(gfrd::interlace_row(k, height));
    return out;
}

TEST(interlace, OrdersOfSmallHeights) {
    // Pass 1 takes every 8th row from 0, pass 2 every 8th from 4, pass 3
    // every 4th from 2, pass 4 every 2nd from 1; a pass whose first row is
    // past the image contributes nothing.
    struct order {
        uint32_t height;
        std::vector<uint32_t> rows;
    };
    const std::vector<order> orders = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {4, {0, 2, 1, 3}},
        {5, {0, 4, 2, 1, 3}},
        {6, {0, 4, 2, 1, 3, 5}},
        {7, {0, 4, 2, 6, 1, 3, 5}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const order &o : orders) {
        const std::vector<uint32_t> have = decode_order(o.height);
        EXPECT_EQ(have, o.rows) << "height " << o.height << ": have " << list(have) << ", want "
                                << list(o.rows);
        EXPECT_EQ(gfrd::interlace_row(o.height, o.height), o.height)
            << "height " << o.height << ": a row past the last lands past the image";
    }
}

TEST(interlace, EveryRowOnceUpToTheLargestHeight) {
    for (uint32_t height : {11u, 12u, 13u, 15u, 16u, 100u, 65534u, 65535u}) {
        std::vector<int> seen(height, 0);
        for (uint32_t k = 0; k < height; ++k) {
            const uint32_t r = gfrd::interlace_row(k, height);
            ASSERT_LT(r, height) << "height " << height << ", k " << k;
            ++seen[r];
        }
        for (uint32_t r = 0; r < height; ++r)
            ASSERT_EQ(seen[r], 1) << "height " << height << ": row " << r << " comes " << seen[r]
                                  << " times, want once";
    }
}

std::string describe(const gfrd::pass_window &w) {
    return "{" + std::to_string(w.decoded) + ", " + std::to_string(w.row) + ", " +
           std::to_string(w.count) + "}";
}

TEST(interlace, WindowsOfHandListedReads) {
    // Each pass's stretch of a window: {decoded, row, count}, the first
    // row's place in decoding order and its image row, and the rows. A pass
    // without rows in the window has count 0 (its other fields unread).
    struct window {
        uint32_t height, first, end;
        uint32_t passes[4][3];
    };
    // clang-format off
    const window windows[] = {
        // Height 10, decoding order 0 8 | 4 | 2 6 | 1 3 5 7 9.
        {10, 0, 10, {{0, 0, 2}, {2, 4, 1}, {3, 2, 2}, {5, 1, 5}}},
        {10, 3, 7,  {{0, 0, 0}, {2, 4, 1}, {4, 6, 1}, {6, 3, 2}}},
        {10, 8, 9,  {{1, 8, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {10, 9, 10, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {9, 9, 1}}},
        {10, 5, 6,  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {7, 5, 1}}},
        // An end past the height is the height; a window past it is empty.
        {10, 7, 50, {{1, 8, 1}, {0, 0, 0}, {0, 0, 0}, {8, 7, 2}}},
        {10, 10, 20, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // Height 1: only pass 0 has a row; height 2: passes 0 and 3.
        {1, 0, 1,   {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {2, 0, 2,   {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}},
        // Height 17, order 0 8 16 | 4 12 | 2 6 10 14 | 1 3 5 7 9 11 13 15.
        {17, 6, 13, {{1, 8, 1}, {4, 12, 1}, {6, 6, 2}, {12, 7, 3}}},
        {17, 16, 17, {{2, 16, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // The tallest image: pass 3 starts after 8192 + 8192 + 16384 rows.
        {65535, 65533, 65535, {{0, 0, 0}, {0, 0, 0}, {32767, 65534, 1}, {32768 + 32766, 65533, 1}}},
    };
    // clang-format on
    for (const window &w : windows) {
        for (int pass = 0; pass < 4; ++pass) {
            const gfrd::pass_window have = gfrd::interlace_window(pass, w.height, w.first, w.end);
            const uint32_t *want = w.passes[pass];
            const std::string where = "height " + std::to_string(w.height) + ", rows " +
                                      std::to_string(w.first) + " to " + std::to_string(w.end) +
                                      ", pass " + std::to_string(pass) + ": have " +
                                      describe(have);
            EXPECT_EQ(have.count, want[2]) << where;
            if (want[2] != 0 && have.count != 0) {
                EXPECT_EQ(have.decoded, want[0]) << where;
                EXPECT_EQ(have.row, want[1]) << where;
            }
        }
    }
}

TEST(interlace, WindowsHoldEachRowOfTheWindowOnceInTheOrder) {
    // Over every window of the small heights (and a few of the tallest):
    // the passes' stretches land, through the interlace order, on exactly
    // the window's rows, each once.
    auto check = [](uint32_t height, uint32_t first, uint32_t end) {
        std::vector<int> seen(height, 0);
        for (int pass = 0; pass < 4; ++pass) {
            const gfrd::pass_window w = gfrd::interlace_window(pass, height, first, end);
            for (uint32_t j = 0; j < w.count; ++j) {
                const uint32_t row = w.row + j * gfrd::pass_step[pass];
                ASSERT_EQ(gfrd::interlace_row(w.decoded + j, height), row)
                    << "height " << height << ", rows " << first << " to " << end << ", pass "
                    << pass << ", row " << j << " of " << describe(w);
                ASSERT_LT(row, height);
                ++seen[row];
            }
        }
        for (uint32_t r = 0; r < height; ++r)
            ASSERT_EQ(seen[r], r >= first && r < end ? 1 : 0)
                << "height " << height << ", rows " << first << " to " << end << ": row " << r;
    };
    for (uint32_t height = 1; height <= 40; ++height)
        for (uint32_t first = 0; first <= height; ++first)
            for (uint32_t end = first; end <= height + 1; ++end)
                check(height, first, end < height ? end : height);
    for (uint32_t first : {0u, 1u, 32767u, 65527u, 65534u})
        for (uint32_t end : {first + 1, first + 9, 65535u})
            if (first < end && end <= 65535u) check(65535, first, end);
}

} // namespace
