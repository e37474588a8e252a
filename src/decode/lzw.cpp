// GIF's variable-width LZW decoding, one row at a time.
//
// Codes below clear_code are roots and stand for their own byte; a code k
// from end_code + 1 on stands for the string of prefix_table[k] followed by
// suffix_table[k]. Strings are built backwards in the fixed string stack and
// copied to the row once; what does not fit into the row is kept as the
// pending tail and delivered first by the next call, and a code read when the
// row is full is held for the next call, so row boundaries lose nothing.
//
// Deliberate tolerances, each as other decoders read such streams:
// - Data without a leading Clear: a new or reset decoder is in the state a
//   Clear sets, so the first code is taken as the first after a Clear.
// - A Clear directly after a Clear is one more Clear.
// - A code one above the next free code is taken like the next free code
//   (the string of the previous code and its own first byte).
// - A full table without a Clear (a deferred clear): once 4096 entries are
//   in use, codes go on being decoded at 12 bits but add no entry, until a
//   Clear comes.
// - Data that ends without an end code: the row that cannot be completed
//   fails; a row that was already full is delivered.
#include "decode/lzw.h"

#include <cstring>

#include "platform/platform.h"

namespace gfrd {
namespace {

void set_root_width(lzw_decoder &d) {
    d.code_width = d.root_width;
    d.clear_code = 1 << (d.root_width - 1);
    d.end_code = d.clear_code + 1;
    d.width_limit = 2 * d.clear_code;
    d.code_mask = uint32_t(d.width_limit - 1);
    d.next_code = d.end_code + 1;
    d.first_code = 1;
}

// Drops the bits of the current stream and starts again at the root width;
// the pending tail is the caller's to keep or drop.
void reset_keeping_tail(lzw_decoder &d) {
    d.bit_buffer = 0;
    d.bits_held = 0;
    d.redeliver = 0;
    d.previous_code = 0;
    d.data_ended = 0;
    set_root_width(d);
}

} // namespace

lzw_decoder *lzw_create(int32_t root_width, int32_t row_length) {
    if (root_width < 1 || root_width > lzw_max_width)
        return nullptr;
    const mem_handle handle =
        plat_alloc(mem_moveable | mem_zeroinit | mem_ddeshare, sizeof(lzw_decoder));
    if (!handle)
        return nullptr;
    auto *d = static_cast<lzw_decoder *>(plat_lock(handle));
    if (!d) {
        plat_free(handle);
        return nullptr;
    }
    d->row_length = row_length;
    d->root_width = root_width;
    reset_keeping_tail(*d);
    return d;
}

void lzw_reset(lzw_decoder &d) {
    reset_keeping_tail(d);
    d.pending_tail = 0;
}

void lzw_destroy(lzw_decoder *d) {
    if (d)
        plat_free_locked(d);
}

void lzw_clear(lzw_decoder &d) { set_root_width(d); }

int32_t lzw_read_code(lzw_decoder &d, const word_source &src) {
    if (d.redeliver) {
        d.redeliver = 0;
        return d.current_code;
    }
    while (d.bits_held < d.code_width) {
        if (d.data_ended)
            return lzw_no_data;
        int valid = 0;
        const uint32_t word = src.next(src.context, &valid);
        if (valid <= 0) {
            d.data_ended = 1;
            return lzw_no_data;
        }
        d.bit_buffer |= uint64_t(word) << d.bits_held;
        d.bits_held += valid * 8;
    }
    const int32_t code = int32_t(d.bit_buffer & d.code_mask);
    d.bit_buffer >>= d.code_width;
    d.bits_held -= d.code_width;
    return code;
}

int32_t lzw_emit(lzw_decoder &d, uint8_t *dest, int32_t room, bool not_in_table) {
    uint8_t *const end = d.string_stack + lzw_stack_size;
    uint8_t *p = end - 1 - (not_in_table ? 1 : 0);
    int32_t k = not_in_table ? d.previous_code : d.current_code;
    while (k >= d.clear_code) {
        const int32_t prefix = d.prefix_table[k];
        if (prefix >= k)
            return 0; // a broken chain
        *p-- = d.suffix_table[k];
        k = prefix;
    }
    *p = uint8_t(k);
    if (not_in_table)
        end[-1] = uint8_t(k);
    const int32_t length = int32_t(end - p);
    const int32_t count = length < room ? length : room;
    std::memcpy(dest, p, size_t(count));
    d.pending_tail = length - count;
    return count;
}

int32_t lzw_decode_row(lzw_decoder &d, uint8_t *dest, const word_source &src) {
    int32_t room = d.row_length;
    uint8_t *out = dest;

    if (d.pending_tail > 0) {
        const int32_t m = d.pending_tail < room ? d.pending_tail : room;
        std::memcpy(out, d.string_stack + lzw_stack_size - d.pending_tail, size_t(m));
        d.pending_tail -= m;
        out += m;
        room -= m;
    }

    int32_t code = lzw_read_code(d, src);
    while (room > 0 && code != d.end_code && code != lzw_no_data) {
        if (code == d.clear_code) {
            lzw_clear(d);
            code = lzw_read_code(d, src);
            continue;
        }
        d.current_code = code;
        int32_t count;
        if (d.first_code) {
            // The first code of a stream is written as it stands and adds
            // no entry: there is no previous string to extend.
            count = lzw_emit(d, out, room, false);
            if (count == 0)
                return 10;
            d.first_code = 0;
        } else {
            if (code < d.next_code)
                count = lzw_emit(d, out, room, false);
            else if (code <= d.next_code + 1)
                count = lzw_emit(d, out, room, true);
            else
                count = 0;
            if (count == 0)
                return 10;
            if (d.next_code < lzw_table_size) {
                d.prefix_table[d.next_code] = d.previous_code;
                d.suffix_table[d.next_code] = out[0];
                d.next_code += 1;
                if (d.next_code == d.width_limit && d.code_width < lzw_max_width) {
                    d.width_limit *= 2;
                    d.code_width += 1;
                    d.code_mask = uint32_t(d.width_limit - 1);
                }
            }
        }
        out += count;
        room -= count;
        d.previous_code = code;
        code = lzw_read_code(d, src);
    }

    d.current_code = code;
    if (code == d.end_code) {
        // The end of the stream: the rest of the last string is still
        // delivered by the following calls.
        const int32_t tail = d.pending_tail;
        reset_keeping_tail(d);
        d.pending_tail = tail;
        return 1;
    }
    if (code == lzw_no_data) {
        if (room > 0)
            return 10; // the data ended before the row was full
        d.redeliver = 1;
        return 1;
    }
    // The row is full: the code read ahead is processed by the next call.
    d.redeliver = 1;
    return 1;
}

} // namespace gfrd
