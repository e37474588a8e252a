// The interlace order: which image row the k-th decoded row of an image
// lands on, against orders written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/rows.h"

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

TEST(Interlace, OrdersOfSmallHeights) {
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

TEST(Interlace, EveryRowOnceUpToTheLargestHeight) {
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

} // namespace
