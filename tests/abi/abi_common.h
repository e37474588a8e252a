// Shared pieces of the ABI tests: the fixture that owns a fake host and the
// loaded plug-in, the one-image fixture of the positioning and reopening
// tests, the expected message texts, and small fixture builders.
#ifndef GFRD_ABI_COMMON_H
#define GFRD_ABI_COMMON_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "decode.h"
#include "fake_host.h"
#include "gif_writer.h"
#include "plugin.h"

namespace gfrd_test {

// Sets the calling thread's message to a known value (6, through GFRDprint),
// so that a test can see whether a later call stored anything.
void set_known_message(const plugin &p);

// A GIF of one image at the given pixel depth (2 to 8): a global table of
// 2^depth colours, screen colour resolution bits depth - 1 and minimum code
// size `depth`, so that the plug-in's depth is `depth`.
bytes gif_at_depth(int depth, uint16_t width, uint16_t height, const bytes &indices,
                   bool interlaced = false, std::vector<size_t> blocks = {255});

// A GIF whose LZW data is the given code bytes (already packed), with a
// global table of 4 and screen colour resolution bits `resolution_bits`.
bytes gif_with_codes(uint16_t width, uint16_t height, int min_code_size, const bytes &packed,
                     int resolution_bits = 7, bool interlaced = false);

// Row y of the image is indices [y * width, (y + 1) * width).
bytes image_row(const bytes &indices, uint32_t width, uint32_t y);

// The corpus manifest's entries of one folder ("valid" or "broken"); none
// when there is no corpus.
std::vector<manifest_entry> corpus_entries(const std::string &folder);
// A test name for a corpus file: its name without ".gif", other characters
// than letters and digits as '_', and the parameter's index.
std::string corpus_test_name(const ::testing::TestParamInfo<manifest_entry> &info);
// Corpus parameters print as their file name.
void PrintTo(const manifest_entry &e, std::ostream *os);

class abi_test : public ::testing::Test {
protected:
    const plugin &p = loaded_plugin();
    fake_host host;

    // Adds the file and opens it as the host does; the image must open.
    uint32_t open_gif(const bytes &gif, const std::string &name = "image.gif",
                      uint32_t start_offset = 0);
    // Adds the file and calls GFRDinit_image; answers its result.
    int32_t try_open(const bytes &gif, uint32_t *handle_out, uint32_t *file_out = nullptr,
                     const std::string &name = "image.gif", uint32_t start_offset = 0);
    // Reads `rows` rows of bytes_per_row into a guarded buffer and answers
    // the buffer's rows top-down as they were delivered (strip row k is the
    // buffer row rows - 1 - k).
    int32_t read_strip(uint32_t image, uint32_t rows, uint32_t bytes_per_row,
                       std::vector<bytes> &strip_rows, uint32_t x_offset = 0,
                       progress_info *progress = nullptr);

    // The name text must outlive the image (GFRDopen hands it back).
    std::deque<std::string> names_;
};

// The fixture of the positioning and reopening tests: one image of w x h
// pattern pixels (seed `Seed`) at 8 bits, opened through the fake host.
template <uint16_t W, uint16_t H, uint32_t Seed> class pattern_image_test : public abi_test {
protected:
    static constexpr uint16_t w = W, h = H;
    bytes indices = pattern_indices(w, h, 256, Seed);
    uint32_t file = 0;        // the host's file of the image opened last
    uint32_t data_offset = 0; // its first data sub-block: where the open left the file

    // Opens the image, interlaced on request; it must open.
    uint32_t open_image(bool interlaced = false) {
        uint32_t image = 0;
        EXPECT_EQ(try_open(gif_at_depth(8, w, h, indices, interlaced), &image, &file), GFRD_OK);
        data_offset = host.position(file);
        return image;
    }
    // The next row delivered.
    bytes next_row(uint32_t image) {
        std::vector<bytes> out;
        EXPECT_EQ(read_strip(image, 1, w, out), GFRD_OK);
        return out.empty() ? bytes() : out[0];
    }
};

} // namespace gfrd_test

#endif
