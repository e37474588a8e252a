// GFRDbuildDIBhead: the BITMAPINFOHEADER fields, the palette, the file
// position it leaves, and the blocks it hands over.
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "abi_common.h"

namespace gfrd_test {
namespace {

// Exercises p.build_dib_head on GIFs made in memory and served by a fake_host. Each case opens an
// image, asks for the head, reads the returned block as raw little-endian bytes (a 40-byte header,
// then 4-byte palette entries) and compares them with values worked out by hand. The block belongs
// to the caller, apart from the image: it is freed separately and may outlive the image. Tests
// that loop over a table make a new fake_host per row, so files and recorded calls do not carry
// over, while the others use the fixture's host. Some cases go on to decode rows, which shows that
// building the head left the image readable.
class dib : public abi_test {};

// Depths 2, 3 and 4 come out as 4 bits per pixel, 5 and 8 as 8 bits. Ten pixels take 10 bytes at 8
// bits, padded to 12, so three rows make 36; at 4 bits they take 5 bytes, padded to 8, which makes
// 24.
TEST_F(dib, header_fields_for_each_bit_count) {
    struct row {
        int depth;
        uint32_t bits, size_image; // for an image 10 wide and 3 high
    } rows[] = {{8, 8, 36}, {4, 4, 24}, {3, 4, 24}, {2, 4, 24}, {5, 8, 36}};
    for (const row &r : rows) {
        SCOPED_TRACE("depth " + std::to_string(r.depth));
        fake_host local;
        local.add_file("d", gif_at_depth(r.depth, 10, 3, bytes(30, 1)));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("d", &image, local.open_direct("d"), 0, 0, local.io()), GFRD_OK);
        // The start values differ from the results wanted: 99 is none of 0, 10 and 3, so whichever
        // field it lands in has to be written by the call for the checks below to pass.
        dib_info info{0xC0FFEE, nullptr, 99, 0, 0};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        EXPECT_EQ(info.host_word, 0xC0FFEEu) << "the host's word was touched";
        EXPECT_EQ(info.reserved, 0u);
        EXPECT_EQ(info.width, 10u);
        EXPECT_EQ(info.height, 3u);
        ASSERT_NE(info.bitmap_info, nullptr);
        const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
        EXPECT_EQ(le32(h + 0), 40u) << "biSize";
        EXPECT_EQ(le32(h + 4), 10u) << "biWidth";
        EXPECT_EQ(le32(h + 8), 3u) << "biHeight (positive: bottom-up)";
        EXPECT_EQ(le16(h + 12), 1u) << "biPlanes";
        EXPECT_EQ(le16(h + 14), r.bits) << "biBitCount";
        EXPECT_EQ(le32(h + 16), 0u) << "biCompression";
        EXPECT_EQ(le32(h + 20), r.size_image)
            << "biSizeImage: have " << le32(h + 20) << ", want " << r.size_image;
        EXPECT_EQ(le32(h + 24), 0u) << "biXPelsPerMeter";
        EXPECT_EQ(le32(h + 28), 0u) << "biYPelsPerMeter";
        // The colour count is written out in full, 256 or 16, even where the image's depth needs
        // fewer: depth 3 still gives 16.
        EXPECT_EQ(le32(h + 32), 1u << r.bits) << "biClrUsed";
        EXPECT_EQ(le32(h + 36), 0u) << "biClrImportant";
        free_dib(p, info.bitmap_info);
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
}

// Widths sit on both sides of a 4-byte boundary. At 8 bits, width 4 fills its row exactly (4 x 2 =
// 8) and width 5 pads to 8 (8 x 2 = 16). At 4 bits, 8 pixels are exactly 4 bytes, while 9 need 5
// and pad to 8. Padding applies per row, not to the total, so 1x7 gives 7 x 4 = 28.
TEST_F(dib, size_image_rounds_rows_to_4_bytes) {
    struct row {
        uint16_t width, height;
        int depth;
        uint32_t want;
    } rows[] = {{1, 1, 8, 4}, {4, 2, 8, 8},  {5, 2, 8, 16},    {9, 1, 4, 8},
                {8, 1, 4, 4}, {1, 7, 2, 28}, {300, 2, 8, 600}, {301, 1, 8, 304}};
    for (const row &r : rows) {
        fake_host local;
        local.add_file("s", gif_at_depth(r.depth, r.width, r.height,
                                         bytes(static_cast<size_t>(r.width) * r.height, 0)));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("s", &image, local.open_direct("s"), 0, 0, local.io()), GFRD_OK);
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        uint32_t have = le32(static_cast<const uint8_t *>(info.bitmap_info) + 20);
        EXPECT_EQ(have, r.want) << r.width << "x" << r.height << " at depth " << r.depth
                                << ": have biSizeImage " << have << ", want " << r.want;
        free_dib(p, info.bitmap_info);
        p.close_image(image);
    }
}

// Rows round up to whole 32-bit words: 32 pixels take 4 bytes, 33 take 8, and 65535 take 2048
// words, or 8192 bytes.
TEST_F(dib, size_image_at_1_bit) {
    struct row {
        uint16_t width, height;
        uint32_t want;
    } rows[] = {{10, 3, 12}, {32, 2, 8}, {33, 2, 16}, {1, 1, 4}, {65535, 1, 8192}};
    for (const row &r : rows) {
        fake_host local;
        // Code size 1 is what allows a depth of 1, since a code size of 2 would raise it to 2 and
        // so to 4 bits per pixel. The 2-bit codes are clear (2), one pixel of index 1, and end
        // (3). Most of these images therefore have fewer coded pixels than their size calls for,
        // and the head has to come from the descriptors alone.
        local.add_file(
            "b", gif_with_codes(r.width, r.height, 1, lzw_pack({{2, 2}, {1, 2}, {3, 2}}), 0));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("b", &image, local.open_direct("b"), 0, 0, local.io()), GFRD_OK);
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
        EXPECT_EQ(le16(h + 14), 1u) << "biBitCount";
        EXPECT_EQ(le32(h + 20), r.want) << r.width << "x" << r.height << ": have biSizeImage "
                                        << le32(h + 20) << ", want " << r.want;
        free_dib(p, info.bitmap_info);
        p.close_image(image);
    }
}

