// Decoding that resumes at a Clear code met before: after a whole read,
// positioning and interlaced windows read only a little of the file, and
// give what the same call on a fresh image gives, also where the data
// reads string table entries from before a Clear, where Clears come at
// every code, and where sub-blocks are tiny.
#include <algorithm>

#include "abi_common.h"

namespace gfrd_test {
namespace {

// Min code size 2: roots 0 to 3, Clear 4, End 5, entries from 6.
constexpr uint32_t clear = 4, end = 5;

class resume : public abi_test {
protected:
    struct read_result {
        int32_t answer;
        std::vector<bytes> rows;
    };

    // Positions image on row (interlaced: sets the window) and reads rows
    // rows of bytes_per_row.
    read_result read_at(uint32_t image, uint32_t row, uint32_t rows, uint32_t bytes_per_row) {
        read_result out;
        EXPECT_EQ(p.set_row(image, row), GFRD_OK);
        out.answer = read_strip(image, rows, bytes_per_row, out.rows);
        return out;
    }

    // Every positioning and window of `strip` rows over the image, in a
    // back-and-forth order, after one whole read: each gives what the same
    // call on a fresh image gives.
    void expect_as_fresh(const bytes &gif, uint32_t width, uint32_t height, uint32_t strip) {
        const uint32_t bytes_per_row = std::max<uint32_t>(width, 4);
        const uint32_t image = open_gif(gif);
        std::vector<bytes> whole;
        read_strip(image, height, bytes_per_row, whole);
        // Every row from the last back to the first, then forward, on small
        // images; on tall ones every few rows.
        const uint32_t back = height <= 100 ? 1 : 7, forward = height <= 100 ? 3 : 11;
        std::vector<uint32_t> rows;
        for (uint32_t r = 0; r < height; r += back) rows.push_back(height - 1 - r);
        for (uint32_t r = 0; r < height; r += forward) rows.push_back(r);
        for (uint32_t row : rows) {
            SCOPED_TRACE("row " + std::to_string(row) + ", strip " + std::to_string(strip));
            const read_result have = read_at(image, row, strip, bytes_per_row);
            const uint32_t fresh = open_gif(gif);
            const read_result want = read_at(fresh, row, strip, bytes_per_row);
            EXPECT_EQ(p.close_image(fresh), GFRD_OK);
            EXPECT_EQ(have.answer, want.answer);
            ASSERT_EQ(have.rows, want.rows);
        }
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }

    // Bytes the host's reads placed since the last clear_calls.
    uint64_t bytes_read() const {
        uint64_t n = 0;
        for (const host_call &c : host.calls_of(host_call::read)) n += uint64_t(c.result);
        return n;
    }
};

// Three tables: A makes entries 6 to 20, B only entry 6, and the first code
// after the third Clear is 15, above the roots: it reads entry 15 as A left
// it, and the entries after it build on its string. Decoding that resumes
// at the second or third Clear has not made entry 15, and must give what
// decoding from the start gives. A second stream has the code after the
// Clear read an entry B made, and one has a code one above the next free
// code, whose string refers to an entry not made yet.
std::vector<uint32_t> tables_reading_back(uint32_t after_clear) {
    std::vector<uint32_t> codes{clear};
    for (uint32_t k = 0; k < 16; ++k) codes.push_back(k % 4);
    for (uint32_t code : {clear, 1u, 1u, clear, after_clear, 0u, 6u, 7u, 8u, 9u, 10u, 11u})
        codes.push_back(code);
    for (uint32_t k = 0; k < 40; ++k) codes.push_back((k * 7) % 4);
    codes.push_back(end);
    return codes;
}

TEST_F(resume, data_that_reads_entries_from_before_a_clear) {
    struct stream {
        const char *what;
        std::vector<uint32_t> codes;
    };
    std::vector<uint32_t> above_next = tables_reading_back(2);
    above_next.insert(above_next.begin() + 30, {9u, 11u, 11u});
    const stream streams[] = {
        {"an entry of the table before the last", tables_reading_back(15)},
        {"an entry of the last table", tables_reading_back(6)},
        {"codes one above the next free code", above_next},
    };
    for (const stream &s : streams) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(s.what) + (interlaced ? ", interlaced" : ""));
            const bytes gif = gif_with_codes(4, 16, 2, lzw_pack_auto(2, s.codes), 7, interlaced);
            for (uint32_t strip : {1u, 3u, 16u}) expect_as_fresh(gif, 4, 16, strip);
        }
    }
}

