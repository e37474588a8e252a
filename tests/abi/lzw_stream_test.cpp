// Hand-made code streams decoded through the entry points. The images are
// at depth 8 (screen colour resolution bits 7) with a minimum code size of
// 2: Clear is 4, End is 5, the first free code is 6, codes start 3 bits
// wide.
#include "abi_common.h"

namespace gfrd_test {
namespace {

class lzw_stream : public abi_test {
protected:
    // Decodes a whole image of `width` x `height` from the packed codes,
    // one row a call; answers the first result other than 1 (or 1).
    int32_t decode(uint16_t width, uint16_t height, const bytes &packed, bytes &out,
                   int min_code_size = 2) {
        fake_host local;
        local.add_file("c", gif_with_codes(width, height, min_code_size, packed));
        uint32_t image = 0;
        int32_t r = p.init_image("c", &image, local.open_direct("c"), 0, 0, local.io());
        EXPECT_EQ(r, GFRD_OK);
        if (r != GFRD_OK) return -1;
        out.clear();
        int32_t result = GFRD_OK;
        for (uint32_t y = 0; y < height && result == GFRD_OK; ++y) {
            guarded_buffer buf(width, 0xEE);
            progress_info progress{};
            result = p.read_rows(image, buf.data(), 1, width, 0, &progress);
            EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
            if (result == GFRD_OK) out.insert(out.end(), buf.data(), buf.data() + width);
        }
        EXPECT_EQ(p.close_image(image), GFRD_OK);
        EXPECT_TRUE(local.all_closed_once()) << local.describe_calls();
        return result;
    }
};

// The codes `before`, Clear (4) n times, then `codes`.
std::vector<uint32_t> clears_then(size_t n, std::vector<uint32_t> codes,
                                  std::vector<uint32_t> before = {}) {
    codes.insert(codes.begin(), n, 4);
    codes.insert(codes.begin(), before.begin(), before.end());
    return codes;
}

TEST_F(lzw_stream, hand_made_streams) {
    struct row {
        const char *what;
        uint16_t width, height;
        bytes packed;
        int32_t result;
        bytes want; // all rows that answered 1
    } cases[] = {
        // clang-format off
        {"Clear, four roots, End", 4, 1, lzw_pack_auto(2, {4, 0, 1, 2, 3, 5}), 1, {0, 1, 2, 3}},
        // 0b100 Clear, 0b001 root 1, 0b110 code 6 = next_code: "1" + its own first byte.
        {"a code equal to next_code", 3, 1, lzw_pack_auto(2, {4, 1, 6, 5}), 1, {1, 1, 1}},
        {"a code of next_code + 1 reads like next_code", 3, 1, lzw_pack_auto(2, {4, 1, 7, 5}), 1,
         {1, 1, 1}},
        // 0, 1, 2 make next_code 8 and the width 4 bits; 10 is next_code + 2.
        {"a code of next_code + 2 fails", 4, 1, lzw_pack_auto(2, {4, 0, 1, 2, 10, 5}), 10, {}},
        {"Clear after Clear is one more Clear", 2, 1, lzw_pack_auto(2, {4, 4, 2, 3, 5}), 1, {2, 3}},
        // Runs of Clears with nothing decoded between them: 4095 pass, the
        // 4096th fails; a root between two runs ends the first.
        {"4095 Clears in a row", 2, 1, lzw_pack_auto(2, clears_then(4095, {2, 3, 5})), 1, {2, 3}},
        {"4096 Clears in a row", 2, 1, lzw_pack_auto(2, clears_then(4096, {2, 3, 5})), 10, {}},
        {"4095 Clears, a root, 4095 Clears, a root", 2, 1,
         lzw_pack_auto(2, clears_then(4095, clears_then(4095, {3, 5}, {2}))), 1, {2, 3}},
        {"no leading Clear", 4, 1, lzw_pack_auto(2, {0, 1, 2, 3, 5}), 1, {0, 1, 2, 3}},
        {"no leading Clear, then next_code", 3, 1, lzw_pack_auto(2, {3, 6, 5}), 1, {3, 3, 3}},
        // After Clear, 0 adds nothing, 1 adds 6, 2 adds 7: next_code 8 = 2^3,
        // so the fifth code (3) is read with 4 bits.
        {"the width grows after the entry that reaches 2^width", 4, 1,
         lzw_pack({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}}), 1, {0, 1, 2, 3}},
        {"a string longer than two rows", 1, 6, lzw_encode(2, {1, 1, 1, 1, 1, 1}), 1,
         {1, 1, 1, 1, 1, 1}},
        {"strings across rows of 2", 2, 8, lzw_encode(2, bytes(16, 1)), 1, bytes(16, 1)},
        // 6 = "1 1" ends row 0 with one byte left over, 7 = "1 1 1" runs from
        // row 1 into row 2, the end code comes right after it.
        {"the end code right after a string that ran past the row", 2, 3,
         lzw_pack_auto(2, {4, 1, 6, 7, 5}), 1, {1, 1, 1, 1, 1, 1}},
        {"the end code before the row is full", 3, 1, lzw_pack_auto(2, {4, 2, 5}), 1, {2, 0, 0}},
        {"the end code right after Clear", 2, 1, lzw_pack_auto(2, {4, 5}), 1, {0, 0}},
        {"a full row without an end code", 4, 1, lzw_pack_auto(2, {4, 0, 1, 2, 3}), 1, {0, 1, 2, 3}},
        {"the data ends inside the second row", 4, 2, lzw_pack_auto(2, {4, 0, 1, 2, 3, 3}), 10,
         {0, 1, 2, 3}},
        {"no data at all", 2, 1, {}, 10, {}},
    };
    // clang-format on
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        set_known_message(p);
        bytes out;
        int32_t result = decode(c.width, c.height, c.packed, out);
        EXPECT_EQ(result, c.result) << "have " << result << ", want " << c.result;
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(message_text(p), expected_text(c.result == 10 ? 10 : 6));
    }
}