// The size must be computed and kept as unsigned 32-bit. At 8 bits a row of 65535 pads to 65536,
// and 65536 x 65535 = 4294901760 is just below 2^32 but beyond a signed 32-bit value. At 4 bits a
// row is 32767.5 bytes, rounded up to 32768.
TEST_F(dib, size_image_of_the_largest_images) {
    struct row {
        int resolution_bits;
        uint32_t want;
    } rows[] = {{7, 65536u * 65535u}, {1, 32768u * 65535u}};
    for (const row &r : rows) {
        fake_host local;
        // The codes are clear (4), a single index 0 and end (5), so the file stays tiny although
        // it declares over four thousand million pixels.
        local.add_file("big", gif_with_codes(65535, 65535, 2, lzw_pack_auto(2, {4, 0, 5}),
                                             r.resolution_bits));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("big", &image, local.open_direct("big"), 0, 0, local.io()),
                  GFRD_OK);
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        uint32_t have = le32(static_cast<const uint8_t *>(info.bitmap_info) + 20);
        EXPECT_EQ(have, r.want) << "65535x65535: have biSizeImage " << have << ", want " << r.want;
        EXPECT_EQ(info.width, 65535u);
        EXPECT_EQ(info.height, 65535u);
        free_dib(p, info.bitmap_info);
        p.close_image(image);
    }
}

