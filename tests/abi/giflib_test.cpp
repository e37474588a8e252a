// Images that giflib's encoder writes decode through the plug-in to what
// giflib's decoder reads from them: sizes from 1x1 to a few thousand pixels
// wide, 2 to 256 colours (minimum code sizes 2 to 8), interlaced or not,
// global and local colour tables.
#include <gif_lib.h>

#include "abi_common.h"
#include "giflib_memory.h"

namespace gfrd_test {
namespace {

// One test case. Both tables below fill it by position, so the order of the fields matters;
// content comes last with a default, which lets generated_table leave it out.
struct generated {
    uint16_t width, height;
    unsigned colours;
    bool interlaced;
    bool global_table, local_table;
    bool full_resolution; // the screen declares 8-bit colour resolution
    // What the pixels hold: 0 the reproducible pattern of pattern_indices,
    // 1 one colour (strings far longer than a row), 2 noise (the table fills
    // and clears often), 3 runs of random length and colour.
    int content = 0;
};

// There is no range check: content must be 0 to 3, in the order listed at the field.
const char *content_name(int content) {
    static const char *names[] = {"pattern", "solid", "noise", "runs"};
    return names[content];
}

// The pixels depend only on the fields of g, so a failing case gives the same image on each run.
// Every index stays below g.colours, as the colour table has no entry beyond that.
bytes content_indices(const generated &g) {
    const size_t n = static_cast<size_t>(g.width) * g.height;
    if (g.content == 0)
        return pattern_indices(g.width, g.height, g.colours, g.width * 31u + g.height);
    bytes out(n);
    // An xorshift state of zero would stay zero for good. The product and sum stay below 2^31 for
    // any 16-bit width and height, so the top bit of the constant survives the XOR and the seed is
    // never zero.
    uint32_t state = 0x9E3779B9u ^ (g.width * 7919u + g.height);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    size_t i = 0;
    while (i < n) {
        if (g.content == 1) {
            out[i++] = static_cast<uint8_t>(g.colours - 1);
        } else if (g.content == 2) {
            out[i++] = static_cast<uint8_t>(next() % g.colours);
        } else {
            const uint8_t v = static_cast<uint8_t>(next() % g.colours);
            // A run is 1 to 300 pixels long and goes on across row ends; the test of i cuts the
            // last one at the end of the image.
            for (size_t run = 1 + next() % 300; run > 0 && i < n; --run) out[i++] = v;
        }
    }
    return out;
}

// giflib's output callback. UserData is the vector given to EGifOpen, and giflib takes any return
// other than the size asked for as a failed write.
int write_to_vector(GifFileType *gif, const GifByteType *data, int size) {
    auto *out = static_cast<bytes *>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

// The smallest b of at least 1 with 2^b >= colours: 2 gives 1, 16 gives 4, 256 gives 8.
unsigned bits_of(unsigned colours) {
    unsigned b = 1;
    while ((1u << b) < colours) ++b;
    return b;
}

// Encodes top-down indices with giflib; rows go in the file's order.
bytes giflib_encode(const generated &g, const bytes &indices) {
    bytes out;
    int error = 0;
    // giflib keeps the address of out and writes through it until EGifCloseFile, so out must live,
    // and stay where it is, until then.
    GifFileType *gif = EGifOpen(&out, write_to_vector, &error);
    if (!gif) return {};
    // Asks for the GIF89a signature; it has to come before the screen descriptor, since the
    // signature is written along with that.
    EGifSetGifVersion(gif, true);
    std::vector<GifColorType> colours(g.colours);
    for (unsigned i = 0; i < g.colours; ++i)
        test_colour(i, colours[i].Red, colours[i].Green, colours[i].Blue);
    // GifMakeMapObject takes only powers of two as the count, which the colour counts in both
    // tables are.
    ColorMapObject *global =
        g.global_table ? GifMakeMapObject(static_cast<int>(g.colours), colours.data()) : nullptr;
    ColorMapObject *local =
        g.local_table ? GifMakeMapObject(static_cast<int>(g.colours), colours.data()) : nullptr;
    const int resolution = g.full_resolution ? 8 : static_cast<int>(bits_of(g.colours));
    bool ok = EGifPutScreenDesc(gif, g.width, g.height, resolution, 0, global) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, g.width, g.height, g.interlaced, local) == GIF_OK;
    std::vector<uint32_t> order;
    // EGifPutLine stores rows as they come and does not reorder them, so an interlaced image must
    // be fed pass by pass: 7 rows go as 0, 4, 2, 6, 1, 3, 5.
    if (g.interlaced) {
        order = interlace_order(g.height);
    } else {
        for (uint32_t r = 0; r < g.height; ++r) order.push_back(r);
    }
    for (uint32_t r : order) {
        if (!ok) break;
        // A copy of the row, because EGifPutLine takes a line it may modify.
        bytes row = image_row(indices, g.width, r);
        ok = EGifPutLine(gif, row.data(), g.width) == GIF_OK;
    }
    // Closing writes the trailer into out, so the file is complete only after this. The descriptor
    // calls made their own copies of the maps, which leaves these two to be freed here.
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    if (local) GifFreeMapObject(local);
    return ok ? out : bytes();
}

// giflib's reading of the first image, top-down (DGifSlurp puts interlaced
// rows in place).
bool giflib_decode(const bytes &file, bytes &indices) {
    vector_reader r{&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&r, read_from_vector, &error);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const SavedImage &image = gif->SavedImages[0];
        const size_t n = static_cast<size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
        // RasterBits belongs to gif, so the indices are copied out before DGifCloseFile frees
        // them.
        indices.assign(image.RasterBits, image.RasterBits + n);
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// The full cross product: 8 sizes, 8 colour counts, 2 row orders, 3 table choices and 2
// resolutions make 768 cases. Of the table choices, 0 is global only, 1 local only and 2 both.
std::vector<generated> generated_table() {
    struct size {
        uint16_t w, h;
    };
    const size sizes[] = {{1, 1},   {1, 77},  {77, 1},   {13, 7},
                          {33, 17}, {255, 3}, {3001, 2}, {4000, 3}};
    std::vector<generated> out;
    for (const size &s : sizes)
        for (unsigned colours = 2; colours <= 256; colours *= 2)
            for (bool interlaced : {false, true})
                for (int tables = 0; tables < 3; ++tables)
                    for (bool full : {false, true})
                        out.push_back(
                            {s.w, s.h, colours, interlaced, tables != 1, tables != 0, full});
    return out;
}

// Contents that reach the decoder's limits: strings spanning many rows,
// frequent clears, long runs; on tall narrow, wide and large images.
std::vector<generated> content_table() {
    struct size {
        uint16_t w, h;
    };
    // With 3 contents, 3 colour counts and 2 row orders these make 72 cases. Content 0 is left to
    // generated_table.
    const size sizes[] = {{3, 4000}, {1000, 60}, {1, 9000}, {640, 480}};
    std::vector<generated> out;
    for (const size &s : sizes)
        for (int content = 1; content <= 3; ++content)
            for (unsigned colours : {2u, 16u, 256u})
                for (bool interlaced : {false, true})
                    out.push_back({s.w, s.h, colours, interlaced, true, false, false, content});
    return out;
}

// GoogleTest wants names that are unique within a suite and made of letters, digits and
// underscores, so a new field that tells cases apart must appear here too.
std::string generated_name(const ::testing::TestParamInfo<generated> &info) {
    const generated &g = info.param;
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "_" +
           std::to_string(g.colours) + "colours" + (g.interlaced ? "_interlaced" : "") +
           (g.global_table ? "_global" : "") + (g.local_table ? "_local" : "") +
           (g.full_resolution ? "_res8" : "") +
           (g.content ? std::string("_") + content_name(g.content) : "");
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// generated; without it a failure would show the raw bytes of the struct.
void PrintTo(const generated &g, std::ostream *os) {
    *os << g.width << "x" << g.height << ", " << g.colours << " colours"
        << (g.interlaced ? ", interlaced" : "") << (g.global_table ? ", global table" : "")
        << (g.local_table ? ", local table" : "")
        << (g.full_resolution ? ", 8-bit resolution" : "") << ", " << content_name(g.content);
}

class giflib_generated : public ::testing::TestWithParam<generated> {
protected:
    const plugin &p = loaded_plugin();
};

// The source indices are first checked against giflib's own round trip, so that a later mismatch
// lies between the plug-in and giflib and not in the fixture.
TEST_P(giflib_generated, decodes_as_giflib_does) {
    const generated &g = GetParam();
    const bytes indices = content_indices(g);
    const bytes file = giflib_encode(g, indices);
    ASSERT_FALSE(file.empty()) << "giflib cannot write the image";
    bytes want;
    ASSERT_TRUE(giflib_decode(file, want)) << "giflib cannot read its own image";
    ASSERT_EQ(want, indices) << "the fixture: giflib does not read back what it wrote";

    // Full resolution gives 8 bits whatever the colour count. Otherwise the depth is that of the
    // colours, but at least 2: two colours need 1 bit and count as 2.
    const uint32_t want_bits =
        g.full_resolution ? 8 : bits_for_depth(static_cast<int>(std::max(2u, bits_of(g.colours))));
    // Each interlaced window decodes the image from its start: tall images
    // take fewer, larger windows.
    const uint32_t strip_rows = g.interlaced ? std::max<uint32_t>(3, g.height / 5u) : 3;
    // A strip of 0 reads the whole image in one go. Interlaced, 4000 rows go in strips of 800,
    // while 7 rows fall back to the minimum of 3.
    struct way {
        uint32_t strip;
        bool fenced;
    } ways[] = {{0, false}, {strip_rows, false}, {0, true}};
    for (const way &wy : ways) {
        const uint32_t strip = wy.strip;
        SCOPED_TRACE(
            (strip ? "strips of " + std::to_string(strip) + " rows" : std::string("whole")) +
            (wy.fenced ? ", the buffer ending at a locked page" : ""));
        // A new host for each way, so the closing check at the end covers this decode alone.
        fake_host host;
        host.add_file("g.gif", file);
        decode_options o;
        o.strip_rows = strip;
        o.interlaced = g.interlaced;
        o.fenced = wy.fenced;
        decoded d = decode_image(p, host, "g.gif", o);
        ASSERT_EQ(d.init_result, GFRD_OK) << d.failure;
        EXPECT_EQ(d.bit_count, want_bits);
        EXPECT_EQ(d.read_result, GFRD_OK) << d.failure;
        EXPECT_TRUE(d.guards_intact) << d.failure;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both vectors, which reach
        // 307200 entries at 640x480.
        EXPECT_TRUE(d.indices == want) << "have indices other than giflib's";
        // The palette's first entries are the table's.
        ASSERT_GE(d.palette.size(), 4u * g.colours);
        // Palette entries are 4 bytes in the order blue, green, red, reserved. The palette may be
        // longer than the table; entries past g.colours are not checked.
        for (unsigned i = 0; i < g.colours; ++i) {
            uint8_t r, gr, b;
            test_colour(i, r, gr, b);
            ASSERT_EQ(d.palette[4 * i + 2], r) << "rgbRed of entry " << i;
            ASSERT_EQ(d.palette[4 * i + 1], gr) << "rgbGreen of entry " << i;
            ASSERT_EQ(d.palette[4 * i + 0], b) << "rgbBlue of entry " << i;
        }
        EXPECT_TRUE(host.all_closed_once());
    }
}

INSTANTIATE_TEST_SUITE_P(giflib, giflib_generated, ::testing::ValuesIn(generated_table()),
                         generated_name);
// A suite prefix of its own keeps these cases apart from the ones above, and lets a filter pick
// them alone.
INSTANTIATE_TEST_SUITE_P(giflib_content, giflib_generated, ::testing::ValuesIn(content_table()),
                         generated_name);

} // namespace
} // namespace gfrd_test
