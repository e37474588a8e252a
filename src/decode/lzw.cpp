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

// The code stream of one call: the decoder's bit buffer with the source's
// bytes behind it. Held in locals for the length of the call and written
// back at its end; bytes taken from a span and not used are given back.
struct code_stream {
    lzw_decoder &d;
    const word_source &src;
    uint64_t bits;
    int32_t nbits;
    int32_t loaded; // stream bytes taken into bits, mod 4
    int32_t skip;
    int32_t ended;
    const uint8_t *in = nullptr;
    int32_t left = 0;
    uint8_t word_bytes[4];

    code_stream(lzw_decoder &decoder, const word_source &source)
        : d(decoder), src(source), bits(decoder.bit_buffer), nbits(decoder.bits_held),
          loaded(decoder.loaded_bytes), skip(decoder.skip_bytes), ended(decoder.data_ended) {}

    ~code_stream() {
        if (left > 0 && src.give_back)
            src.give_back(src.context, left);
        d.bit_buffer = bits;
        d.bits_held = nbits;
        d.loaded_bytes = loaded;
        d.skip_bytes = skip;
        d.data_ended = ended;
    }

    // Brings more input when the span is used up; false at the end.
    bool more_input() {
        if (ended)
            return false;
        if (src.take) {
            left = src.take(src.context, &in);
        } else {
            int valid = 0;
            const uint32_t word = src.next(src.context, &valid);
            if (valid > 4)
                valid = 4;
            for (int i = 0; i < 4; ++i)
                word_bytes[i] = uint8_t(word >> (8 * i));
            in = word_bytes;
            left = valid > 0 ? valid : 0;
        }
        if (left <= 0) {
            left = 0;
            ended = 1;
            return false;
        }
        return true;
    }

    // Fills the bit buffer so that it holds at least width bits, if the
    // data has them. From a span it takes 8 bytes at a time where it can;
    // from a word source it takes a word only when the bits run short.
    void fill(int32_t width) {
        if (left >= 8 && skip == 0) {
            bits |= load64(in) << nbits;
            const int32_t n = (63 - nbits) >> 3;
            in += n;
            left -= n;
            loaded = (loaded + n) & 3;
            nbits |= 56;
            return;
        }
        // Whatever was taken is drained while the buffer has room: a word
        // source cannot take bytes back.
        while (nbits < width || (left > 0 && nbits <= 56)) {
            if (left == 0 && !more_input())
                return;
            if (skip > 0) {
                const int32_t n = skip < left ? skip : left;
                in += n;
                left -= n;
                skip -= n;
                loaded = (loaded + n) & 3;
                continue;
            }
            bits |= uint64_t(*in++) << nbits;
            nbits += 8;
            --left;
            loaded = (loaded + 1) & 3;
        }
    }

    int32_t read(int32_t width, uint32_t mask) {
        if (nbits < width) {
            fill(width);
            if (nbits < width)
                return lzw_no_data;
        }
        const int32_t code = int32_t(bits & mask);
        bits >>= width;
        nbits -= width;
        return code;
    }

    // After an end code the rest of the current 32-bit word of the stream
    // is dropped: the next code starts at the next word.
    void drop_to_word() {
        const int32_t into_word = (8 * loaded - nbits) & 31;
        const int32_t drop = (32 - into_word) & 31;
        if (drop <= nbits) {
            bits = drop < 64 ? bits >> drop : 0;
            nbits -= drop;
        } else {
            skip += (drop - nbits) / 8;
            bits = 0;
            nbits = 0;
        }
    }
};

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

// Adds the entry next_code: the string of prefix followed by byte.
inline void add_entry(lzw_decoder &d, int32_t k, int32_t prefix, uint8_t byte) {
    d.prefix_table[k] = prefix;
    d.suffix_table[k] = byte;
    const int32_t plen = d.length_table[prefix];
    const int32_t used = plen & 7;
    if (used) {
        d.block_table[k] = d.block_table[prefix] | (uint64_t(byte) << (8 * used));
        d.link_table[k] = d.link_table[prefix];
    } else {
        d.block_table[k] = byte;
        d.link_table[k] = uint16_t(prefix);
    }
    d.length_table[k] = uint16_t(plen + 1);
    d.first_table[k] = d.first_table[prefix];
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
        d.prefix_table[d.next_code] = d.previous_code;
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
    // The roots stand for their own byte.
    for (int32_t k = 0; k < d->clear_code; ++k) {
        d->block_table[k] = uint8_t(k); // a root of more than 8 bits keeps its low byte
        d->length_table[k] = 1;
        d->first_table[k] = uint8_t(k);
    }
    return d;
}

