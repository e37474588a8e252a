/*
 * Drives the LZW decoder over in-memory code bytes and builds the packed rows and depth 1 GIFs
 * that tests compare or load. decode_stream wraps the stream in a raw_words source, whose
 * callbacks share one read position, so word reads and span reads can be mixed freely. Misuse of
 * that source is counted rather than stopped, and the count travels back with the rows.
 */
#include "unit_common.h"

#include <algorithm>
#include <cstdio>

#include "common/bytes.h"
#include "gfrd.h"
#include "plugin_linked.h"

namespace gfrd_unit {

// With two bytes 11 22 left, the word is 0xA5A52211 and valid is 2; past the end, valid is 0.
uint32_t raw_words::next(void *context, int *valid) {
    raw_words &self = *static_cast<raw_words *>(context);
    uint8_t word[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    size_t n = std::min<size_t>(4, self.data_.size() - self.pos_);
    std::copy_n(self.data_.begin() + static_cast<long>(self.pos_), n, word);
    self.pos_ += n;
    // A word read closes the last span: giving back bytes before another take counts as bad.
    self.last_span_ = 0;
    if (n == 0) ++self.calls_after_end_;
    *valid = static_cast<int>(n);
    return gfrd::load_le32(word);
}

// Seven bytes with span 3 come out as 3, 3, 1, then 0. The pointer goes straight into data_, so it
// lasts only as long as this object.
int32_t raw_words::take(void *context, const uint8_t **data) {
    raw_words &self = *static_cast<raw_words *>(context);
    const size_t n = std::min(self.span_, self.data_.size() - self.pos_);
    *data = self.data_.data() + self.pos_;
    self.pos_ += n;
    self.last_span_ = n;
    if (n == 0) ++self.calls_after_end_;
    return static_cast<int32_t>(n);
}

void raw_words::give_back(void *context, int32_t count) {
    raw_words &self = *static_cast<raw_words *>(context);
    // Only bytes of the span taken last can come back.
    if (count < 0 || static_cast<size_t>(count) > self.last_span_) {
        ++self.bad_give_backs_;
        return;
    }
    self.pos_ -= static_cast<size_t>(count);
    // One return per span: a second nonzero count is refused.
    self.last_span_ = 0;
}

decoder_ptr make_decoder(int min_code_size, int32_t row_length) {
    // GIF codes start one bit wider than the minimum code size, so 8 gives 9.
    return decoder_ptr(gfrd::lzw_create(min_code_size + 1, row_length));
}

decoded_rows decode_stream(const bytes &stream, int min_code_size, int32_t row_length,
                           size_t max_rows, size_t span) {
    decoded_rows out;
    decoder_ptr d = make_decoder(min_code_size, row_length);
    // Empty results mean that no decoder was made; a failed decode leaves at least its own answer.
    if (!d) return out;
    raw_words words(stream, span);
    gfrd::word_source src = words.source();
    // Reused for each row, so bytes a failing call leaves unwritten still show the previous row.
    bytes row(static_cast<size_t>(row_length));
    for (size_t r = 0; r < max_rows; ++r) {
        int32_t result = gfrd::lzw_decode_row(*d, row.data(), src);
        out.results.push_back(result);
        out.pixels.insert(out.pixels.end(), row.begin(), row.end());
        if (result != 1) break;
    }
    out.bad_give_backs = words.bad_give_backs();
    return out;
}

live_counts live_counts::now() {
    return live_counts{gfrd::plat_live_blocks(), gfrd::plat_live_locks()};
}

std::string describe(const live_counts &c) {
    return std::to_string(c.blocks) + " blocks, " + std::to_string(c.locks) + " locks";
}

bytes pack_row(const uint8_t *indices, uint32_t width, uint32_t bits, uint32_t row_bytes) {
    bytes out(row_bytes, 0);
    const uint32_t per_byte = 8 / bits;
    for (uint32_t x = 0; x < width && x / per_byte < row_bytes; ++x) {
        // The leftmost pixel takes the high bits: at 4 bits, pixel 0 shifts by 4 and pixel 1 by 0.
        uint32_t shift = 8 - bits * (x % per_byte + 1);
        out[x / per_byte] |= static_cast<uint8_t>((indices[x] & ((1u << bits) - 1)) << shift);
    }
    return out;
}

bytes make_depth1_gif(uint16_t width, uint16_t height, const bytes &indices, bool interlaced) {
    using namespace gfrd_test;
    bytes stored;
    if (interlaced) {
        for (uint32_t r : interlace_order(height))
            stored.insert(stored.end(), indices.begin() + static_cast<long>(r) * width,
                          indices.begin() + static_cast<long>(r + 1) * width);
    } else {
        stored = indices;
    }
    // Minimum code size 1: Clear 2, End 3. The first free code is already
    // 2^2, so no entry makes the next free code reach 2^width: every code
    // stays 2 bits wide.
    std::vector<std::pair<uint32_t, int>> codes{{2, 2}};
    for (size_t i = 0; i < stored.size(); ++i) {
        // The list already opens with a Clear, hence no second one at index 0.
        if (i > 0 && i % 1000 == 0) codes.push_back({2, 2});
        codes.push_back({stored[i] & 1u, 2});
    }
    codes.push_back({3, 2});
    return gif_writer()
        .header()
        .screen(width, height, screen_packed(true, 0, 0))
        .colour_table(2)
        .image(0, 0, width, height, image_packed(false, interlaced))
        .min_code_size(1)
        .data(lzw_pack(codes))
        .trailer()
        .build();
}

void free_dib(void *bitmap_info) { gfrd_test::free_dib(gfrd_test::linked_plugin(), bitmap_info); }

std::string message_text() {
    char text[128] = {0};
    GFRDerror_string(text, sizeof text);
    return text;
}

} // namespace gfrd_unit
