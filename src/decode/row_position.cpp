// Row positioning. LZW data decodes only onwards from its start or from a
// checkpoint (a Clear code that decoding has met before), so the position
// moves by decoding: forward by decoding and dropping rows, backward by
// resuming at the last checkpoint before the row, or at the first data
// sub-block, and going forward from there. An interlaced image is restarted
// and the row kept as the first row of the next read's window; the read
// positions itself pass by pass.
#include "boundary/last_message.h"
#include "decode/checkpoints.h"
#include "decode/lzw.h"
#include "decode/rows.h"
#include "image/gif_image.h"

namespace gfrd {

namespace {

// Decodes and drops the rows from the decoder's next row up to row k, a
// run at a time, also where a resumed decoding cannot give them.
int32_t skip_to_row(gif_image &image, const word_source &source, uint32_t k, uint32_t end,
                    bool stop_at_failure) {
    lzw_decoder &decoder = *image.decoder;
    while (lzw_next_row(decoder) < k) {
        const uint32_t at = lzw_next_row(decoder);
        int32_t result = lzw_skip_rows(decoder, source, k - at, end - at);
        if (result == lzw_diverged)
            result = gif_decode_again(image, source, end - lzw_next_row(decoder) + 1);
        if (result != lzw_ok && stop_at_failure)
            return result;
    }
    return lzw_ok;
}

} // namespace

int32_t gif_go_to_row(gif_image &image, const word_source &source, uint32_t k, uint32_t end,
                      bool stop_at_failure) {
    lzw_decoder &decoder = *image.decoder;
    const uint32_t width = image.width;
    const checkpoint_index &index = *decoder.checkpoints;
    const lzw_checkpoint *point =
        width > 0 && !index.disabled ? checkpoint_before(index, k * width) : nullptr;
    // After a failed row the decoder stands past the failed row's data,
    // which no counter tells: it goes on from there only when asked to.
    const uint32_t at = lzw_next_row(decoder);
    const bool onwards = image.position != position_lost && at <= k;
    if (!onwards || (point && uint64_t(at) * width < point->pixel)) {
        if (point)
            gif_resume(image, *point);
        else
            gif_restart(image);
    }
    return skip_to_row(image, source, k, end, stop_at_failure);
}

// Rows 0 to k of the data are decoded from the start, and row k handed
// out. Only data that reads the table from before a Clear comes here.
int32_t gif_decode_again(gif_image &image, const word_source &source, uint32_t rows_left) {
    lzw_decoder &decoder = *image.decoder;
    const uint32_t k = lzw_next_row(decoder) - 1;
    decoder.checkpoints->disabled = 1;
    const uint16_t current_row = image.current_row;
    const decode_position position = image.position;
    gif_restart(image);
    skip_to_row(image, source, k, k + rows_left, false);
    image.current_row = current_row;
    image.position = image.seek_failed ? position_lost : position;
    return lzw_decode_row(decoder, source, rows_left);
}

int32_t gif_set_row(gif_image &image, uint32_t row) {
    // Rows past the last one hold nothing to position on: the skip stops at
    // the end of the image.
    const uint32_t target = row < image.height ? row : image.height;
    if (image.interlaced) {
        gif_restart(image);
        image.window_row = uint16_t(target);
        return GFRD_OK;
    }
    if (image.position != position_lost && target == image.current_row)
        return GFRD_OK;
    // A released image is not decoded: its reads fail until GFRDopen, which
    // restarts at row 0 (an interlaced image keeps its window, set above).
    if (!gif_has_file(image.reader))
        return GFRD_OK;

    // Rows that fail to decode while skipping are passed over. They still
    // count as decoded rows: the skip decodes the same rows whatever went
    // before it, so current_row holds where it stands.
    const word_source source = gif_word_source(image.reader);
    const lzw_run run(*image.decoder, source);
    gif_go_to_row(image, source, target, target, false);
    image.current_row = uint16_t(target);
    // A seek that failed on the way leaves the position to be found again.
    image.position = image.seek_failed ? position_lost : position_counted;
    return GFRD_OK;
}

} // namespace gfrd