void lzw_reset(lzw_decoder &d) {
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
    code_stream stream(d, src);
    return stream.read(d.code_width, d.code_mask);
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
    uint8_t *const stack_end = d.string_stack + lzw_stack_size;

    if (d.pending_tail > 0) {
        const int32_t m = d.pending_tail < room ? d.pending_tail : room;
        std::memcpy(out, stack_end - d.pending_tail, size_t(m));
        d.pending_tail -= m;
        out += m;
        room -= m;
    }

    code_stream stream(d, src);
    const int32_t clear = d.clear_code;
    const int32_t end = d.end_code;
    int32_t code;
    if (d.redeliver) {
        d.redeliver = 0;
        code = d.current_code;
    } else {
        code = stream.read(d.code_width, d.code_mask);
    }

    // Strings written in whole blocks may run up to 7 bytes past their end,
    // into row bytes that the next string writes. The row's own bytes there
    // are kept in saved while dirty is set and put back wherever the next
    // write is not a block write, and when the call ends early.
    uint64_t saved = 0;
    bool dirty = false;
    int32_t result = 1;

    while (room > 0 && code != end && code != lzw_no_data) {
        if (code == clear) {
            lzw_clear(d);
            code = stream.read(d.code_width, d.code_mask);
            continue;
        }
        d.current_code = code;
        int32_t count;
        const int32_t next = d.next_code;
        if (!d.first_code && !d.plain_walk && code <= next) {
            // The block tables.
            int32_t emit = code;
            uint8_t byte;
            if (code < next) {
                byte = d.first_table[code];
            } else {
                byte = d.first_table[d.previous_code];
                emit = next; // the entry made next is this code's string
            }
            if (next < lzw_table_size) {
                add_entry(d, next, d.previous_code, byte);
                d.next_code = next + 1;
                if (next + 1 == d.width_limit && d.code_width < lzw_max_width) {
                    d.width_limit *= 2;
                    d.code_width += 1;
                    d.code_mask = uint32_t(d.width_limit - 1);
                }
            }
            const int32_t len = d.length_table[emit];
            if (len + 16 <= room) {
                if (!dirty)
                    saved = load64(out);
                const uint64_t after =
                    len >= 8 ? load64(out + len)
                             : (saved >> (8 * len)) | (load64(out + 8) << (64 - 8 * len));
                write_blocks(d, out, emit, len);
                saved = after;
                dirty = true;
                count = len;
            } else {
                if (dirty) {
                    store64(out, saved);
                    dirty = false;
                }
                uint8_t *const base = stack_end - len;
                write_blocks(d, base, emit, len);
                count = len < room ? len : room;
                std::memcpy(out, base, size_t(count));
                d.pending_tail = len - count;
            }
        } else {
            if (dirty) {
                store64(out, saved);
                dirty = false;
            }
            if (d.first_code) {
                // The first code after a Clear adds no entry. A root is the
                // usual case; any other code is written from the tables as
                // they stand, and the rest of this table goes the plain way.
                if (code < clear) {
                    *out = uint8_t(code);
                    count = 1;
                } else {
                    d.plain_walk = 1;
                    count = lzw_emit(d, out, room, false);
                }
                if (count != 0)
                    d.first_code = 0;
            } else {
                if (code == next + 1)
                    d.plain_walk = 1;
                count = d.plain_walk ? plain_step(d, code, out, room) : 0;
            }
            if (count == 0) {
                result = 10;
                break;
            }
        }
        out += count;
        room -= count;
        d.previous_code = code;
        code = stream.read(d.code_width, d.code_mask);
    }
    if (dirty)
        store64(out, saved);
    if (result != 1)
        return result; // the failing code is not held for redelivery

    d.current_code = code;
    if (code == end) {
        // The end of the stream: the rest of the last string is still
        // delivered by the following calls.
        stream.drop_to_word();
        const int32_t tail = d.pending_tail;
        const int32_t loaded = stream.loaded;
        const int32_t skip = stream.skip;
        const uint64_t bits = stream.bits;
        const int32_t nbits = stream.nbits;
        reset_keeping_tail(d);
        stream.bits = bits;
        stream.nbits = nbits;
        stream.loaded = loaded;
        stream.skip = skip;
        stream.ended = 0;
        d.pending_tail = tail;
        return 1;
    }
    if (code == lzw_no_data && room > 0)
        return 10; // the data ended before the row was full
    // The row is full: the code read ahead is processed by the next call.
    d.redeliver = 1;
    return 1;
}

} // namespace gfrd
