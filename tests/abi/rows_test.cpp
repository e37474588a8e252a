// GFRDread_rows: bottom-up placement, strips, wide and narrow rows, packing
// to 4 and 1 bits, progress and cancel, interlaced images.
#include <cstring>

#include "abi_common.h"

namespace gfrd_test {
namespace {

// Reads strips of rows from generated GIFs and compares pixels, untouched bytes and answers with
// the expected ones. The fixture lends its tests a one-row reader; the progress fixture derives
// from it and routes the notify callback into a list the tests inspect. A plain image keeps its
// row position between reads, so consecutive reads give consecutive rows until set_row moves it.
// An interlaced image starts from its first pass at each read and fills the window set_row chose.
// Row k of a strip of n rows lies at buffer row n - 1 - k.
class rows : public abi_test {
protected:
    // Opens the GIF, reads one row into a guarded row of bytes_per_row bytes
    // that hold `fill` beforehand, and answers the row; the read must answer 1.
    bytes first_row(const bytes &gif, uint32_t bytes_per_row, uint32_t x_offset,
                    uint8_t fill = 0xEE) {
        // A host of its own for each call, so that one case cannot see the file position or open
        // images of another.
        fake_host local;
        local.add_file("r", gif);
        uint32_t image = 0;
        // The checks here are EXPECT only: ASSERT macros return without a value and do not compile
        // in a function that answers bytes. After a failure the helper therefore goes on and still
        // returns a buffer.
        EXPECT_EQ(p.init_image("r", &image, local.open_direct("r"), 0, 0, local.io()), GFRD_OK);
        guarded_buffer buf(bytes_per_row, fill);
        progress_info progress{};
        EXPECT_EQ(p.read_rows(image, buf.data(), 1, bytes_per_row, x_offset, &progress), GFRD_OK);
        EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
        p.close_image(image);
        // The buffer belongs to this function, not to the image, so its bytes can be copied out
        // after the close.
        return bytes(buf.data(), buf.data() + buf.size());
    }
};

// Indices whose row y is all y + 1 (distinct rows, easy to read back).
bytes striped(uint32_t width, uint32_t height) {
    // The value is y + 1 and not y so that row 0 differs from the 0 that pads short output. It is
    // cut to 8 bits, so rows stay distinct only up to a height of 255, and heights below 204 also
    // keep clear of the 0xCD prefill.
    bytes out(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        std::fill(out.begin() + static_cast<long>(y) * width,
                  out.begin() + static_cast<long>(y + 1) * width, static_cast<uint8_t>(y + 1));
    return out;
}

// No set_row stands between the two reads: the second strip starts at row 3 only because the image
// remembers where the first one stopped. With 4 bytes a row, image row 0 lands at offset 8 of the
// first strip and image row 2 at offset 0.
TEST_F(rows, strips_are_placed_bottom_up_and_follow_each_other) {
    const uint32_t w = 4, h = 6, bpr = 4;
    uint32_t image = open_gif(gif_at_depth(8, w, h, striped(w, h)));
    for (uint32_t first : {0u, 3u}) {
        guarded_buffer buf(3 * bpr);
        progress_info progress{};
        ASSERT_EQ(p.read_rows(image, buf.data(), 3, bpr, 0, &progress), GFRD_OK);
        EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
        // The strip's first row is the buffer's last.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(buf.data()[bpr * (2 - k)], first + k + 1)
                << "have image row " << int(buf.data()[bpr * (2 - k)]) - 1 << " at dest + "
                << bpr * (2 - k) << ", want row " << first + k;
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

// A read of no rows succeeds, leaves the buffer and the progress record alone and does not move
// the position, which the read of one row afterwards shows by giving row 0.
TEST_F(rows, zero_rows_deliver_nothing) {
    const uint32_t w = 4, h = 3;
    uint32_t image = open_gif(gif_at_depth(8, w, h, striped(w, h)));
    guarded_buffer buf(16, 0x3C);
    progress_info progress{};
    EXPECT_EQ(p.read_rows(image, buf.data(), 0, 4, 0, &progress), GFRD_OK);
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf.data()[i], 0x3C) << "byte " << i;
    EXPECT_EQ(progress.since_last, 0u);
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, 1, 4, out), GFRD_OK);
    EXPECT_EQ(out[0], image_row(striped(w, h), w, 0)) << "have a later row, want row 0";
    p.close_image(image);
}

// Rows of 12 bytes hold the whole 10-pixel image row, and then x_offset plays no part: 0 and 5
// give the same bytes. The two bytes past the width are left as the host had them, not set to 0.
TEST_F(rows, depth_8_rows_wider_than_the_image_keep_their_tail) {
    const uint32_t w = 10, h = 3;
    const bytes indices = pattern_indices(w, h, 256, 5);
    for (uint32_t x_offset : {0u, 5u}) {
        fake_host local;
        local.add_file("w", gif_at_depth(8, w, h, indices));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("w", &image, local.open_direct("w"), 0, 0, local.io()), GFRD_OK);
        guarded_buffer buf(3 * 12, 0xCD);
        progress_info progress{};
        ASSERT_EQ(p.read_rows(image, buf.data(), 3, 12, x_offset, &progress), GFRD_OK);
        EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
        for (uint32_t y = 0; y < h; ++y) {
            // Rows are bottom-up, so row y starts at 12 * (2 - y): row 0 at byte 24, row 2 at byte
            // 0.
            const uint8_t *row = buf.data() + 12 * (2 - y);
            EXPECT_EQ(bytes(row, row + w), image_row(indices, w, y)) << "x_offset " << x_offset;
            EXPECT_EQ(row[10], 0xCD) << "byte 10 of row " << y << " was written";
            EXPECT_EQ(row[11], 0xCD) << "byte 11 of row " << y << " was written";
        }
        p.close_image(image);
    }
}

// A row shorter than the image is a slice that starts at pixel x_offset. Unlike in wide rows,
// positions past the width are written as 0: from offset 8 only pixels 18 and 19 are left, so the
// slice is 18, 19, 0, 0.
TEST_F(rows, depth_8_rows_narrower_than_the_image_start_at_x_offset) {
    const uint32_t w = 10, h = 2;
    const bytes indices = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                           20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    // The last case has an offset close to 2^32, which must count as past the row just as 20 does.
    struct row {
        uint32_t x_offset;
        bytes want_row0;
    } cases[] = {
        {3, {13, 14, 15, 16}}, {0, {10, 11, 12, 13}}, {6, {16, 17, 18, 19}},
        {8, {18, 19, 0, 0}},   {20, {0, 0, 0, 0}},    {0xFFFFFFF0u, {0, 0, 0, 0}},
    };
    for (const row &c : cases) {
        SCOPED_TRACE("x_offset " + std::to_string(c.x_offset));
        fake_host local;
        local.add_file("n", gif_at_depth(8, w, h, indices));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("n", &image, local.open_direct("n"), 0, 0, local.io()), GFRD_OK);
        std::vector<bytes> out;
        // Both rows are read, though only row 0 is compared, so the slice of row 0 must also
        // survive the decoding of row 1 after it.
        ASSERT_EQ(read_strip(image, 2, 4, out, c.x_offset), GFRD_OK);
        EXPECT_EQ(out[0], c.want_row0);
        p.close_image(image);
    }
}

