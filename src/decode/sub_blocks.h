// The data sub-block reader: an image's compressed data as one continuous
// stream of little-endian 32-bit words, with the sub-block length bytes
// removed, drawn from the host's file in raw reads of 4096 bytes that are
// compacted in place in the reader's buffer.
#ifndef GFRD_SUB_BLOCKS_H
#define GFRD_SUB_BLOCKS_H

#include <cstdint>

#include "decode/lzw.h"
#include "gfrd.h"

namespace gfrd {

constexpr int raw_read_size = 4096;
constexpr int data_buffer_size = raw_read_size + 256;

// The reader of one image's data. It reads file through io from wherever
// the file stands when the reader is started; the image starts it at the
// first data sub-block (on opening and on every restart) and takes the file
// away from it when the file is released.
struct sub_block_reader {
    const host_io *io;                // the host's file functions
    uint32_t file;                    // the host's file handle; 0: there is no file to read
    int32_t buf_pos;                  // position in buffer of the next byte to hand out
    int32_t buf_len;                  // data bytes in buffer
    uint32_t data_ended;              // the block terminator was met or the file ran dry
    uint8_t buffer[data_buffer_size]; // the data bytes, length bytes removed, in stream order
};

// Empties the buffer, so that the next word is read from file's current
// position through io.
void gif_start_data(sub_block_reader &reader, const host_io *io, uint32_t file);
// The file is gone: what the buffer still holds is handed out, then the data
// has ended.
void gif_drop_file(sub_block_reader &reader);

// The next word of the data stream, first byte in the low bits. *valid gets
// the number of its bytes (0 to 4) that are data: fewer than 4 only at the
// end of the data. Once the block terminator has been met, or a read of the
// file gave nothing, no further file bytes are taken as data, and every later
// call answers 0 with *valid 0 without touching the file.
uint32_t gif_next_word(sub_block_reader &reader, int &valid);

// The rest of the buffer's data bytes as one span, refilling first when
// none are left: answers their count (0 at the end of the data) with their
// address in *data, and counts them all as handed out. The span stays valid
// until the next call that touches the buffer, within one entry-point call.
int32_t gif_take_bytes(sub_block_reader &reader, const uint8_t **data);
// Returns the last count bytes of the span taken last as not handed out.
void gif_give_back(sub_block_reader &reader, int32_t count);

// The reader as a word source for the LZW decoder.
word_source gif_word_source(sub_block_reader &reader);

// Reads count bytes, going on after a short read until the count is met or
// the host gives nothing. Answers the bytes placed.
uint32_t host_read_fully(const host_io &io, uint32_t file, void *buffer, uint32_t count);

} // namespace gfrd

#endif
