// A tiny GIF writer for test fixtures.
//
// gif_writer appends the structures of a GIF file in the order the calls
// come, so that any field can be given any value, valid or not:
//
//   bytes gif = gif_writer()
//       .header()                                   // "GIF89a"
//       .screen(2, 2, screen_packed(true, 1, 1))    // global table of 4
//       .colour_table(4)
//       .image(0, 0, 2, 2, 0)
//       .min_code_size(2)
//       .data(lzw_pack_auto(2, {4, 0, 1, 2, 3, 5}))  // Clear, 4 indices, End
//       .trailer()
//       .build();
//
// The LZW helpers make code streams three ways: codes at explicit widths
// (lzw_pack), codes whose widths grow as the decoder sees them
// (lzw_pack_auto), and a plain LZW encoder of an index array (lzw_encode).
// make_gif() builds a whole valid file from options and top-down indices.
//
// A bad fixture is a good one with one field changed: build the good one,
// then overwrite the byte (the writer tells the offsets of what it wrote).
#ifndef GFRD_TEST_GIF_WRITER_H
#define GFRD_TEST_GIF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gfrd_test {

using bytes = std::vector<uint8_t>;

// The logical screen's packed byte: global table flag, colour resolution
// bits (0..7: the resolution is r + 1 bits), sort flag, table size bits n
// (2^(n+1) entries).
uint8_t screen_packed(bool global_table, unsigned resolution_bits, unsigned size_bits,
                      bool sorted = false);
// The image descriptor's packed byte: local table flag, interlace flag,
// table size bits m.
uint8_t image_packed(bool local_table, bool interlaced, unsigned size_bits = 0);
// The size bits n for a table of at least `entries` entries (2 -> 0, 256 -> 7).
unsigned table_size_bits(unsigned entries);

// The colour of entry i in the tables colour_table(entries) writes:
// red i, green 255 - i, blue 37 * i (mod 256).
void test_colour(unsigned i, uint8_t &red, uint8_t &green, uint8_t &blue);

class gif_writer {
public:
    // "GIF" and the version: "89a", "87a" or any three bytes.
    gif_writer &header(const std::string &version = "89a");
    gif_writer &screen(uint16_t width, uint16_t height, uint8_t packed, uint8_t background = 0,
                       uint8_t aspect = 0);
    // A colour table of `entries` RGB triples made by test_colour.
    gif_writer &colour_table(unsigned entries);
    // A colour table of the given bytes as they stand.
    gif_writer &colour_table_bytes(const bytes &rgb);
    gif_writer &graphic_control(uint8_t packed, uint16_t delay, uint8_t transparent);
    gif_writer &comment(const std::string &text);
    // Application extension: an 11-byte identifier block, then data in
    // sub-blocks of at most 255 bytes.
    gif_writer &application(const std::string &identifier11, const bytes &data);
    // Any extension: 0x21, label, the given sub-blocks (each written with its
    // length byte; each must be 1..255 bytes), the terminator.
    gif_writer &extension(uint8_t label, const std::vector<bytes> &sub_blocks);
    // Image separator 0x2C and the 9-byte descriptor.
    gif_writer &image(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                      uint8_t packed);
    gif_writer &min_code_size(uint8_t size);
    // The stream cut into sub-blocks: sizes are used in turn, round and round
    // (the last block takes what is left); then the terminator when asked.
    gif_writer &data(const bytes &stream, const std::vector<size_t> &block_sizes = {255},
                     bool terminator = true);
    gif_writer &terminator();
    gif_writer &trailer();
    gif_writer &raw(const bytes &b);
    gif_writer &byte(uint8_t b);
    gif_writer &u16(uint16_t v);

    // Offsets in the output of the last structures written (0 when none).
    size_t image_descriptor_offset() const { return image_offset_; } // of the 0x2C
    size_t data_offset() const { return data_offset_; }              // first length byte
    size_t size() const { return out_.size(); }
    const std::vector<uint8_t> &build() const { return out_; }

private:
    std::vector<uint8_t> out_;
    size_t image_offset_ = 0;
    size_t data_offset_ = 0;
};

// The data stream cut into sub-blocks as gif_writer::data does.
bytes sub_blocks(const bytes &stream, const std::vector<size_t> &block_sizes, bool terminator);

// Codes packed least significant bit first, each at its own width.
bytes lzw_pack(const std::vector<std::pair<uint32_t, int>> &codes_and_widths);

// Codes packed at the widths a GIF decoder reads them with: the root width
// (min_code_size + 1) at the start, after a Clear and after the end code;
// one bit more whenever the entry just added makes the next free code reach
// 2^width (up to 12); the first code after a Clear adds no entry, and none
// is added once the table holds 4096 codes. (For minimum code sizes 0 and 1
// the width grows one code earlier, as giflib reads such streams.)
bytes lzw_pack_auto(int min_code_size, const std::vector<uint32_t> &codes);

// The code widths lzw_pack_auto would use, one per code (for comments and
// for tests that need to know where a width changes).
std::vector<int> lzw_auto_widths(int min_code_size, const std::vector<uint32_t> &codes);

// A plain LZW encoder: Clear first, a Clear again whenever the table fills,
// the end code last. Indices must be below 2^min_code_size; min_code_size 2..8.
bytes lzw_encode(int min_code_size, const bytes &indices);

// Where lzw_encode writes its Clear codes.
struct lzw_clears {
    // A Clear after every `every` codes as well (0: only when the table fills).
    uint32_t every = 0;
    // No Clear at all, not even the first: once the table is full it is kept
    // to the end, no entry added (a deferred clear that never comes).
    bool deferred = false;
};
bytes lzw_encode(int min_code_size, const bytes &indices, const lzw_clears &clears);

// The decode order of image rows in an interlaced image of this height
// (height 10: 0, 8, 4, 2, 6, 1, 3, 5, 7, 9).
std::vector<uint32_t> interlace_order(uint32_t height);

struct gif_options {
    uint16_t width = 1;
    uint16_t height = 1;
    int min_code_size = 0;       // 0: the smallest of 2..8 for the colours used
    unsigned global_entries = 0; // 0: no global table; else 2..256 (a power of two)
    unsigned local_entries = 0;  // 0: no local table
    int resolution_bits = -1;    // screen colour resolution bits; -1: the table's size bits
    bool interlaced = false;
    std::vector<size_t> block_sizes = {255};
    std::string version = "89a";
    bool graphic_control = false; // a graphic control extension before the image
    lzw_clears clears;            // where the data has its Clear codes
};

// A whole GIF of one image from top-down indices (width * height of them);
// for an interlaced image the rows are stored in interlace order.
bytes make_gif(const gif_options &options, const bytes &indices);

// Indices width * height with a varied, reproducible pattern below `colours`.
bytes pattern_indices(uint32_t width, uint32_t height, unsigned colours, uint32_t seed = 1);

} // namespace gfrd_test

#endif