// Depth 1 needs a minimum code size of 1 (root width 2). The plug-in reads
// such streams at the root width throughout: after a Clear the next free
// code (4) already equals 2^2, so no entry ever makes it reach the limit.
// Codes of roots only are 2 bits wide there.
bytes two_bit_codes(const std::vector<uint32_t> &codes) {
    std::vector<std::pair<uint32_t, int>> at2;
    // Each code is paired with its width in bits. The width stays 2 for the whole stream because
    // these streams hold only the roots 0 and 1, Clear 2 and End 3.
    for (uint32_t c : codes) at2.push_back({c, 2});
    return lzw_pack(at2);
}

// Packing: at depths 2 to 4 two pixels a byte, first in the high half; at
// depth 1 eight a byte, first in the top bit. Positions past the width are 0.
TEST_F(rows, packing_to_4_and_1_bits) {
    struct row {
        const char *what;
        bytes gif;
        // x_offset counts output bytes, not pixels. At 4 bits an offset of 1 skips two pixels, so
        // 1 2 3 4 5 6 gives 0x34 0x56; at 1 bit it skips eight, so the slice starts at the ninth
        // pixel.
        uint32_t bytes_per_row, x_offset;
        bytes want;
    } cases[] = {
        // clang-format off
        {"depth 4, 1 2 3 4", gif_at_depth(4, 4, 1, {1, 2, 3, 4}), 4, 0, {0x12, 0x34, 0, 0}},
        {"depth 3, 1 2 3 4", gif_at_depth(3, 4, 1, {1, 2, 3, 4}), 4, 0, {0x12, 0x34, 0, 0}},
        {"depth 2, 1 2 3 0 1", gif_at_depth(2, 5, 1, {1, 2, 3, 0, 1}), 4, 0, {0x12, 0x30, 0x10, 0}},
        {"depth 4, x_offset 1", gif_at_depth(4, 6, 1, {1, 2, 3, 4, 5, 6}), 4, 1, {0x34, 0x56, 0, 0}},
        {"depth 4, a row of 1 byte", gif_at_depth(4, 6, 1, {1, 2, 3, 4, 5, 6}), 1, 1, {0x34}},
        {"depth 4, x_offset past the row", gif_at_depth(4, 6, 1, {1, 2, 3, 4, 5, 6}), 4, 9, {0, 0, 0, 0}},
        // Offsets whose doubling or multiplying by 8 wraps in 32 bits are
        // still past the row.
        {"depth 4, x_offset 2^31", gif_at_depth(4, 6, 1, {1, 2, 3, 4, 5, 6}), 4, 0x80000000u, {0, 0, 0, 0}},
        {"depth 1, x_offset 2^29",
         gif_with_codes(8, 1, 1, two_bit_codes({2, 1, 0, 1, 1, 0, 0, 0, 1, 3}), 0), 4, 0x20000000u,
         {0, 0, 0, 0}},
        {"depth 1, 1 0 1 1 0 0 0 1",
         gif_with_codes(8, 1, 1, two_bit_codes({2, 1, 0, 1, 1, 0, 0, 0, 1, 3}), 0), 4, 0,
         {0xB1, 0, 0, 0}},
        {"depth 1, x_offset 1",
         gif_with_codes(16, 1, 1,
                        two_bit_codes({2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 3}), 0),
         4, 1, {0xCF, 0, 0, 0}},
    };
    // clang-format on
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // The prefill is first_row's default 0xEE, so the zeros wanted past the width must have
        // been written by the read. Packed rows differ in this from 8-bit rows as wide as the
        // image, which keep their tail.
        EXPECT_EQ(first_row(c.gif, c.bytes_per_row, c.x_offset), c.want);
    }
}

