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
// A string has at most 4096 - clear_code + 1 bytes, one more for a code that
// is not yet in the table; with clear_code 1 (minimum code size 0) that is
// 4097. The stack has room for every minimum code size from 0 to 11.
constexpr int lzw_stack_size = lzw_table_size + 8;

// The source of the code stream: next() answers the next 32-bit word and in
// *valid the number of its bytes that are data (4, or fewer at the end).
// A source may also hand out its bytes in spans: take() answers the number of
// contiguous stream bytes at *data (0 at the end) and counts them all as
// read; give_back() returns the last count of them unread. The decoder uses
// spans where the source has them, within one lzw_decode_row call.
struct word_source {
    uint32_t (*next)(void *context, int *valid);
    void *context;
    int32_t (*take)(void *context, const uint8_t **data) = nullptr;
    void (*give_back)(void *context, int32_t count) = nullptr;
};

struct lzw_decoder {
    int32_t row_length;     // bytes delivered per lzw_decode_row call
    int32_t clear_code;     // 2^(root_width - 1)
    int32_t end_code;       // clear_code + 1
    uint64_t bit_buffer;    // stream bits read but not used; next bit is bit 0
    int32_t bits_held;      // valid bits in bit_buffer (at most 11 + 32)
    int32_t root_width;     // code width after a Clear: minimum code size + 1
    int32_t code_width;     // current code width, root_width to 12
    int32_t pending_tail;   // bytes of the last string not yet delivered
    int32_t current_code;   // the code read last
    int32_t next_code;      // the table index the next new entry takes
    int32_t width_limit;    // 2^code_width
    int32_t previous_code;  // the code processed before current_code
    int32_t redeliver;      // the next read answers current_code again
    uint32_t code_mask;     // width_limit - 1
    int32_t data_ended;     // the source has run dry
    int32_t first_code;     // the next code starts a stream or follows a Clear: it adds no entry
    int32_t plain_walk;     // this table began with a code that was not a root: strings are
                            // written by walking prefix_table, as the tables stand
    int32_t loaded_bytes;   // stream bytes taken into bit_buffer since the stream began, mod 4
    int32_t skip_bytes;     // stream bytes still to pass over to reach a word boundary
    int32_t row_filled;     // bytes the last lzw_decode_row call wrote
    uint16_t prefix_table[lzw_table_size]; // code whose string precedes that byte
    uint8_t suffix_table[lzw_table_size];  // last byte of each table code's string
    // Everything above starts zero-filled: a table that is read before it
    // is written reads 0. What follows is only read where it was written.
    // The string stack, with 8 bytes of slack past its end for whole-block writes.
    uint8_t string_stack[lzw_stack_size + 8]; // strings built backwards, ending at byte lzw_stack_size - 1
    // The same strings in blocks of 8 bytes, so that a string is written a
    // block at a time rather than a byte at a time: each code keeps the last
    // block of its string ((length - 1) % 8 + 1 bytes, the first in the low
    // byte) and the code whose string is everything before that block.
    uint64_t block_table[lzw_table_size];
    uint16_t length_table[lzw_table_size]; // string length; 0 marks a broken chain
    uint16_t link_table[lzw_table_size];
    uint8_t first_table[lzw_table_size];   // first byte of the string
};

// What lzw_read_code answers when the data has ended before a whole code.
constexpr int32_t lzw_no_data = -1;

// Creates a decoder in one zero-filled movable block, locked for its whole
// life. null when the block cannot be had. root_width is 1 to 12.
lzw_decoder *lzw_create(int32_t root_width, int32_t row_length);
// Sets the decoder to read the next code as the first of a fresh stream.
void lzw_reset(lzw_decoder &d);
void lzw_destroy(lzw_decoder *d);

// The steps of decoding, exposed for tests.
void lzw_clear(lzw_decoder &d);
int32_t lzw_read_code(lzw_decoder &d, const word_source &src);
int32_t lzw_emit(lzw_decoder &d, uint8_t *dest, int32_t room, bool not_in_table);

// Fills one row of row_length indices. Answers 1 (also when the end code came
// before the row was full) or 10 when the data cannot be decoded or ends
// before the row is full.
int32_t lzw_decode_row(lzw_decoder &d, uint8_t *dest, const word_source &src);

} // namespace gfrd

#endif
