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

// The marks of the bytes carried to the buffer's start by a refill: those
// of the sub-blocks they lie in, moved with them. When they are not all
// marked, none are.
void carry_marks(sub_block_reader &reader, int32_t carried) {
    const int32_t from = reader.buf_pos;
    if (carried == 0 || reader.marks == 0 || reader.mark[0].start > from ||
        reader.marked_end < reader.buf_len) {
        reader.marks = 0;
        reader.marked_end = carried;
        return;
    }
    int32_t first = 0; // the sub-block the first carried byte lies in
    while (first + 1 < reader.marks && reader.mark[first + 1].start <= from)
        ++first;
    for (int32_t k = first; k < reader.marks; ++k)
        reader.mark[k - first] = block_mark{reader.mark[k].start - from, reader.mark[k].offset};
    reader.marks -= first;
    reader.marked_end -= from;
}

// Marks the sub-block whose data begins at buffer position start; false
// when it is not marked (the marks are used up, or one before it was not
// marked).
inline bool mark_block(sub_block_reader &reader, int32_t start, uint32_t offset) {
    if (reader.marks >= block_marks || reader.marked_end != start)
        return false;
    reader.mark[reader.marks++] = block_mark{start, offset};
    return true;
}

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
    carry_marks(reader, carried);
    int32_t out = carried;
    // Without a file (the image's was released) the data has ended.
    if (!reader.data_ended && reader.file == 0)
        reader.data_ended = 1;
    if (!reader.data_ended) {
        const host_io &io = *reader.io;
        uint32_t got = io.read(reader.file, buffer + carried, raw_read_size);
        if (got > uint32_t(raw_read_size)) { // a host that claims more than it was asked for
            got = raw_read_size;
            reader.offsets_unknown = 1;
        }
        if (got == 0)
            reader.data_ended = 1;
        // The file offset of the raw read's first byte, at buffer position
        // carried.
        const uint32_t raw_offset = reader.next_offset;
        reader.next_offset += got;
        const int32_t raw_end = carried + int32_t(got);
        int32_t in = carried;
        while (in < raw_end) {
            const int32_t length = buffer[in++];
            if (length == 0) {
                reader.data_ended = 1;
                break;
            }
            const bool marked = mark_block(reader, out, raw_offset + uint32_t(in - 1 - carried));
            if (in + length <= raw_end) {
                std::memmove(buffer + out, buffer + in, size_t(length));
                out += length;
                in += length;
                if (marked)
                    reader.marked_end = out;
                continue;
            }
            // The sub-block straddles the end of the raw read.
            const int32_t present = raw_end - in;
            std::memmove(buffer + out, buffer + in, size_t(present));
            out += present;
            const uint32_t missing = uint32_t(length - present);
            const uint32_t completed = host_read_fully(io, reader.file, buffer + out, missing);
            out += int32_t(completed);
            reader.next_offset += completed;
            if (marked)
                reader.marked_end = out;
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

bool gif_open_file(sub_block_reader &reader, const char *file_name) {
    const host_io &io = *reader.io;
    if (io.open && io.open(file_name, 0, &reader.file) == 1)
        return true;
    reader.file = 0;
    return false;
}

void gif_start_data(sub_block_reader &reader, uint32_t file_offset, uint32_t in_block) {
    reader.buf_pos = 0;
    reader.buf_len = 0;
    reader.data_ended = 0;
    reader.next_offset = file_offset;
    reader.offsets_unknown = 0;
    reader.marks = 0;
    reader.marked_end = 0;
    if (in_block > 0) {
        // One refill brings the whole first sub-block (a raw read that cuts
        // it short is completed), so the bytes to pass over are all there.
        refill(reader);
        reader.buf_pos = int32_t(in_block) < reader.buf_len ? int32_t(in_block) : reader.buf_len;
    }
}

bool gif_locate(const sub_block_reader &reader, int32_t at, uint32_t &offset, uint32_t &in_block) {
    if (reader.offsets_unknown || at < 0 || at > reader.buf_len)
        return false;
    if (at == reader.buf_len) {
        // The refills complete every sub-block they begin, so the next raw
        // read starts at a length byte.
        if (reader.data_ended)
            return false;
        offset = reader.next_offset;
        in_block = 0;
        return true;
    }
    if (reader.marks == 0 || at < reader.mark[0].start || at >= reader.marked_end)
        return false;
    int32_t k = 0;
    while (k + 1 < reader.marks && reader.mark[k + 1].start <= at)
        ++k;
    offset = reader.mark[k].offset;
    in_block = uint32_t(at - reader.mark[k].start);
    return true;
}

void gif_start_no_data(sub_block_reader &reader) {
    gif_start_data(reader);
    reader.data_ended = 1;
}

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
bool locate_in_reader(void *context, const uint8_t *at, uint32_t *offset, uint32_t *in_block) {
    const auto &reader = *static_cast<const sub_block_reader *>(context);
    if (!at) // the next byte to hand out
        return gif_locate(reader, reader.buf_pos, *offset, *in_block);
    const uintptr_t from = uintptr_t(reader.buffer);
    if (uintptr_t(at) < from || uintptr_t(at) > from + uintptr_t(reader.buf_len))
        return false;
    return gif_locate(reader, int32_t(uintptr_t(at) - from), *offset, *in_block);
}
} // namespace

word_source gif_word_source(sub_block_reader &reader) {
    return word_source{next_word_of_reader, &reader, take_bytes_of_reader, give_back_to_reader,
                       locate_in_reader};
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