// Bytes after the block terminator are not image data, even when they look
// like sub-blocks that carry on the code stream.
TEST_F(lzw_stream, nothing_after_the_terminator_is_data) {
    // Row 0 takes the first 15 bits; row 1's codes lie past the terminator.
    const bytes codes = lzw_pack_auto(2, {4, 0, 1, 2, 3, 3, 2, 1, 0, 5});
    const bytes first(codes.begin(), codes.begin() + 2), rest(codes.begin() + 2, codes.end());
    const bytes gif = gif_writer()
                          .header()
                          .screen(4, 2, screen_packed(true, 7, 1))
                          .colour_table(4)
                          .image(0, 0, 4, 2, 0)
                          .min_code_size(2)
                          .data(first)
                          .data(rest)
                          .trailer()
                          .build();
    bytes out;
    EXPECT_EQ(decode(4, 2, lzw_pack_auto(2, {4, 0, 1, 2, 3, 3, 2, 1, 0, 5}), out), GFRD_OK)
        << "the fixture's codes decode when they are all in the data";
    fake_host local;
    local.add_file("t", gif);
    uint32_t image = 0;
    ASSERT_EQ(p.init_image("t", &image, local.open_direct("t"), 0, 0, local.io()), GFRD_OK);
    std::vector<bytes> rows_out;
    ASSERT_EQ(read_strip(image, 1, 4, rows_out), GFRD_OK);
    EXPECT_EQ(rows_out[0], (bytes{0, 1, 2, 3}));
    EXPECT_EQ(read_strip(image, 1, 4, rows_out), GFRD_BAD_DATA)
        << "row 1 was decoded from bytes after the terminator";
    p.close_image(image);
}

// Codes 6.. of a table filled by roots: entry k is the root before and the
// first byte of the root after.
std::vector<uint32_t> roots_filling_the_table(size_t count) {
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < count; ++i) codes.push_back(static_cast<uint32_t>((i * 7 + i / 5) % 4));
    return codes;
}

