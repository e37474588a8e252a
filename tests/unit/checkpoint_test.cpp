// The checkpoint index: which Clears it records, how it thins itself when
// full, and the search for the checkpoint before a pixel.
#include <gtest/gtest.h>

#include <memory>

#include "decode/checkpoints.h"

namespace {

using gfrd::checkpoint_capacity;
using gfrd::checkpoint_index;

// Meets a Clear at pixel, recording it when due, as the decoder does.
void meet_clear(checkpoint_index &index, uint32_t pixel) {
    if (!gfrd::checkpoint_due(index, pixel)) return;
    gfrd::lzw_checkpoint point{};
    point.pixel = pixel;
    gfrd::checkpoint_add(index, point);
}

std::unique_ptr<checkpoint_index> new_index() {
    std::unique_ptr<checkpoint_index> index{new checkpoint_index};
    gfrd::checkpoints_clear(*index);
    return index;
}

TEST(checkpoints, EveryClearUntilFullThenEverySecondOneOfThose) {
    auto index = new_index();
    const uint32_t n = uint32_t(checkpoint_capacity);
    for (uint32_t k = 0; k < n; ++k) meet_clear(*index, 10 * k);
    ASSERT_EQ(index->count, n);
    ASSERT_EQ(index->stride, 1u);
    // The next one thins the index to every second entry from the first,
    // and the Clears are recorded every second one from then on.
    for (uint32_t k = n; k < n + 10; ++k) meet_clear(*index, 10 * k);
    EXPECT_EQ(index->stride, 2u);
    for (uint32_t k = 1; k < index->count; ++k)
        EXPECT_EQ(index->entry[k].pixel - index->entry[k - 1].pixel, 20u) << "entry " << k;
    EXPECT_EQ(index->entry[0].pixel, 0u);
}

// A Clear every few pixels for a whole large image: the index stays within
// its entries, in order, spread over the image, the first entry kept.
TEST(checkpoints, AStreamOfClearsCannotOutgrowTheIndex) {
    auto index = new_index();
    const uint32_t clears = 3000000;
    for (uint32_t k = 0; k < clears; ++k) meet_clear(*index, 3 * k);
    ASSERT_LE(index->count, uint32_t(checkpoint_capacity));
    EXPECT_GT(index->count, uint32_t(checkpoint_capacity) / 2);
    EXPECT_EQ(index->entry[0].pixel, 0u);
    for (uint32_t k = 1; k < index->count; ++k)
        ASSERT_EQ(index->entry[k].pixel - index->entry[k - 1].pixel, 3 * index->stride);
    EXPECT_GE(index->entry[index->count - 1].pixel, 3 * (clears - 2 * index->stride));
}

// Decoding that resumes behind the furthest Clear met meets those Clears
// again: they are not counted twice, nor is a Clear right after a Clear.
TEST(checkpoints, ClearsMetAgainAreNotCountedAgain) {
    auto index = new_index();
    for (uint32_t pixel : {0u, 0u, 100u, 200u, 200u}) meet_clear(*index, pixel);
    ASSERT_EQ(index->count, 3u);
    for (uint32_t pixel : {100u, 200u, 300u, 300u}) meet_clear(*index, pixel);
    ASSERT_EQ(index->count, 4u);
    EXPECT_EQ(index->entry[3].pixel, 300u);
    index->disabled = 1;
    meet_clear(*index, 400);
    EXPECT_EQ(index->count, 4u);
}

TEST(checkpoints, TheLastCheckpointAtOrBeforeAPixel) {
    auto index = new_index();
    EXPECT_EQ(gfrd::checkpoint_before(*index, 50), nullptr);
    for (uint32_t pixel : {0u, 100u, 200u, 300u}) meet_clear(*index, pixel);
    struct want {
        uint32_t pixel;
        int entry;
    } cases[] = {{0, 0}, {99, 0}, {100, 1}, {250, 2}, {300, 3}, {0xFFFFFFFF, 3}};
    for (const want &c : cases) {
        const gfrd::lzw_checkpoint *found = gfrd::checkpoint_before(*index, c.pixel);
        ASSERT_NE(found, nullptr) << c.pixel;
        EXPECT_EQ(found - index->entry, c.entry) << c.pixel;
    }
    auto later = new_index();
    meet_clear(*later, 500);
    EXPECT_EQ(gfrd::checkpoint_before(*later, 499), nullptr);
}

} // namespace
