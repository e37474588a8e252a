// Checkpoints into an image's LZW data: the decoder's whole state right
// after a Clear code, which is small, since a Clear empties the string
// table. Decoding can begin again at any checkpoint instead of at the first
// data sub-block, so that a row far into the image, or far back from where
// decoding stands, costs a few rows rather than every row before it.
//
// The decoder records checkpoints while it decodes, at the Clears it
// reaches without a failure, into a fixed index that the image record
// holds; nothing is allocated while decoding. When the index is full it
// keeps every second entry and from then on records only every second Clear
// it meets, so that a stream with a Clear every few codes cannot outgrow it.
#ifndef GFRD_CHECKPOINTS_H
#define GFRD_CHECKPOINTS_H

#include <cstdint>

namespace gfrd {

// Where the code after a Clear begins and which pixel it begins.
struct lzw_checkpoint {
    uint32_t bits_low;     // the bit buffer after the Clear: the next code starts at bit 0
    uint32_t bits_high;    //   (its upper half, for a 64-bit buffer)
    uint32_t block_offset; // file offset of the length byte of the sub-block that holds
                           //   the first stream byte not in the bit buffer
    uint32_t pixel;        // the next pixel, row * width + column in decoding order
    uint16_t high_water;   // the decoder's high-water mark there (see lzw_decoder)
    uint8_t in_block;      // that byte's place in its sub-block's data
    uint8_t held;          // bits in the buffer (0 to 63) | the byte's stream position mod 4 << 6
};

// 8 KB of entries.
constexpr int checkpoint_capacity = 8192 / int(sizeof(lzw_checkpoint));

struct checkpoint_index {
    uint32_t count;      // entries in use, in order of pixel
    uint32_t stride;     // a Clear is recorded when this many have gone by since the last entry
    uint32_t since_last; // Clears met past the covered stretch since the last entry
    uint32_t covered;    // Clears before this pixel have all been met already
    uint32_t disabled;   // set once resuming has been found unsafe for this image
    lzw_checkpoint entry[checkpoint_capacity];
};

// An empty index (the entries are not touched).
void checkpoints_clear(checkpoint_index &index);

// A Clear at pixel is met by decoding: true when a checkpoint is due there.
// A Clear in the stretch already covered (a decoding resumed behind the
// furthest point reached) is not counted again.
// Inline: the decoding loop asks at every Clear.
inline bool checkpoint_due(checkpoint_index &index, uint32_t pixel) {
    if (index.disabled || pixel < index.covered)
        return false;
    // Pixels only grow along the stream, and a Clear right after a Clear
    // stands at the same pixel: it is the same place to resume.
    index.covered = pixel + 1;
    ++index.since_last;
    return index.since_last >= index.stride;
}

// Adds the checkpoint of a Clear that checkpoint_due asked for, thinning
// the index first when it is full.
void checkpoint_add(checkpoint_index &index, const lzw_checkpoint &point);

// The last checkpoint at or before pixel; null when there is none.
const lzw_checkpoint *checkpoint_before(const checkpoint_index &index, uint32_t pixel);

} // namespace gfrd

#endif