// A row that the End code ends early answers 1 and reads index 0 in its rest
// in every output form and row size, also where it is decoded straight into
// the host's row (8 bits, a row at least as wide as the image); the host's
// bytes past the image's width stay as they were there.
TEST_F(rows, a_row_the_end_code_ends_early_reads_0_in_its_rest_in_every_form) {
    // 12 pixels wide; the data holds 5 pixels and End.
    const bytes at8 = gif_with_codes(12, 1, 8, lzw_encode(8, {10, 20, 30, 40, 50}));
    // The 12 pixels take 6 bytes at 4 bits. The five given ones pack to 0x12 0x34 0x50: the low
    // half of the third byte is already filler.
    const bytes at4 = gif_with_codes(12, 1, 4, lzw_encode(4, {1, 2, 3, 4, 5}), 3);
    // Clear 2, the pixels 1 0 1 1 1 and End 3. Followed by three filler zeros they make the bits
    // 1011 1000, which is 0xB8.
    const bytes at1 = gif_with_codes(12, 1, 1, two_bit_codes({2, 1, 0, 1, 1, 1, 3}), 0);
    // The value the rows are prefilled with. Where it appears in a wanted row the read must not
    // write; the 0s before it have to be written, although the data gave no pixels for them.
    const uint8_t kept = guarded_buffer::guard_byte;
    struct row {
        const char *what;
        // A reference to one of the three streams above, which outlive the table, so several row
        // shapes share one stream.
        const bytes &gif;
        uint32_t bytes_per_row, x_offset;
        bytes want;
    } cases[] = {
        // clang-format off
        {"8 bits, rows of the width", at8, 12, 0, {10, 20, 30, 40, 50, 0, 0, 0, 0, 0, 0, 0}},
        {"8 bits, x_offset at the full width", at8, 12, 3, {10, 20, 30, 40, 50, 0, 0, 0, 0, 0, 0, 0}},
        {"8 bits, rows wider than the image", at8, 15, 0,
         {10, 20, 30, 40, 50, 0, 0, 0, 0, 0, 0, 0, kept, kept, kept}},
        {"8 bits, rows narrower than the image", at8, 11, 0, {10, 20, 30, 40, 50, 0, 0, 0, 0, 0, 0}},
        {"8 bits, narrower from x_offset 3", at8, 6, 3, {40, 50, 0, 0, 0, 0}},
        {"4 bits", at4, 8, 0, {0x12, 0x34, 0x50, 0, 0, 0, 0, 0}},
        {"1 bit", at1, 4, 0, {0xB8, 0, 0, 0}},
    };
    // clang-format on
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // In the 15-byte row the filler stops at the image's width of 12 and the last three bytes
        // stay as they were. In the 6-byte row from offset 3 the two remaining pixels, 40 and 50,
        // are followed by four zeros.
        EXPECT_EQ(first_row(c.gif, c.bytes_per_row, c.x_offset, kept), c.want);
    }
}

