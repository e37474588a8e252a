// GFRDset_row: forward by decoding, backward by restarting, the same row,
// interlaced images, rows past the end, rows that fail while skipping.
#include "abi_common.h"

namespace gfrd_test {
namespace {

class position : public pattern_image_test<24, 20, 11> {
protected:
    // Seeks to data_offset from the start: the restarts.
    size_t restarts() const {
        size_t n = 0;
        for (const host_call &c : host.calls())
            if (c.kind == host_call::seek && c.origin == GFRD_SEEK_SET &&
                static_cast<uint32_t>(c.distance) == data_offset)
                ++n;
        return n;
    }
};

TEST_F(position, forward_same_backward_and_row_0) {
    uint32_t image = open_image();
    struct step {
        const char *what;
        uint32_t row;
        size_t restarts;
    } steps[] = {
        // clang-format off
        {"forward from 0 to 5", 5, 0},   {"the same row", 6, 0},       {"forward to 10", 10, 0},
        {"backward to 4", 4, 1},         {"row 0", 0, 1},             {"forward to the last row", 19, 0},
        {"backward after the last row", 1, 1},
    };
    // clang-format on
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        host.clear_calls();
        ASSERT_EQ(p.set_row(image, s.row), GFRD_OK);
        EXPECT_EQ(restarts(), s.restarts) << host.describe_calls();
        EXPECT_EQ(next_row(image), image_row(indices, w, s.row));
    }
    // At row 10 after reading up to it, positioning on 10 reads nothing.
    ASSERT_EQ(p.set_row(image, 9), GFRD_OK);
    next_row(image);
    host.clear_calls();
    ASSERT_EQ(p.set_row(image, 10), GFRD_OK);
    EXPECT_TRUE(host.calls().empty()) << "have host calls for the current row:\n"
                                      << host.describe_calls();
    EXPECT_EQ(next_row(image), image_row(indices, w, 10));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once());
}

