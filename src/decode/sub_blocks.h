// The data sub-block reader: the image's compressed data as one continuous
// stream of little-endian 32-bit words, with the sub-block length bytes
// removed, drawn from the host's file in raw reads of 4096 bytes that are
// compacted in place in the image record's buffer.
#ifndef GFRD_SUB_BLOCKS_H
#define GFRD_SUB_BLOCKS_H

#include <cstdint>

namespace gfrd {

struct gif_image;

constexpr int raw_read_size = 4096;
constexpr int data_buffer_size = raw_read_size + 256;

// The next word of the data stream, first byte in the low bits. *valid gets
// the number of its bytes (0 to 4) that are data: fewer than 4 only at the
// end of the data. Once the block terminator has been met, or a read of the
// file gave nothing, no further file bytes are taken as data, and every later
// call answers 0 with *valid 0 without touching the file.
uint32_t gif_next_word(gif_image &image, int &valid);

// The rest of the buffer's data bytes as one span, refilling first when
// none are left: answers their count (0 at the end of the data) with their
// address in *data, and counts them all as handed out. The span stays valid
// until the next call that touches the buffer, within one entry-point call.
int32_t gif_take_bytes(gif_image &image, const uint8_t **data);
// Returns the last count bytes of the span taken last as not handed out.
void gif_give_back(gif_image &image, int32_t count);

// Empties the buffer, so that the next word is read from the current file
// position.
void gif_empty_buffer(gif_image &image);

} // namespace gfrd

#endif
