// The row reader: strips of bottom-up rows at 1, 4 or 8 bits per pixel, in
// file order or in the four-pass interlace order, with progress reports to
// the host that may cancel the read.
#include <cstring>

#include "boundary/last_message.h"
#include "decode/lzw.h"
#include "decode/rows.h"
#include "image/gif_image.h"
#include "platform/platform.h"

namespace gfrd {

// The decoder's results reach the host as they stand.
static_assert(lzw_ok == GFRD_OK && lzw_bad_data == GFRD_BAD_DATA,
              "the decoder's results are not the ABI's");

namespace {

// Delivers a row of the image's width in indices, in the decoder's own row,
// into dest in the output form: copied at 8 bits per pixel, packed at 4 and
// 1. The host's bytes past the image's width are never written. Inline, so
// that the per-row path has no call of its own (out of line it costs 0.1
// instructions per pixel on the corpus's narrow images, 0.2 on i686).
inline void deliver_decoded_row(const gif_image &image, uint8_t *row, uint8_t *dest,
                                uint32_t x_offset, uint32_t bytes_per_row) {
    if (image.bits == 8 && bytes_per_row >= image.width) {
        copy_row(dest, row, image.width);
        return;
    }
    // Packing a last byte that the width only partly fills reads up to 7
    // indices past the row, which must read as index 0; the pending tail of
    // the decoder may stand there, so those bytes are kept aside meanwhile.
    uint8_t *const past = row + image.width;
    uint8_t kept[8];
    std::memcpy(kept, past, 8);
    std::memset(past, 0, 8);
    deliver_row(dest, row, image.width, bytes_per_row, x_offset, image.bits);
    std::memcpy(past, kept, 8);
}

// Decodes one row into the decoder's own row and delivers it into dest.
// rows_left is the rows of the image still to come, this one included: the
// decoder may decode that many ahead. (Rows decoded only to be dropped go
// by gif_go_to_row, a run at a time.) Inline in the loops over rows, whose
// registers it then shares: out of line its saves and restores were a fifth
// of a narrow image's row.
__attribute__((always_inline)) inline int32_t gif_decode_row(gif_image &image, uint8_t *dest,
                                                             const word_source &source,
                                                             uint32_t rows_left, uint32_t x_offset,
                                                             uint32_t bytes_per_row) {
    lzw_decoder &decoder = *image.decoder;
    const int32_t result = gif_next_row(image, source, rows_left);
    uint8_t *const row = lzw_row(decoder);
    // A row that the End code or the data ends early reads index 0 in its
    // rest, in every output form and row size, and the host's buffer never
    // shows through.
    const int32_t filled = decoder.row_filled;
    if (filled < int32_t(image.width))
        std::memset(row + filled, 0, size_t(image.width) - size_t(filled));
    deliver_decoded_row(image, row, dest, x_offset, bytes_per_row);
    if (result != lzw_ok)
        store_message(gif_row_failure_message(image));
    return result;
}

// A row asked for past the image's last row: there is nothing to decode, so
// it is delivered as a row that the data ended before its first pixel (index
// 0 throughout, the host's bytes past the width kept) and answers 10.
int32_t gif_row_past_the_end(gif_image &image, uint8_t *dest, uint32_t x_offset,
                             uint32_t bytes_per_row) {
    uint8_t *const row = lzw_row(*image.decoder);
    std::memset(row, 0, image.width);
    deliver_decoded_row(image, row, dest, x_offset, bytes_per_row);
    store_message(GFRD_MSG_BAD_LINES);
    return GFRD_BAD_DATA;
}

// Reports the percentage done once more than interval bytes have gathered
// (progress_step's rare part, out of line). False when the host's function
// asks to stop.
bool progress_report(progress_info &progress) {
    const uint64_t sum = uint64_t(progress.done) + progress.since_last;
    progress.done = sum >= progress.total ? progress.total : uint32_t(sum);
    const uint32_t percent =
        progress.total ? uint32_t(uint64_t(progress.done) * 100 / progress.total) : 100;
    if (progress.notify(progress.first_arg, percent, progress.third_arg) == 0)
        return false;
    progress.since_last = progress.interval ? progress.since_last % progress.interval : 0;
    return true;
}

// After every delivered row: counts its bytes and, once more than interval
// bytes have gathered, reports the percentage done. False when the host's
// function asks to stop. Without a record nothing is reported; an interval
// of 0 reports after every row, a total of 0 reports 100 percent. Inline,
// the report apart: a narrow image's row is a few dozen instructions, and
// a call a row was a fifth of them.
inline bool progress_step(progress_info *progress, uint32_t bytes_per_row) {
    if (!progress)
        return true;
    progress->since_last += bytes_per_row;
    if (!progress->notify || progress->since_last <= progress->interval)
        return true;
    return progress_report(*progress);
}

// The rows of an image that is not interlaced, in file order, the first at
// the strip's last row. With prefetch, each host row is asked into the
// cache before its row is decoded; the two loops are made apart so that
// the one without costs no test a row (a narrow image's row is a few dozen
// instructions).
template <bool prefetch>
int32_t read_in_order(gif_image &image, const word_source &source, uint8_t *dest, uint32_t rows,
                      uint32_t bytes_per_row, uint32_t x_offset, progress_info *progress) {
    // A read from the start counts its rows from the first one decoded on
    // (only the first row can find the position at the start: a row that
    // fails leaves it lost).
    if (rows > 0 && image.current_row < image.height && image.position == position_at_start)
        image.position = position_counted;
    for (uint32_t k = 0; k < rows; ++k) {
        uint8_t *const row = dest + size_t(bytes_per_row) * (rows - 1 - k);
        // The image's rows bound the work, whatever rows says.
        if (image.current_row >= image.height)
            return gif_row_past_the_end(image, row, x_offset, bytes_per_row);
        if (prefetch)
            prefetch_lines(row, bytes_per_row);
        const int32_t result =
            gif_decode_row(image, row, source, uint32_t(image.height - image.current_row),
                           x_offset, bytes_per_row);
        if (result != lzw_ok) {
            // The failed row took data without being counted: a later
            // positioning cannot go on from current_row.
            image.position = position_lost;
            return result;
        }
        image.current_row = uint16_t(image.current_row + 1);
        if (!progress_step(progress, bytes_per_row))
            return GFRD_CANCELLED;
    }
    return GFRD_OK;
}

} // namespace

int32_t gif_read_rows(gif_image &image, uint32_t image_handle, uint8_t *dest, uint32_t rows,
                      uint32_t bytes_per_row, uint32_t x_offset, progress_info *progress) {
    // A released image has no file to read its rows from: the read fails as
    // a read error before anything is touched, and GFRDopen takes the file
    // back.
    if (!gif_has_file(image.reader)) {
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_BAD_DATA;
    }
    // The data as a word source, made once for the whole read; the decoder
    // keeps its span from row to row and gives it back at the end.
    const word_source source = gif_word_source(image.reader);
    const lzw_run run(*image.decoder, source);
    // The host's row is asked into the cache before its row is decoded.
    // (The interlaced loop tests a count of bytes, 0 for none: as a bool
    // gcc worked the 64-bit product out again at every row.)
    const bool prefetch = prefetch_wanted(bytes_per_row, image.height);
    const uint32_t prefetch_bytes = prefetch ? bytes_per_row : 0;

    if (!image.interlaced)
        return prefetch ? read_in_order<true>(image, source, dest, rows, bytes_per_row, x_offset,
                                              progress)
                        : read_in_order<false>(image, source, dest, rows, bytes_per_row, x_offset,
                                               progress);

    // Interlaced: image rows window_row to window_row + rows - 1 are
    // delivered, the window's first row at the strip's last row. The rows of
    // one pass that fall in the window are one stretch of the data: each
    // pass's stretch is reached by gif_go_to_row, the rows before it decoded
    // and dropped, so nothing is written outside dest and no row after the
    // window's last is decoded.
    const uint32_t window = image.window_row;
    const uint32_t height = image.height;
    const uint64_t window_end = uint64_t(window) + rows;
    const uint32_t end = window_end < height ? uint32_t(window_end) : height;
    for (int pass = 0; pass < 4; ++pass) {
        const pass_window in = interlace_window(pass, height, window, end);
        if (in.count == 0)
            continue;
        const int32_t skipped = gif_go_to_row(image, source, in.decoded, height, true);
        if (skipped != lzw_ok) {
            store_message(gif_row_failure_message(image));
            image.position = position_lost;
            return skipped;
        }
        image.position = position_counted;
        for (uint32_t j = 0; j < in.count; ++j) {
            const uint32_t r = in.row + j * pass_step[pass];
            image.current_row = uint16_t(r);
            uint8_t *const row = dest + size_t(bytes_per_row) * (rows - 1 - (r - window));
            if (prefetch_bytes)
                prefetch_lines(row, prefetch_bytes);
            const int32_t result = gif_decode_row(image, row, source, height - in.decoded - j,
                                                  x_offset, bytes_per_row);
            if (result != lzw_ok) {
                image.position = position_lost;
                return result;
            }
            if (!progress_step(progress, bytes_per_row))
                return GFRD_CANCELLED;
        }
    }
    // Ready to be read again: restart at the first data sub-block, window 0.
    // The handle is resolved a second time there; should that lock fail,
    // the platform is out of resources and the read says so.
    if (GFRDset_row(image_handle, 0) != GFRD_OK) {
        store_message(GFRD_MSG_NO_MEMORY);
        return GFRD_NO_MEMORY;
    }
    return GFRD_OK;
}

} // namespace gfrd