TEST_F(lzw_stream, a_full_table_without_a_clear_goes_on_decoding) {
    // 4091 roots after a Clear fill the table to 4096 (entries 6 to 4095).
    std::vector<uint32_t> codes = {4};
    std::vector<uint32_t> roots = roots_filling_the_table(4091);
    codes.insert(codes.end(), roots.begin(), roots.end());
    bytes want(roots.begin(), roots.end());
    // Deferred clear: 12-bit codes go on, adding no entry.
    for (uint32_t c : {3u, 2u, 1u, 0u}) {
        codes.push_back(c);
        want.push_back(static_cast<uint8_t>(c));
    }
    codes.push_back(6); // entry 6: the first two roots
    want.push_back(static_cast<uint8_t>(roots[0]));
    want.push_back(static_cast<uint8_t>(roots[1]));
    codes.push_back(4095); // the last entry: roots[4089], roots[4090]
    want.push_back(static_cast<uint8_t>(roots[4089]));
    want.push_back(static_cast<uint8_t>(roots[4090]));
    // Then a Clear brings the width back to 3 bits.
    const size_t clear_at = codes.size();
    for (uint32_t c : {4u, 1u, 2u, 6u}) codes.push_back(c);
    for (uint8_t b : {1, 2, 1, 2}) want.push_back(b);
    codes.push_back(5);
    const uint16_t width = 11;
    while (want.size() % width != 0) {
        codes.insert(codes.end() - 1, 0);
        want.push_back(0);
    }
    std::vector<int> widths = lzw_auto_widths(2, codes);
    ASSERT_EQ(widths[4092], 12) << "the fixture: codes after the full table are 12 bits";
    ASSERT_EQ(widths[clear_at], 12) << "the fixture: the Clear is 12 bits";
    ASSERT_EQ(widths[clear_at + 1], 3) << "the fixture: after the Clear codes are 3 bits";

    bytes out;
    int32_t result =
        decode(width, static_cast<uint16_t>(want.size() / width), lzw_pack_auto(2, codes), out);
    EXPECT_EQ(result, GFRD_OK);
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(out[i], want[i])
            << "pixel " << i << ": have " << int(out[i]) << ", want " << int(want[i]);
}

// The end code inside a row decoded straight into the host's buffer: the row
// holds the pixels written before it and index 0 in the rest, never what the
// buffer held, whatever the strings' lengths.
TEST_F(lzw_stream, a_row_the_end_code_cuts_short_reads_0_in_the_rest) {
    const uint16_t width = 64;
    for (size_t n = 1; n < width; ++n) {
        for (int kind = 0; kind < 2; ++kind) {
            bytes pixels = kind == 0 ? bytes(n, 1)
                                     : pattern_indices(static_cast<uint32_t>(n), 1, 3, 5);
            bytes out;
            ASSERT_EQ(decode(width, 1, lzw_encode(2, pixels), out), GFRD_OK) << n << " pixels";
            bytes want = pixels;
            want.resize(width, 0);
            ASSERT_EQ(out, want) << n << (kind == 0 ? " pixels of one colour" : " varied pixels");
        }
    }
}

