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

// The sub-blocks whose data the buffer holds, each by the buffer position of
// its first data byte and the file offset of its length byte, so that a
// position in the stream can be found again in the file. A raw read of
// sub-blocks of 128 bytes or more marks them all; past that many marks the
// rest of the buffer is not marked.
constexpr int block_marks = 40;
struct block_mark {
    int32_t start;   // buffer position of the sub-block's first data byte (below 0: carried off)
    uint32_t offset; // file offset of its length byte
};

// The reader of one image's data, and the one owner of the image's file:
// the host's file functions and handle live here alone. The image reads the
// file through them where it needs to (to count its images, to set the file
// at the data before a start), and takes, closes and reopens it only through
// the operations below. The reader reads from wherever the file stands when
// it is started; the image starts it at the first data sub-block (on opening
// and on every restart) or at a checkpoint's sub-block.
struct sub_block_reader {
    const host_io *io;        // the host's file functions
    uint32_t file;            // the host's file handle; 0 while released: no file to read
    int32_t buf_pos;          // position in buffer of the next byte to hand out
    int32_t buf_len;          // data bytes in buffer
    uint32_t data_ended;      // the block terminator was met or the file ran dry
    uint32_t next_offset;     // file offset of the next raw read
    uint32_t offsets_unknown; // a read claimed more than it was asked for
    int32_t marks;            // sub-blocks in mark, in buffer order, one after another
    int32_t marked_end;       // the buffer bytes of the marked sub-blocks end here
    block_mark mark[block_marks];
    uint8_t buffer[data_buffer_size]; // the data bytes, length bytes removed, in stream order
};

// The reader takes the host's file: from now on it is the image's, read
// through io, until gif_close_file. The data begins with gif_start_data.
inline void gif_take_file(sub_block_reader &reader, const host_io *io, uint32_t file) {
    reader.io = io;
    reader.file = file;
}
// Closes the host's file, when there is one, and forgets it (the image's
// file is released): what the buffer still holds is handed out, then the
// data has ended.
inline void gif_close_file(sub_block_reader &reader) {
    if (reader.file != 0) {
        reader.io->close(reader.file);
        reader.file = 0;
    }
}
// Opens the released file again through the host's open, by file_name:
// false when the host has no open or its open fails, and the reader stays
// without a file (whatever the host left in the handle).
bool gif_open_file(sub_block_reader &reader, const char *file_name);
inline bool gif_has_file(const sub_block_reader &reader) { return reader.file != 0; }

// Empties the buffer, so that the next word is read from the file's current
// position. file_offset is that position: the length byte of a sub-block,
// whose first in_block data bytes are passed over (read at once, when there
// are any).
void gif_start_data(sub_block_reader &reader, uint32_t file_offset = 0, uint32_t in_block = 0);
// Empties the buffer and ends the data: the file could not be set at it, so
// no byte is read from an unknown place (and no place in the file is
// found) until the next gif_start_data.
void gif_start_no_data(sub_block_reader &reader);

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

// Where the data byte at buffer position at stands in the file: the file
// offset of its sub-block's length byte and its place in that sub-block's
// data. at may be the end of the buffer: the byte that the next raw read
// brings, the first of the next sub-block. False where that is not known:
// a byte of a sub-block that is not marked, the end of the data, or a file
// whose reads cannot be trusted to say where it stands.
bool gif_locate(const sub_block_reader &reader, int32_t at, uint32_t &offset, uint32_t &in_block);

// The reader as a word source for the LZW decoder.
word_source gif_word_source(sub_block_reader &reader);

// Reads count bytes, going on after a short read until the count is met or
// the host gives nothing. Answers the bytes placed.
uint32_t host_read_fully(const host_io &io, uint32_t file, void *buffer, uint32_t count);

} // namespace gfrd

#endif