// A Clear before every code fills the index many times over: it keeps
// thinning itself, and the rows stay right.
TEST_F(resume, a_clear_before_every_code) {
    std::vector<uint32_t> codes;
    const uint32_t width = 24, height = 64;
    for (uint32_t k = 0; k < width * height; ++k) {
        codes.push_back(clear);
        codes.push_back((k * 5 + k / 7) % 4);
    }
    codes.push_back(end);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const bytes gif = gif_with_codes(width, height, 2, lzw_pack_auto(2, codes), 7, interlaced);
        expect_as_fresh(gif, width, height, 5);
    }
}

// Photo-like data, its tables cleared whenever they fill, in sub-blocks of
// every size from 1 byte up (the smallest leave stretches of the data
// where no Clear can be found again in the file) and in narrow rows.
TEST_F(resume, encoded_images_in_any_sub_blocks_and_widths) {
    struct shape {
        uint16_t width, height;
        std::vector<size_t> blocks;
    } shapes[] = {
        // clang-format off
        {96, 80, {255}}, {96, 80, {1}}, {96, 80, {1, 7, 255}}, {96, 80, {128}},
        {3, 700, {255}}, {1, 900, {13}}, {333, 31, {254}},
        // clang-format on
    };
    for (const shape &s : shapes) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) +
                         (interlaced ? ", interlaced" : "") + ", blocks of " +
                         std::to_string(s.blocks[0]));
            const bytes indices = pattern_indices(s.width, s.height, 256, s.width + s.height);
            const bytes gif = gif_at_depth(8, s.width, s.height, indices, interlaced, s.blocks);
            expect_as_fresh(gif, s.width, s.height, 7);
        }
    }
}

// After a whole read, a row far into a large image, or far back, and an
// interlaced window, read a small part of the file: decoding resumes at a
// Clear near the rows, not at the first data sub-block.
TEST_F(resume, far_rows_read_a_little_of_the_file) {
    const uint16_t width = 300, height = 400;
    const bytes indices = pattern_indices(width, height, 256, 3);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const bytes gif = gif_at_depth(8, width, height, indices, interlaced);
        const uint32_t image = open_gif(gif);
        std::vector<bytes> rows;
        ASSERT_EQ(read_strip(image, height, width, rows), GFRD_OK);
        for (uint32_t row : {390u, 200u, 10u, 395u}) {
            SCOPED_TRACE("row " + std::to_string(row));
            host.clear_calls();
            const read_result have = read_at(image, row, 4, width);
            ASSERT_EQ(have.answer, GFRD_OK);
            // Four rows, or four rows of each pass, and the stretches before
            // them back to a Clear: a small part of the data, not the most.
            EXPECT_LT(bytes_read(), gif.size() / 5) << host.describe_calls();
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_EQ(have.rows[k], image_row(indices, width, row + k)) << "row " << row + k;
        }
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
}

// The checkpoints are places in the file: they hold after the file is
// released and opened again, and a released file reads nothing.
TEST_F(resume, checkpoints_hold_across_release_and_reopen) {
    const uint16_t width = 200, height = 150;
    const bytes indices = pattern_indices(width, height, 256, 9);
    const uint32_t image = open_gif(gif_at_depth(8, width, height, indices));
    std::vector<bytes> rows;
    ASSERT_EQ(read_strip(image, height, width, rows), GFRD_OK);
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    EXPECT_NE(read_at(image, 120, 2, width).answer, GFRD_OK);
    ASSERT_EQ(p.open(image, 0), GFRD_OK);
    const read_result have = read_at(image, 120, 2, width);
    ASSERT_EQ(have.answer, GFRD_OK);
    EXPECT_EQ(have.rows[0], image_row(indices, width, 120));
    EXPECT_EQ(have.rows[1], image_row(indices, width, 121));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once());
}

} // namespace
} // namespace gfrd_test
