// The data sub-block reader. A GIF image's compressed data is a chain of
// sub-blocks, each a length byte of 1 to 255 and that many data bytes, ended
// by a length byte of 0 (the block terminator). The reader reads the file in
// raw chunks of 4096 bytes and removes the length bytes in place, so the
// decoder sees one continuous stream.
#include "decode/sub_blocks.h"

#include <cstring>

#include "image/gif_image.h"

namespace gfrd {
namespace {

uint32_t load_le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Refills the buffer: carries the bytes not yet handed out to its start,
// reads one raw chunk behind them and compacts its sub-blocks in place. A
// sub-block that the raw read cut short is completed by one direct read of
// its missing bytes, so the file then stands at the next length byte.
//
// The end of the data: once the terminator has been met, or the file has
// given nothing, the stream has ended. What follows the terminator in the
// file is not image data and is never taken for it.
void refill(gif_image &image) {
    uint8_t *const buffer = image.buffer;
    int32_t carried = 0;
    if (image.buf_pos < image.buf_len) {
        carried = image.buf_len - image.buf_pos;
        std::memmove(buffer, buffer + image.buf_pos, size_t(carried));
    }
    int32_t out = carried;
    // A released image has no file to read: its data has ended.
    if (!image.data_ended && image.file == 0)
        image.data_ended = 1;
    if (!image.data_ended) {
        const host_io &io = *image.io;
        uint32_t got = io.read(image.file, buffer + carried, raw_read_size);
        if (got > uint32_t(raw_read_size)) // a host that claims more than it was asked for
            got = raw_read_size;
        if (got == 0)
            image.data_ended = 1;
        const int32_t raw_end = carried + int32_t(got);
        int32_t in = carried;
        while (in < raw_end) {
            const int32_t length = buffer[in++];
            if (length == 0) {
                image.data_ended = 1;
                break;
            }
            if (in + length <= raw_end) {
                std::memmove(buffer + out, buffer + in, size_t(length));
                out += length;
                in += length;
                continue;
            }
            // The sub-block straddles the end of the raw read.
            const int32_t present = raw_end - in;
            std::memmove(buffer + out, buffer + in, size_t(present));
            out += present;
            const uint32_t missing = uint32_t(length - present);
            const uint32_t completed = host_read_fully(io, image.file, buffer + out, missing);
            out += int32_t(completed);
            if (completed < missing)
                image.data_ended = 1;
            break;
        }
    }
    image.buf_len = out;
    image.buf_pos = 0;
}

} // namespace

uint32_t gif_next_word(gif_image &image, int &valid) {
    if (image.buf_pos + 4 > image.buf_len) {
        // A host may answer a raw read with fewer bytes than asked, so one
        // refill can yield fewer than four: refill again (carrying them)
        // until a whole word is there or the data has ended. Words are then
        // always four bytes of the stream, whatever the host's read sizes,
        // and the bits an end code drops with its word are the same.
        refill(image);
        while (image.buf_len < 4 && !image.data_ended)
            refill(image);
        if (image.buf_len < 4) {
            // The last bytes of the data: the word's upper bytes are zero.
            uint8_t last[4] = {0, 0, 0, 0};
            const int32_t n = image.buf_len > 0 ? image.buf_len : 0;
            std::memcpy(last, image.buffer, size_t(n));
            image.buf_pos = 4; // past buf_len: the next call carries nothing
            if (n == 0)
                image.data_ended = 1;
            valid = n;
            return load_le32(last);
        }
    }
    const uint32_t word = load_le32(image.buffer + image.buf_pos);
    image.buf_pos += 4;
    valid = 4;
    return word;
}

int32_t gif_take_bytes(gif_image &image, const uint8_t **data) {
    if (image.buf_pos >= image.buf_len) {
        image.buf_pos = image.buf_len; // nothing to carry
        do
            refill(image);
        while (image.buf_len == 0 && !image.data_ended);
    }
    const int32_t count = image.buf_len - image.buf_pos;
    if (count <= 0)
        return 0;
    *data = image.buffer + image.buf_pos;
    image.buf_pos = image.buf_len;
    return count;
}

void gif_give_back(gif_image &image, int32_t count) { image.buf_pos -= count; }

void gif_empty_buffer(gif_image &image) {
    image.buf_pos = 0;
    image.buf_len = 0;
    image.data_ended = 0;
}

} // namespace gfrd
