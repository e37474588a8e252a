// Hostile inputs through the entry points: files cut short at every length,
// broken headers, impossible sizes, minimum code sizes out of the usual
// range, LZW streams that break the rules, sub-blocks that run past the end
// of the file. Each case has its expected result and message; every read
// goes into a buffer with guard bytes, and every file handed over must be
// closed exactly once.
//
// The plug-in is called through its loaded entry points only, so the same
// cases run against libgfrd.so and, in the Win32 build, against gfrd.dll
// under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "decode.h"
#include "fake_host.h"
#include "gif_writer.h"
#include "plugin.h"

namespace gfrd_test {
namespace {

// The message GFRDprint leaves: set before a call, so that a call that
// stores nothing can be told from one that does.
constexpr uint32_t known_message = GFRD_MSG_PRINT;
constexpr uint32_t not_written = 0xDEADBEEFu;

class hostile : public ::testing::Test {
protected:
    const plugin &p = loaded_plugin();
    fake_host host;

    struct opened {
        int32_t result = 0;
        uint32_t image = 0;
        uint32_t file = 0;
        std::string message; // the thread's message text after the call
    };

    // Adds the file and opens it as a host does: its own open, then
    // GFRDinit_image. On a failure the file must have been closed once and
    // the handle set to 0.
    opened open(const bytes &gif, uint32_t start_offset = 0) {
        names_.push_back("hostile" + std::to_string(names_.size()) + ".gif");
        const std::string &name = names_.back();
        host.add_file(name, gif);
        opened o;
        o.file = host.open_direct(name);
        o.image = not_written;
        p.print(0, 0, 0, 0);
        o.result = p.init_image(name.c_str(), &o.image, o.file, start_offset, 0, host.io());
        o.message = message_text(p);
        if (o.result != GFRD_OK) {
            EXPECT_EQ(host.closes(o.file), 1) << "a failed GFRDinit_image closes the file once";
            EXPECT_EQ(o.image, 0u) << "handle_out after a failure";
            o.image = 0;
        } else {
            EXPECT_NE(o.image, 0u);
        }
        return o;
    }

    // The DIB header's bit count (and width and height through info).
    uint32_t dib_bits(uint32_t image, dib_info &info) {
        info = dib_info{0x5EED, nullptr, 77, 0, 0};
        EXPECT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        if (!info.bitmap_info) return 0;
        const uint32_t bits = le16(static_cast<const uint8_t *>(info.bitmap_info) + 14);
        free_dib(p, info.bitmap_info);
        return bits;
    }

    // One GFRDread_rows into a guarded buffer; the rows come back top-down
    // as they were delivered. The message text after the call goes to
    // *message when asked for.
    int32_t read(uint32_t image, uint32_t rows, uint32_t bytes_per_row, std::vector<bytes> &out,
                 std::string *message = nullptr) {
        guarded_buffer buffer(size_t(rows) * bytes_per_row);
        p.print(0, 0, 0, 0);
        const int32_t r = p.read_rows(image, buffer.data(), rows, bytes_per_row, 0, nullptr);
        if (message) *message = message_text(p);
        EXPECT_TRUE(buffer.guards_intact()) << buffer.describe_guards();
        out.clear();
        for (uint32_t k = 0; k < rows; ++k) {
            const uint8_t *row = buffer.data() + size_t(bytes_per_row) * (rows - 1 - k);
            out.emplace_back(row, row + bytes_per_row);
        }
        return r;
    }