// Rows past the last one decode nothing, whatever `rows` asks: the read
// answers 10 at the first of them, also for an image whose rows hold no
// pixels at all (width 0), where decoding can never run out of data.
TEST_F(rows, reads_past_the_last_row_stop_there_even_at_width_0) {
    // A row without pixels needs no codes, so the data cannot signal the end. Only the count of
    // rows against the height can stop the read.
    const uint32_t w = 0, h = 3;
    const bytes gif = gif_with_codes(w, h, 2, lzw_pack_auto(2, {4, 5}));
    uint32_t image = open_gif(gif);
    // With notify null only since_last counts the delivered rows.
    guarded_buffer buf(1000, 0xCD);
    // since_last grows by bytes_per_row for each delivered row, so with rows of 1 byte it equals
    // the number of rows, here 3.
    progress_info progress{};
    // Stores a different message first, so that finding the text of 10 below proves that this read
    // set it.
    set_known_message(p);
    EXPECT_EQ(p.read_rows(image, buf.data(), 1000, 1, 0, &progress), GFRD_BAD_DATA);
    EXPECT_EQ(message_text(p), expected_text(10));
    ASSERT_EQ(progress.since_last, h) << "have rows delivered past the last row";
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    // Every row asked for lies past the end: nothing is decoded, at once.
    for (uint32_t count : {1u, 100000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("rows " + std::to_string(count));
        progress = progress_info{};
        // With bytes_per_row 0 even 0xFFFFFFFF rows take no space in the buffer. The image already
        // stands past its last row from the read before, so a loop that ran through the requested
        // count would show here as a very long test.
        EXPECT_EQ(p.read_rows(image, buf.data(), count, 0, 0, &progress), GFRD_BAD_DATA);
        EXPECT_EQ(progress.since_last, 0u);
    }
    // From the start again, the image's own rows are all there is.
    ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
    progress = progress_info{};
    // Here three rows exist, but since_last cannot count them because each adds 0 bytes. What is
    // checked is that the read ends and answers that the data ran out.
    EXPECT_EQ(p.read_rows(image, buf.data(), 0xFFFFFFFFu, 0, 0, &progress), GFRD_BAD_DATA);
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

// A read that asks for too much still delivers the rows there are. They are placed for the 10 rows
// asked, not for the 4 delivered: image row 0 is at buffer row 9 and image row 3 at buffer row 6.
TEST_F(rows, reading_past_the_last_row_ends_with_10) {
    const uint32_t w = 6, h = 4, bpr = 8;
    const bytes indices = striped(w, h);
    uint32_t image = open_gif(gif_at_depth(8, w, h, indices));
    guarded_buffer buf(10 * bpr, 0xCD);
    progress_info progress{};
    EXPECT_EQ(p.read_rows(image, buf.data(), 10, bpr, 0, &progress), GFRD_BAD_DATA);
    EXPECT_EQ(message_text(p), expected_text(10));
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    for (uint32_t k = 0; k < h; ++k) {
        const uint8_t *row = buf.data() + bpr * (9 - k);
        EXPECT_EQ(bytes(row, row + w), image_row(indices, w, k)) << "row " << k;
    }
    // And again, now with nothing left at all.
    EXPECT_EQ(p.read_rows(image, buf.data(), 1, bpr, 0, &progress), GFRD_BAD_DATA);
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    p.close_image(image);
}

TEST_F(rows, the_widest_rows_decode_at_every_bit_count) {
    // The largest width the 16-bit size fields of a GIF can hold. A row then takes 65535 bytes at
    // depth 8 and 32768 at depths 4 and 2, where two pixels share a byte.
    const uint16_t w = 65535;
    for (int depth : {8, 4, 2}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // The number of indices follows the depth, 256, 16 or 4, so that each index fits the
        // image's depth.
        const bytes indices = pattern_indices(w, 2, 1u << depth, 77);
        fake_host local;
        local.add_file("wide", gif_at_depth(depth, w, 2, indices));
        decoded d = decode_image(p, local, "wide");
        EXPECT_EQ(d.read_result, GFRD_OK) << d.failure;
        EXPECT_TRUE(d.guards_intact) << d.failure;
        EXPECT_TRUE(d.indices == indices) << "have other indices than written";
    }
}

// Rows exactly as long as bytes_per_row, each read into a buffer whose
// end (then whose start) touches a page that faults: a write past the row,
// even one put right before the call returns, ends the test.
TEST_F(rows, no_write_leaves_the_buffer_even_for_a_moment) {
    // The lengths cover a row that fits the image exactly and one that cuts it short. At depth 4,
    // 301 pixels need 151 bytes, the last one half filled; at depth 2, 77 pixels would need 39
    // bytes, and only 3 are given.
    struct row {
        const char *what;
        int depth;
        uint16_t width;
        uint32_t bytes_per_row;
    } cases[] = {
        {"depth 8, 13 wide, rows of 13", 8, 13, 13},
        {"depth 8, 301 wide, rows of 301", 8, 301, 301},
        {"depth 8, 301 wide, rows of 40", 8, 301, 40},
        {"depth 4, 301 wide, rows of 151", 4, 301, 151},
        {"depth 2, 77 wide, rows of 3", 2, 77, 3},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // One colour: strings far longer than a row, written in blocks.
        const uint16_t h = 40;
        const bytes indices(static_cast<size_t>(c.width) * h, 1);
        // fence_after catches a write past the end of the row, fence_before one ahead of its
        // start. Both are needed, since one buffer touches the faulting page on one side only.
        for (fenced_buffer::side side :
             {fenced_buffer::fence_after, fenced_buffer::fence_before}) {
            fake_host local;
            local.add_file("f", gif_at_depth(c.depth, c.width, h, indices));
            uint32_t image = 0;
            ASSERT_EQ(p.init_image("f", &image, local.open_direct("f"), 0, 0, local.io()),
                      GFRD_OK);
            // One row per read, each in a new buffer, so that every row borders on the fence. In a
            // strip only the outermost row would, and a stray write could land in a neighbouring
            // row unnoticed.
            for (uint32_t y = 0; y < h; ++y) {
                fenced_buffer buf(c.bytes_per_row, side);
                ASSERT_TRUE(buf.ok());
                progress_info progress{};
                ASSERT_EQ(p.read_rows(image, buf.data(), 1, c.bytes_per_row, 0, &progress),
                          GFRD_OK)
                    << "row " << y;
            }
            p.close_image(image);
        }
    }
}

// Two images of one file, open at once and read in turns, keep their own
// positions.
TEST_F(rows, two_images_of_one_file_read_in_turns) {
    const uint32_t w = 30, h = 16;
    const bytes indices = pattern_indices(w, h, 256, 8);
    const bytes gif = gif_at_depth(8, w, h, indices, false, {50});
    uint32_t a = open_gif(gif, "a.gif"), b = open_gif(gif, "b.gif");
    ASSERT_NE(a, b);
    std::vector<bytes> out;
    for (uint32_t y = 0; y < h; y += 2) {
        ASSERT_EQ(read_strip(a, 2, w, out), GFRD_OK);
        EXPECT_EQ(out[0], image_row(indices, w, y)) << "image a, row " << y;
        // Image a moves two rows in every turn and b one row in every second turn. b is read at y
        // = 0, 4, 8 and 12, which gives its rows 0 to 3, hence y / 4.
        if (y / 2 % 2 == 0) {
            ASSERT_EQ(read_strip(b, 1, w, out), GFRD_OK);
            EXPECT_EQ(out[0], image_row(indices, w, y / 4)) << "image b, row " << y / 4;
        }
    }
    EXPECT_EQ(p.close_image(a), GFRD_OK);
    // b has delivered four rows by now, so row 4 is next. Closing a must leave b's position and
    // its file as they were.
    ASSERT_EQ(read_strip(b, 1, w, out), GFRD_OK);
    EXPECT_EQ(out[0], image_row(indices, w, 4)) << "image b after a was closed";
    EXPECT_EQ(p.close_image(b), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Every x_offset and row length slices the same decoded row: output byte i
// holds the pixels from x_offset on (index 0 past the width), at 8, 4 and 1
// bits per pixel.
TEST_F(rows, x_offset_and_row_length_combinations_slice_the_row) {
    const uint16_t w = 37, h = 3;
    struct image_case {
        const char *what;
        uint32_t bits;
        bytes indices, gif;
    };
    std::vector<image_case> images;
    {
        bytes i8 = pattern_indices(w, h, 256, 41), i4 = pattern_indices(w, h, 16, 42);
        images.push_back({"8 bits", 8, i8, gif_at_depth(8, w, h, i8)});
        images.push_back({"4 bits", 4, i4, gif_at_depth(4, w, h, i4)});
        bytes i1 = pattern_indices(w, h, 2, 43);
        std::vector<uint32_t> codes = {2};
        // The indices of a 1-bit image are 0 and 1, which are also the root codes. They can go
        // into the stream as they are, between Clear 2 and End 3.
        codes.insert(codes.end(), i1.begin(), i1.end());
        codes.push_back(3);
        images.push_back({"1 bit", 1, i1, gif_with_codes(w, h, 1, two_bit_codes(codes), 0)});
    }
    for (const image_case &c : images) {
        const uint32_t per_byte = 8 / c.bits;
        // Answers 0 past the width, so the packing loop needs no case for the end of the row. x is
        // 64 bits wide because it is an offset already multiplied by the pixels in a byte.
        auto pixel = [&](uint32_t y, uint64_t x) -> uint8_t {
            return x < w ? c.indices[static_cast<size_t>(y) * w + x] : 0;
        };
        // The offsets include the last byte of a row at each bit count: 36 at 8 bits, 18 at 4
        // bits, where 37 pixels take 19 bytes, and 4 at 1 bit, where they take 5. 40 lies past the
        // row in all three.
        for (uint32_t x_offset : {0u, 1u, 3u, 4u, 7u, 18u, 36u, 40u}) {
            // Row lengths 37 and 44 are those at which an 8-bit row holds the whole image row and
            // follows the other rule below.
            for (uint32_t bpr : {1u, 2u, 5u, 8u, 20u, 37u, 44u}) {
                SCOPED_TRACE(std::string(c.what) + ", x_offset " + std::to_string(x_offset) +
                             ", rows of " + std::to_string(bpr));
                fake_host local;
                local.add_file("x", c.gif);
                uint32_t image = 0;
                ASSERT_EQ(p.init_image("x", &image, local.open_direct("x"), 0, 0, local.io()),
                          GFRD_OK);
                std::vector<bytes> out;
                ASSERT_EQ(read_strip(image, h, bpr, out, x_offset), GFRD_OK);
                for (uint32_t y = 0; y < h; ++y) {
                    bytes want(bpr);
                    for (uint32_t i = 0; i < bpr; ++i) {
                        uint8_t v = 0;
                        // The first pixel ends up in the highest bits. At 4 bits with x_offset 1,
                        // byte 0 takes pixels 2 and 3: v is pixel 2, then pixel 2 shifted up by 4
                        // with pixel 3 below it. At 8 bits the loop runs once.
                        for (uint32_t k = 0; k < per_byte; ++k)
                            v = static_cast<uint8_t>(
                                (v << c.bits) |
                                pixel(y, (static_cast<uint64_t>(x_offset) + i) * per_byte + k));
                        want[i] = v;
                    }
                    // At 8 bits rows at least as wide as the image keep their
                    // bytes past the width.
                    if (c.bits == 8 && bpr >= w)
                        for (uint32_t i = w; i < bpr; ++i) want[i] = 0xCD;
                    // Such rows also ignore x_offset, so the slice computed above is replaced by
                    // the image row from pixel 0. Together with the loop before, this overwrites
                    // all of want.
                    if (c.bits == 8 && bpr >= w)
                        for (uint32_t i = 0; i < w; ++i) want[i] = pixel(y, i);
                    ASSERT_EQ(out[y], want) << "row " << y;
                }
                p.close_image(image);
            }
        }
    }
}

// --- progress ---

struct report {
    // The three arguments as notify received them. The tests expect first and third to be the
    // record's first_arg and third_arg unchanged, and percent to be computed by the read.
    uint32_t first, percent, third;
    uint32_t done, since_last; // the record as notify saw it
};
// notify is a plain function that gets only three 32-bit numbers, so it finds the running test's
// list and record through these pointers. They are per thread: notify has to be called on the
// thread that set them.
thread_local std::vector<report> *reports = nullptr;
thread_local progress_info *watched = nullptr;
thread_local int cancel_at = 0; // answer 0 at this report (1-based); 0: never

int32_t GFRD_CALL record_report(uint32_t first, uint32_t percent, uint32_t third) {
    // The record is copied at once, because the read goes on changing it after notify returns.
    reports->push_back({first, percent, third, watched->done, watched->since_last});
    // The size after the push is the number of this report, starting at 1, so a cancel_at of 0
    // never matches. Reports of earlier reads count too unless the test clears the list.
    return static_cast<int>(reports->size()) == cancel_at ? 0 : 1;
}

// Adds a progress record with a recording notify to the row tests. SetUp points the thread's
// variables at this object's members and TearDown clears them, so they do not outlive the test
// object. interval and total stay 0 until a test sets them.
class progress : public rows {
protected:
    std::vector<report> seen;
    progress_info info{};
    void SetUp() override {
        reports = &seen;
        watched = &info;
        cancel_at = 0;
        info.notify = &record_report;
        // Two distinct values without meaning to the read. If it swapped, changed or dropped them,
        // the recorded arguments would show it.
        info.first_arg = 0xF1F1;
        info.third_arg = 0x3333;
    }
    void TearDown() override {
        reports = nullptr;
        watched = nullptr;
    }
    // With 40 pixels at 8 bits and rows of 40 bytes, each row adds exactly 40 to since_last, which
    // keeps the arithmetic in the tests simple. The indices stay in the member for later
    // comparison.
    uint32_t open_40_wide(uint32_t height) {
        indices = pattern_indices(40, height, 256, 9);
        return open_gif(gif_at_depth(8, 40, static_cast<uint16_t>(height), indices));
    }
    bytes indices;
};

// Reports come once more than `interval` bytes have gathered; `done` runs
// ahead by what since_last keeps and stops at `total`.
TEST_F(progress, reports_by_interval_and_total) {
    // Marks a case whose final since_last is left open. With an interval of 0 there is no
    // remainder to name.
    const uint32_t keep = 0xFFFFFFFFu; // not checked
    struct row {
        const char *what;
        // With interval 100, since_last is 40, 80, 120 after three rows. 120 exceeds 100, so done
        // becomes 120, 15 percent of 800, and the remainder 20 stays. Three rows later it is 140:
        // done becomes 260, which is 32 percent rounded down, and 40 stays. Row 7 makes it 80. The
        // kept 20 was counted twice, so done is ahead of the 240 bytes delivered.
        uint32_t rows, interval, total;
        std::vector<uint32_t> percents, done_at;
        // Reaching the interval is not enough to report: at interval 40 the first row gives 40 and
        // stays silent, the second gives 80 and reports. 80 leaves no remainder, so the count
        // starts again from 0.
        uint32_t done, since_last;
    } cases[] = {
        // clang-format off
        {"interval 100, total 800: after rows 3 and 6", 7, 100, 800, {15, 32}, {120, 260}, 260, 80},
        {"rows equal to the interval: every second row", 8, 40, 1000, {8, 16, 24, 32},
         {80, 160, 240, 320}, 320, 0},
        {"done stops at total", 6, 10, 100, {40, 80, 100, 100, 100, 100},
         {40, 80, 100, 100, 100, 100}, 100, 0},
        {"interval 0 and total 0: every row, 100 percent", 4, 0, 0, {100, 100, 100, 100},
         {0, 0, 0, 0}, 0, keep},
    };
    // clang-format on
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        fake_host local;
        local.add_file("p", gif_at_depth(8, 40, static_cast<uint16_t>(c.rows),
                                         pattern_indices(40, c.rows, 256, 9)));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("p", &image, local.open_direct("p"), 0, 0, local.io()), GFRD_OK);
        // All cases share one list and one record, so both are reset here. Otherwise reports and
        // byte counts would carry over from the case before.
        seen.clear();
        info.interval = c.interval;
        info.total = c.total;
        info.done = 0;
        info.since_last = 0;
        std::vector<bytes> out;
        ASSERT_EQ(read_strip(image, c.rows, 40, out, 0, &info), GFRD_OK);
        std::vector<uint32_t> percents, done_at;
        for (const report &r : seen) {
            percents.push_back(r.percent);
            done_at.push_back(r.done);
            EXPECT_EQ(r.first, 0xF1F1u) << "first_arg passed back changed";
            EXPECT_EQ(r.third, 0x3333u) << "third_arg passed back changed";
        }
        EXPECT_EQ(percents, c.percents) << "percentages reported";
        EXPECT_EQ(done_at, c.done_at) << "done at each report";
        EXPECT_EQ(info.done, c.done);
        // done is compared in every case, since_last only where the table gives a value for it.
        if (c.since_last != keep) {
            EXPECT_EQ(info.since_last, c.since_last);
        }
        p.close_image(image);
    }
}

// Without a callback the bytes only add up: 3 + 5 * 40 = 203. Although this is far above the
// interval of 1, nothing is taken off since_last and done stays 0.
TEST_F(progress, without_notify_only_since_last_grows) {
    uint32_t image = open_40_wide(5);
    info.notify = nullptr;
    info.interval = 1;
    info.total = 10;
    info.since_last = 3;
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, 5, 40, out, 0, &info), GFRD_OK);
    EXPECT_EQ(info.since_last, 203u);
    EXPECT_EQ(info.done, 0u);
    // A null record pointer reports nothing and does not fault.
    ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
    // The position was set back to row 0, so five rows are there again. In the bottom-up buffer
    // the first 40 bytes are the last row read, row 4.
    guarded_buffer buf(5 * 40);
    EXPECT_EQ(p.read_rows(image, buf.data(), 5, 40, 0, nullptr), GFRD_OK);
    EXPECT_TRUE(buf.guards_intact());
    EXPECT_EQ(bytes(buf.data(), buf.data() + 40), image_row(indices, 40, 4));
    p.close_image(image);
}

