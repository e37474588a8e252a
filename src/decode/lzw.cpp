// GIF's variable-width LZW decoding, a row at a time.
//
// Codes below clear_code are roots and stand for their own byte; a code k
// from end_code + 1 on stands for the string of an earlier code followed by
// one byte. Rows are decoded into the decoder's own rows, which have room
// past their end: every string is written whole, and what runs past the
// last row's end is the pending tail, moved to the front by the next run. A
// code read when a row is full belongs to that row and is held for the
// next, so row boundaries lose nothing. Narrow images decode several rows a
// run, each exactly as a run of one row would give it.
//
// Two ways of writing strings give the same bytes:
// - The block tables: each code keeps the last block of up to 8 bytes of its
//   string and a link to the code of everything before that block, so a
//   string is written a block at a time. This serves every table built from
//   a Clear (or the stream's start) followed by a root, which is what
//   encoders write.
// - The plain walk down prefix_table, one byte at a time. It serves the
//   tables whose strings the block tables cannot know: one that begins with
//   a code that is no root (it reads the entries as they stand from before
//   the Clear) or that meets a code one above the next free code (its string
//   refers to an entry that does not exist yet). The last byte of a code's
//   string, which the walk needs, is the last byte of its block.
//
// Deliberate tolerances, each as other decoders read such streams, each
// named where it is decided:
// - Data without a leading Clear: a new or reset decoder is in the state a
//   Clear sets, so the first code is taken as the first after a Clear.
// - A Clear directly after a Clear is one more Clear, up to a run of
//   lzw_clear_run_limit Clears, which fails as damaged data.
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
#include <type_traits>

#include "common/bytes.h"
#include "decode/checkpoints.h"
#include "decode/row_copy.h"
#include "platform/platform.h"