    // Closes the image; then every file the host handed over or opened for
    // the plug-in has been closed exactly once.
    void close(uint32_t image) {
        EXPECT_EQ(p.close_image(image), GFRD_OK);
        EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
    }

private:
    std::deque<std::string> names_; // GFRDopen hands the name back: it must live
};

// ---- fixtures -----------------------------------------------------------------

// A 5 x 4 image with every structure the header parser passes over: a global
// table of 4 colours, a graphic control extension, a comment, the image with
// a local table of 4, minimum code size 2, the data in sub-blocks of 7 bytes.
// The offsets say where each structure begins.
struct layered_gif {
    bytes gif;
    bytes indices; // top-down, 5 x 4
    size_t screen, global_table, control, comment, descriptor, local_table, code_size, data,
        terminator, trailer;
};

layered_gif make_layered(bool interlaced = false) {
    layered_gif f;
    f.indices = pattern_indices(5, 4, 4, 7);
    bytes stored = f.indices;
    if (interlaced) {
        stored.clear();
        for (uint32_t y : interlace_order(4))
            stored.insert(stored.end(), f.indices.begin() + 5 * y, f.indices.begin() + 5 * y + 5);
    }
    gif_writer w;
    w.header();
    f.screen = w.size();
    w.screen(5, 4, screen_packed(true, 1, 1));
    f.global_table = w.size();
    w.colour_table(4);
    f.control = w.size();
    w.graphic_control(0x01, 10, 3);
    f.comment = w.size();
    w.comment("hostile");
    f.descriptor = w.size();
    w.image(0, 0, 5, 4, image_packed(true, interlaced, 1));
    f.local_table = w.size();
    w.colour_table(4);
    f.code_size = w.size();
    w.min_code_size(2);
    f.data = w.size();
    w.data(lzw_encode(2, stored), {7}, false);
    f.terminator = w.size();
    w.terminator();
    f.trailer = w.size();
    w.trailer();
    f.gif = w.build();
    return f;
}

const char *region_of(const layered_gif &f, size_t length) {
    if (length < f.screen) return "the header";
    if (length < f.global_table) return "the screen descriptor";
    if (length < f.control) return "the global colour table";
    if (length < f.comment) return "the graphic control extension";
    if (length < f.descriptor) return "the comment extension";
    if (length < f.local_table) return "the image descriptor";
    if (length < f.code_size) return "the local colour table";
    if (length < f.data) return "the code size byte";
    if (length < f.terminator) return "the data sub-blocks";
    return "the terminator and trailer";
}

// A GIF of width x height whose data is the given packed code stream, at
// minimum code size mcs; colour resolution bits 7 (8 bits per pixel out)
// unless told otherwise; a global table of 4 colours.
bytes gif_of_stream(uint16_t width, uint16_t height, int mcs, const bytes &stream,
                    int resolution_bits = 7, std::vector<size_t> blocks = {255}) {
    return gif_writer()
        .header()
        .screen(width, height, screen_packed(true, unsigned(resolution_bits), 1))
        .colour_table(4)
        .image(0, 0, width, height, image_packed(false, false))
        .min_code_size(uint8_t(mcs))
        .data(stream, blocks)
        .trailer()
        .build();
}

// ---- truncation ---------------------------------------------------------------------

// Every length of a layered GIF, from 0 bytes to the whole file, read row by
// row: up to the first data sub-block the file is not a GIF cut short (3,
// message 2); from there it opens, every row it delivers is the image's own
// row, and a row that the data cannot complete answers 10 with message 10.
// Once the data's terminator is in, every row is delivered. Short reads of 1
// byte give the same answers.
TEST_F(hostile, truncated_at_every_length_ends_with_a_defined_result) {
    const layered_gif f = make_layered();
    for (uint32_t max_read : {0u, 1u}) {
        host.set_max_read(max_read);
        for (size_t length = 0; length <= f.gif.size(); ++length) {
            SCOPED_TRACE("cut to " + std::to_string(length) + " bytes, inside " +
                         region_of(f, length) + ", reads of at most " + std::to_string(max_read));
            const bytes cut(f.gif.begin(), f.gif.begin() + long(length));
            const opened o = open(cut);
            if (length < f.data) {
                EXPECT_EQ(o.result, GFRD_NOT_GIF);
                EXPECT_EQ(o.message, expected_text(GFRD_MSG_READ_ERROR));
                continue;
            }
            ASSERT_EQ(o.result, GFRD_OK);
            dib_info info;
            ASSERT_EQ(dib_bits(o.image, info), 4u);
            uint32_t delivered = 0;
            for (uint32_t y = 0; y < 4; ++y) {
                std::vector<bytes> rows;
                std::string message;
                const int32_t r = read(o.image, 1, 4, rows, &message);
                if (r == GFRD_BAD_DATA) {
                    EXPECT_EQ(message, expected_text(GFRD_MSG_BAD_LINES));
                    break;
                }
                ASSERT_EQ(r, GFRD_OK) << "row " << y;
                const bytes want(f.indices.begin() + 5 * y, f.indices.begin() + 5 * y + 5);
                EXPECT_EQ(unpack_row(rows[0].data(), 4, 5), want) << "row " << y;
                ++delivered;
            }
            if (length >= f.terminator) {
                EXPECT_EQ(delivered, 4u) << "rows delivered: have " << delivered << ", want 4";
            }
            if (length <= f.data + 1) {
                EXPECT_EQ(delivered, 0u) << "rows delivered: have " << delivered << ", want 0";
            }
            close(o.image);
        }
    }
}

// The same for an interlaced image, read whole in one call: 1 with the image
// in place, or 10 with message 10.
TEST_F(hostile, interlaced_image_truncated_at_every_length) {
    const layered_gif f = make_layered(true);
    for (size_t length = f.data; length <= f.gif.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes, inside " +
                     region_of(f, length));
        const bytes cut(f.gif.begin(), f.gif.begin() + long(length));
        const opened o = open(cut);
        ASSERT_EQ(o.result, GFRD_OK);
        std::vector<bytes> rows;
        std::string message;
        const int32_t r = read(o.image, 4, 4, rows, &message);
        if (length >= f.terminator) {
            ASSERT_EQ(r, GFRD_OK);
            for (uint32_t y = 0; y < 4; ++y) {
                const bytes want(f.indices.begin() + 5 * y, f.indices.begin() + 5 * y + 5);
                EXPECT_EQ(unpack_row(rows[y].data(), 4, 5), want) << "row " << y;
            }
        } else {
            EXPECT_TRUE(r == GFRD_OK || r == GFRD_BAD_DATA) << "have " << r << ", want 1 or 10";
            if (r == GFRD_BAD_DATA) {
                EXPECT_EQ(message, expected_text(GFRD_MSG_BAD_LINES));
            }
        }
        close(o.image);
    }
}

// ---- broken headers -------------------------------------------------------------

struct header_case {
    const char *what;
    bytes gif;
    int32_t result;
    uint32_t message; // when result is not 1
};

TEST_F(hostile, broken_headers_are_refused_or_opened_as_the_table_says) {
    const bytes good = gif_of_stream(2, 1, 2, lzw_pack_auto(2, {4, 1, 2, 5}));
    auto with_screen_flags = [&](uint8_t packed) {
        bytes g = good;
        g[10] = packed;
        return g;
    };
    std::vector<header_case> cases = {
        // clang-format off
        {"an empty file", {}, GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"a signature in lower case", [&] { bytes g = good; g[0] = 'g'; return g; }(),
         GFRD_NOT_GIF, GFRD_MSG_BAD_SIGNATURE},
        {"no image separator: the trailer after the screen",
         gif_writer().header().screen(2, 1, screen_packed(false, 1, 0)).trailer().build(),
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"no image separator: only extensions",
         gif_writer().header().screen(2, 1, 0).comment("no image").graphic_control(0, 0, 0)
             .build(),
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"an extension introducer as the last byte",
         gif_writer().header().screen(2, 1, 0).byte(0x21).build(), GFRD_NOT_GIF,
         GFRD_MSG_READ_ERROR},
        {"an extension whose sub-block runs past the end",
         gif_writer().header().screen(2, 1, 0).byte(0x21).byte(0xFE).byte(200).raw({1, 2, 3})
             .build(),
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"an extension without its terminator",
         gif_writer().header().screen(2, 1, 0).byte(0x21).byte(0xFE).byte(3).raw({',', ',', ','})
             .build(),
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"a global table of 256 flagged with no table behind it",
         with_screen_flags(screen_packed(true, 7, 7)), GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"a local table of 256 flagged with no table behind it",
         gif_writer().header().screen(2, 1, 0).image(0, 0, 2, 1, image_packed(true, false, 7))
             .build(),
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"the file ends at the code size byte",
         gif_writer().header().screen(2, 1, 0).image(0, 0, 2, 1, 0).build(), GFRD_NOT_GIF,
         GFRD_MSG_READ_ERROR},
        {"min_code_size 12", gif_of_stream(2, 1, 12, {0}), GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"min_code_size 255", gif_of_stream(2, 1, 255, {0}), GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"bytes other than extensions before the separator",
         gif_writer().header().screen(2, 1, 0).raw({0x00, 0x3B, 0xFF, 0x2B})
             .image(0, 0, 2, 1, 0).min_code_size(2).data(lzw_pack_auto(2, {4, 1, 2, 5}))
             .trailer().build(),
         GFRD_OK, 0},
    };
    // clang-format on
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.what);
        const opened o = open(c.gif);
        EXPECT_EQ(o.result, c.result);
        if (c.result != GFRD_OK) {
            EXPECT_EQ(o.message, expected_text(c.message));
        } else {
            close(o.image);
        }
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Extensions whose data holds the image separator byte are passed over by
// their structure: the image opens at its real descriptor and decodes.
TEST_F(hostile, extensions_holding_0x2c_do_not_end_the_scan) {
    const bytes indices = {1, 2, 3, 0, 1, 2};
    const bytes stream = lzw_encode(2, indices);
    struct ext_case {
        const char *what;
        gif_writer w;
    };
    std::vector<ext_case> cases;
    cases.push_back({"graphic control: delay and transparent index 0x2C",
                     gif_writer().header().screen(3, 2, 0).graphic_control(0x01, 0x2C2C, 0x2C)});
    cases.push_back(
        {"comment of commas", gif_writer().header().screen(3, 2, 0).comment(",,,,,,")});
    cases.push_back(
        {"application data of 0x2C bytes",
         gif_writer().header().screen(3, 2, 0).application("NETSCAPE2.0", bytes(300, 0x2C))});
    cases.push_back({"plain text extension", gif_writer().header().screen(3, 2, 0).extension(
                                                 0x01, {bytes(12, 0x2C), bytes(9, ',')})});
    for (ext_case &c : cases) {
        SCOPED_TRACE(c.what);
        const bytes gif = c.w.image(0, 0, 3, 2, 0).min_code_size(2).data(stream).trailer().build();
        const opened o = open(gif);
        ASSERT_EQ(o.result, GFRD_OK);
        dib_info info;
        ASSERT_EQ(dib_bits(o.image, info), 4u);
        EXPECT_EQ(info.width, 3u);
        EXPECT_EQ(info.height, 2u);
        std::vector<bytes> rows;
        ASSERT_EQ(read(o.image, 2, 4, rows), GFRD_OK);
        EXPECT_EQ(unpack_row(rows[0].data(), 4, 3), bytes(indices.begin(), indices.begin() + 3));
        EXPECT_EQ(unpack_row(rows[1].data(), 4, 3), bytes(indices.begin() + 3, indices.end()));
        close(o.image);
    }
}

// ---- code streams -------------------------------------------------------------------

struct stream_case {
    const char *what;
    uint16_t width;
    int mcs;
    bytes stream;
    int resolution_bits;
    int32_t result; // of reading the one row
    bytes row;      // the row's indices when result is 1 (empty: not compared)
};

// One-row images whose code streams are hand-made. Codes are listed with
// the widths a decoder reads them at (lzw_pack_auto), or at explicit widths
// for minimum code sizes 0 and 1.
TEST_F(hostile, code_streams_that_break_the_rules_end_with_a_defined_result) {
    // Minimum code size 3: Clear 8, End 9; the code after a Clear adds no
    // entry, so the next free code after it is 10.
    std::vector<stream_case> cases = {
        // clang-format off
        {"a code equal to the next free code", 3, 3, lzw_pack_auto(3, {8, 1, 10, 9}), 7, GFRD_OK,
         {1, 1, 1}},
        {"a code one above the next free code", 3, 3, lzw_pack_auto(3, {8, 1, 11, 9}), 7,
         GFRD_OK, {1, 1, 1}},
        {"a code two above the next free code", 3, 3, lzw_pack_auto(3, {8, 1, 12, 9}), 7,
         GFRD_BAD_DATA, {}},
        {"a code far beyond the next free code (min_code_size 8)", 3, 8,
         lzw_pack_auto(8, {256, 1, 400, 257}), 7, GFRD_BAD_DATA, {}},
        // Minimum code size 2: Clear 4, End 5.
        {"no leading Clear", 2, 2, lzw_pack_auto(2, {1, 2, 5}), 7, GFRD_OK, {1, 2}},
        {"Clear after Clear", 2, 2, lzw_pack_auto(2, {4, 4, 1, 2, 5}), 7, GFRD_OK, {1, 2}},
        {"Clear after Clear after Clear", 2, 2, lzw_pack_auto(2, {4, 4, 4, 3, 0, 5}), 7, GFRD_OK,
         {3, 0}},
        {"a code above End right after a Clear reads the empty table", 2, 2,
         lzw_pack_auto(2, {4, 7, 5}), 7, GFRD_OK, {0, 0}},
        // The padding bits of the last byte decode as two more codes of 0.
        {"the data ends before the row is full, no End", 16, 2, lzw_pack_auto(2, {4, 1, 2}), 7,
         GFRD_BAD_DATA, {}},
        {"an empty data stream", 2, 2, {}, 7, GFRD_BAD_DATA, {}},
        {"min_code_size 0: 1-bit codes, Clear 1", 4, 0,
         lzw_pack({{1, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}), 0, GFRD_OK, {0, 0, 0, 0}},
        {"min_code_size 1: Clear 2, End 3", 4, 1,
         lzw_pack({{2, 2}, {0, 2}, {1, 2}, {1, 2}, {0, 2}, {3, 2}}), 0, GFRD_OK, {0, 1, 1, 0}},
        // Roots of 9 and 11 bits: a root's index is its low eight bits.
        {"min_code_size 9: Clear 512", 2, 9, lzw_pack_auto(9, {512, 5, 300, 513}), 7, GFRD_OK,
         {5, 300 & 0xFF}},
        {"min_code_size 11: 12-bit roots, Clear 2048", 2, 11,
         lzw_pack_auto(11, {2048, 7, 1000, 2049}), 7, GFRD_OK, {7, 1000 & 0xFF}},
    };
    // clang-format on
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        const opened o = open(gif_of_stream(c.width, 1, c.mcs, c.stream, c.resolution_bits));
        ASSERT_EQ(o.result, GFRD_OK);
        dib_info info;
        const uint32_t bits = dib_bits(o.image, info);
        ASSERT_TRUE(bits == 1 || bits == 4 || bits == 8) << "bit count " << bits;
        std::vector<bytes> rows;
        std::string message;
        const int32_t r = read(o.image, 1, dib_row_bytes(c.width, bits), rows, &message);
        EXPECT_EQ(r, c.result);
        if (r == GFRD_BAD_DATA) {
            EXPECT_EQ(message, expected_text(GFRD_MSG_BAD_LINES));
        }
        if (r == GFRD_OK && !c.row.empty()) {
            EXPECT_EQ(unpack_row(rows[0].data(), bits, c.width), c.row);
        }
        close(o.image);
    }
}

// The End code as the first code: the row answers 1 (the rest of it is not
// written); the next row has no data left and answers 10.
TEST_F(hostile, end_code_before_any_pixel) {
    const opened o = open(gif_of_stream(2, 2, 2, lzw_pack_auto(2, {4, 5})));
    ASSERT_EQ(o.result, GFRD_OK);
    std::vector<bytes> rows;
    EXPECT_EQ(read(o.image, 1, 4, rows), GFRD_OK);
    std::string message;
    EXPECT_EQ(read(o.image, 1, 4, rows, &message), GFRD_BAD_DATA);
    EXPECT_EQ(message, expected_text(GFRD_MSG_BAD_LINES));
    close(o.image);
}

// A sub-block whose length runs past the end of the file: what is there is
// data. With every code present the row decodes; cut inside a code it fails.
TEST_F(hostile, sub_block_length_past_the_end_of_the_file) {
    const bytes stream = lzw_pack_auto(2, {4, 1, 2, 3, 0, 5});
    const bytes head = gif_writer()
                           .header()
                           .screen(4, 1, screen_packed(true, 7, 1))
                           .colour_table(4)
                           .image(0, 0, 4, 1, 0)
                           .min_code_size(2)
                           .byte(255)
                           .build();
    struct cut_case {
        size_t stream_bytes;
        int32_t result;
    };
    for (const cut_case c : {cut_case{stream.size(), GFRD_OK}, cut_case{1, GFRD_BAD_DATA},
                             cut_case{0, GFRD_BAD_DATA}}) {
        SCOPED_TRACE(std::to_string(c.stream_bytes) + " of " + std::to_string(stream.size()) +
                     " stream bytes behind a length byte of 255");
        bytes gif = head;
        gif.insert(gif.end(), stream.begin(), stream.begin() + long(c.stream_bytes));
        const opened o = open(gif);
        ASSERT_EQ(o.result, GFRD_OK);
        std::vector<bytes> rows;
        ASSERT_EQ(read(o.image, 1, 4, rows), c.result);
        if (c.result == GFRD_OK) {
            EXPECT_EQ(rows[0], bytes({1, 2, 3, 0}));
        }
        close(o.image);
    }
}

// The End code ends a row early and drops the rest of its 32-bit word; the
// next row starts at the next word of the data. Words are four bytes of the
// data stream whatever the sub-block sizes and the host's read sizes, so
// every combination decodes alike.
TEST_F(hostile, short_reads_and_tiny_sub_blocks_decode_alike_after_an_early_end_code) {
    // Row 0: Clear, 1, 2, End (two pixels of four), padded to a word.
    bytes stream = lzw_pack_auto(2, {4, 1, 2, 5});
    stream.resize(4, 0);
    // Rows 1 and 2: a fresh stream of eight pixels.
    const bytes rest = lzw_encode(2, {3, 0, 1, 2, 3, 3, 3, 3});
    stream.insert(stream.end(), rest.begin(), rest.end());

    auto decode = [&](std::vector<size_t> blocks, uint32_t max_read, std::vector<bytes> &rows) {
        host.set_max_read(max_read);
        const opened o = open(gif_of_stream(4, 3, 2, stream, 7, std::move(blocks)));
        EXPECT_EQ(o.result, GFRD_OK);
        const int32_t r = read(o.image, 3, 4, rows);
        close(o.image);
        return r;
    };
    std::vector<bytes> want;
    ASSERT_EQ(decode({255}, 0, want), GFRD_OK);
    EXPECT_EQ(bytes(want[0].begin(), want[0].begin() + 2), bytes({1, 2}));
    EXPECT_EQ(want[1], bytes({3, 0, 1, 2}));
    EXPECT_EQ(want[2], bytes({3, 3, 3, 3}));
    for (size_t block : {1, 2, 3, 5}) {
        for (uint32_t max_read : {0u, 1u, 2u, 3u, 7u}) {
            SCOPED_TRACE("sub-blocks of " + std::to_string(block) + " bytes, reads of at most " +
                         std::to_string(max_read));
            std::vector<bytes> have;
            EXPECT_EQ(decode({block}, max_read, have), GFRD_OK);
            EXPECT_EQ(have, want);
        }
    }
}

// ---- sizes ----------------------------------------------------------------------------

// Width or height 0 or 65535 with a few bytes of data: every call ends at
// once with a defined answer, nothing is written outside the rows asked
// for, and positioning far past the data comes back.
TEST_F(hostile, sizes_0_and_65535_with_tiny_data) {
    const bytes one_pixel = lzw_pack_auto(2, {4, 1, 5});
    const bytes no_end = lzw_pack_auto(2, {4, 1, 2});
    struct size_case {
        const char *what;
        uint16_t width, height;
        bytes stream;
        uint32_t rows; // read in one call
        int32_t result;
    };
    const std::vector<size_case> cases = {
        {"width 0", 0, 3, one_pixel, 3, GFRD_OK},
        {"height 0, no rows asked", 3, 0, one_pixel, 0, GFRD_OK},
        {"width 65535, End after one pixel", 65535, 1, one_pixel, 1, GFRD_OK},
        {"width 65535, data ends in the row", 65535, 1, no_end, 1, GFRD_BAD_DATA},
        {"height 65535, the whole image", 1, 65535, no_end, 65535, GFRD_BAD_DATA},
        {"65535 x 65535, two rows", 65535, 65535, no_end, 2, GFRD_BAD_DATA},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        const opened o = open(gif_of_stream(c.width, c.height, 2, c.stream));
        ASSERT_EQ(o.result, GFRD_OK);
        dib_info info{0x5EED, nullptr, 77, 0, 0};
        ASSERT_EQ(p.build_dib_head(o.image, &info), GFRD_OK);
        const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
        const uint32_t row_bytes = dib_row_bytes(c.width, 8);
        EXPECT_EQ(le32(h + 4), c.width);
        EXPECT_EQ(le32(h + 8), c.height);
        EXPECT_EQ(le32(h + 20), row_bytes * c.height) << "biSizeImage";
        free_dib(p, info.bitmap_info);

        std::vector<bytes> rows;
        std::string message;
        const uint32_t stride = std::max<uint32_t>(row_bytes, 4);
        EXPECT_EQ(read(o.image, c.rows, stride, rows, &message), c.result);
        if (c.result == GFRD_BAD_DATA) {
            EXPECT_EQ(message, expected_text(GFRD_MSG_BAD_LINES));
        }
        EXPECT_EQ(p.set_row(o.image, 0xFFFFFFFFu), GFRD_OK);
        EXPECT_EQ(p.set_row(o.image, c.height / 2), GFRD_OK);
        close(o.image);
    }
}

// A GIF inside a larger file whose start offset lies past its end, or inside
// junk: a defined refusal, the file closed once.
TEST_F(hostile, start_offset_past_the_end_or_into_junk) {
    const bytes good = gif_of_stream(2, 1, 2, lzw_pack_auto(2, {4, 1, 2, 5}));
    bytes file(100, 'G');
    file.insert(file.end(), good.begin(), good.end());
    struct offset_case {
        uint32_t offset;
        int32_t result;
        uint32_t message;
    };
    for (const offset_case c :
         {offset_case{100, GFRD_OK, 0}, offset_case{99, GFRD_NOT_GIF, GFRD_MSG_BAD_SIGNATURE},
          offset_case{uint32_t(file.size()), GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
          offset_case{0x7FFFFFF0u, GFRD_NOT_GIF, GFRD_MSG_READ_ERROR}}) {
        SCOPED_TRACE("start_offset " + std::to_string(c.offset));
        const opened o = open(file, c.offset);
        EXPECT_EQ(o.result, c.result);
        if (c.result == GFRD_OK) {
            close(o.image);
        } else {
            EXPECT_EQ(o.message, expected_text(c.message));
        }
    }
}

// A code above End where the table has no entry yet (first in the data, or
// right after a Clear) is written from whatever entries an earlier decoding
// of the same image left. Reading such an image a second time, after the
// restart that ends a complete interlaced read, positioning back or
// GFRDopen, delivers what the first reading did. (With the tables left as
// the first reading made them, the second reading of this stream began
// 1, 2, 1, 2 where the first began 0, 0, 1, 2.)
TEST_F(hostile, a_second_reading_of_an_undefined_first_code_gives_the_first_result) {
    // Minimum code size 2: Clear 4, End 5. Code 7 has no entry when it comes
    // first; the rest of the stream fills entries 6 to 9 and more.
    const bytes stream = lzw_pack_auto(2, {7, 1, 2, 3, 0, 6, 8, 9, 1, 2, 3, 0, 1, 2, 5});
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        const bytes gif = gif_writer()
                              .header()
                              .screen(4, 4, screen_packed(true, 7, 1))
                              .colour_table(4)
                              .image(0, 0, 4, 4, image_packed(false, interlaced))
                              .min_code_size(2)
                              .data(stream)
                              .trailer()
                              .build();
        const opened o = open(gif);
        ASSERT_EQ(o.result, GFRD_OK);
        std::vector<bytes> first, second;
        const int32_t r1 = read(o.image, 4, 4, first);
        if (!interlaced) {
            ASSERT_EQ(p.set_row(o.image, 0), GFRD_OK);
        }
        const int32_t r2 = read(o.image, 4, 4, second);
        EXPECT_EQ(r2, r1);
        EXPECT_EQ(second, first);
        close(o.image);
    }
}

// A row that the End code ends early is delivered with the rest of its
// pixels as index 0 however the rows are read: whole in one call, or one
// row a call. (Rows at 4 bits per pixel go through the scratch row.)
TEST_F(hostile, a_row_ended_early_reads_alike_whole_and_row_by_row) {
    // Row 0: Clear, 3, 3, 3, 3 (full; the Clear after it is held). Row 1:
    // Clear, 1, End: one pixel.
    const bytes stream = lzw_pack_auto(2, {4, 3, 3, 3, 3, 4, 1, 5});
    const bytes gif = gif_writer()
                          .header()
                          .screen(4, 2, screen_packed(true, 1, 1))
                          .colour_table(4)
                          .image(0, 0, 4, 2, 0)
                          .min_code_size(2)
                          .data(stream)
                          .trailer()
                          .build();
    std::vector<bytes> whole;
    {
        const opened o = open(gif);
        ASSERT_EQ(o.result, GFRD_OK);
        ASSERT_EQ(read(o.image, 2, 4, whole), GFRD_OK);
        close(o.image);
    }
    const opened o = open(gif);
    ASSERT_EQ(o.result, GFRD_OK);
    for (uint32_t y = 0; y < 2; ++y) {
        std::vector<bytes> one;
        ASSERT_EQ(read(o.image, 1, 4, one), GFRD_OK);
        EXPECT_EQ(unpack_row(one[0].data(), 4, 4), unpack_row(whole[y].data(), 4, 4))
            << "row " << y;
    }
    EXPECT_EQ(unpack_row(whole[1].data(), 4, 4), bytes({1, 0, 0, 0}));
    close(o.image);
}

} // namespace
} // namespace gfrd_test
