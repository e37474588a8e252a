// GFRDinit_image: header parsing, its failures, the palette offset, the
// extensions passed over on the way to the image descriptor, the depth.
#include <functional>

#include "abi_common.h"

namespace gfrd_test {
namespace {

// Adds no members to abi_test. TEST_F needs the class for its suite name, and GoogleTest builds a
// new fixture object for each test, so nothing carries over from one test to the next.
class init_image : public abi_test {};

// Preset into the handle variable before a call. A failure has to store 0 there, and starting from
// 0 would hide a call that never wrote to it.
const uint32_t not_written = 0xDEADBEEF;

// A good 3x2 GIF at depth 8 and the writer offsets of its parts.
struct good_gif {
    // The three members are filled by position in make_good. The two offsets have the same type,
    // so swapping them would still compile.
    bytes gif;
    size_t descriptor = 0; // offset of the 0x2C
    size_t data = 0;       // offset of the first length byte
};

// The parts lie at fixed offsets: 6 bytes of signature and version, 7 of screen descriptor and 4
// colours of 3 bytes put the 0x2C at 25. The descriptor takes 10 bytes, so the minimum code size
// is at 35 and the first length byte at 36. The tests below count on this layout.
good_gif make_good(const std::string &version = "89a") {
    gif_writer w;
    w.header(version)
        .screen(3, 2, screen_packed(true, 7, 1))
        .colour_table(4)
        .image(0, 0, 3, 2, 0)
        .min_code_size(2)
        .data(lzw_encode(2, {0, 1, 2, 3, 2, 1}))
        .trailer();
    return {w.build(), w.image_descriptor_offset(), w.data_offset()};
}

// Keeps the first n bytes. n must not exceed b.size(), or the end iterator would lie outside the
// vector.
bytes cut(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Checks the fixture itself first: the failure rows below damage this same GIF, and their results
// mean something only if the undamaged one opens.
TEST_F(init_image, fixture_is_a_good_gif) {
    good_gif g = make_good();
    uint32_t file = 0, image = not_written;
    ASSERT_EQ(try_open(g.gif, &image, &file), GFRD_OK);
    EXPECT_NE(image, 0u);
    EXPECT_NE(image, not_written);
    EXPECT_TRUE(host.is_open(file)) << "the file must stay open after a success";
    // Opening consumes everything up to and including the minimum code size byte, so the file is
    // left at offset 36, where the first sub-block's length byte stands.
    EXPECT_EQ(host.position(file), g.data) << "have the file at this offset, want data_offset";
    EXPECT_EQ(host.closes(file), 0);
    // After a successful open the file belongs to the image, and close_image is what closes it.
    // The check of all_closed_once therefore has to come after this call.
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Every row differs from the good GIF by a cut or a few bytes. On failure the call itself must
// close the file, since the caller gets no handle to close it with.
TEST_F(init_image, failure_rows_close_the_file_once) {
    good_gif g = make_good();
    bytes bad_signature = g.gif;
    bad_signature[2] = 'X';
    bytes lower_case = g.gif;
    lower_case[0] = 'g';
    lower_case[1] = 'i';
    lower_case[2] = 'f';
    // 13 + 12 is the end of the global colour table, offset 25, so the cut drops the 0x2C and all
    // that follows. The 0x3B added next does not stop the search for an image: it is a stray byte
    // to pass over, and the failure comes from running out of file.
    bytes no_image = cut(g.gif, 13 + 12);
    no_image.push_back(0x3B); // the trailer, then the end of the file
    bytes code_size_12 = g.gif;
    // The byte before the first length byte is the minimum code size. 12 is the smallest value
    // refused: codes start one bit wider than it, and GIF codes have at most 12 bits. The value 11
    // is accepted in a later test.
    code_size_12[g.data - 1] = 12;
    bytes code_size_255 = g.gif;
    code_size_255[g.data - 1] = 255;
    bytes ends_after_introducer = cut(g.gif, 13 + 12);
    ends_after_introducer.push_back(0x21);
    bytes ends_after_label = ends_after_introducer;
    ends_after_label.push_back(0xF9);
    bytes ends_in_extension = cut(g.gif, 13 + 12);
    // The comment block announces 5 bytes but only 2 are there. Both are 0x2C, so a search that
    // ignored the block's length would take one for an image separator and go wrong differently.
    ends_in_extension.insert(ends_in_extension.end(), {0x21, 0xFE, 5, ',', ','});

    // Message 7 belongs to a complete but wrong signature, while running out of bytes or a bad
    // code size gives message 2. The 5-byte file starts with a good signature and still gets 2,
    // because its version is incomplete.
    struct row {
        const char *what;
        bytes gif;
        int32_t result;
        uint32_t message;
    } rows[] = {
        {"empty file", {}, 3, 2},
        {"5 bytes", cut(g.gif, 5), 3, 2},
        {"signature GIX", bad_signature, 3, 7},
        {"signature in lower case", lower_case, 3, 7},
        {"cut in the screen descriptor", cut(g.gif, 9), 3, 2},
        {"cut after the screen descriptor", cut(g.gif, 13), 3, 2},
        {"no image separator before the end", no_image, 3, 2},
        {"the end after an extension introducer", ends_after_introducer, 3, 2},
        {"the end after an extension label", ends_after_label, 3, 2},
        {"the end inside an extension", ends_in_extension, 3, 2},
        {"cut in the image descriptor", cut(g.gif, g.descriptor + 5), 3, 2},
        {"no minimum code size byte", cut(g.gif, g.data - 1), 3, 2},
        {"minimum code size 12", code_size_12, 3, 2},
        {"minimum code size 255", code_size_255, 3, 2},
    };
    int n = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Set again for each row, so that the text compared after the call cannot be one left by
        // the row before.
        set_known_message(p);
        uint32_t file = 0, image = not_written;
        // All rows share one host, and the counter gives each its own file name: f0, f1 and so on.
        // The check after the loop then covers the files of every row together.
        int32_t result = try_open(r.gif, &image, &file, "f" + std::to_string(n++));
        EXPECT_EQ(result, r.result) << "have " << result << ", want " << r.result;
        EXPECT_EQ(message_text(p), expected_text(r.message));
        EXPECT_EQ(image, 0u) << "handle_out holds 0 after every failure";
        EXPECT_EQ(host.closes(file), 1)
            << "have the file closed " << host.closes(file) << " times, want once\n"
            << host.describe_calls();
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Without a variable for the handle the image cannot be handed over: the
// call fails like a short read and, like every failure, closes the file once.
TEST_F(init_image, a_null_handle_out_fails_and_closes_the_file_once) {
    good_gif g = make_good();
    // These 14 bytes are enough for the signature and the screen descriptor, and with a valid
    // handle pointer the signature would give message 7. Expecting message 2 for this row too
    // shows that the null pointer is what gets reported.
    const bytes not_a_gif = {'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct row {
        const char *what;
        bytes gif;
    } rows[] = {{"a GIF", g.gif}, {"not a GIF", not_a_gif}, {"an empty file", {}}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fake_host local;
        local.add_file("n", r.gif);
        uint32_t file = local.open_direct("n");
        set_known_message(p);
        EXPECT_EQ(p.init_image("n", nullptr, file, 0, 0, local.io()), GFRD_NOT_GIF);
        EXPECT_EQ(message_text(p), expected_text(2));
        EXPECT_EQ(local.closes(file), 1) << local.describe_calls();
        EXPECT_TRUE(local.all_closed_once()) << local.describe_calls();
    }
}

// The offsets are the first one with no byte behind it, one far past the end, and the largest that
// a signed 32-bit position can hold. None may be treated as a bad signature, which would give
// message 7.
TEST_F(init_image, a_start_offset_past_the_file_is_a_short_read) {
    good_gif g = make_good();
    for (uint32_t start : {static_cast<uint32_t>(g.gif.size()), 100000u, 0x7FFFFFFFu}) {
        fake_host local;
        local.add_file("o", g.gif);
        uint32_t file = local.open_direct("o");
        uint32_t image = not_written;
        EXPECT_EQ(p.init_image("o", &image, file, start, 0, local.io()), GFRD_NOT_GIF)
            << "start_offset " << start;
        EXPECT_EQ(message_text(p), expected_text(2));
        EXPECT_EQ(image, 0u);
        EXPECT_TRUE(local.all_closed_once()) << local.describe_calls();
    }
}

// The host has read the first bytes to recognise the file: the plug-in
// seeks to start_offset itself.
TEST_F(init_image, the_file_may_stand_anywhere_before_the_call) {
    good_gif g = make_good();
    fake_host local;
    local.add_file("h", g.gif);
    uint32_t file = local.open_direct("h");
    unsigned char first[16];
    // Leaves the file at offset 16, past the signature. Without a seek back to start_offset,
    // init_image would look for the header in the middle of the colour table.
    ASSERT_EQ(local.io()->read(file, first, sizeof first), sizeof first);
    ASSERT_EQ(p.verify_img(first, 0, 0), 1);
    uint32_t image = 0;
    ASSERT_EQ(p.init_image("h", &image, file, 0, 0, local.io()), GFRD_OK);
    EXPECT_EQ(local.position(file), g.data);
    // Three pixels at 8 bits fill 3 bytes, and DIB rows are padded to a multiple of 4. The
    // comparison leaves out the padding byte.
    bytes row(4, 0);
    progress_info progress{};
    ASSERT_EQ(p.read_rows(image, row.data(), 1, 4, 0, &progress), GFRD_OK);
    EXPECT_EQ(bytes(row.begin(), row.begin() + 3), (bytes{0, 1, 2}));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(local.all_closed_once());
}

// Only the three signature bytes decide. Each version here is three bytes long, so the later
// offsets stay put, and decoding the pixels shows that the rest of the header was still read from
// the right places.
TEST_F(init_image, version_bytes_are_not_examined) {
    for (const char *version : {"87a", "89a", "\x01\x02\x03", "zzz", "90b"}) {
        fake_host local;
        good_gif g = make_good(version);
        local.add_file("v", g.gif);
        decoded d = decode_image(p, local, "v");
        EXPECT_EQ(d.init_result, GFRD_OK) << "version " << version;
        EXPECT_EQ(d.indices, (bytes{0, 1, 2, 3, 2, 1})) << "version " << version;
        EXPECT_TRUE(local.all_closed_once());
    }
}

TEST_F(init_image, minimum_code_sizes_0_and_1_are_accepted) {
    // 0 and 11 are the ends of the accepted range; the failure rows cover 12.
    for (int mcs : {0, 1, 11}) {
        fake_host local;
        // Clear is 2 to the power of the code size and End is the next code. For 11 that makes
        // Clear 2048 and End 2049, already 12 bits wide at the start; for 0 they are 1 and 2,
        // leaving 0 as the only root.
        uint32_t clear = 1u << mcs;
        bytes gif = gif_with_codes(1, 1, mcs, lzw_pack_auto(mcs, {clear, 0, clear + 1}), 0);
        local.add_file("m", gif);
        uint32_t image = 0;
        uint32_t file = local.open_direct("m");
        EXPECT_EQ(p.init_image("m", &image, file, 0, 0, local.io()), GFRD_OK)
            << "min_code_size " << mcs;
        // EXPECT_EQ lets the test go on after a failed open, so this keeps a zero handle away from
        // read_rows and close_image.
        if (image) {
            bytes row(4, 0xEE);
            progress_info progress{};
            EXPECT_EQ(p.read_rows(image, row.data(), 1, 4, 0, &progress), GFRD_OK)
                << "min_code_size " << mcs;
            EXPECT_EQ(p.close_image(image), GFRD_OK);
        }
        EXPECT_TRUE(local.all_closed_once()) << "min_code_size " << mcs;
    }
}

// The palette is the last colour table before the data, the local one
// over the global one, kept when the image opens: GFRDbuildDIBhead calls no
// host function.
TEST_F(init_image, palette_offset_follows_the_tables) {
    struct row {
        const char *what;
        bool global, local;
        uint32_t start;
    } rows[] = {
        {"no table", false, false, 0},
        {"global table", true, false, 0},
        {"local table", false, true, 0},
        {"both tables", true, true, 0},
        {"global table, GIF at offset 512", true, false, 512},
        {"both tables, GIF at offset 512", true, true, 512},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        gif_writer w;
        // The size field 1 means 2^(1+1) = 4 colours. The local table below uses field 2, so 2^3 =
        // 8 colours or 24 bytes. The different sizes let the palette check tell which table was
        // used.
        w.header().screen(2, 1, screen_packed(r.global, 7, 1));
        if (r.global) w.colour_table(4);
        w.image(0, 0, 2, 1, image_packed(r.local, false, 2));
        if (r.local) w.colour_table_bytes(bytes(24, 0x77));
        w.min_code_size(2).data(lzw_encode(2, {1, 2})).trailer();
        bytes gif = w.build();
        // A local table starts right after the 10-byte image descriptor, a global one right after
        // the 13 header bytes. With both tables and the GIF at 512, the descriptor is at 512 + 25
        // and the table at 547. With no table the 0 is not used.
        uint32_t want = r.local ? r.start + static_cast<uint32_t>(w.image_descriptor_offset()) + 10
                        : r.global ? r.start + 13
                                   : 0;
        // The filler in front holds no signature, so the open works only if offsets are counted
        // from start_offset and not from the beginning of the file.
        bytes file(r.start, 0x99);
        file.insert(file.end(), gif.begin(), gif.end());

        fake_host local;
        local.add_file("p", file);
        uint32_t handle = local.open_direct("p");
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("p", &image, handle, r.start, 0, local.io()), GFRD_OK);
        // Forgets the calls made while opening, so that the empty list expected below speaks for
        // build_dib_head alone.
        local.clear_calls();
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        EXPECT_TRUE(local.calls().empty()) << local.describe_calls();
        // The table's own entries: 4 of the global table, 8 of the local
        // one; without a table black and white.
        const uint8_t *entry0 = static_cast<const uint8_t *>(info.bitmap_info) + 40;
        if (r.global || r.local) {
            const uint32_t entries = r.local ? 8 : 4;
            for (uint32_t i = 0; i < 16; ++i) {
                SCOPED_TRACE(i);
                const uint8_t *src = file.data() + want + 3 * i;
                const uint8_t *quad = entry0 + 4 * i;
                const bytes have_quad(quad, quad + 4);
                // GIF stores red, green, blue; a DIB palette entry is blue, green, red and a
                // reserved 0. Entries past the end of the table must be all 0 and not the file
                // bytes that follow it.
                const bytes want_quad = i < entries ? bytes{src[2], src[1], src[0], 0}
                                                    : bytes(4, 0);
                EXPECT_EQ(have_quad, want_quad) << "palette entry from offset " << want;
            }
        } else {
            EXPECT_TRUE(entry0[0] == 0 && entry0[1] == 0 && entry0[2] == 0) << "entry 0 is black";
            EXPECT_TRUE(entry0[4] == 255 && entry0[5] == 255 && entry0[6] == 255)
                << "entry 1 is white";
        }
        free_dib(p, info.bitmap_info);

        // And the image decodes from where it lies.
        bytes rows_out(4, 0);
        progress_info progress{};
        EXPECT_EQ(p.read_rows(image, rows_out.data(), 1, 4, 0, &progress), GFRD_OK);
        EXPECT_EQ(rows_out[0], 1);
        EXPECT_EQ(rows_out[1], 2);
        EXPECT_EQ(p.close_image(image), GFRD_OK);
        EXPECT_TRUE(local.all_closed_once());
    }
}

// Extensions before the image are passed over by their structure: a 0x2C
// inside one is not the image separator.
TEST_F(init_image, extensions_holding_0x2c_are_skipped_to_the_real_descriptor) {
    struct row {
        const char *what;
        std::function<void(gif_writer &)> extensions;
    } rows[] = {
        // clang-format off
        {"graphic control, transparent index 44",
         [](gif_writer &w) { w.graphic_control(0x01, 0, 0x2C); }},
        {"graphic control, delay 44", [](gif_writer &w) { w.graphic_control(0, 44, 0); }},
        {"comment with a comma", [](gif_writer &w) { w.comment("a, b, c"); }},
        {"comment of 44 bytes (length byte 0x2C)",
         [](gif_writer &w) { w.comment(std::string(44, 'z')); }},
        {"application data",
         [](gif_writer &w) {
             // A length byte holds at most 255, so 300 bytes need more than one sub-block. The
             // skip has to follow the chain to its terminator instead of stopping after the first
             // block.
             w.application("XMP DataXMP", bytes(300, 0x2C));
         }},
        {"unknown label 0x2C",
         [](gif_writer &w) { w.extension(0x2C, {bytes{0x2C, 0x2C, 0x2C}}); }},
        {"several in a row",
         [](gif_writer &w) {
             w.comment(",");
             w.application("NETSCAPE2.0", {1, 0x2C, 0});
             // Puts 0x2C in the flags, in both bytes of the delay and in the transparent index, so
             // every data byte of the block looks like a separator.
             w.graphic_control(0x2C, 0x2C2C, 0x2C);
         }},
        {"stray bytes between blocks", [](gif_writer &w) { w.byte(0x00).comment(",").byte(0x3B); }},
    };
    // clang-format on
    const bytes indices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        gif_writer w;
        w.header().screen(4, 3, screen_packed(true, 7, 1)).colour_table(4);
        // The extensions go between the global colour table and the image descriptor, which is
        // where the search for the 0x2C runs.
        r.extensions(w);
        w.image(0, 0, 4, 3, 0).min_code_size(2).data(lzw_encode(2, indices)).trailer();
        fake_host local;
        local.add_file("e", w.build());
        decoded d = decode_image(p, local, "e");
        EXPECT_EQ(d.init_result, GFRD_OK) << d.failure;
        // A descriptor read from a 0x2C inside an extension would take its size from the wrong
        // bytes, so the width and height are checked as well as the pixels.
        EXPECT_EQ(d.width, 4u);
        EXPECT_EQ(d.height, 3u);
        EXPECT_EQ(d.indices, indices) << d.failure;
        EXPECT_TRUE(local.all_closed_once());
    }
}

// The depth is the larger of the minimum code size and the colour
// resolution + 1; the bit count follows from it.
TEST_F(init_image, depth_gives_the_bit_count) {
    // Depth 1 gives 1 bit, 2 to 4 give 4 bits and 5 to 8 give 8 bits. For {2, 4} the depth is
    // max(2, 4 + 1) = 5, so 8 bits; for {1, 1} it is max(1, 2) = 2, so 4 bits.
    struct row {
        int mcs, resolution_bits;
        uint32_t bits;
    } rows[] = {
        {2, 7, 8}, {8, 0, 8}, {3, 1, 4}, {2, 0, 4}, {4, 3, 4}, {2, 3, 4}, {5, 0, 8},
        {2, 4, 8}, {1, 0, 1}, {0, 0, 1}, {1, 1, 4}, {0, 7, 8}, {7, 2, 8},
    };
    for (const row &r : rows) {
        fake_host local;
        local.add_file("d",
                       gif_with_codes(1, 1, r.mcs,
                                      lzw_pack_auto(r.mcs, {1u << r.mcs, 0, (1u << r.mcs) + 1}),
                                      r.resolution_bits));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("d", &image, local.open_direct("d"), 0, 0, local.io()), GFRD_OK);
        local.clear_calls();
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
        // In the BITMAPINFOHEADER biBitCount is at offset 14 and biClrUsed at offset 32. The
        // latter must be the full 2, 16 or 256, even when the file's table is shorter.
        EXPECT_EQ(le16(h + 14), r.bits)
            << "min_code_size " << r.mcs << ", resolution bits " << r.resolution_bits
            << ": have biBitCount " << le16(h + 14) << ", want " << r.bits;
        EXPECT_EQ(le32(h + 32), 1u << r.bits) << "biClrUsed";
        // The table of 4 gives at most 4 entries, the rest are 0.
        const uint32_t entries = r.bits == 1 ? 2 : 4;
        for (uint32_t i = 0; i < (1u << r.bits); ++i) {
            uint8_t red = 0, green = 0, blue = 0;
            if (i < entries) test_colour(i, red, green, blue);
            const uint8_t *quad = h + 40 + 4 * i;
            EXPECT_TRUE(quad[0] == blue && quad[1] == green && quad[2] == red && quad[3] == 0)
                << "palette entry " << i;
        }
        free_dib(p, info.bitmap_info);
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
}

// A host that hands out one byte per read still opens the image.
TEST_F(init_image, a_host_of_short_reads_opens_the_same_image) {
    good_gif g = make_good();
    // With at most 5 bytes a read, even the 6 bytes of signature and version take two reads. A
    // count smaller than the one asked for must lead to another read and not be taken for the end
    // of the file.
    for (uint32_t limit : {1u, 2u, 5u}) {
        fake_host local;
        local.set_max_read(limit);
        local.add_file("s", g.gif);
        decoded d = decode_image(p, local, "s");
        EXPECT_EQ(d.init_result, GFRD_OK) << "reads of at most " << limit;
        EXPECT_EQ(d.indices, (bytes{0, 1, 2, 3, 2, 1}))
            << "reads of at most " << limit << ": " << d.failure;
        EXPECT_TRUE(local.all_closed_once());
    }
}

} // namespace
} // namespace gfrd_test