namespace gfrd {
namespace {

// Why a run of rows stopped; mapped to the caller's 1 or 10 in one place,
// at the end of decode_rows.
enum class row_stop {
    row_full, // the run's rows are full; the code read after them is held for the next
    end_code, // the end code: the decoder starts afresh with the next 32-bit word
    no_data,  // the data ended before a whole code
    bad_code, // a code that cannot be decoded
    diverged, // resumed at a checkpoint, the stream reads an entry made before it
};

// Block widths. A table block is 8 bytes, or 4 on i686 for large root
// widths (lzw_create says which).
template <int B> struct block_traits {
    using type = std::conditional_t<B == 8, uint64_t, uint32_t>;
    using table_type = type[lzw_table_size];
    static table_type &table(lzw_decoder &d) {
        if constexpr (B == 8)
            return d.block_table.wide;
        else
            return d.block_table.narrow;
    }
    static const table_type &table(const lzw_decoder &d) {
        return block_traits::table(const_cast<lzw_decoder &>(d));
    }
    static void store(uint8_t *p, type v) { std::memcpy(p, &v, sizeof v); }
};

// The bit buffer, one width a build: 64 bits on x86-64, which take 7 or
// more bytes a refill; 32 bits on i686, which take 2 or 3 and stay in one
// register there.
using bits_t = std::conditional_t<(sizeof(void *) < 8), uint32_t, uint64_t>;
inline bits_t load_bits(const uint8_t *p) {
    if constexpr (sizeof(bits_t) == 8)
        return load64(p);
    else
        return load32(p);
}

// Each build has two decoding loops that read through the bit reader (on
// i686 the photo's and that of 4 to 16 colours, on x86-64 the usual one and
// that for frequent Clears); store_reader and drop_to_word, which gcc would
// then keep out of line as helpers called twice, are inlined into each
// (always_inline): a call that takes the reader by reference puts it in
// memory, and the photo's loop lost registers to that.

// The code held when the data ended before a whole code.
constexpr uint32_t lzw_no_code = 0xFFFFFFFF;

// A span of no bytes, for a reader that has none: a real address, so that
// the one limit test below needs no test for null.
const uint8_t no_bytes[8] = {};

// The code stream while a row is decoded: the bit buffer with the source's
// bytes behind it, kept in locals for the length of a call.
struct bit_reader {
    bits_t bits;   // bits read, not used; bits above nbits are the stream's next bits
    int32_t nbits; // valid bits in bits
    const uint8_t *in;
    const uint8_t *end; // the end of the span at in
    uintptr_t limit;    // the last address a whole bits_t can be loaded from, below in when none
    uintptr_t origin;   // address - origin is a byte's position in the stream (mod 4)
    int32_t skip;       // stream bytes to pass over before the next is taken
    int32_t ended;      // the source has run dry
};

void set_span(bit_reader &s, const uint8_t *data, int32_t count) {
    const uint32_t position = uint32_t(uintptr_t(s.in) - s.origin);
    s.in = data;
    s.end = data + count;
    s.limit = uintptr_t(s.end) - sizeof(bits_t);
    s.origin = uintptr_t(data) - position;
}

bit_reader load_reader(lzw_decoder &d) {
    bit_reader s;
    s.bits = bits_t(d.bit_buffer);
    s.nbits = d.bits_held;
    s.in = no_bytes;
    s.origin = uintptr_t(no_bytes) - uint32_t(d.loaded_bytes);
    set_span(s, no_bytes, 0);
    if (d.span_left > 0)
        set_span(s, d.span, d.span_left);
    s.skip = d.skip_bytes;
    s.ended = d.data_ended;
    return s;
}

// Writes the reader back into the decoder. The bytes of a span not taken
// into the bit buffer stay where they are for the next row; those of a word
// are kept in the decoder.
__attribute__((always_inline)) inline void store_reader(lzw_decoder &d, const bit_reader &s,
                                                        const word_source &src) {
    d.span_left = int32_t(s.end - s.in);
    d.span = s.in;
    if (d.span_left > 0 && !src.take) {
        std::memmove(d.word_bytes, s.in, size_t(d.span_left));
        d.span = d.word_bytes;
    }
    d.bit_buffer = s.bits;
    d.bits_held = s.nbits;
    d.loaded_bytes = int32_t(uint32_t(uintptr_t(s.in) - s.origin) & 3);
    d.skip_bytes = s.skip;
    d.data_ended = s.ended;
}

// Makes sure the bit buffer holds a code of width bits, from a whole word
// of the span; false when the span has no whole word left (the slow refill
// takes over).
inline bool refill_quickly(bit_reader &s, uint32_t width) {
    if (s.nbits >= int32_t(width))
        return true;
    if (uintptr_t(s.in) > s.limit)
        return false;
    s.bits |= load_bits(s.in) << s.nbits;
    // As many whole bytes as fit; the bits of the next byte that came in
    // too are the stream's own and come again with it.
    s.in += (int32_t(8 * sizeof(bits_t)) - 1 - s.nbits) >> 3;
    s.nbits |= int32_t(8 * sizeof(bits_t)) - 8;
    return true;
}

// The next code, least significant bit first.
inline uint32_t take_code(bit_reader &s, uint32_t width, uint32_t mask) {
    const uint32_t code = uint32_t(s.bits) & mask;
    s.bits >>= width;
    s.nbits -= int32_t(width);
    return code;
}

// Fills the bit buffer a byte at a time, taking a new span from the source
// when the last is used up: until it holds width bits, or the data ends.
// Out of line so that the decoding loop around it stays free of calls.
__attribute__((noinline)) bit_reader refill_slowly(bit_reader s, lzw_decoder &d,
                                                   const word_source &src, int32_t width) {
    constexpr int32_t room = int32_t(8 * sizeof(bits_t)) - 8;
    for (;;) {
        if (s.skip == 0 && uintptr_t(s.in) <= s.limit) {
            // A new span with a whole word in it: the quick refill takes it
            // from here.
            refill_quickly(s, uint32_t(width));
            break;
        }
        const bool have_bytes = s.in != s.end;
        if (s.nbits > room || (s.nbits >= width && !have_bytes))
            break;
        if (!have_bytes) {
            if (s.ended)
                break;
            const uint8_t *data = nullptr;
            int32_t count;
            if (src.take) {
                count = src.take(src.context, &data);
            } else {
                int valid = 0;
                store32(d.word_bytes, src.next(src.context, &valid));
                data = d.word_bytes;
                count = valid > 4 ? 4 : valid;
            }
            if (count <= 0) {
                s.ended = 1;
                break;
            }
            set_span(s, data, count);
        }
        if (s.skip > 0) {
            const int32_t n = s.skip < int32_t(s.end - s.in) ? s.skip : int32_t(s.end - s.in);
            s.in += n;
            s.skip -= n;
            continue;
        }
        s.bits |= bits_t(*s.in++) << s.nbits;
        s.nbits += 8;
    }
    return s;
}

// After an end code the rest of the current 32-bit word of the stream is
// dropped: the next code starts at the next word. Where that word begins
// follows from the reader's position, worked out only here.
__attribute__((always_inline)) inline void drop_to_word(bit_reader &s) {
    const uint32_t used_bits = 8 * uint32_t(uintptr_t(s.in) - s.origin) - uint32_t(s.nbits);
    const int32_t drop = int32_t((32 - (used_bits & 31)) & 31);
    if (drop <= s.nbits) {
        s.bits >>= drop; // drop is below 32
        s.nbits -= drop;
        return;
    }
    int32_t bytes = (drop - s.nbits) / 8;
    s.bits = 0;
    s.nbits = 0;
    const int32_t here = int32_t(s.end - s.in) < bytes ? int32_t(s.end - s.in) : bytes;
    s.in += here;
    s.skip += bytes - here;
}

void start_table(lzw_decoder &d) {
    d.code_width = d.root_width;
    d.code_mask = (2u << (d.root_width - 1)) - 1;
    d.next_code = d.end_code + 1;
    d.first_code = 1;
    d.plain_walk = 0;
    d.clear_run = 0;
}

// The plain walk. An entry at or above the high-water mark, and Clear and
// End, were not made since the decoder was reset: they read as prefix 0 and
// byte 0, as an entry of a zero-filled table would.
template <int B> struct plain_tables {
    const lzw_decoder &d;
    bool made(int32_t k) const { return k > d.end_code && k < d.high_water; }
    int32_t prefix(int32_t k) const { return made(k) ? d.prefix_table[k] : 0; }
    uint8_t suffix(int32_t k) const {
        if (!made(k))
            return 0;
        const uint32_t last = ((d.meta_table[k] & 0xFFFF) - 1) & (B - 1);
        return uint8_t(block_traits<B>::table(d)[k] >> (8 * last));
    }

    // Resumed at a checkpoint, the entries made since then read as they
    // would from the start; those not made since, below the high-water
    // mark that decoding from the start had there, are not known.
    bool unknown(int32_t k) const { return k >= d.high_water && k < d.resumed_high_water; }

    // Writes the string of code at out; answers its length, 0 for a chain
    // that does not go down, -1 for one that reads an unknown entry (which
    // writes nothing).
    int32_t write(int32_t code, uint8_t *out) const {
        int32_t length = 1;
        for (int32_t k = code; k >= d.clear_code;) {
            if (unknown(k))
                return -1;
            const int32_t p = prefix(k);
            if (p >= k)
                return 0;
            ++length;
            k = p;
        }
        uint8_t *w = out + length - 1;
        int32_t k = code;
        for (; k >= d.clear_code; k = prefix(k))
            *w-- = suffix(k);
        *w = uint8_t(k); // a root of more than 8 bits writes its low byte
        return length;
    }
};

// Writes the string of code (meta its table entry) at out, from its last
// block back to its first; up to B - 1 bytes past its end are written too,
// into the row's slack or bytes the next string writes. Answers the block
// written at out, whose low byte is the string's first: the caller takes it
// from the register rather than reading back the row just stored.
template <int B>
inline typename block_traits<B>::type write_blocks(const lzw_decoder &d, uint8_t *out,
                                                   uint32_t code, uint32_t meta) {
    const auto &blocks = block_traits<B>::table(d);
    uint8_t *w = out + (((meta & 0xFFFF) - 1) & ~uint32_t(B - 1));
    typename block_traits<B>::type block = blocks[code];
    block_traits<B>::store(w, block);
    if (w == out)
        return block; // most strings of a photo: one block
    // Two blocks a turn for the long strings of flat images.
    while (B == 8 ? w >= out + 2 * B : w - out >= 2 * B) {
        // (8-byte blocks test against a bound of their own; on i686, where
        // the 4-byte blocks serve photos, that register is dearer than the
        // subtraction.)
        code = meta >> 16;
        meta = d.meta_table[code];
        block_traits<B>::store(w - B, blocks[code]);
        code = meta >> 16;
        meta = d.meta_table[code];
        block = blocks[code];
        block_traits<B>::store(w - 2 * B, block);
        w -= 2 * B;
    }
    if (w != out) {
        block = blocks[meta >> 16];
        block_traits<B>::store(out, block);
    }
    return block;
}

// Moves the pending tail to the front of the rows, as much of it as they
// hold. A longer tail stays where it is, and the next run takes its next
// part. Answers where decoding goes on.
inline uint8_t *deliver_tail(lzw_decoder &d, uint8_t *rows, uint8_t *rows_end) {
    if (d.pending_tail <= 0)
        return rows;
    const int32_t room = int32_t(rows_end - rows);
    const uint8_t *const tail = rows + d.tail_at;
    // memmove: a tail left by a run of fewer rows overlaps these.
    if (d.pending_tail >= room) {
        std::memmove(rows, tail, size_t(room));
        d.tail_at += room;
        d.pending_tail -= room;
        return rows_end;
    }
    std::memmove(rows, tail, size_t(d.pending_tail));
    uint8_t *const out = rows + d.pending_tail;
    d.pending_tail = 0;
    d.tail_at = 0;
    return out;
}

// The one place that adds an entry: next becomes the string of previous
// (whose entry is previous_meta) followed by byte, and the code width grows
// when the next free code reaches 2^width. byte goes into the previous
// string's last block, or starts a block of its own when that one is full.
// The plain walk passes previous_meta 0: its entries are blocks of one
// byte, which with the prefix is all the walk reads of them. Answers the new
// entry's length and link; full tells that the table has no room left.
template <int B>
inline uint32_t add_entry(lzw_decoder &d, uint32_t &next, uint32_t &width, uint32_t &mask,
                          uint32_t previous, uint32_t previous_meta, uint32_t byte, bool &full) {
    using block = typename block_traits<B>::type;
    typename block_traits<B>::table_type &blocks = block_traits<B>::table(d);
    const uint32_t used = previous_meta & (B - 1);
    uint32_t made;
    if (used) {
        if constexpr (B == 8 && sizeof(void *) < 8) {
            // On i686 an 8-byte block is two 32-bit halves, and a 64-bit
            // shift by a variable count tests which half it reaches: with
            // the 32-bit bit buffer gcc makes that a branch, which the
            // strings' lengths leave hard to predict. The byte is put into
            // its half of the copied block instead (the low half first in
            // memory, as x86 stores it).
            blocks[next] = blocks[previous];
            uint8_t *const half = reinterpret_cast<uint8_t *>(&blocks[next]) + 4 * (used / 4);
            uint32_t word;
            std::memcpy(&word, half, 4);
            word |= byte << (8 * (used % 4));
            std::memcpy(half, &word, 4);
        } else {
            blocks[next] = blocks[previous] | block(block(byte) << (8 * used));
        }
        made = previous_meta + 1; // the same link, one byte longer
    } else {
        blocks[next] = block(byte);
        made = ((previous_meta & 0xFFFF) + 1) | previous << 16;
    }
    d.meta_table[next] = made;
    d.prefix_table[next] = uint16_t(previous);
    ++next;
    // One test catches the width's growth and the table's end: next is a
    // multiple of 2^width. (A root width of 2 starts with next at 2^width
    // and never grows: the test wants next to reach it.)
    full = false;
    if ((next & mask) == 0) {
        if (next == mask + 1 && width < lzw_max_width) {
            ++width;
            mask = mask * 2 + 1;
        }
        full = next >= lzw_table_size;
    }
    return made;
}

// A string this long, and longer, is copied rather than walked when it is
// written again right after itself (the next free code of a flat image).
constexpr uint32_t long_string = 64;

// Writes previous's string at out once more: a copy of the bytes just
// before out where it stands there whole (written in this run), else by
// its blocks. Out of line: rare, and the inner loop's registers stay its own.
template <int B>
__attribute__((noinline)) void write_long_again(lzw_decoder &d, uint8_t *out, uint32_t previous,
                                                uint32_t meta) {
    const uint32_t length = meta & 0xFFFF;
    if (uint32_t(out - lzw_rows(d)) >= length)
        copy_row(out, out - length, length);
    else
        write_blocks<B>(d, out, previous, meta);
}

// The end of the row that out has reached in a run of rows from row to
// rows_end: the first row end past out, at most rows_end.
inline uint8_t *row_reached(uint8_t *row, const uint8_t *out, int32_t length, uint8_t *rows_end) {
    uint8_t *const reached = row + (size_t(out - row) / size_t(length) + 1) * size_t(length);
    return reached < rows_end ? reached : rows_end;
}

// What a code of the rare tables leaves: the bytes it wrote (0 when it
// cannot be decoded, -1 when its string reads an entry that a resumed
// decoding does not know, so that it is decoded from the start instead) and
// the table's next free code and width. Four words: returned in registers.
struct rare_result {
    int32_t length;
    uint32_t next;
    uint32_t width;
    uint32_t mask;
};

// One code that the inner loops do not serve: the first after a Clear, a
// code one above the next free code, a code of a table that the plain walk
// decodes. Out of line, so that the decoding
// loop's registers are not spent on it.
template <int B>
__attribute__((noinline)) rare_result rare_step(lzw_decoder &d, uint32_t code, uint32_t previous,
                                                uint32_t next, uint32_t width, uint32_t mask,
                                                uint8_t *out) {
    if (int32_t(next) > d.high_water)
        d.high_water = int32_t(next);
    const plain_tables<B> plain{d};
    rare_result r{0, next, width, mask};
    if (d.first_code) {
        // The first code after a Clear (or of the stream) adds no entry. A
        // root is the usual case; any other code is written from the
        // entries as they stand, and the rest of this table goes by the
        // plain walk.
        if (code < uint32_t(d.clear_code)) {
            *out = uint8_t(code);
            r.length = 1;
        } else {
            d.plain_walk = 1;
            r.length = plain.write(int32_t(code), out);
        }
        if (r.length > 0)
            d.first_code = 0;
        return r;
    }
    if (!d.plain_walk) {
        // Tolerance: a code one above the next free code reads like the next
        // free code. Its string refers to an entry not made yet, so this
        // table goes on by the plain walk.
        if (code != next + 1)
            return r; // beyond the next free code: no code
        d.plain_walk = 1;
    }
    // The plain walk: a code in the table, or the next free code (or one
    // above it): the previous string and its own first byte.
    if (code < next) {
        r.length = plain.write(int32_t(code), out);
    } else if (code <= next + 1) {
        r.length = plain.write(int32_t(previous), out);
        if (r.length > 0)
            out[r.length++] = out[0];
    }
    if (r.length <= 0 || next >= lzw_table_size)
        return r;
    bool full;
    add_entry<B>(d, r.next, r.width, r.mask, previous, 0, out[0], full);
    if (int32_t(r.next) > d.high_water)
        d.high_water = int32_t(r.next);
    return r;
}

// Records the checkpoint of the Clear just read: the bit buffer holds the
// stream from the next code on, and pixel is the next pixel. Out of line:
// most Clears record nothing, and the decoding loop's registers stay its
// own: the reader comes as a copy, as to refill_slowly, so that its fields
// stay in registers there.
__attribute__((noinline)) void record_clear(lzw_decoder &d, const bit_reader s,
                                            const word_source &src, uint32_t pixel) {
    // The first stream byte past the bit buffer: in the span, or, with no
    // span at hand, the next byte the source hands out.
    const uint8_t *const at = s.end == no_bytes ? nullptr : s.in;
    uint32_t offset = 0;
    uint32_t in_block = 0;
    if (!src.locate(src.context, at, &offset, &in_block))
        return;
    const uint64_t bits = uint64_t(s.bits) & ((uint64_t(1) << s.nbits) - 1);
    lzw_checkpoint point;
    point.bits_low = uint32_t(bits);
    point.bits_high = uint32_t(bits >> 32);
    point.block_offset = offset;
    point.pixel = pixel;
    point.high_water =
        uint16_t(d.high_water > d.resumed_high_water ? d.high_water : d.resumed_high_water);
    point.in_block = uint8_t(in_block);
    point.held = uint8_t(uint32_t(s.nbits) | (uint32_t(uintptr_t(s.in) - s.origin) & 3) << 6);
    checkpoint_add(*d.checkpoints, point);
}

// A Clear code, read at out: the table starts again at the root width, and
// the Clear goes to the checkpoint index, which keeps it when one is due
// there. The one place a Clear is handled; the first code after it is the
// caller's. false for the Clear that ends a run of lzw_clear_run_limit
// (damaged data: tolerance: a Clear right after a Clear is one more Clear,
// up to the run that no encoder writes). Only the first Clear of a run is
// recorded: resumed there, decoding counts the run on as decoding from the
// start does.
inline bool clear_table(lzw_decoder &d, uint32_t &next, uint32_t &width, uint32_t &mask,
                        const bit_reader &s, const word_source &src, const uint8_t *out) {
    d.clear_run = d.first_code ? d.clear_run + 1 : 1;
    if (d.clear_run >= lzw_clear_run_limit)
        return false;
    if (int32_t(next) > d.high_water)
        d.high_water = int32_t(next);
    next = uint32_t(d.end_code) + 1;
    width = uint32_t(d.root_width);
    mask = (2u << (width - 1)) - 1;
    if (!d.checkpoints || !d.recording || d.clear_run != 1 || !src.locate || s.skip != 0)
        return true;
    const uint64_t pixel =
        uint64_t(d.run_first_row) * uint32_t(d.row_length) + uint32_t(out - lzw_rows(d));
    if (pixel <= 0xFFFFFFFFu && checkpoint_due(*d.checkpoints, uint32_t(pixel)))
        record_clear(d, s, src, uint32_t(pixel));
    return true;
}

// Decodes a run of up to rows rows. It stops early only where a row ends
// short (the End code, the end of the data, a code that cannot be decoded):
// each row comes out as one run of one row would give it, with the same
// state after it.
//
// On entry:
// - the last run's rows are all handed out; d.pending_tail bytes of its
//   last string wait at d.tail_at and go to the front of the rows first;
// - with d.redeliver set, d.current_code is the code read after the last
//   run's full row: it is processed before any code is read;
// - the code stream is d.bit_buffer (d.bits_held bits), then the source's
//   span that the last run left (d.span, d.span_left), less d.skip_bytes
//   bytes still to pass over after an End code, then the source;
// - the table: entries below d.next_code are the current table's; codes are
//   d.code_width bits wide (d.code_mask); d.previous_code is the last code
//   decoded and d.first_byte its string's first byte; d.first_code says the
//   next code is a table's first (it adds no entry), d.plain_walk that the
//   table goes by the plain walk, d.clear_run how many Clears came in a row;
//   entries from d.high_water up were not made since the decoder was reset.
// On return:
// - d.rows_ready rows from lzw_rows(d), all full but the last, which has
//   d.last_filled bytes and answers d.last_result; d.next_ready is 0; what
//   the last string wrote past the last row is the pending tail;
// - a full run holds the code read after it (d.redeliver); after the End
//   code the table is fresh and the stream stands at its next 32-bit word;
//   a failure leaves the table as it stood and ends checkpoint recording;
// - the reader and the table are back in the decoder, the span kept for the
//   next run (lzw_release gives it back), and d.high_water is at least
//   d.next_code.
//
// Each class of code is decoded in one place:
// - any code read when the row is full: the row-full check, at the top;
// - End, and the end of the data: the run stops, at the top;
// - Clear: clear_table, in the outer loop, or in the clears_in_loop variant
//   right after the inner loop when that stops at one;
// - a root first in a table (after a Clear): one byte, no entry, in the
//   same two places;
// - a code in the table, or the next free code, of a table the block tables
//   serve: the inner loop;
// - any code of a full table (a deferred clear): the loop after it;
// - the rest (a table's first code that is no root, a code one above the
//   next free one, the tables of the plain walk): rare_step.
// The measured alternatives that were dropped are listed at the end of the
// file.
//
// clears_in_loop: a Clear that the inner loop meets, and the root after it,
// are decoded right after the inner loop, which then goes on; otherwise the
// outer loop decodes them. On i686 always; on x86-64 that costs the photo's
// loop registers (see the end of the file), so there it is the variant for
// streams whose tables stay small, where Clears come every few codes
// (lzw_decode_run chooses).
template <int B, bool clears_in_loop>
void decode_rows(lzw_decoder &d, const word_source &src, int32_t rows) {
    // The tables are reached through d, at fixed offsets from the register
    // that holds it; a pointer of their own would take one more.
    uint32_t(&metas)[lzw_table_size] = d.meta_table;
    uint8_t *const row = lzw_rows(d);
    // The run's rows end at rows_end; row_end is the end of the row being
    // decoded.
    uint8_t *const rows_end = row + rows * d.row_length;
    uint8_t *row_end = row + d.row_length;
    uint8_t *out = deliver_tail(d, row, rows_end);

    // The state of decoding lives in locals for the length of the call, so
    // that the inner loop keeps it in registers: the row's bytes are written
    // through a byte pointer, which may alias any field of the record.
    bit_reader s = load_reader(d);
    const uint32_t clear = uint32_t(d.clear_code);
    const uint32_t end = uint32_t(d.end_code);
    uint32_t width = uint32_t(d.code_width);
    uint32_t mask = d.code_mask;
    uint32_t next = uint32_t(d.next_code);
    uint32_t previous = uint32_t(d.previous_code);
    // The first byte of previous's string, which only the next free code
    // reads: in a register on x86-64; on i686, whose seven registers the
    // loop needs for more used values, in the record, at one store a code.
    constexpr bool first_in_record = sizeof(void *) < 8;
    // The ends of rows within a run are passed in the inner loop on x86-64;
    // on i686 the loop leaves at each, for the registers' sake.
    constexpr bool rows_in_loop = !first_in_record;
    uint32_t first = uint32_t(d.first_byte);

    // Every code is read at the top of the loop and processed below it; a
    // code read when the row is full is held for the next call, which
    // starts with it.
    uint32_t code = uint32_t(d.current_code);
    bool held = d.redeliver != 0;
    d.redeliver = 0;
    row_stop stop;
    for (;;) {
        if (!held) {
            if (!refill_quickly(s, width)) {
                s = refill_slowly(s, d, src, int32_t(width));
                if (s.nbits < int32_t(width)) {
                    code = lzw_no_code;
                    stop = row_stop::no_data;
                    break;
                }
            }
            code = take_code(s, width, mask);
        }
        held = false;
        if (out >= row_end) {
            // A row is full. The code read after it belongs to that row, as
            // the code that a run of one row holds for the next: the End code
            // ends the run there, and the rest of the last string waits as
            // the pending tail. Any other code goes on in the row that the
            // string has reached.
            if (row_end != rows_end && code != end)
                row_end = row_reached(row, out, d.row_length, rows_end);
            if (out >= row_end) {
                stop = code == end ? row_stop::end_code : row_stop::row_full;
                break;
            }
        }
        if (code == end) {
            stop = row_stop::end_code;
            break;
        }
        if (code == lzw_no_code) { // held from the call before
            stop = row_stop::no_data;
            break;
        }
        if (code == clear) {
            if (!clear_table(d, next, width, mask, s, src, out)) {
                stop = row_stop::bad_code;
                break;
            }
            d.first_code = 1;
            d.plain_walk = 0;
            continue;
        }
        if (d.first_code && code < clear) {
            // The first code of a table, a root: a string of one byte that
            // adds no entry.
            *out++ = uint8_t(code);
            first = code;
            if (first_in_record)
                d.first_byte = int32_t(code);
            previous = code;
            d.first_code = 0;
            continue;
        }

        if (!d.first_code && !d.plain_walk && code <= next && next < lzw_table_size) {
            // The inner loop, for the tables the block tables serve: a root
            // or a code in the table, or the next free code. No calls, so
            // that the state stays in registers. It ends at a code it does
            // not handle (held: Clear or End, a code beyond the next free
            // one, a code read when the run is full), or before reading a
            // code when the table is full or the bit buffer needs a slow
            // refill.
            for (;;) {
                uint32_t previous_meta = metas[previous];
                for (;;) {
                    uint32_t meta;
                    uint32_t byte;
                    if (code < next) {
                        meta = metas[code];
                        if ((meta & 0xFFFF) == 0) { // Clear or End
                            held = true;
                            break;
                        }
                        byte = uint8_t(write_blocks<B>(d, out, code, meta));
                    } else if (code == next) {
                        // The next free code: the previous string and its own
                        // first byte, which is the entry made now.
                        byte = first_in_record ? uint32_t(d.first_byte) : first;
                        // (Not for the 4-byte blocks of i686 photos: their
                        // strings are short, and the call costs registers.)
                        if (B == 8 && (previous_meta & 0xFFFF) >= long_string)
                            write_long_again<B>(d, out, previous, previous_meta);
                        else
                            write_blocks<B>(d, out, previous, previous_meta);
                        out[previous_meta & 0xFFFF] = uint8_t(byte);
                        meta = 0;
                    } else {
                        held = true;
                        break;
                    }
                    bool full;
                    const uint32_t made =
                        add_entry<B>(d, next, width, mask, previous, previous_meta, byte, full);
                    if (meta == 0)
                        meta = made;
                    out += meta & 0xFFFF;
                    if (first_in_record)
                        d.first_byte = int32_t(byte);
                    else
                        first = byte;
                    previous = code;
                    previous_meta = meta;
                    if (full)
                        break; // a deferred clear is decoded outside the loop
                    if (!rows_in_loop && out >= row_end)
                        break;
                    if (!refill_quickly(s, width))
                        break;
                    code = take_code(s, width, mask);
                    if (rows_in_loop && out >= row_end) {
                        // A row is full; the code belongs to it, as below. Within
                        // the run, a code other than End goes on here.
                        if (row_end == rows_end || code == end) {
                            held = true;
                            break;
                        }
                        row_end = row_reached(row, out, d.row_length, rows_end);
                        if (out >= row_end) {
                            held = true;
                            break;
                        }
                    }
                }
                // A Clear that the inner loop stopped at in a row with room,
                // and the root after it, are decoded here, and the inner loop
                // takes the code after them; anything else goes to the outer
                // loop. (A Clear after a decoded code begins a run of Clears:
                // clear_table cannot refuse it.)
                if (!clears_in_loop || !held || code != clear || out >= row_end)
                    break;
                clear_table(d, next, width, mask, s, src, out);
                d.first_code = 1;
                d.plain_walk = 0;
                if (!refill_quickly(s, width)) {
                    held = false;
                    break;
                }
                code = take_code(s, width, mask);
                if (code >= clear)
                    break; // held: the first code of the table, no root
                *out++ = uint8_t(code);
                if (first_in_record)
                    d.first_byte = int32_t(code);
                else
                    first = code;
                previous = code;
                d.first_code = 0;
                held = false;
                if (out >= row_end || !refill_quickly(s, width))
                    break;
                code = take_code(s, width, mask);
            }
            continue;
        }

        if (!d.first_code && !d.plain_walk && next >= lzw_table_size) {
            // Tolerance: a full table without a Clear (a deferred clear):
            // codes are written from the table and add nothing, in a loop of
            // their own, until a Clear, End or the row's end.
            for (;;) {
                const uint32_t meta = metas[code];
                if ((meta & 0xFFFF) == 0) { // Clear or End
                    held = true;
                    break;
                }
                write_blocks<B>(d, out, code, meta);
                out += meta & 0xFFFF;
                previous = code;
                if (!refill_quickly(s, width))
                    break;
                code = take_code(s, width, mask);
                if (out >= row_end) {
                    held = true;
                    break;
                }
            }
            continue;
        }

        // The rare tables, one code at a time, out of line.
        const rare_result rare = rare_step<B>(d, code, previous, next, width, mask, out);
        if (rare.length <= 0) {
            stop = rare.length < 0 ? row_stop::diverged : row_stop::bad_code;
            break;
        }
        next = rare.next;
        width = rare.width;
        mask = rare.mask;
        first = out[0];
        d.first_byte = int32_t(first);
        previous = code;
        out += rare.length;
    }

    // The run ends with the row it stopped in, the one that ends at row_end;
    // what the last string wrote past it is the pending tail.
    if (out > row_end) {
        d.pending_tail = int32_t(out - row_end);
        d.tail_at = int32_t(row_end - row);
        out = row_end;
    }
    const int32_t length = d.row_length;
    d.rows_ready = length ? int32_t((row_end - row) / length) : 1;
    d.next_ready = 0;
    d.last_filled = int32_t(out - (row_end - length));
    if (int32_t(next) > d.high_water)
        d.high_water = int32_t(next);
    d.previous_code = int32_t(previous);
    if (!first_in_record)
        d.first_byte = int32_t(first);
    d.code_width = int32_t(width);
    d.code_mask = mask;
    d.next_code = int32_t(next);

    int32_t result = lzw_ok;
    switch (stop) {
    case row_stop::row_full:
        d.current_code = int32_t(code);
        d.redeliver = 1;
        break;
    case row_stop::end_code:
        // The end of the stream: the decoder starts afresh at the stream's
        // next word; the rest of the last string is still delivered by the
        // following calls.
        drop_to_word(s);
        s.ended = 0;
        d.current_code = int32_t(code);
        d.previous_code = 0;
        start_table(d);
        break;
    case row_stop::no_data:
        // A row that is full is delivered, and the next call meets the end
        // of the data again.
        d.current_code = int32_t(code);
        if (out == row_end) {
            d.redeliver = 1;
        } else {
            result = lzw_bad_data;
            d.recording = 0;
        }
        break;
    case row_stop::bad_code:
        // A failure leaves the decoder as it stood; the failing code is
        // not held. No checkpoint is recorded past it.
        result = lzw_bad_data;
        d.recording = 0;
        break;
    case row_stop::diverged:
        result = lzw_diverged;
        d.recording = 0;
        break;
    }
    d.last_result = result;
    store_reader(d, s, src);
}

// Why the last run stopped, from what decode_rows left (so that the loop
// keeps its registers and its code as they are): a held code is a full
// run, the code held after the data ended is no code, a failure is a bad
// code, and what is left is the End code.
row_stop last_stop(const lzw_decoder &d) {
    if (d.last_result == lzw_diverged)
        return row_stop::diverged;
    if (uint32_t(d.current_code) == lzw_no_code)
        return row_stop::no_data;
    if (d.last_result != lzw_ok)
        return row_stop::bad_code;
    return d.redeliver ? row_stop::row_full : row_stop::end_code;
}

// Notes the damage that a run's stop shows, if it is the first by pixel.
// The data has given the run's rows and the pending tail: where a run
// stops short (End, the end of the data, a bad code) that tells where the
// data ended against the image's last pixel; the run that fills the last
// row and reads a code other than End tells of codes after it. Once an End
// code has ended a run, the runs that only deliver its pending tail (no
// code decoded since: the table is still at its first code) end at the
// data's end or at bytes after the End code, which are not examined.
void note_damage(lzw_decoder &d, row_stop stop, bool after_end) {
    const uint64_t length = uint32_t(d.row_length);
    const uint32_t rows_done = d.run_first_row + uint32_t(d.rows_ready);
    const bool last_row = d.image_rows != 0 && rows_done >= d.image_rows;
    const bool short_row = d.last_filled < d.row_length;
    if (last_row && !short_row)
        d.read_to_end = 1;
    const bool only_the_tail = after_end && d.first_code;
    d.after_end = stop == row_stop::end_code || (only_the_tail && stop != row_stop::bad_code);
    if (d.image_rows == 0 || only_the_tail)
        return;
    const uint64_t total = uint64_t(d.image_rows) * length;
    const uint64_t decoded = (rows_done - 1u) * length + uint32_t(d.last_filled);
    const uint64_t given = decoded + uint32_t(d.pending_tail);
    lzw_damage damage = lzw_damage_none;
    uint64_t pixel = given;
    switch (stop) {
    case row_stop::row_full: damage = lzw_damage_trailing; break;
    case row_stop::end_code:
        damage = given < total   ? lzw_damage_end_early
                 : given > total ? lzw_damage_trailing
                                 : lzw_damage_none;
        break;
    case row_stop::no_data:
        damage = given > total ? lzw_damage_trailing : lzw_damage_data_ended;
        break;
    case row_stop::bad_code:
        damage = lzw_damage_bad_code;
        pixel = decoded;
        break;
    case row_stop::diverged: // decoded again from the start by the caller
        return;
    }
    if (damage == lzw_damage_none)
        return;
    if (damage == lzw_damage_trailing || pixel > total)
        pixel = total;
    if (d.damage == lzw_damage_none || pixel < d.damage_pixel) {
        d.damage = damage;
        d.damage_pixel = uint32_t(pixel);
    }
}

template <int B> void init_roots(lzw_decoder &d) {
    auto &blocks = block_traits<B>::table(d);
    // The roots stand for their own byte (a root of more than 8 bits for its
    // low byte); Clear and End have no string.
    for (int32_t k = 0; k < d.clear_code; ++k) {
        blocks[k] = uint8_t(k);
        d.meta_table[k] = 1;
    }
    blocks[d.clear_code] = 0;
    blocks[d.end_code] = 0;
    d.meta_table[d.clear_code] = 0;
    d.meta_table[d.end_code] = 0;
}

// What the run just decoded tells of the data's damage. Out of line, and
// reading everything from the record, so that nothing of it changes the
// decoding loop that the compiler puts into lzw_decode_run (its registers
// on i686 are all taken); a call per run costs nothing beside a run.
__attribute__((noinline)) void note_run(lzw_decoder &d) {
    const bool after_end = d.after_end != 0;
    const row_stop stop = last_stop(d);
    // Most runs fill their rows short of the image's last: nothing to note.
    if (stop != row_stop::row_full ||
        (d.image_rows != 0 && d.run_first_row + uint32_t(d.rows_ready) >= d.image_rows))
        note_damage(d, stop, after_end);
    else if (after_end)
        d.after_end = d.first_code; // still only the tail after the End code
}

} // namespace

// The block table ends the record, so that the rows can follow its narrow
// half (and on x86-64, where blocks are 8 bytes, the whole record).
static_assert(offsetof(lzw_decoder, block_table) + sizeof(lzw_decoder::block_table) ==
                  sizeof(lzw_decoder),
              "the block table is the record's last field");

lzw_decoder *lzw_create(int32_t root_width, int32_t row_length, bool with_checkpoints) {
    if (root_width < 1 || root_width > lzw_max_width || row_length < 0)
        return nullptr;
#if defined(__i386__)
    // On i686, 4-byte blocks where strings are short and the 32-bit
    // registers too few for more (minimum code sizes 5 to 11: photos);
    // 8-byte blocks for the long strings of images of 4 to 16 colours. The
    // bit buffer is 32 bits for both. Measured both ways on each class.
    const int32_t block_bytes = root_width > 5 ? 4 : 8;
#else
    const int32_t block_bytes = 8;
#endif
    // Not zero-filled: the tables are written before they are read (the
    // high-water mark stands for the entries not made yet), and filling
    // 56 KB anew for every image would cost more than a small image's
    // decoding.
    const int32_t batch_rows =
        row_length > 0 && row_length < lzw_batch_bytes ? lzw_batch_bytes / row_length : 1;
    const size_t rows_size = size_t(batch_rows) * size_t(row_length) + lzw_row_slack;
    // The rows follow the block table as wide as its blocks are.
    const size_t rows_at =
        offsetof(lzw_decoder, block_table) + size_t(block_bytes) * size_t(lzw_table_size);
    // The checkpoint index follows the rows, aligned for its fields.
    constexpr size_t index_align = alignof(checkpoint_index);
    const size_t index_at = (rows_at + rows_size + index_align - 1) / index_align * index_align;
    const size_t size =
        with_checkpoints ? index_at + sizeof(checkpoint_index) : rows_at + rows_size;
    // A block kept from an earlier image serves when it is large enough.
    auto *d = static_cast<lzw_decoder *>(plat_alloc_kept(mem_moveable | mem_ddeshare, size));
    if (!d)
        return nullptr;
    std::memset(d, 0, offsetof(lzw_decoder, meta_table));
    d->row_length = row_length;
    d->batch_rows = batch_rows;
    d->root_width = root_width;
    d->clear_code = 1 << (root_width - 1);
    d->end_code = d->clear_code + 1;
    d->rows_at = int32_t(rows_at);
    if (with_checkpoints) {
        d->checkpoints =
            reinterpret_cast<checkpoint_index *>(reinterpret_cast<uint8_t *>(d) + index_at);
        checkpoints_clear(*d->checkpoints);
    }
    d->block_bytes = block_bytes;
    if (block_bytes == 4)
        init_roots<4>(*d);
    else
        init_roots<8>(*d);
    lzw_reset(*d);
    return d;
}

void lzw_reset(lzw_decoder &d) {
    // Decoding starts again from the stream's first code, and the tables
    // read as a new decoder has them: a code read before its entry is made
    // (a code above End first in the data or right after a Clear) then
    // reads the same entries every time the image is decoded.
    d.high_water = d.end_code + 1;
    start_table(d);
    d.bit_buffer = 0;
    d.bits_held = 0;
    d.loaded_bytes = 0;
    d.skip_bytes = 0;
    d.span = nullptr;
    d.span_left = 0; // the source starts afresh too
    d.data_ended = 0;
    d.redeliver = 0;
    d.current_code = 0;
    d.previous_code = 0;
    d.first_byte = 0;
    d.pending_tail = 0;
    d.tail_at = 0;
    d.rows_ready = 0;
    d.next_ready = 0;
    d.row_at = 0;
    d.row_filled = 0;
    d.run_first_row = 0;
    d.recording = 1;
    d.resumed_high_water = 0;
    d.after_end = 0;
}

void lzw_resume(lzw_decoder &d, const lzw_checkpoint &point) {
    lzw_reset(d);
    // The table as the Clear leaves it; the entries from before it are not
    // known here, up to the high-water mark that decoding from the start
    // had (see rare_step).
    d.resumed_high_water = point.high_water;
    d.clear_run = 1; // a checkpoint is the first Clear of its run
    d.bit_buffer = uint64_t(point.bits_high) << 32 | point.bits_low;
    d.bits_held = point.held & 63;
    d.loaded_bytes = point.held >> 6;
    // The checkpoint's row comes next, its pixels before the checkpoint
    // standing in as a pending tail that is already in place.
    const uint32_t length = uint32_t(d.row_length);
    d.run_first_row = length ? point.pixel / length : 0;
    d.pending_tail = length ? int32_t(point.pixel % length) : 0;
    d.tail_at = 0;
}

void lzw_destroy(lzw_decoder *d) {
    plat_free_kept(d); // kept for the next image, or freed
}

#if !defined(__i386__)
// The largest table, in entries made, of a stream decoded by the variant
// for frequent Clears on x86-64.
constexpr int32_t clear_heavy_entries = 64;
#endif

void lzw_decode_run(lzw_decoder &d, const word_source &src, uint32_t rows_wanted) {
    int32_t rows = rows_wanted < 1                        ? 1
                   : rows_wanted < uint32_t(d.batch_rows) ? int32_t(rows_wanted)
                                                          : d.batch_rows;
    // A tail that fills every row of the run is delivered a row a run: the
    // rest of it must stay in one piece for an End code that comes after the
    // first of those rows.
    if (d.pending_tail >= rows * d.row_length)
        rows = 1;
    d.run_first_row += uint32_t(d.rows_ready);
#if defined(__i386__)
    if (d.block_bytes == 4)
        decode_rows<4, true>(d, src, rows);
    else
        decode_rows<8, true>(d, src, rows);
#else
    // A stream whose table has never grown past a few dozen entries has a
    // Clear every few codes: its Clears are decoded in the inner loop's
    // variant. (The choice is the speed's alone: both decode alike.)
    if (d.high_water - d.end_code <= clear_heavy_entries)
        decode_rows<8, true>(d, src, rows);
    else
        decode_rows<8, false>(d, src, rows);
#endif
    note_run(d);
}

void lzw_release(lzw_decoder &d, const word_source &src) {
    if (d.span_left > 0 && src.take) {
        if (src.give_back)
            src.give_back(src.context, d.span_left);
        d.span_left = 0;
    }
}

int32_t lzw_skip_rows(lzw_decoder &d, const word_source &src, uint32_t count,
                      uint32_t rows_wanted) {
    uint32_t done = 0;
    while (done < count) {
        if (d.next_ready >= d.rows_ready)
            lzw_decode_run(d, src, rows_wanted - done);
        // The rows of the run before its last are full; the last answers
        // for the run.
        const uint32_t ready = uint32_t(d.rows_ready - d.next_ready);
        const uint32_t take = ready < count - done ? ready : count - done;
        d.next_ready += int32_t(take);
        done += take;
        d.row_at = (d.next_ready - 1) * d.row_length;
        if (d.next_ready < d.rows_ready) {
            d.row_filled = d.row_length;
        } else {
            d.row_filled = d.last_filled;
            if (d.last_result != lzw_ok)
                return d.last_result;
        }
    }
    return lzw_ok;
}

int32_t lzw_decode_row(lzw_decoder &d, uint8_t *dest, const word_source &src) {
    const int32_t result = lzw_decode_row(d, src, 1);
    std::memcpy(dest, lzw_row(d), size_t(d.row_filled));
    return result;
}

} // namespace gfrd

