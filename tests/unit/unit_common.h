// Helpers shared by the unit tests: a word source over a raw byte array,
// a decoder owner, live-block snapshots and the expected form of DIB rows.
#ifndef GFRD_UNIT_COMMON_H
#define GFRD_UNIT_COMMON_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/lzw.h"
#include "fake_host.h"
#include "gif_writer.h"
#include "platform/platform.h"

namespace gfrd_unit {

using gfrd_test::bytes;

// A code stream handed out as the sub-block reader hands out the image data:
// little-endian 32-bit words, the last one with fewer valid bytes, then
// words with none. The bytes of a word past the data are junk (0xA5), so a
// decoder that takes them as data shows it.
//
// With a span size the source also hands out its bytes in spans of at most
// that many (take/give_back), as the sub-block reader hands out its buffer.
class raw_words {
public:
    explicit raw_words(bytes data, size_t span = 0) : data_(std::move(data)), span_(span) {}
    gfrd::word_source source() {
        if (span_ == 0) return {&raw_words::next, this};
        return {&raw_words::next, this, &raw_words::take, &raw_words::give_back};
    }
    // Calls made after the data had run out.
    int calls_after_end() const { return calls_after_end_; }
    // give_back calls for more bytes than the span taken last.
    int bad_give_backs() const { return bad_give_backs_; }

private:
    static uint32_t next(void *context, int *valid);
    static int32_t take(void *context, const uint8_t **data);
    static void give_back(void *context, int32_t count);
    bytes data_;
    size_t span_;
    size_t pos_ = 0;
    size_t last_span_ = 0;
    int calls_after_end_ = 0;
    int bad_give_backs_ = 0;
};

struct decoder_deleter {
    void operator()(gfrd::lzw_decoder *d) const { gfrd::lzw_destroy(d); }
};
using decoder_ptr = std::unique_ptr<gfrd::lzw_decoder, decoder_deleter>;
decoder_ptr make_decoder(int min_code_size, int32_t row_length);

// Every row of a stream decoded with lzw_decode_row, row_length bytes a row,
// until a call answers something other than 1 or max_rows rows are done.
struct decoded_rows {
    std::vector<int32_t> results;
    bytes pixels; // the rows one after another, a failed row included
    int bad_give_backs = 0;
};
decoded_rows decode_stream(const bytes &stream, int min_code_size, int32_t row_length,
                           size_t max_rows, size_t span = 0);

// Blocks and locks live at one moment (the platform's own counts).
struct live_counts {
    long blocks = 0, locks = 0;
    static live_counts now();
    bool operator==(const live_counts &o) const { return blocks == o.blocks && locks == o.locks; }
};
std::string describe(const live_counts &c);

// Top-down indices packed as the plug-in delivers a row at bits 1, 4 or 8:
// row_bytes bytes, pixels past the width as index 0.
bytes pack_row(const uint8_t *indices, uint32_t width, uint32_t bits, uint32_t row_bytes);

// A GIF at pixel depth 1 (minimum code size 1, colour resolution bits 0),
// which gif_writer's encoder does not make: root codes only, a Clear every
// 1000 codes.
bytes make_depth1_gif(uint16_t width, uint16_t height, const bytes &indices, bool interlaced);

// Releases a header-and-palette block as a host does: GFRDfree_dib, or on
// Windows GlobalHandle, GlobalUnlock and GlobalFree.
void free_dib(void *bitmap_info);

// The calling thread's last message through GFRDerror_string.
std::string message_text();

} // namespace gfrd_unit

#endif
