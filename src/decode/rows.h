// Delivering rows: the row reader (strips of bottom-up rows at 1, 4 or 8 bits
// per pixel, interlace, progress) and row positioning, on the image record;
// the pixel arithmetic they use is in pixels.h.
#ifndef GFRD_ROWS_H
#define GFRD_ROWS_H

#include <cstdint>

#include "decode/lzw.h"
#include "decode/pixels.h"
#include "decode/row_copy.h"
#include "gfrd.h"
#include "image/gif_image.h"

namespace gfrd {

// GFRDread_rows and GFRDset_row on a resolved record. image_handle is what
// the interlaced read passes on to GFRDset_row at its end.
int32_t gif_read_rows(gif_image &image, uint32_t image_handle, uint8_t *dest, uint32_t rows,
                      uint32_t bytes_per_row, uint32_t x_offset, progress_info *progress);
int32_t gif_set_row(gif_image &image, uint32_t row);

// Sets the decoder to hand out row k next (in decoding order: the k-th row
// of the data, whatever the interlace), by the cheapest way: going on from
// where it stands, or resuming at the last checkpoint at or before the
// row's first pixel, or restarting at the first data sub-block, and then
// decoding and dropping the rows before k, a run at a time. Rows up to end
// may be decoded ahead. Rows that fail to decode are passed over, unless
// stop_at_failure: then the first answer other than 1 ends it there.
int32_t gif_go_to_row(gif_image &image, const word_source &source, uint32_t k, uint32_t end,
                      bool stop_at_failure);

// Decodes again from the start the row that the image's decoder handed out
// last, which a decoding resumed at a checkpoint could not give as decoding
// from the start does; the image resumes at no checkpoint from then on.
int32_t gif_decode_again(gif_image &image, const word_source &source, uint32_t rows_left);

// The image's next row from its decoder, as lzw_decode_row gives it (also
// where a resumed decoding cannot give it). Inline, as lzw_decode_row is:
// a row of a run already decoded costs no call.
inline int32_t gif_next_row(gif_image &image, const word_source &source, uint32_t rows_left) {
    const int32_t result = lzw_decode_row(*image.decoder, source, rows_left);
    if (result == lzw_diverged)
        return gif_decode_again(image, source, rows_left);
    return result;
}

} // namespace gfrd

#endif