// Rows that go through the scratch row (packed, or narrower than the image)
// and that the end code cuts short read index 0 in the rest, whether or not
// an earlier row of the same call filled the scratch row.
TEST_F(lzw_stream, a_short_row_through_the_scratch_row_reads_0_in_the_rest) {
    // Row 0: 1 2 3 1 2 3 1 2; row 1: 3 3 3, then the end code.
    const bytes pixels = {1, 2, 3, 1, 2, 3, 1, 2, 3, 3, 3};
    struct row {
        const char *what;
        int resolution_bits;
        uint32_t bytes_per_row;
        bytes want_row1;
    } cases[] = {
        {"4 bits", 1, 4, {0x33, 0x30, 0x00, 0x00}},
        {"8 bits, rows narrower than the image", 7, 6, {3, 3, 3, 0, 0, 0}},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t rows_a_call : {1u, 2u}) {
            fake_host local;
            local.add_file("s", gif_with_codes(8, 2, 2, lzw_encode(2, pixels), c.resolution_bits));
            uint32_t image = 0;
            ASSERT_EQ(p.init_image("s", &image, local.open_direct("s"), 0, 0, local.io()),
                      GFRD_OK);
            std::vector<bytes> out;
            if (rows_a_call == 1) {
                ASSERT_EQ(read_strip(image, 1, c.bytes_per_row, out), GFRD_OK);
                ASSERT_EQ(read_strip(image, 1, c.bytes_per_row, out), GFRD_OK);
                EXPECT_EQ(out[0], c.want_row1) << "row 1 read alone";
            } else {
                ASSERT_EQ(read_strip(image, 2, c.bytes_per_row, out), GFRD_OK);
                EXPECT_EQ(out[1], c.want_row1) << "row 1 read after row 0 in one call";
            }
            p.close_image(image);
        }
    }
}

TEST_F(lzw_stream, a_short_interlaced_row_through_the_scratch_row_reads_0_in_the_rest) {
    // Stored in pass order: rows 0 and 2 full, row 1 three pixels, then End.
    const bytes pixels = {1, 2, 3, 1, 2, 3, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3};
    fake_host local;
    local.add_file("si", gif_with_codes(8, 3, 2, lzw_encode(2, pixels), 1, true));
    uint32_t image = 0;
    ASSERT_EQ(p.init_image("si", &image, local.open_direct("si"), 0, 0, local.io()), GFRD_OK);
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, 3, 4, out), GFRD_OK);
    EXPECT_EQ(out[0], (bytes{0x12, 0x31, 0x23, 0x12}));
    EXPECT_EQ(out[2], (bytes{0x22, 0x22, 0x22, 0x22}));
    EXPECT_EQ(out[1], (bytes{0x33, 0x30, 0x00, 0x00})) << "the short row";
    p.close_image(image);
}

TEST_F(lzw_stream, a_code_after_clear_is_read_from_the_old_table) {
    // 1 2 adds 6 = "1 2"; after a Clear, 6 is written as it stands.
    bytes out;
    EXPECT_EQ(decode(6, 1, lzw_pack_auto(2, {4, 1, 2, 4, 6, 3, 5}), out), GFRD_OK);
    EXPECT_EQ(out, (bytes{1, 2, 1, 2, 3, 0}));
}

// Code 7 right after the first Clear is written from the tables as a new
// decoder has them; the stream defines entry 7 only later. Reading the image
// again after a restart must not see that later entry.
TEST_F(lzw_stream, a_second_reading_gives_the_first) {
    const bytes gif = gif_with_codes(4, 1, 2, lzw_pack_auto(2, {4, 7, 1, 2, 5}));
    uint32_t image = open_gif(gif);
    std::vector<bytes> first, again;
    ASSERT_EQ(read_strip(image, 1, 4, first), GFRD_OK);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
        ASSERT_EQ(read_strip(image, 1, 4, again), GFRD_OK);
        EXPECT_EQ(again[0], first[0]) << "reading " << round + 2;
    }
    ASSERT_EQ(p.open(image, 0), GFRD_OK);
    ASSERT_EQ(read_strip(image, 1, 4, again), GFRD_OK);
    EXPECT_EQ(again[0], first[0]) << "after GFRDopen";
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

TEST_F(lzw_stream, every_minimum_code_size_decodes_the_encoder_s_stream) {
    for (int mcs = 2; mcs <= 8; ++mcs) {
        const uint16_t w = 97, h = 23;
        bytes indices = pattern_indices(w, h, 1u << mcs, static_cast<uint32_t>(mcs));
        bytes out;
        EXPECT_EQ(decode(w, h, lzw_encode(mcs, indices), out, mcs), GFRD_OK) << "mcs " << mcs;
        EXPECT_EQ(out, indices) << "mcs " << mcs;
    }
}

} // namespace
} // namespace gfrd_test