// Tried and dropped: instructions per output pixel under callgrind, gfrd
// beside Wuffs 0.4 decoding the same files in one process; x86-64, then
// i686 built as the DLL is (-O2 -march=pentiumpro -mtune=generic, no
// position-independent code). "Clears every 3" and "every 15" are 640x350
// images of 16 colours with a Clear after every 3 or 15 codes.
// - The Clear and the root after it decoded inside the inner loop, so that
//   a Clear never leaves it: Clears every 3 64.0 / 100.2 and every 15
//   50.7 / 82.8, against 84.7 / 120.7 and 53.7 / 87.3 with the Clear in the
//   outer loop, but the photo 25.2 / 36.1 against 24.6 / 33.0 and the
//   corpus 11.3 / 16.3 against 11.1 / 15.2: gcc spills more of the inner
//   loop's state. The same with the branch marked unlikely, and with Clear
//   and End told apart by their table entries instead of by code.
// - The Clear and its root decoded right after the inner loop and the inner
//   loop entered again, as on i686, on x86-64 too: Clears every 3 86.3 to
//   71.2 and every 15 54.0 to 51.8, but the photo 24.6 to 25.0 and the
//   corpus 11.1 to 11.2 (wall time the same within its spread). On i686
//   it takes Clears every 3 from 127.8 to 104.8, text1 from 3.59 to 3.51,
//   and leaves the photo at 33.4. Kept later on x86-64 as a second loop
//   for streams whose table stays under clear_heavy_entries entries, the
//   photo's loop as it was (the reader's helpers inlined into both, as
//   on i686; left to gcc, the photo went from 24.67 to 26.39): Clears
//   every 3 81.38 to 67.42 and every 15 45.91 to 44.10, the photo 24.67
//   to 24.57, the corpus 10.64 to 10.61.
// - The checkpoint test worked out once a run (where in the run's rows
//   Clears count, from the index's covered stretch) instead of at every
//   Clear from the pixel: Clears every 3 86.3 / 104.8 to 81.0 / 99.0, but
//   the photo 24.6 / 33.4 to 24.6 / 33.9 and the corpus 11.10 / 15.30 to
//   11.13 / 15.48. Tried again once the rows followed the narrow block
//   table: i686 photo 34.2 to 33.3 and Clears every 3 105.5 to 92.6, but
//   x86-64 photo 24.2 to 24.8 and corpus 10.95 to 11.16.
// - previous's table entry loaded again at each code instead of kept from
//   the code before, to free a register: photo 24.2 / 34.2 to 25.0 / 35.6,
//   corpus 11.0 / 15.5 to 11.3 / 16.0.
// - 4-byte blocks on x86-64 too for root widths above 5, which would take
//   16 KB off every photo's decoder there as on i686: photo 24.6 to 25.8,
//   corpus 11.1 to 12.1.
// - The code after a Clear read in the Clear's own branch, one pass of the
//   outer loop less per Clear: Clears every 3 80.1 / 115.9 against
//   84.7 / 120.7, the photo 24.8 / 33.4 against 24.6 / 33.0.
// - On i686, 8-byte blocks with a 32-bit bit buffer for root widths up to
//   5 (instead of a 64-bit one): text1 3.60 to 3.43, dither1 5.18 to 4.87,
//   Clears every 15 90.2 to 81.4, but the photo (4-byte blocks) 33.4 to
//   36.1 and the corpus 15.3 to 16.3: the two loops share the 32-bit
//   reader's out-of-line helpers, and the photo's loop came out worse.
//   Kept later, once those helpers were inlined into each loop and the new
//   byte went into its half of the block (see add_entry). The variants
//   measured on the way, against main's 3.42 / 4.96 instructions and
//   0.89-0.94 / 0.91-0.98 wall time over Wuffs for text1 / dither1, the
//   photo at 33.37 unless said:
//   - the helpers inlined, the byte still shifted in: 3.28 / 4.72, but
//     wall 0.99-1.02 / 1.03-1.06 (gcc made the shift's choice of half a
//     branch, which mispredicts on strings of every length);
//   - the bit buffer refilled at every code, with no test of its fill (a
//     branch that mispredicts too): 3.48 / 5.06, wall 0.87 / 0.90-0.91,
//     the photo 34.24; at the inner loop's refill only: 3.42 / 4.96, wall
//     0.99-1.02 / 1.04-1.05; each with the half block as kept: 3.49 / 5.08,
//     wall 0.86-0.87 / 0.89; and 3.56 / 5.21, wall 0.88 / 0.91-0.92, the
//     photo 34.24;
//   - the half chosen by a mask instead of a store into it: 3.50 / 5.10,
//     wall 0.90 / 0.91; by a conditional marked as even odds: still a
//     branch, 3.39 / 4.91, wall 0.99 / 1.02-1.05.
// - The whole i686 build with SSE2 (-msse2), as a second loop chosen at run
//   time would be: the photo 33.4 to 34.3, dither1 5.18 to 5.32, flat16
//   2.06 to 2.00; no class gained enough for a second copy of the loop.
// - On i686, add_entry putting the new byte into the copied block with a
//   byte store instead of the 64-bit shift and or: dither1 4.96 to 5.03,
//   the corpus' small files 28.50 to 28.89 (the loop's registers came out
//   worse).
//
// Tried and dropped in wall time: gfrd's time over Wuffs' in one process
// (gfrd_bench_wall, the two interleaved, pinned to one processor, 3 or 4
// runs each on a shared machine; the range of the runs), i686 built as the
// DLL is unless said, the 8-bit classes of 2000x1500. Time there does not
// follow instructions: what the host's rows cost in the cache counts more
// (see prefetch_row in row_copy.h, kept: flat16 1.02-1.07 to 0.78-0.88).
// - The walk's link read as the 16-bit half of the length-and-link entry,
//   a load with no shift in the chain of loads from block to block:
//   x86-64 flat16 0.69-0.86 to 0.62-0.75, but i686 text1 0.81-0.88 to
//   0.96-0.98 and dither1 0.89-1.02 to 0.96-1.03.
// - The row copy into the host's row run backward, high addresses to low,
//   so that the bottom-up rows are written as one falling stream: without
//   the prefetch flat16 1.02-1.03 against 1.00-1.05; with it no change.
// - Non-temporal stores into the host's row: a stand-alone copy loop of
//   1500 such rows took 2 to 3 times as long on this machine.
// - The prefetch every other line (the neighbouring line left to the
//   processor): flat16 0.84-0.94 against 0.79-0.82; of the first 3, 8 or
//   16 lines only (the rest left to the processor's stream prefetch):
//   flat16 0.99-1.01, 0.90-1.05 and 0.84-0.87 against 0.81-0.90, dither1
//   0.97-1.06, 0.90-0.93 and 0.86-0.90 against 0.87; prefetchnta instead
//   of prefetcht0: flat16 0.84-0.93 against 0.70-0.82, dither1 0.92-1.06
//   against 0.77-1.00; prefetcht1, prefetcht2 or prefetchw (4 runs of the
//   four in one program), the next row's lines or those two
//   rows ahead instead of the row's own: no better; the next row's lines
//   asked for within the copy of this row, a line per 64 bytes copied (to
//   spread the requests that fill the line-fill buffers: 8% of gfrd's
//   samples sit on the prefetch loop): no difference beyond the spread.
