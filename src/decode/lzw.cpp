// GIF's variable-width LZW decoding, one row at a time.
//
// Codes below clear_code are roots and stand for their own byte; a code k
// from end_code + 1 on stands for the string of prefix_table[k] followed by
// suffix_table[k]. What does not fit into the row is kept as the pending
// tail and delivered first by the next call, and a code read when the row is
// full is held for the next call, so row boundaries lose nothing.
//
// Two ways of writing strings give the same bytes:
// - The block tables: each code keeps the last block of up to 8 bytes of its
//   string and a link to the code of everything before that block, so a
//   string is written 8 bytes at a time, straight into the row when it fits.
//   This serves every table built from a Clear (or the stream's start)
//   followed by a root, which is what encoders write.
// - The plain walk down prefix_table, one byte at a time into the string
//   stack. It serves the tables whose strings the block tables cannot know:
//   one that begins with a code that is no root (it reads the entries as they
//   stand from before the Clear) or that meets a code one above the next free
//   code (its string refers to an entry that does not exist yet).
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

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace gfrd {
namespace {

inline uint64_t load64(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store64(void *p, uint64_t v) { std::memcpy(p, &v, 8); }

void set_root_width(lzw_decoder &d) {
    d.code_width = d.root_width;
    d.clear_code = 1 << (d.root_width - 1);
    d.end_code = d.clear_code + 1;
    d.width_limit = 2 * d.clear_code;
    d.code_mask = uint32_t(d.width_limit - 1);
    d.next_code = d.end_code + 1;
    d.first_code = 1;
    d.plain_walk = 0;
}

// Drops the bits of the current word and starts again at the root width;
// the pending tail is the caller's to keep or drop.
void reset_keeping_tail(lzw_decoder &d) {
    d.bit_buffer = 0;
    d.bits_held = 0;
    d.redeliver = 0;
    d.previous_code = 0;
    d.data_ended = 0;
    set_root_width(d);
}

// The code stream: the decoder's bit buffer with the source's bytes behind
// it. lzw_decode_row keeps it in locals for the length of a call.
struct stream_state {
    uint64_t bits;
    const uint8_t *in;
    int32_t nbits;
    int32_t left;   // bytes at in not yet taken into bits
    int32_t loaded; // stream bytes taken into bits, mod 4
    int32_t skip;   // stream bytes to pass over before the next is taken
    int32_t ended;
};

stream_state load_stream(const lzw_decoder &d) {
    return stream_state{d.bit_buffer, nullptr, d.bits_held, 0, d.loaded_bytes, d.skip_bytes,
                        d.data_ended};
}

// Writes the stream back into the decoder; bytes taken from a span and not
// used go back to the source.
void store_stream(lzw_decoder &d, const stream_state &s, const word_source &src) {
    if (s.left > 0 && src.give_back)
        src.give_back(src.context, s.left);
    d.bit_buffer = s.bits;
    d.bits_held = s.nbits;
    d.loaded_bytes = s.loaded;
    d.skip_bytes = s.skip;
    d.data_ended = s.ended;
}

// Fills the bit buffer one byte at a time, bringing more input from the
// source when what it had is used up: until it holds width bits or the data
// ends. What was taken is drained while the buffer has room, since a word
// source cannot take bytes back.
__attribute__((noinline)) stream_state fill_slowly(stream_state s, const word_source &src,
                                                   int32_t width) {
    uint8_t word_bytes[4];
    while (s.nbits < width || (s.left > 0 && s.nbits <= 56)) {
        if (s.left == 0) {
            if (s.ended)
                break;
            if (src.take) {
                s.left = src.take(src.context, &s.in);
            } else {
                int valid = 0;
                const uint32_t word = src.next(src.context, &valid);
                if (valid > 4)
                    valid = 4;
                for (int i = 0; i < 4; ++i)
                    word_bytes[i] = uint8_t(word >> (8 * i));
                s.in = word_bytes;
                s.left = valid > 0 ? valid : 0;
            }
            if (s.left <= 0) {
                s.left = 0;
                s.ended = 1;
                break;
            }
        }
        if (s.skip > 0) {
            const int32_t n = s.skip < s.left ? s.skip : s.left;
            s.in += n;
            s.left -= n;
            s.skip -= n;
            s.loaded = (s.loaded + n) & 3;
            continue;
        }
        s.bits |= uint64_t(*s.in++) << s.nbits;
        s.nbits += 8;
        --s.left;
        s.loaded = (s.loaded + 1) & 3;
    }
    if (!src.take)
        s.in = nullptr; // the word's bytes were all taken
    return s;
}

// The next code of width bits, or lzw_no_data when the data ends first.
// From a span it takes 8 bytes at a time where it can.
inline int32_t read_code(stream_state &s, const word_source &src, int32_t width, uint32_t mask) {
    if (s.nbits < width) {
        if (s.left >= 8 && s.skip == 0) {
            s.bits |= load64(s.in) << s.nbits;
            const int32_t n = (63 - s.nbits) >> 3;
            s.in += n;
            s.left -= n;
            s.loaded = (s.loaded + n) & 3;
            s.nbits |= 56;
        } else {
            s = fill_slowly(s, src, width);
            if (s.nbits < width)
                return lzw_no_data;
        }
    }
    const int32_t code = int32_t(s.bits & mask);
    s.bits >>= width;
    s.nbits -= width;
    return code;
}

// After an end code the rest of the current 32-bit word of the stream is
// dropped: the next code starts at the next word.
void drop_to_word(stream_state &s) {
    const int32_t into_word = (8 * s.loaded - s.nbits) & 31;
    const int32_t drop = (32 - into_word) & 31;
    if (drop <= s.nbits) {
        s.bits >>= drop;
        s.nbits -= drop;
    } else {
        s.skip += (drop - s.nbits) / 8;
        s.bits = 0;
        s.nbits = 0;
    }
}

// Writes the string of code, len bytes, at dest a block at a time, from its
// last block back to its first; up to 7 bytes past its end are written too.
inline void write_blocks(const lzw_decoder &d, uint8_t *dest, int32_t code, int32_t len) {
    uint8_t *w = dest + ((len - 1) & ~7);
    store64(w, d.block_table[code]);
    while (w != dest) {
        code = d.link_table[code];
        w -= 8;
        store64(w, d.block_table[code]);
    }
}

// One code by the plain walk, exactly as the tables stand. Answers the bytes
// written, 0 when the code cannot be decoded.
int32_t plain_step(lzw_decoder &d, int32_t code, uint8_t *out, int32_t room) {
    int32_t count;
    if (code < d.next_code)
        count = lzw_emit(d, out, room, false);
    else if (code <= d.next_code + 1)
        count = lzw_emit(d, out, room, true);
    else
        return 0;
    if (count == 0)
        return 0;
    if (d.next_code < lzw_table_size) {
        d.prefix_table[d.next_code] = uint16_t(d.previous_code);
        d.suffix_table[d.next_code] = out[0];
        d.next_code += 1;
        if (d.next_code == d.width_limit && d.code_width < lzw_max_width) {
            d.width_limit *= 2;
            d.code_width += 1;
            d.code_mask = uint32_t(d.width_limit - 1);
        }
    }
    return count;
}

} // namespace

lzw_decoder *lzw_create(int32_t root_width, int32_t row_length) {
    if (root_width < 1 || root_width > lzw_max_width)
        return nullptr;
    // The block is zero-filled up to the string stack only: the stack and
    // the block tables are written before they are read, and filling their
    // 60 KB anew for every image would cost more than a small image's
    // decoding.
    const mem_handle handle = plat_alloc(mem_moveable | mem_ddeshare, sizeof(lzw_decoder));
    if (!handle)
        return nullptr;
    auto *d = static_cast<lzw_decoder *>(plat_lock(handle));
    if (!d) {
        plat_free(handle);
        return nullptr;
    }
    std::memset(d, 0, offsetof(lzw_decoder, string_stack));
    d->row_length = row_length;
    d->root_width = root_width;
    reset_keeping_tail(*d);
    // The roots stand for their own byte; Clear and End have no string.
    for (int32_t k = 0; k < d->clear_code; ++k) {
        d->block_table[k] = uint8_t(k); // a root of more than 8 bits keeps its low byte
        d->length_table[k] = 1;
        d->link_table[k] = 0;
        d->first_table[k] = uint8_t(k);
    }
    d->length_table[d->clear_code] = 0;
    d->length_table[d->end_code] = 0;
    return d;
}

void lzw_reset(lzw_decoder &d) {
    // Decoding starts again from the stream's first code, so the tables go
    // back to how a new decoder has them: a code read before its entry is
    // made (a code above End first in the data or right after a Clear) then
    // reads the same entries every time the image is decoded.
    std::memset(d.prefix_table, 0, sizeof d.prefix_table);
    std::memset(d.suffix_table, 0, sizeof d.suffix_table);
    reset_keeping_tail(d);
    d.pending_tail = 0;
    d.loaded_bytes = 0;
    d.skip_bytes = 0;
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
    stream_state stream = load_stream(d);
    const int32_t code = read_code(stream, src, d.code_width, d.code_mask);
    store_stream(d, stream, src);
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

namespace {

// A code that the block tables do not serve: the first after a Clear, a
// code in a table decoded by the plain walk, or a code beyond the next free
// one. Answers the bytes written, 0 when the code cannot be decoded.
int32_t other_step(lzw_decoder &d, int32_t code, uint8_t *out, int32_t room) {
    d.current_code = code;
    if (d.first_code) {
        // The first code after a Clear adds no entry. A root is the usual
        // case; any other code is written from the tables as they stand,
        // and the rest of this table goes the plain way.
        int32_t count;
        if (code < d.clear_code) {
            *out = uint8_t(code);
            count = 1;
        } else {
            d.plain_walk = 1;
            count = lzw_emit(d, out, room, false);
        }
        if (count != 0)
            d.first_code = 0;
        return count;
    }
    if (code == d.next_code + 1)
        d.plain_walk = 1;
    return d.plain_walk ? plain_step(d, code, out, room) : 0;
}

} // namespace

int32_t lzw_decode_row(lzw_decoder &d, uint8_t *dest, const word_source &src) {
    uint8_t *out = dest;
    uint8_t *const row_end = dest + d.row_length;
    uint8_t *const stack_end = d.string_stack + lzw_stack_size;

    if (d.pending_tail > 0) {
        const int32_t room = d.row_length;
        const int32_t m = d.pending_tail < room ? d.pending_tail : room;
        std::memcpy(out, stack_end - d.pending_tail, size_t(m));
        d.pending_tail -= m;
        out += m;
    }

    // The state of decoding lives in locals for the length of the call:
    // the row's bytes are written through a byte pointer, which may alias
    // any field of the record.
    stream_state stream = load_stream(d);
    const int32_t clear = d.clear_code;
    const int32_t end = d.end_code;
    int32_t next = d.next_code;
    int32_t width = d.code_width;
    uint32_t mask = d.code_mask;
    int32_t prev = d.previous_code;

    int32_t code;
    if (d.redeliver) {
        d.redeliver = 0;
        code = d.current_code;
    } else {
        code = read_code(stream, src, width, mask);
    }

    // Strings written in whole blocks run up to 7 bytes past their end, into
    // row bytes that the next string writes. The row's own bytes there are
    // kept in a 16-byte window ending at window_end (0: none yet), taken
    // before each block write, and put back where the call stops short of
    // the row's end.
    uintptr_t window_end = 0;
    uint64_t window[2] = {0, 0};
    // A block write is made where the string ends at least 16 bytes before
    // the row's end: room for what it runs over and for the window.
    const uintptr_t block_limit = uintptr_t(row_end) - 16;
    int32_t result = 1;

    while (out < row_end && code != end && code != lzw_no_data) {
        if (!d.first_code && !d.plain_walk) {
            // The block tables, for codes in the table (below next) and for
            // next itself: the previous string and its own first byte, which
            // is the entry made now.
            for (;;) {
                // Clear and End have length 0 in the table; no_data is
                // negative and so above next as an unsigned value.
                uint8_t byte;
                int32_t emit;
                int32_t len;
                if (uint32_t(code) < uint32_t(next)) {
                    len = d.length_table[code];
                    if (len == 0)
                        break;
                    byte = d.first_table[code];
                    emit = code;
                } else if (code == next) {
                    len = d.length_table[prev] + 1;
                    byte = d.first_table[prev];
                    emit = next;
                } else {
                    break;
                }
                if (next < lzw_table_size) {
                    // The new string is the previous one and byte: byte goes
                    // into the previous string's last block, or starts a
                    // block of its own when that one is full.
                    const int32_t plen = d.length_table[prev];
                    const int32_t used = plen & 7;
                    const uint64_t prev_block = used ? d.block_table[prev] : 0;
                    d.prefix_table[next] = uint16_t(prev);
                    d.suffix_table[next] = byte;
                    d.block_table[next] = prev_block | (uint64_t(byte) << (8 * used));
                    d.link_table[next] = used ? d.link_table[prev] : uint16_t(prev);
                    d.length_table[next] = uint16_t(plen + 1);
                    d.first_table[next] = d.first_table[prev];
                    ++next;
                    if (next == d.width_limit && width < lzw_max_width) {
                        d.width_limit *= 2;
                        ++width;
                        mask = uint32_t(d.width_limit - 1);
                    }
                }
                uint8_t *const string_end = out + len;
                if (uintptr_t(string_end) <= block_limit) {
                    if (uintptr_t(string_end) + 8 > window_end) {
                        if (uintptr_t(string_end) >= window_end) {
                            window[0] = load64(string_end);
                        } else {
                            window[0] = window[1];
                        }
                        window_end = uintptr_t(string_end) >= window_end ? uintptr_t(string_end) + 16
                                                                         : window_end + 8;
                        window[1] = load64(reinterpret_cast<uint8_t *>(window_end) - 8);
                    }
                    write_blocks(d, out, emit, len);
                    out = string_end;
                } else {
                    // Near the row's end: the string is built in the stack
                    // and what does not fit is the pending tail.
                    uint8_t *const base = stack_end - len;
                    write_blocks(d, base, emit, len);
                    const int32_t room = int32_t(row_end - out);
                    const int32_t count = len < room ? len : room;
                    std::memcpy(out, base, size_t(count));
                    d.pending_tail = len - count;
                    out += count;
                    if (out >= row_end) {
                        prev = code;
                        code = read_code(stream, src, width, mask);
                        break;
                    }
                }
                prev = code;
                code = read_code(stream, src, width, mask);
            }
            if (out >= row_end || code == end || code == lzw_no_data)
                break;
        }
        if (code == clear) {
            next = end + 1;
            width = d.root_width;
            d.width_limit = 2 * clear;
            mask = uint32_t(d.width_limit - 1);
            d.first_code = 1;
            d.plain_walk = 0;
            code = read_code(stream, src, width, mask);
            continue;
        }
        d.next_code = next;
        d.code_width = width;
        d.code_mask = mask;
        d.previous_code = prev;
        const int32_t count = other_step(d, code, out, int32_t(row_end - out));
        next = d.next_code;
        width = d.code_width;
        mask = d.code_mask;
        if (count == 0) {
            result = 10;
            break;
        }
        prev = code;
        out += count;
        code = read_code(stream, src, width, mask);
    }

    // Where the call stops short of the row's end, the bytes that the last
    // block write ran over get their own values back.
    if (window_end != 0) {
        uint8_t saved[16];
        std::memcpy(saved, window, 16);
        const uintptr_t window_at = window_end - 16;
        for (uint8_t *p = out; uintptr_t(p) < window_end && p < row_end; ++p)
            *p = saved[uintptr_t(p) - window_at];
    }

    d.next_code = next;
    d.code_width = width;
    d.code_mask = mask;
    d.previous_code = prev;
    d.row_filled = int32_t(out - dest);
    if (result != 1) {
        store_stream(d, stream, src);
        return result; // the failing code is not held for redelivery
    }

    d.current_code = code;
    if (code == end) {
        // The end of the stream: the rest of the last string is still
        // delivered by the following calls, and the next code starts at the
        // stream's next word.
        drop_to_word(stream);
        stream.ended = 0;
        const int32_t tail = d.pending_tail;
        reset_keeping_tail(d);
        d.pending_tail = tail;
        store_stream(d, stream, src);
        return 1;
    }
    store_stream(d, stream, src);
    if (code == lzw_no_data && out < row_end)
        return 10; // the data ended before the row was full
    // The row is full: the code read ahead is processed by the next call.
    d.redeliver = 1;
    return 1;
}

} // namespace gfrd