TEST_F(position, interlaced_images_restart_on_every_row) {
    uint32_t image = open_image(true);
    for (uint32_t row : {0u, 0u, 7u, 7u, 19u, 3u}) {
        SCOPED_TRACE("row " + std::to_string(row));
        host.clear_calls();
        ASSERT_EQ(p.set_row(image, row), GFRD_OK);
        EXPECT_EQ(restarts(), 1u) << host.describe_calls();
        EXPECT_EQ(next_row(image), image_row(indices, w, row));
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

TEST_F(position, rows_past_the_end_end_promptly) {
    uint32_t image = open_image();
    for (uint32_t row : {20u, 21u, 1000u, 65535u, 65536u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("row " + std::to_string(row));
        set_known_message(p);
        ASSERT_EQ(p.set_row(image, row), GFRD_OK);
        EXPECT_EQ(message_text(p), expected_text(6));
        // And the image reads from the start again afterwards.
        ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
        EXPECT_EQ(next_row(image), image_row(indices, w, 0));
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

// What the read after a GFRDset_row at or past the height answers: 10 for a
// non-interlaced image, as for any row past the last; an interlaced image's
// window holds no row, so nothing is delivered and the read answers 1.
TEST_F(position, the_read_after_a_row_past_the_end) {
    for (bool interlaced : {false, true}) {
        for (uint32_t row : {uint32_t(h), 1000u}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "not interlaced") + ", row " +
                         std::to_string(row));
            uint32_t image = open_image(interlaced);
            ASSERT_EQ(p.set_row(image, row), GFRD_OK);
            bytes dest(2 * size_t(w), 0xAB);
            progress_info none{};
            EXPECT_EQ(p.read_rows(image, dest.data(), 2, w, 0, &none),
                      interlaced ? GFRD_OK : GFRD_BAD_DATA);
            if (interlaced) {
                EXPECT_EQ(dest, bytes(2 * size_t(w), 0xAB)) << "a row was written";
            }
            // Either way row 0 reads as before once positioned there.
            ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
            EXPECT_EQ(next_row(image), image_row(indices, w, 0));
            EXPECT_EQ(p.close_image(image), GFRD_OK);
        }
    }
}

TEST_F(position, past_the_end_the_counter_stops_at_the_height) {
    uint32_t image = open_image();
    ASSERT_EQ(p.set_row(image, 5000), GFRD_OK);
    // The counter holds the height: positioning there decodes nothing ...
    host.clear_calls();
    ASSERT_EQ(p.set_row(image, h), GFRD_OK);
    EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
    // ... and the last row lies behind it, so decoding restarts.
    ASSERT_EQ(p.set_row(image, h - 1), GFRD_OK);
    EXPECT_EQ(restarts(), 1u) << host.describe_calls();
    EXPECT_EQ(next_row(image), image_row(indices, w, h - 1));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

TEST_F(position, a_row_that_fails_while_skipping_is_not_reported) {
    // Row 1 holds a code of next_code + 2; the skip passes over it.
    const uint16_t cw = 4;
    std::vector<uint32_t> codes = {4, 0, 1, 2, 3, 15, 1, 2, 3, 5};
    fake_host local;
    local.add_file("bad", gif_with_codes(cw, 4, 2, lzw_pack_auto(2, codes)));
    uint32_t image = 0;
    ASSERT_EQ(p.init_image("bad", &image, local.open_direct("bad"), 0, 0, local.io()), GFRD_OK);
    set_known_message(p);
    EXPECT_EQ(p.set_row(image, 3), GFRD_OK);
    EXPECT_EQ(message_text(p), expected_text(6)) << "a failed skip stored a message";
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(local.all_closed_once());
}

// After a read that failed, the decoder stands past the failed row's data,
// which no counter holds. Positioning then gives exactly what it gives after
// GFRDopen, and a failed read repeated from a positioning fails alike.
class after_a_failure : public abi_test {
protected:
    // Reads one row; answers the result and the row's bytes.
    std::pair<int32_t, bytes> read_row(uint32_t image) {
        std::vector<bytes> out;
        const int32_t r = read_strip(image, 1, 4, out);
        return {r, out[0]};
    }
};

TEST_F(after_a_failure, a_failed_row_repeated_from_a_positioning_fails_alike) {
    // 4 x 2. Row 0: 0 1 2, then 10, two above the next free code (0, 1, 2
    // make it 8); row 1 and later codes come after it.
    uint32_t image = open_gif(
        gif_with_codes(4, 2, 2, lzw_pack_auto(2, {4, 0, 1, 2, 10, 2, 2, 2, 2, 3, 3, 3, 3, 5})));
    const auto first = read_row(image);
    ASSERT_EQ(first.first, GFRD_BAD_DATA);
    for (int round = 2; round <= 4; ++round) {
        SCOPED_TRACE("read " + std::to_string(round));
        ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
        EXPECT_EQ(read_row(image), first);
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

TEST_F(after_a_failure, positioning_gives_what_it_gives_after_gfrdopen) {
    // 4 x 5. Row 0: 0 1 2 3; row 1 fails at code 15 (not in the table);
    // the codes after it differ from group to group.
    const bytes gif = gif_with_codes(
        4, 5, 2,
        lzw_pack_auto(2, {4, 0, 1, 2, 3, 15, 1, 2, 3, 0, 2, 2, 2, 2, 3, 3, 3, 3, 1, 1, 1, 1, 5}));
    for (uint32_t row = 0; row < 5; ++row) {
        SCOPED_TRACE("GFRDset_row(" + std::to_string(row) + ")");
        uint32_t image = open_gif(gif, "f" + std::to_string(row));
        // What GFRDopen and then GFRDset_row(row) give, and so a first reading.
        ASSERT_EQ(p.set_row(image, row), GFRD_OK);
        const auto want = read_row(image);
        // A read of rows 0 and 1 that fails in row 1, then the positioning.
        ASSERT_EQ(p.open(image, 0), GFRD_OK);
        std::vector<bytes> out;
        ASSERT_EQ(read_strip(image, 2, 4, out), GFRD_BAD_DATA);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(p.set_row(image, row), GFRD_OK);
            EXPECT_EQ(read_row(image), want) << "round " << round;
        }
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
}

} // namespace
} // namespace gfrd_test
