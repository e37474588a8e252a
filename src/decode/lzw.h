// The LZW decoder of one image: GIF's variable-width LZW, codes of root_width
// up to 12 bits packed least significant bit first, with a Clear code and an
// end code. Every pixel comes out as one byte, a palette index.
//
// The decoder draws its input from a word_source, so that it can be driven by
// the sub-block reader of an image or, in tests, by a raw code stream.
#ifndef GFRD_LZW_H
#define GFRD_LZW_H

#include <cstdint>

namespace gfrd {

constexpr int lzw_max_width = 12;
constexpr int lzw_table_size = 1 << lzw_max_width;
// The longest string: every step of a walk goes to a smaller code, so a
// string has at most 4096 - clear_code + 1 bytes, one more for a code not yet
// in the table; with clear_code 1 (minimum code size 0) that is 4097.
constexpr int lzw_longest_string = lzw_table_size + 1;
// The decoder's rows have this much room past their end: a string that
// begins in the last row's last byte is written whole, in blocks of up to 8
// bytes that may run 7 bytes past the string, and what lies past the row's
// end is the pending tail, moved to the front by the next run of rows.
constexpr int lzw_row_slack = 4096 + 32;

// The source of the code stream: next() answers the next 32-bit word and in
// *valid the number of its bytes that are data (4, or fewer at the end).
// A source may also hand out its bytes in spans: take() answers the number of
// contiguous stream bytes at *data (0 at the end) and counts them all as
// read; give_back() returns the last count of them unread. The decoder uses
// spans where the source has them, and keeps the rest of one from row to
// row until lzw_release gives it back. locate() tells where a byte of the
// last span stands in the file (a sub-block's offset and the byte's place in
// it), for the checkpoints, or with at null the next byte the source hands
// out; false when that is not known.
struct word_source {
    uint32_t (*next)(void *context, int *valid);
    void *context;
    int32_t (*take)(void *context, const uint8_t **data) = nullptr;
    void (*give_back)(void *context, int32_t count) = nullptr;
    bool (*locate)(void *context, const uint8_t *at, uint32_t *offset,
                   uint32_t *in_block) = nullptr;
};

struct checkpoint_index;
struct lzw_checkpoint;

// What decoding answers. lzw_ok: the row is there (also when the End code
// came before it was full); lzw_bad_data: the data cannot be decoded, or
// ends before the row is full. The two have the values of the ABI's
// GFRD_OK and GFRD_BAD_DATA, as the row reader answers them to the host
// unchanged (it checks that they do).
constexpr int32_t lzw_ok = 1;
constexpr int32_t lzw_bad_data = 10;
// What lzw_decode_row answers for a row that a decoding resumed at a
// checkpoint cannot give as decoding from the start would: the stream reads
// a string table entry from before the checkpoint (a code above the roots
// first after a Clear). The caller decodes the row again from the start.
constexpr int32_t lzw_diverged = 0;

// A run of this many Clear codes with nothing decoded between them is
// damaged data, as a code above the next free one is: encoders write one
// Clear, or two, where they write any. Without a bound, data of Clears
// alone would keep a read busy with no row to deliver and no progress
// report through which the host could cancel it.
constexpr int32_t lzw_clear_run_limit = 4096;

// The first damage that decoding met in an image's data, by the pixel it
// touches (lzw_decoder's damage and damage_pixel). Worked out once a run of
// rows has ended, from why it ended; the values are the ABI's
// GFRD_DAMAGE_*.
enum lzw_damage : int32_t {
    lzw_damage_none = 0,
    lzw_damage_end_early = 1,  // the End code before the last pixel
    lzw_damage_data_ended = 2, // the data ended before the End code
    lzw_damage_bad_code = 3,   // a code that cannot be decoded
    lzw_damage_trailing = 4,   // codes other than End after the last pixel
};

struct lzw_decoder {
    int32_t row_length;     // bytes of a row: the image's width
    int32_t clear_code;     // 2^(root_width - 1)
    int32_t end_code;       // clear_code + 1
    int32_t root_width;     // code width after a Clear: minimum code size + 1
    int32_t code_width;     // current code width, root_width to 12
    uint32_t code_mask;     // 2^code_width - 1
    int32_t next_code;      // the table index the next new entry takes
    int32_t previous_code;  // the code processed last
    int32_t first_byte;     // the first byte of previous_code's string
    int32_t current_code;   // the code held for the next call when redeliver is set
    int32_t redeliver;      // the next call starts with current_code
    int32_t first_code;     // the next code starts a stream or follows a Clear: it adds no entry
    int32_t plain_walk;     // this table began with a code that was not a root, or met a code
                            // one above the next free one: strings come from the plain walk
    int32_t clear_run;      // Clears read since a code was last decoded, the End code or the
                            // stream's start: 1 after the first of a run
    int32_t high_water;     // entries from here up were not made since the decoder was reset
    int32_t pending_tail;   // bytes of the last string not yet delivered,
    int32_t tail_at;        // at tail_at bytes into the rows
    int32_t batch_rows;     // the rows one decoding run may fill (narrow images: several)
    int32_t rows_ready;     // rows of the last run: all full but the last,
    int32_t last_filled;    // which has last_filled bytes
    int32_t last_result;    // and answers last_result
    int32_t next_ready;     // the next of them to hand out
    int32_t row_at;         // where the row handed out last begins, bytes into the rows
    int32_t row_filled;     // bytes of that row that were decoded
    int32_t data_ended;     // the source has run dry
    uint32_t run_first_row; // the row, in decoding order, that the last run's first row is
    int32_t recording;      // no row failed since decoding began: Clears may be recorded
    int32_t resumed_high_water;    // resumed at a checkpoint: the high-water mark decoding
                                   // from the start has there (0 otherwise)
    checkpoint_index *checkpoints; // where Clears are recorded; null: nowhere
    int32_t block_bytes;           // the width of a table block: 8, or 4 where that is quicker
    int32_t bits_held;             // valid bits in bit_buffer
    uint64_t bit_buffer;           // stream bits read but not used; the next bit is bit 0
    int32_t loaded_bytes; // stream bytes taken into bit_buffer since the stream began, mod 4
    int32_t skip_bytes;   // stream bytes still to pass over to reach a word boundary
    // The source's bytes not yet taken into bit_buffer: the rest of its last
    // span, held from one row to the next (lzw_release gives it back), or of
    // its last word, copied to word_bytes.
    const uint8_t *span;
    int32_t span_left;
    uint8_t word_bytes[4];
    int32_t rows_at; // where the rows begin, bytes from the record's start
    // Read and written between runs only, after the fields the decoding
    // loop uses: the image's rows, so that a run that reaches the last one
    // can tell what follows the last pixel (0: not known, and then not
    // told), and the first damage met since the decoder was made, whatever
    // restarts came between (decoding the same data again meets the same
    // damage).
    uint32_t image_rows;
    int32_t damage;                      // lzw_damage
    uint32_t damage_pixel;               // the pixel it touches, in decoding order
    int32_t read_to_end;                 // some run has reached the last row
    int32_t after_end;                   // an End code ended a run, and no code was decoded since
    uint32_t meta_table[lzw_table_size]; // length | link << 16
    uint16_t prefix_table[lzw_table_size]; // the code whose string precedes the last byte
    // Each code's string as blocks: the block holds the string's last
    // (length - 1) % block_bytes + 1 bytes, first in the low byte, and the
    // link is the code whose string is everything before that block, so a
    // string is written a block at a time. Roots are 1-byte strings; Clear
    // and End have length 0. Last in the record: with 4-byte blocks the
    // block holds only the narrow table, and the rows follow it there.
    union {
        uint64_t wide[lzw_table_size];   // 8-byte blocks
        uint32_t narrow[lzw_table_size]; // 4-byte blocks
    } block_table;
    // The rows, batch_rows * row_length + lzw_row_slack bytes, follow the
    // block table in the decoder's block, at rows_at.
};

// A decoding run fills up to this many bytes of rows: narrow images decode
// several rows a run, so that the cost of starting and ending a run is not
// paid every row.
constexpr int lzw_batch_bytes = 2048;

// Creates a decoder and its row in one movable block, locked for its whole
// life, with a checkpoint index behind them when asked for. null when the
// block cannot be had. root_width is 1 to 12.
lzw_decoder *lzw_create(int32_t root_width, int32_t row_length, bool with_checkpoints = false);
// Sets the decoder to read the next code as the first of a fresh stream.
void lzw_reset(lzw_decoder &d);
// Sets the decoder to go on as it stood at a checkpoint: the source must
// hand out the stream from the checkpoint's byte on. The row the checkpoint
// lies in comes next; its pixels before the checkpoint are not decoded
// (they hold whatever the row held), so that row is for dropping unless
// the checkpoint is at its start.
void lzw_resume(lzw_decoder &d, const lzw_checkpoint &point);
// The row, in decoding order, that the next lzw_decode_row hands out.
inline uint32_t lzw_next_row(const lzw_decoder &d) {
    return d.run_first_row + uint32_t(d.next_ready);
}
void lzw_destroy(lzw_decoder *d);

// Decodes the next row (lzw_row points at it): answers lzw_ok (also when the
// end code came before the row was full) or lzw_bad_data when the data
// cannot be decoded or ends before the row is full (lzw_diverged only after
// lzw_resume), and
// leaves in row_filled the bytes
// decoded: row_length unless the end code came first or decoding failed.
// Rows are decoded in runs of up to rows_wanted rows (at most batch_rows),
// which later calls hand out; rows_wanted is the rows still to come (the
// image's rows left), so that no run decodes past them.
inline int32_t lzw_decode_row(lzw_decoder &d, const word_source &src, uint32_t rows_wanted = 1);
// The same, and copies the bytes decoded to dest; the rest of dest is left
// as it was.
int32_t lzw_decode_row(lzw_decoder &d, uint8_t *dest, const word_source &src);
// Hands out up to count rows without delivering them, whole runs at a time:
// what count calls of lzw_decode_row would do, less the per-row work. It
// stops after a row that answers other than lzw_ok and answers that; else
// lzw_ok.
// rows_wanted is as for lzw_decode_row, for the first of the rows.
int32_t lzw_skip_rows(lzw_decoder &d, const word_source &src, uint32_t count,
                      uint32_t rows_wanted);
// Gives the bytes of the source's span that the decoder holds back to the
// source. Rows decoded one after another from the same source keep the span
// they read from; whoever ends a run of rows releases it before the source's
// bytes may move or be read otherwise (at the end of every entry-point call).
void lzw_release(lzw_decoder &d, const word_source &src);

// A run of rows from one source: releases the span when it goes out of scope.
class lzw_run {
public:
    lzw_run(lzw_decoder &d, const word_source &src) : d_(d), src_(src) {}
    ~lzw_run() { lzw_release(d_, src_); }
    lzw_run(const lzw_run &) = delete;
    lzw_run &operator=(const lzw_run &) = delete;

private:
    lzw_decoder &d_;
    const word_source &src_;
};

// The decoder's rows, and the row handed out last.
inline uint8_t *lzw_rows(lzw_decoder &d) {
#if defined(__i386__)
    return reinterpret_cast<uint8_t *>(&d) + d.rows_at;
#else
    return reinterpret_cast<uint8_t *>(&d + 1); // 8-byte blocks only: rows_at is the record's size
#endif
}
inline uint8_t *lzw_row(lzw_decoder &d) { return lzw_rows(d) + d.row_at; }

// Decodes the next run of rows (lzw_decode_row's work when the last run's
// rows are all handed out).
void lzw_decode_run(lzw_decoder &d, const word_source &src, uint32_t rows_wanted);

// Inline: a row of a run already decoded costs the caller no call.
inline int32_t lzw_decode_row(lzw_decoder &d, const word_source &src, uint32_t rows_wanted) {
    if (d.next_ready >= d.rows_ready)
        lzw_decode_run(d, src, rows_wanted);
    const int32_t k = d.next_ready++;
    d.row_at = k * d.row_length;
    if (k + 1 < d.rows_ready) {
        d.row_filled = d.row_length;
        return lzw_ok;
    }
    d.row_filled = d.last_filled;
    return d.last_result;
}

} // namespace gfrd

#endif
