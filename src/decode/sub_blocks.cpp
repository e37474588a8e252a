// The data sub-block reader. A GIF image's compressed data is a chain of
// sub-blocks, each a length byte of 1 to 255 and that many data bytes, ended
// by a length byte of 0 (the block terminator). The reader reads the file in
// raw chunks of 4096 bytes and removes the length bytes in place, so the
// decoder sees one continuous stream.
#include "decode/sub_blocks.h"

#include <cstring>

#include "common/bytes.h"

namespace gfrd {
namespace {

// Refills the buffer: carries the bytes not yet handed out to its start,
// reads one raw chunk behind them and compacts its sub-blocks in place. A
// sub-block that the raw read cut short is completed by one direct read of
// its missing bytes, so the file then stands at the next length byte.
//
// The end of the data: once the terminator has been met, or the file has
// given nothing, the stream has ended. What follows the terminator in the
// file is not image data and is never taken for it.
void refill(sub_block_reader &reader) {
    uint8_t *const buffer = reader.buffer;
    int32_t carried = 0;
    if (reader.buf_pos < reader.buf_len) {
        carried = reader.buf_len - reader.buf_pos;
        std::memmove(buffer, buffer + reader.buf_pos, size_t(carried));
    }
    int32_t out = carried;
    // Without a file (the image's was released) the data has ended.
    if (!reader.data_ended && reader.file == 0)
        reader.data_ended = 1;
    if (!reader.data_ended) {
        const host_io &io = *reader.io;
        uint32_t got = io.read(reader.file, buffer + carried, raw_read_size);
        if (got > uint32_t(raw_read_size)) // a host that claims more than it was asked for
            got = raw_read_size;
        if (got == 0)
            reader.data_ended = 1;
        const int32_t raw_end = carried + int32_t(got);
        int32_t in = carried;
        while (in < raw_end) {
            const int32_t length = buffer[in++];
            if (length == 0) {
                reader.data_ended = 1;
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
            const uint32_t completed = host_read_fully(io, reader.file, buffer + out, missing);
            out += int32_t(completed);
            if (completed < missing)
                reader.data_ended = 1;
            break;
        }
    }
    reader.buf_len = out;
    reader.buf_pos = 0;
}

} // namespace

uint32_t gif_next_word(sub_block_reader &reader, int &valid) {
    if (reader.buf_pos + 4 > reader.buf_len) {
        // A host may answer a raw read with fewer bytes than asked, so one
        // refill can yield fewer than four: refill again (carrying them)
        // until a whole word is there or the data has ended. Words are then
        // always four bytes of the stream, whatever the host's read sizes,
        // and the bits an end code drops with its word are the same.
        refill(reader);
        while (reader.buf_len < 4 && !reader.data_ended)
            refill(reader);
        if (reader.buf_len < 4) {
            // The last bytes of the data: the word's upper bytes are zero.
            uint8_t last[4] = {0, 0, 0, 0};
            const int32_t n = reader.buf_len > 0 ? reader.buf_len : 0;
            std::memcpy(last, reader.buffer, size_t(n));
            reader.buf_pos = 4; // past buf_len: the next call carries nothing
            if (n == 0)
                reader.data_ended = 1;
            valid = n;
            return load_le32(last);
        }
    }
    const uint32_t word = load_le32(reader.buffer + reader.buf_pos);
    reader.buf_pos += 4;
    valid = 4;
    return word;
}

int32_t gif_take_bytes(sub_block_reader &reader, const uint8_t **data) {
    if (reader.buf_pos >= reader.buf_len) {
        reader.buf_pos = reader.buf_len; // nothing to carry
        do
            refill(reader);
        while (reader.buf_len == 0 && !reader.data_ended);
    }
    const int32_t count = reader.buf_len - reader.buf_pos;
    if (count <= 0)
        return 0;
    *data = reader.buffer + reader.buf_pos;
    reader.buf_pos = reader.buf_len;
    return count;
}

void gif_give_back(sub_block_reader &reader, int32_t count) { reader.buf_pos -= count; }

void gif_start_data(sub_block_reader &reader, const host_io *io, uint32_t file) {
    reader.io = io;
    reader.file = file;
    reader.buf_pos = 0;
    reader.buf_len = 0;
    reader.data_ended = 0;
}

void gif_drop_file(sub_block_reader &reader) { reader.file = 0; }

namespace {
uint32_t next_word_of_reader(void *context, int *valid) {
    return gif_next_word(*static_cast<sub_block_reader *>(context), *valid);
}
int32_t take_bytes_of_reader(void *context, const uint8_t **data) {
    return gif_take_bytes(*static_cast<sub_block_reader *>(context), data);
}
void give_back_to_reader(void *context, int32_t count) {
    gif_give_back(*static_cast<sub_block_reader *>(context), count);
}
} // namespace

word_source gif_word_source(sub_block_reader &reader) {
    return word_source{next_word_of_reader, &reader, take_bytes_of_reader, give_back_to_reader};
}

uint32_t host_read_fully(const host_io &io, uint32_t file, void *buffer, uint32_t count) {
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t placed = 0;
    while (placed < count) {
        uint32_t got = io.read(file, out + placed, count - placed);
        if (got == 0)
            break;
        if (got > count - placed) // a host that claims more than it was asked for
            got = count - placed;
        placed += got;
    }
    return placed;
}

} // namespace gfrd