// With an interval of 0 each row exceeds it and brings a report. A total of 0 gives 100 percent
// instead of a division by 0, and because done stops at total it stays 0.
TEST_F(progress, interval_0_reports_every_row_and_total_0_says_100) {
    uint32_t image = open_40_wide(4);
    info.interval = 0;
    info.total = 0;
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, 4, 40, out, 0, &info), GFRD_OK);
    ASSERT_EQ(seen.size(), 4u) << "have " << seen.size() << " reports, want one per row";
    for (const report &r : seen) EXPECT_EQ(r.percent, 100u);
    EXPECT_EQ(info.done, 0u);
    p.close_image(image);
}

// The row whose report cancels is already in the buffer and counts as read: rows 0 to 4 are
// delivered, the rest of the buffer is untouched, and the position is at row 5.
TEST_F(progress, a_cancel_after_the_5th_row_answers_23_and_keeps_the_message) {
    uint32_t image = open_40_wide(12);
    // A row adds 40 bytes, which is more than 39, so the fifth report belongs to the fifth row.
    info.interval = 39; // a report after every row
    info.total = 480;
    cancel_at = 5;
    // Leaves the text of 6 as the current message. A cancel is the host's own wish and must not
    // replace it.
    set_known_message(p);
    guarded_buffer buf(10 * 40, 0xCD);
    EXPECT_EQ(p.read_rows(image, buf.data(), 10, 40, 0, &info), GFRD_CANCELLED);
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    EXPECT_EQ(message_text(p), expected_text(6)) << "a cancel stored a message";
    ASSERT_EQ(seen.size(), 5u);
    for (uint32_t k = 0; k < 5; ++k) {
        const uint8_t *row = buf.data() + 40 * (9 - k);
        EXPECT_EQ(bytes(row, row + 40), image_row(indices, 40, k)) << "row " << k;
    }
    for (uint32_t k = 5; k < 10; ++k)
        EXPECT_EQ(buf.data()[40 * (9 - k)], 0xCD) << "row " << k << " written after the cancel";
    // The next read goes on at row 5.
    cancel_at = 0;
    // The read goes on without a set_row, in contrast to interlaced images, which start over after
    // a cancel.
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, 1, 40, out, 0, &info), GFRD_OK);
    EXPECT_EQ(out[0], image_row(indices, 40, 5));
    p.close_image(image);
}

