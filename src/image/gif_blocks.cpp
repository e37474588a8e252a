// Walking a GIF's blocks: from one image to the next, by the structure of
// each block, reading the file a raw chunk at a time.
#include "image/gif_blocks.h"

#include <cstring>

namespace gfrd {

bool block_scanner::fill() {
    base_ += len_;
    pos_ = 0;
    len_ = 0;
    const uint32_t got = io_.read(file_, buffer_, sizeof buffer_);
    // A host that claims more than it was asked for may claim so for ever,
    // past the end of its file: what it placed, and where the file stands,
    // cannot be known, and the walk ends there as at the end of the file.
    if (got > sizeof buffer_)
        return false;
    len_ = got;
    return got > 0;
}

bool block_scanner::read(uint8_t *out, uint32_t count) {
    while (count > 0) {
        if (pos_ == len_ && !fill())
            return false;
        const uint32_t here = len_ - pos_ < count ? len_ - pos_ : count;
        std::memcpy(out, buffer_ + pos_, here);
        out += here;
        pos_ += here;
        count -= here;
    }
    return true;
}

bool block_scanner::skip(uint32_t count) {
    // Read rather than seek: the end of the file then shows.
    while (count > 0) {
        if (pos_ == len_ && !fill())
            return false;
        const uint32_t here = len_ - pos_ < count ? len_ - pos_ : count;
        pos_ += here;
        count -= here;
    }
    return true;
}

bool block_scanner::skip_sub_blocks() {
    for (;;) {
        uint8_t length = 0;
        if (!byte(length))
            return false;
        if (length == 0)
            return true;
        if (!skip(length))
            return false;
    }
}

bool block_scanner::settle() {
    const uint32_t at = offset();
    if (at > 0x7FFFFFFFu)
        return false;
    return io_.seek(file_, int32_t(at), GFRD_SEEK_SET) == int32_t(at);
}

walk_end walk_to_image(block_scanner &in, uint32_t pass, uint8_t (&descriptor)[9],
                       gif_extensions &found, uint32_t *passed) {
    uint32_t images = 0;
    walk_end end = walk_end::no_image;
    for (;;) {
        uint8_t byte = 0;
        if (!in.byte(byte))
            break; // the end of the file between blocks
        if (byte == gif_trailer)
            break;
        if (byte == extension_introducer) {
            if (!pass_extension(in, found)) {
                end = walk_end::cut_short;
                break;
            }
            continue;
        }
        if (byte != image_separator)
            continue; // a stray byte
        if (!in.read(descriptor, 9)) {
            end = walk_end::cut_short;
            break;
        }
        if (images == pass) {
            end = walk_end::found;
            break;
        }
        // An image passed over: its table, its code size byte, its data.
        uint8_t min_code_size = 0;
        if ((descriptor[8] & 0x80 && !in.skip(colour_table_bytes(descriptor[8]))) ||
            !in.byte(min_code_size)) {
            end = walk_end::cut_short;
            break;
        }
        ++images;
        found.control = 0;
        if (!in.skip_sub_blocks()) {
            end = walk_end::cut_short;
            break;
        }
    }
    if (passed)
        *passed = images;
    return end;
}

} // namespace gfrd
