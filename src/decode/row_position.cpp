// Row positioning. LZW data decodes only from its start onwards, so the
// position moves by decoding: forward by decoding and dropping rows,
// backward by restarting at the first data sub-block and going forward. An
// interlaced image is restarted and the row kept as the first row of the
// next read's window.
#include "boundary/last_message.h"
#include "decode/lzw.h"
#include "decode/rows.h"
#include "image/gif_image.h"

namespace gfrd {

int32_t gif_set_row(gif_image &image, uint32_t row) {
    // Rows past the last one hold nothing to position on: the skip stops at
    // the end of the image.
    const uint32_t target = row < image.height ? row : image.height;
    if (image.interlaced) {
        gif_restart(image);
        image.window_row = uint16_t(target);
        return GFRD_OK;
    }

    // After a failed read the decoder stands past the failed row's data,
    // which current_row does not count: only a restart knows where it is.
    const bool backward = target < image.current_row || image.position == position_lost;
    const uint32_t start = backward ? 0 : image.current_row;
    if (target == start) {
        if (backward)
            gif_restart(image);
        return GFRD_OK;
    }

    if (backward)
        gif_restart(image);
    // Rows that fail to decode while skipping are passed over.
    const word_source source = gif_word_source(image.reader);
    const lzw_run run(*image.decoder, source);
    // They still count as decoded rows: the skip decodes the same rows
    // whatever went before it, so current_row holds where it stands.
    for (uint32_t r = start; r < target; ++r)
        (void)lzw_decode_row(*image.decoder, source, target - r);
    image.current_row = uint16_t(target);
    image.position = position_counted;
    return GFRD_OK;
}

} // namespace gfrd