// --- interlaced images ---

TEST_F(rows, interlaced_heights_1_to_10_decode_in_place) {
    // Low heights leave passes empty. The passes start at rows 0, 4, 2 and 1, so height 1 has only
    // the first pass and heights up to 4 have no row in the second. From height 9 on the first
    // pass has two rows, 0 and 8.
    for (uint16_t h = 1; h <= 10; ++h) {
        SCOPED_TRACE("height " + std::to_string(h));
        const uint32_t w = 3, bpr = 4;
        fake_host local;
        // The data holds exactly h rows: reading one more would fail.
        local.add_file("i", gif_at_depth(8, w, h, striped(w, h), true));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("i", &image, local.open_direct("i"), 0, 0, local.io()), GFRD_OK);
        // The second round calls read_rows again with no set_row between. An interlaced image
        // gives all its rows again, where a plain one would be past its last row.
        for (int round = 0; round < 2; ++round) {
            guarded_buffer buf(static_cast<size_t>(h) * bpr, 0xCD);
            progress_info progress{};
            ASSERT_EQ(p.read_rows(image, buf.data(), h, bpr, 0, &progress), GFRD_OK)
                << "round " << round;
            EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
            for (uint32_t r = 0; r < h; ++r)
                EXPECT_EQ(buf.data()[bpr * (h - 1 - r)], r + 1)
                    << "round " << round << ": have image row "
                    << int(buf.data()[bpr * (h - 1 - r)]) - 1 << " where row " << r << " belongs";
        }
        p.close_image(image);
        EXPECT_TRUE(local.all_closed_once());
    }
}