// The palette has 2^b entries: the GIF's colour table gives its own, and the
// entries past it are 0, never the bytes that follow the table in the file
// (extensions, the image descriptor). A GIF without any colour table gets
// black and white and then 0, and no palette byte is read from the file, not
// even from the bytes before a GIF that starts inside a larger file.
TEST_F(dib, palette_entries_past_the_gif_s_table_are_0) {
    const bytes loop = {1, 0, 0};
    struct row {
        const char *what;
        bool global, local;
        unsigned entries;      // of the table that gives the palette; 0: none
        int resolution_bits;   // the depth: resolution_bits + 1 (at least the code size 2)
        uint32_t start_offset; // 'Z' bytes before the GIF
        uint32_t bits;
    } cases[] = {
        {"global table of 4, 8 bits", true, false, 4, 7, 0, 8},
        {"local table of 2, 4 bits", false, true, 2, 3, 0, 4},
        {"local table of 16 over a global one of 256, 8 bits", true, true, 16, 7, 0, 8},
        {"global table of 256, 4 bits", true, false, 256, 3, 0, 4},
        {"global table of 16, 4 bits", true, false, 16, 3, 0, 4},
        {"no table, 8 bits", false, false, 0, 7, 0, 8},
        {"no table, 4 bits", false, false, 0, 1, 0, 4},
        {"no table, 8 bits, GIF at offset 100", false, false, 0, 7, 100, 8},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        // With a local table this is 256, the size of the global table it overrides; in the case
        // that has no global table, it only fills the size bits of the screen descriptor.
        const unsigned global_entries = c.local ? 256 : c.entries;
        gif_writer w;
        w.header().screen(4, 1,
                          screen_packed(c.global, static_cast<unsigned>(c.resolution_bits),
                                        table_size_bits(global_entries)));
        if (c.global) w.colour_table(global_entries);
        // These blocks directly follow the global table, so reading too far would show: with 4
        // entries, the extension's first bytes would turn up as the colour of entry 4.
        w.application("NETSCAPE2.0", loop).comment("bytes that are no colours");
        w.image(0, 0, 4, 1, image_packed(c.local, false, table_size_bits(c.entries)));
        if (c.local) {
            // The local table's own colours, unlike the global table's.
            bytes rgb;
            // Red falls while blue rises and green stays 7, so a swapped channel or a shifted
            // entry gives a different colour.
            for (unsigned i = 0; i < c.entries; ++i)
                rgb.insert(rgb.end(), {uint8_t(200 - i), 7, uint8_t(i)});
            w.colour_table_bytes(rgb);
        }
        // Only indices 0 and 1 are used, which keeps the pixels valid even with the local table of
        // 2 entries.
        w.min_code_size(2).data(lzw_encode(2, {0, 1, 1, 0})).trailer();
        bytes file(c.start_offset, 'Z');
        const bytes gif = w.build();
        file.insert(file.end(), gif.begin(), gif.end());

        fake_host local;
        local.add_file("t", file);
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("t", &image, local.open_direct("t"), c.start_offset, 0, local.io()),
                  GFRD_OK);
        // Drops the reads made while opening, so the count checked below covers build_dib_head
        // alone.
        local.clear_calls();
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
        ASSERT_EQ(le16(h + 14), c.bits);
        if (c.entries == 0) {
            EXPECT_EQ(local.count_of(host_call::read), 0u) << local.describe_calls();
        }
        const uint8_t *pal = h + 40;
        // Walks the DIB's palette, not the GIF's table: a table of 256 at 4 bits is checked for
        // its first 16 colours only, and a table of 4 at 8 bits for 252 zero entries after its
        // own.
        for (unsigned i = 0; i < (1u << c.bits); ++i) {
            uint8_t r = 0, g = 0, b = 0;
            if (c.entries == 0) {
                if (i == 1) r = g = b = 255;
            } else if (i < c.entries) {
                if (c.local) {
                    r = uint8_t(200 - i);
                    g = 7;
                    b = uint8_t(i);
                } else {
                    test_colour(i, r, g, b);
                }
            }
            const uint8_t *e = pal + 4 * i;
            // A DIB palette entry is stored blue, green, red, reserved, the reverse of the red,
            // green, blue order in the GIF.
            ASSERT_TRUE(e[0] == b && e[1] == g && e[2] == r && e[3] == 0)
                << "entry " << i << ": have RGB " << int(e[2]) << "," << int(e[1]) << ","
                << int(e[0]) << " reserved " << int(e[3]) << ", want " << int(r) << "," << int(g)
                << "," << int(b) << " reserved 0";
        }
        free_dib(p, info.bitmap_info);
        // The rows still decode from where they lie.
        std::vector<bytes> out;
        ASSERT_EQ(read_strip(image, 1, 4, out), GFRD_OK);
        EXPECT_EQ(unpack_row(out[0].data(), c.bits, 4), (bytes{0, 1, 1, 0}));
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
}

