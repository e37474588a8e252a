// Every image of every corpus file, as giflib's DGifSlurp reads it: the
// image descriptor, the colour table, the graphic control extension and the
// loop extension from the extension blocks, and the indices, against what
// the plug-in opens, tells and decodes (whole and in strips). The images
// compared are those giflib reads whole.
//
// The same reading is kept in tests/abi/corpus_frames.tsv for the Windows
// builds, which have no giflib; this test checks that the file still says
// what giflib says. To write it afresh:
//
//   GFRD_WRITE_FRAMES_REFERENCE=$PWD/tests/abi/corpus_frames.tsv
//   build/native/gfrd_giflib_tests --gtest_filter='giflib_frames_reference.*'
//
// (the two on one line).
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "frames_reference.h"
#include "giflib_memory.h"
#include "sha256.h"

namespace gfrd_test {
namespace {

std::string table_sha(const ColorMapObject *map) {
    if (!map) return "-";
    bytes rgb;
    for (int i = 0; i < map->ColorCount; ++i) {
        rgb.push_back(map->Colors[i].Red);
        rgb.push_back(map->Colors[i].Green);
        rgb.push_back(map->Colors[i].Blue);
    }
    return sha256_hex(rgb.data(), rgb.size());
}

bool is_loop_identifier(const ExtensionBlock &b) {
    return b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
           (std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 ||
            std::memcmp(b.Bytes, "ANIMEXTS1.0", 11) == 0);
}

// The last loop count in the blocks, as the plug-in takes it: an
// identifier block, then a first data block of 3 bytes or more whose first
// byte is 1.
void find_loop(const ExtensionBlock *blocks, int count, int32_t &loop) {
    for (int i = 0; i + 1 < count; ++i) {
        const ExtensionBlock &next = blocks[i + 1];
        if (is_loop_identifier(blocks[i]) && next.Function == CONTINUE_EXT_FUNC_CODE &&
            next.ByteCount >= 3 && next.Bytes[0] == 1)
            loop = next.Bytes[1] | next.Bytes[2] << 8;
    }
}

// giflib's reading of a file: one reference line per image it read whole.
std::vector<reference_image> giflib_reading(const std::string &name, const bytes &file) {
    std::vector<reference_image> out;
    vector_reader r{&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&r, read_from_vector, &error);
    if (!gif) return out;
    const bool all = DGifSlurp(gif) == GIF_OK;
    // On a failure the last image giflib began is the one it could not read.
    const int images = all ? gif->ImageCount : gif->ImageCount - 1;
    int32_t loop = -1;
    for (int k = 0; k < images; ++k) {
        const SavedImage &image = gif->SavedImages[k];
        const GifImageDesc &desc = image.ImageDesc;
        reference_image e;
        e.file = name;
        e.index = static_cast<uint32_t>(k);
        e.image_count = all ? static_cast<uint32_t>(gif->ImageCount) : 0;
        e.screen_width = static_cast<uint32_t>(gif->SWidth);
        e.screen_height = static_cast<uint32_t>(gif->SHeight);
        e.background = static_cast<uint32_t>(gif->SBackGroundColor);
        e.aspect = gif->AspectByte;
        e.global_entries = gif->SColorMap ? static_cast<uint32_t>(gif->SColorMap->ColorCount) : 0;
        e.left = static_cast<uint32_t>(desc.Left);
        e.top = static_cast<uint32_t>(desc.Top);
        e.width = static_cast<uint32_t>(desc.Width);
        e.height = static_cast<uint32_t>(desc.Height);
        e.interlaced = desc.Interlace ? 1 : 0;
        e.local_entries = desc.ColorMap ? static_cast<uint32_t>(desc.ColorMap->ColorCount) : 0;
        e.table_sha = table_sha(desc.ColorMap ? desc.ColorMap : gif->SColorMap);
        // The last control block of 4 bytes among the image's extension
        // blocks (giflib's DGifSavedExtensionToGCB takes the first; the
        // corpus has no image with two).
        for (int i = 0; i < image.ExtensionBlockCount; ++i) {
            const ExtensionBlock &b = image.ExtensionBlocks[i];
            if (b.Function != GRAPHICS_EXT_FUNC_CODE || b.ByteCount != 4) continue;
            const uint8_t packed = b.Bytes[0];
            e.has_control = 1;
            e.transparent = (packed & 1) ? b.Bytes[3] : -1;
            e.delay = static_cast<uint32_t>(b.Bytes[1] | b.Bytes[2] << 8);
            e.disposal = (packed >> 2) & 7u;
            e.user_input = (packed >> 1) & 1u;
        }
        find_loop(image.ExtensionBlocks, image.ExtensionBlockCount, loop);
        e.loop_count = loop;
        const size_t n = static_cast<size_t>(desc.Width) * static_cast<size_t>(desc.Height);
        e.indices_sha = sha256_hex(image.RasterBits, image.RasterBits ? n : 0);
        out.push_back(e);
    }
    // The loop count anywhere: the blocks after the last image too.
    int32_t file_loop = loop;
    find_loop(gif->ExtensionBlocks, gif->ExtensionBlockCount, file_loop);
    for (reference_image &e : out) e.file_loop = file_loop;
    DGifCloseFile(gif, &error);
    return out;
}

std::vector<manifest_entry> every_corpus_file() {
    std::vector<manifest_entry> out = corpus_entries("valid");
    for (const manifest_entry &e : corpus_entries("broken")) out.push_back(e);
    return out;
}

class giflib_frames : public ::testing::TestWithParam<manifest_entry> {
protected:
    const plugin &p = loaded_plugin();
};

TEST_P(giflib_frames, every_image_reads_as_giflib_reads_it) {
    const manifest_entry &e = GetParam();
    bytes file;
    ASSERT_TRUE(read_whole_file(corpus_dir() + "/" + e.file, file));
    const std::vector<reference_image> want = giflib_reading(e.file, file);
    if (e.status == "ok" && !want.empty()) {
        EXPECT_EQ(want.front().indices_sha, e.raw_sha256) << "the manifest's first image";
    }
    if (!want.empty()) check_images(p, file, want);
}

INSTANTIATE_TEST_SUITE_P(giflib_frames, giflib_frames, ::testing::ValuesIn(every_corpus_file()),
                         corpus_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(giflib_frames);

// The reference file of the Windows builds says what giflib says.
TEST(giflib_frames_reference, the_file_is_giflibs_reading) {
    if (corpus_dir().empty()) GTEST_SKIP() << "the GIF corpus is absent";
    std::string all = reference_header() + "\n";
    for (const manifest_entry &e : every_corpus_file()) {
        bytes file;
        ASSERT_TRUE(read_whole_file(corpus_dir() + "/" + e.file, file));
        for (const reference_image &r : giflib_reading(e.file, file))
            all += reference_line(r) + "\n";
    }
    if (const char *out = std::getenv("GFRD_WRITE_FRAMES_REFERENCE")) {
        std::ofstream(out, std::ios::binary) << all;
        GTEST_SKIP() << "written to " << out;
    }
    bytes have;
    ASSERT_TRUE(read_whole_file(reference_path(), have)) << "cannot read " << reference_path();
    EXPECT_TRUE(std::string(have.begin(), have.end()) == all)
        << reference_path() << " is not giflib's reading of the corpus: write it afresh";
}

} // namespace
} // namespace gfrd_test
