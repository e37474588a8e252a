// A plain model of the LZW decoding rules and a generator of random code
// streams, for comparing the decoder with the model on streams no one
// wrote by hand.
#ifndef GFRD_UNIT_LZW_MODEL_H
#define GFRD_UNIT_LZW_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gif_writer.h"

namespace gfrd_unit {

using gfrd_test::bytes;

// A plain model of the decoding rules, one byte at a time, for comparison
// with the decoder on random streams: strings by walking the prefix chain
// as the table stands, a code above the next free code + 1 or a chain that
// does not go down fails, no entry once the table is full, the end code
// resets and starts the next code at the next 32-bit word, the end of the
// data fails a row that is not full.
class model_decoder {
public:
    model_decoder(int mcs, const bytes &stream, size_t row_length)
        : clear_(1 << mcs), end_(clear_ + 1), root_(mcs + 1), data_(stream), row_(row_length) {
        restart();
    }

    // One row: its result and the bytes written (fewer when the end code
    // came first).
    int32_t row(bytes &out) {
        out.clear();
        const size_t tail = std::min(row_, pending_.size());
        out.assign(pending_.begin(), pending_.begin() + static_cast<long>(tail));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(tail));
        int32_t code = held_ ? held_code_ : read();
        held_ = false;
        while (out.size() < row_ && code != end_ && code != no_data) {
            if (code == clear_) {
                // A run of 4096 Clears with nothing between them fails.
                clear_run_ = first_ ? clear_run_ + 1 : 1;
                if (clear_run_ >= 4096) return 10;
                restart();
                code = read();
                continue;
            }
            bytes str;
            if (first_) {
                if (!string_of(code, str)) return 10;
                first_ = false;
            } else {
                if (code < next_) {
                    if (!string_of(code, str)) return 10;
                } else if (code <= next_ + 1) {
                    if (!string_of(previous_, str)) return 10;
                    str.push_back(str.front());
                } else {
                    return 10;
                }
                if (next_ < 4096) {
                    prefix_[next_] = previous_;
                    suffix_[next_] = str.front();
                    if (++next_ == 1 << width_ && width_ < 12) ++width_;
                }
            }
            const size_t n = std::min(row_ - out.size(), str.size());
            out.insert(out.end(), str.begin(), str.begin() + static_cast<long>(n));
            pending_.assign(str.begin() + static_cast<long>(n), str.end());
            previous_ = code;
            code = read();
        }
        if (code == end_) {
            restart();
            clear_run_ = 0;
            previous_ = 0;
            pos_ = (pos_ + 31) / 32 * 32;
            return 1;
        }
        if (code == no_data && out.size() < row_) return 10;
        held_ = true;
        held_code_ = code;
        return 1;
    }

private:
    static constexpr int32_t no_data = -1;
    void restart() {
        width_ = root_;
        next_ = end_ + 1;
        first_ = true;
    }
    int32_t read() {
        if (pos_ + size_t(width_) > data_.size() * 8) return no_data;
        int32_t code = 0;
        for (int i = 0; i < width_; ++i, ++pos_)
            code |= ((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
        return code;
    }
    bool string_of(int32_t k, bytes &str) const {
        str.clear();
        while (k >= clear_) {
            if (prefix_[k] >= k) return false;
            str.push_back(suffix_[k]);
            k = prefix_[k];
        }
        str.push_back(static_cast<uint8_t>(k));
        std::reverse(str.begin(), str.end());
        return true;
    }

    const int32_t clear_, end_, root_;
    const bytes &data_;
    const size_t row_;
    size_t pos_ = 0;
    int32_t width_ = 0, next_ = 0, previous_ = 0, held_code_ = 0, clear_run_ = 0;
    bool first_ = true, held_ = false;
    bytes pending_;
    std::vector<int32_t> prefix_ = std::vector<int32_t>(4096, 0);
    bytes suffix_ = bytes(4096, 0);
};

// A random code stream, mostly decodable: roots, codes in the table, the
// next free code and the one after it, now and then a Clear, an end code
// (and the rest of its word as junk), a non-root after a Clear, or a code
// too far ahead; at the widths the decoder reads them with.
//
// With sound_only, one stream of codes that decode, without Clear or end
// codes: no code too far ahead, no next free code + 1 and no non-root
// after a Clear (whose entries have broken chains).
bytes random_stream(int mcs, uint32_t seed, size_t codes, bool sound_only = false);

} // namespace gfrd_unit

#endif