// Asking for 13 rows of a 10-row interlaced image succeeds, while a plain image answers bad data.
// Rows are placed for the 13 asked: image row 0 in buffer row 12, image row 9 in buffer row 3, and
// buffer rows 0 to 2 stay untouched.
TEST_F(rows, interlaced_read_of_more_rows_than_the_image_leaves_the_first_rows) {
    const uint32_t w = 5, h = 10, bpr = 8, extra = 3;
    uint32_t image = open_gif(gif_at_depth(8, w, h, striped(w, h), true));
    guarded_buffer buf((h + extra) * bpr, 0xCD);
    progress_info progress{};
    ASSERT_EQ(p.read_rows(image, buf.data(), h + extra, bpr, 0, &progress), GFRD_OK);
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    for (uint32_t i = 0; i < extra * bpr; ++i)
        ASSERT_EQ(buf.data()[i], 0xCD) << "byte " << i << " of the first " << extra << " rows";
    for (uint32_t r = 0; r < h; ++r)
        EXPECT_EQ(buf.data()[bpr * (h + extra - 1 - r)], r + 1) << "image row " << r;
    p.close_image(image);
}

// set_row on an interlaced image chooses the first row of a window, and the read collects that
// window's rows from all passes. For window 3 and strip 3, rows 4, 3 and 5 come from different
// places in the data and still lie in order, row 3 last in the buffer.
TEST_F(rows, interlaced_windows_by_set_row_and_read_rows) {
    for (uint16_t h : {10, 17, 33}) {
        const uint32_t w = 3, bpr = 4;
        const bytes indices = striped(w, h);
        fake_host local;
        local.add_file("iw", gif_at_depth(8, w, h, indices, true));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("iw", &image, local.open_direct("iw"), 0, 0, local.io()), GFRD_OK);
        // All strips use the same open image, so each new strip size also jumps back to window 0.
        // A strip of 1 row makes windows that most passes have no row for.
        for (uint32_t strip : {1u, 3u, 8u}) {
            for (uint32_t window = 0; window + strip <= h; window += strip) {
                SCOPED_TRACE("height " + std::to_string(h) + ", window " + std::to_string(window) +
                             "+" + std::to_string(strip));
                ASSERT_EQ(p.set_row(image, window), GFRD_OK);
                guarded_buffer buf(strip * bpr, 0xCD);
                progress_info progress{};
                ASSERT_EQ(p.read_rows(image, buf.data(), strip, bpr, 0, &progress), GFRD_OK);
                ASSERT_TRUE(buf.guards_intact()) << buf.describe_guards();
                for (uint32_t k = 0; k < strip; ++k)
                    ASSERT_EQ(buf.data()[bpr * (strip - 1 - k)], window + k + 1)
                        << "buffer row " << strip - 1 - k;
            }
        }
        p.close_image(image);
    }
}

TEST_F(rows, an_interlaced_window_past_the_last_row_writes_only_the_image_rows) {
    const uint32_t w = 3, h = 10, bpr = 4;
    uint32_t image = open_gif(gif_at_depth(8, w, h, striped(w, h), true));
    // The window begins at row 8, so only rows 8 and 9 of the five asked exist. They take buffer
    // rows 4 and 3, and their values are 9 and 10 because striped stores y + 1.
    ASSERT_EQ(p.set_row(image, h - 2), GFRD_OK);
    guarded_buffer buf(5 * bpr, 0xCD);
    progress_info progress{};
    ASSERT_EQ(p.read_rows(image, buf.data(), 5, bpr, 0, &progress), GFRD_OK);
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    EXPECT_EQ(buf.data()[4 * bpr], h - 1) << "image row 8 belongs in the last buffer row";
    EXPECT_EQ(buf.data()[3 * bpr], h) << "image row 9";
    for (uint32_t i = 0; i < 3 * bpr; ++i)
        ASSERT_EQ(buf.data()[i], 0xCD) << "byte " << i << " lies past the image's rows";
    p.close_image(image);
}

// The buffer has size 0, so any write at all would hit a guard. The whole read that follows shows
// that the empty one left the image usable from its first row.
TEST_F(rows, an_interlaced_read_of_0_rows_writes_nothing) {
    const uint32_t w = 3, h = 9, bpr = 4;
    uint32_t image = open_gif(gif_at_depth(8, w, h, striped(w, h), true));
    guarded_buffer none(0);
    progress_info progress{};
    EXPECT_EQ(p.read_rows(image, none.data(), 0, bpr, 0, &progress), GFRD_OK);
    EXPECT_TRUE(none.guards_intact()) << none.describe_guards();
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, h, bpr, out), GFRD_OK);
    for (uint32_t r = 0; r < h; ++r) EXPECT_EQ(out[r][0], r + 1) << "row " << r;
    p.close_image(image);
}

// Without a set_row the window starts at row 0. The 5 rows are image rows 0 to 4 in display order,
// not the first 5 rows stored in the data, which would be 0, 8, 4, 2 and 6.
TEST_F(rows, interlaced_read_of_fewer_rows_than_the_image_gives_the_top_rows) {
    const uint32_t w = 3, h = 12, bpr = 4;
    uint32_t image = open_gif(gif_at_depth(8, w, h, striped(w, h), true));
    guarded_buffer buf(5 * bpr, 0xCD);
    progress_info progress{};
    ASSERT_EQ(p.read_rows(image, buf.data(), 5, bpr, 0, &progress), GFRD_OK);
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(buf.data()[bpr * (4 - r)], r + 1) << "row " << r;
    p.close_image(image);
}