TEST_F(dib, file_position_is_restored_also_in_the_middle_of_the_rows) {
    const uint16_t w = 64, h = 40;
    const bytes indices = pattern_indices(w, h, 256, 3);
    gif_options o;
    o.width = w;
    o.height = h;
    o.global_entries = 256;
    // Short data blocks of 100 bytes spread the 64x40 image over many blocks, so decoding has to
    // carry on across block boundaries after the head is built.
    o.block_sizes = {100};
    uint32_t file = 0, image = 0;
    ASSERT_EQ(try_open(make_gif(o, indices), &image, &file), GFRD_OK);

    uint32_t before = host.position(file);
    dib_info info{};
    ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
    EXPECT_EQ(host.position(file), before) << "have the file moved by GFRDbuildDIBhead";
    free_dib(p, info.bitmap_info);

    std::vector<bytes> rows;
    ASSERT_EQ(read_strip(image, 7, w, rows), GFRD_OK);
    before = host.position(file);
    // info still holds the pointer freed above, so the free_dib that follows relies on this call
    // storing a new block.
    ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
    EXPECT_EQ(host.position(file), before);
    free_dib(p, info.bitmap_info);
    // The remaining 33 rows must continue at row 7. A file position or decoder state disturbed by
    // the second head would show up as wrong pixels here.
    ASSERT_EQ(read_strip(image, h - 7, w, rows), GFRD_OK);
    for (uint32_t k = 0; k < rows.size(); ++k)
        ASSERT_EQ(rows[k], image_row(indices, w, 7 + k)) << "image row " << 7 + k;
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once());
}

TEST_F(dib, two_calls_give_two_blocks) {
    uint32_t image = open_gif(gif_at_depth(4, 3, 3, bytes(9, 2)));
    dib_info a{}, b{};
    ASSERT_EQ(p.build_dib_head(image, &a), GFRD_OK);
    ASSERT_EQ(p.build_dib_head(image, &b), GFRD_OK);
    ASSERT_NE(a.bitmap_info, nullptr);
    ASSERT_NE(b.bitmap_info, nullptr);
    // The addresses are compared while both blocks are still allocated; after a free, the same
    // address could be handed out again. The comparison covers 104 bytes: the 40-byte header and
    // 16 entries of 4 bytes for this 4-bit image.
    EXPECT_NE(a.bitmap_info, b.bitmap_info) << "have the same block twice, want two";
    EXPECT_EQ(std::memcmp(a.bitmap_info, b.bitmap_info, 40 + 4 * 16), 0)
        << "have two different descriptions of one image";
    free_dib(p, a.bitmap_info);
    // The second block outlives the first and the image.
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_EQ(le32(static_cast<const uint8_t *>(b.bitmap_info)), 40u);
    free_dib(p, b.bitmap_info);
}

#if defined(_WIN32)
// The block is the host's as a locked movable global-memory block: its
// handle comes from GlobalHandle, it is locked once, and it holds the
// header and palette.
TEST_F(dib, the_block_is_a_movable_global_block_locked_once) {
    for (int depth : {8, 4}) {
        fake_host local;
        local.add_file("g", gif_at_depth(depth, 5, 5, bytes(25, 1)));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("g", &image, local.open_direct("g"), 0, 0, local.io()), GFRD_OK);
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        HGLOBAL h = GlobalHandle(info.bitmap_info);
        ASSERT_NE(h, nullptr) << "GlobalHandle does not know the block";
        // GlobalFlags keeps the lock count in its low byte, which GMEM_LOCKCOUNT masks out.
        EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u) << "lock count";
        // This is 1064 bytes for 256 colours and 104 for 16. GlobalSize may report more than was
        // asked for, so it is only a lower bound.
        const SIZE_T want = 40 + 4 * (depth == 8 ? 256 : 16);
        EXPECT_GE(GlobalSize(h), want) << "smaller than the header and palette";
        EXPECT_EQ(GlobalLock(h), info.bitmap_info) << "a movable block locks to the same address";
        // Two unlocks are needed, one for the lock the block came with and one for the GlobalLock
        // just above, to bring the count to 0 before the block is freed. GlobalFree returns null
        // on success.
        GlobalUnlock(h);
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), nullptr) << "GlobalFree failed";
        p.close_image(image);
    }
}
#endif

} // namespace
} // namespace gfrd_test