TEST_F(progress, an_interlaced_read_after_a_cancel_delivers_the_whole_image) {
    const uint32_t w = 40, h = 16;
    indices = pattern_indices(w, h, 256, 4);
    uint32_t image = open_gif(gif_at_depth(8, w, h, indices, true));
    info.interval = 1;
    info.total = 640;
    cancel_at = 5; // inside pass 1
    guarded_buffer buf(h * w, 0xCD);
    EXPECT_EQ(p.read_rows(image, buf.data(), h, w, 0, &info), GFRD_CANCELLED);
    EXPECT_TRUE(buf.guards_intact());
    cancel_at = 0;
    // Wipes what the cancelled read delivered, so that the comparison below sees only rows the
    // second read wrote.
    buf.fill(0xCD);
    ASSERT_EQ(p.read_rows(image, buf.data(), h, w, 0, &info), GFRD_OK);
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t *row = buf.data() + w * (h - 1 - r);
        EXPECT_EQ(bytes(row, row + w), image_row(indices, w, r)) << "image row " << r;
    }
    p.close_image(image);
}

// Whatever state a cancelled or failed interlaced read leaves, in any pass,
// the next interlaced read starts from the first pass again and gives what
// a first read gives, whole or in the window GFRDset_row set before.
TEST_F(progress, an_interlaced_read_cancelled_in_any_pass_is_repeated_alike) {
    const uint32_t w = 8, h = 16;
    indices = pattern_indices(w, h, 256, 6);
    const bytes gif = gif_at_depth(8, w, h, indices, true);
    struct row {
        const char *what;
        uint32_t window, rows;
        // Only rows inside the window report. The whole image has 2, 2, 4 and 8 rows in its
        // passes, so report 3 falls in pass 1 and report 12 in pass 3. The window of rows 4 to 7
        // has none in pass 0, row 4 in pass 1 and row 6 in pass 2, so its second report is in pass
        // 2.
        int cancel_at; // report at which the first read cancels
    } cases[] = {
        {"whole, cancelled at the first row of pass 0", 0, h, 1},
        {"whole, cancelled at the last row of pass 0", 0, h, 2},
        {"whole, cancelled in pass 1", 0, h, 3},
        {"whole, cancelled in pass 3", 0, h, 12},
        {"window from row 8, cancelled in pass 0", 8, 8, 1},
        {"window from row 4, cancelled in pass 2", 4, 4, 2},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // The images are opened on one shared host, so each case gets a name of its own.
        uint32_t image = open_gif(gif, std::string("i") + c.what);
        ASSERT_EQ(p.set_row(image, c.window), GFRD_OK);
        seen.clear();
        // Clears done and since_last of the case before, and the list is emptied too, so report
        // numbers start at 1 again. With interval 1 every row of 8 bytes reports.
        info = progress_info{};
        info.notify = &record_report;
        info.interval = 1;
        info.total = 1000;
        cancel_at = c.cancel_at;
        guarded_buffer buf(c.rows * w, 0xCD);
        ASSERT_EQ(p.read_rows(image, buf.data(), c.rows, w, 0, &info), GFRD_CANCELLED);
        cancel_at = 0;
        buf.fill(0xCD);
        // set_row is not called again: the window of the cancelled read still holds, and only the
        // passes start over.
        ASSERT_EQ(p.read_rows(image, buf.data(), c.rows, w, 0, &info), GFRD_OK);
        EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
        for (uint32_t k = 0; k < c.rows; ++k) {
            const uint8_t *have = buf.data() + w * (c.rows - 1 - k);
            ASSERT_EQ(bytes(have, have + w), image_row(indices, w, c.window + k))
                << "image row " << c.window + k;
        }
        p.close_image(image);
    }
}

// A failure must be repeatable. If the image kept its place after the bad code, the next read
// would go on with the codes behind it and deliver rows that do not belong there.
TEST_F(rows, an_interlaced_read_that_fails_in_pass_0_fails_alike_when_repeated) {
    // 8 x 16: row 0 is whole, row 8 (the second row of pass 0) meets 15,
    // a code two above the next free one; more rows follow it.
    std::vector<uint32_t> codes = {4, 0, 1, 2, 3, 0, 1, 2, 3, 15};
    // Valid root codes 1 to 3 behind the bad one. They give a read that wrongly went on something
    // to decode, so that the mistake would show as a different answer or different bytes.
    for (int i = 0; i < 40; ++i) codes.push_back(static_cast<uint32_t>(i % 3 + 1));
    codes.push_back(5);
    const uint32_t w = 8, h = 16;
    uint32_t image = open_gif(gif_with_codes(w, h, 2, lzw_pack_auto(2, codes), 7, true));
    guarded_buffer first(h * w, 0xCD);
    progress_info progress{};
    ASSERT_EQ(p.read_rows(image, first.data(), h, w, 0, &progress), GFRD_BAD_DATA);
    for (int round = 2; round <= 4; ++round) {
        SCOPED_TRACE("read " + std::to_string(round));
        guarded_buffer again(h * w, 0xCD);
        // Replaces the message of the round before, so each round has to store the text of 10
        // itself.
        set_known_message(p);
        EXPECT_EQ(p.read_rows(image, again.data(), h, w, 0, &progress), GFRD_BAD_DATA);
        EXPECT_EQ(message_text(p), expected_text(10));
        // Compares whole buffers, both prefilled with 0xCD, so the rows a failed read leaves
        // untouched have to agree as well as the ones it wrote.
        EXPECT_EQ(bytes(again.data(), again.data() + again.size()),
                  bytes(first.data(), first.data() + first.size()));
    }
    p.close_image(image);
}

} // namespace
} // namespace gfrd_test
