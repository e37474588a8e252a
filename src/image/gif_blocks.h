// The blocks of a GIF between its logical screen and its image data:
// extension blocks, image descriptors with their local colour tables, the
// trailer. Walking them finds the N-th image, counts the images, and notes
// what the extensions before an image say of it (its graphic control
// extension) and of the file (the loop count of an animation).
#ifndef GFRD_GIF_BLOCKS_H
#define GFRD_GIF_BLOCKS_H

#include <cstdint>

#include "gfrd.h"

namespace gfrd {

constexpr uint8_t image_separator = 0x2C;      // ','
constexpr uint8_t extension_introducer = 0x21; // '!'
constexpr uint8_t gif_trailer = 0x3B;          // ';'

// 2^(n+1) entries of 3 bytes: a colour table whose packed size field is n.
inline uint32_t colour_table_entries(uint8_t packed) { return 2u << (packed & 7); }
inline uint32_t colour_table_bytes(uint8_t packed) { return 3 * colour_table_entries(packed); }

// What the extensions before an image say. The zero fill of a new record
// gives no control extension; loop_count must be set to -1 (none met).
struct gif_extensions {
    uint8_t control;        // 1: a graphic control extension of 4 bytes precedes the image
    uint8_t control_packed; // its packed byte: disposal, user input, transparency flags
    uint8_t transparent;    // its transparent colour index
    uint16_t delay;         // its delay, in hundredths of a second
    int32_t loop_count;     // the last NETSCAPE2.0 / ANIMEXTS1.0 loop count met; -1: none
};

// Reads one sub-block through in: its length byte, then that many bytes
// into block. False when the file ends first.
template <typename In> bool read_sub_block(In &in, uint8_t (&block)[255], uint8_t &length) {
    return in.byte(length) && (length == 0 || in.read(block, length));
}

// Interprets an extension block whose introducer has been read, passing
// over its sub-blocks up to the terminator, through in (byte(b) and
// read(p, n), each false when the file ends first). A graphic control
// extension counts only with its block of exactly 4 bytes, and the last
// one before an image is the image's, as browsers take it; a loop
// extension counts only with its 11-byte identifier and a loop sub-block of
// at least 3 bytes whose first is 1, and the one met last is in force (as
// ImageMagick and Wuffs report the loop count of each image).
// Any other extension, or one of another shape, is passed over. False when
// the file ends inside the extension.
template <typename In> bool pass_extension(In &in, gif_extensions &found) {
    uint8_t label = 0;
    uint8_t block[255];
    uint8_t length = 0;
    if (!in.byte(label) || !read_sub_block(in, block, length))
        return false;
    if (length == 0)
        return true;
    if (label == 0xF9 && length == 4) {
        found.control = 1;
        found.control_packed = block[0];
        found.delay = uint16_t(block[1] | block[2] << 8);
        found.transparent = block[3];
    } else if (label == 0xFF && length == 11) {
        static const char netscape[] = "NETSCAPE2.0", animexts[] = "ANIMEXTS1.0";
        bool loop = true;
        for (int i = 0; i < 11; ++i)
            loop &= block[i] == uint8_t(netscape[i]);
        bool other = true;
        for (int i = 0; i < 11; ++i)
            other &= block[i] == uint8_t(animexts[i]);
        if (loop || other) {
            if (!read_sub_block(in, block, length))
                return false;
            if (length == 0)
                return true;
            if (length >= 3 && block[0] == 1)
                found.loop_count = block[1] | block[2] << 8;
        }
    }
    do {
        if (!read_sub_block(in, block, length))
            return false;
    } while (length != 0);
    return true;
}

// The host's file read through a buffer of one raw read, with the file
// offset of every byte known: reads of 4096 bytes, so that skipping the
// data of many images costs a host call per 4 KB.
class block_scanner {
public:
    // The file stands at offset (the caller has seeked there).
    block_scanner(const host_io &io, uint32_t file, uint32_t offset)
        : io_(io), file_(file), base_(offset) {}
    block_scanner(const block_scanner &) = delete;
    block_scanner &operator=(const block_scanner &) = delete;

    bool byte(uint8_t &b) {
        if (pos_ == len_ && !fill())
            return false;
        b = buffer_[pos_++];
        return true;
    }
    bool read(uint8_t *out, uint32_t count);
    bool skip(uint32_t count);
    // Passes over sub-blocks up to and including the terminator.
    bool skip_sub_blocks();
    // The file offset of the next byte.
    uint32_t offset() const { return base_ + pos_; }
    // Sets the host's file to offset(): true when its seek answers so.
    bool settle();

private:
    bool fill();

    const host_io &io_;
    uint32_t file_;
    uint32_t base_;    // the file offset of buffer_[0]
    uint32_t pos_ = 0; // the next byte
    uint32_t len_ = 0; // bytes in buffer_
    uint8_t buffer_[4096];
};

// Why a walk over the blocks ended.
enum class walk_end {
    found,     // at the descriptor of the image asked for (read into descriptor)
    no_image,  // the trailer, or the end of the file where a block would begin
    cut_short, // the end of the file inside a block
};

// Walks from the scanner's position (where a block begins) over the blocks
// and the images, passing over `pass` images (their data skipped), to the
// next image's descriptor, which is read into descriptor (the 9 bytes
// after the separator); the extensions between the last image passed and
// it are noted in found (the control extension starts afresh after each
// image). *passed gets the images passed over: each has a whole descriptor,
// colour table and code size byte. Bytes between blocks that begin none
// are passed over one at a time.
walk_end walk_to_image(block_scanner &in, uint32_t pass, uint8_t (&descriptor)[9],
                       gif_extensions &found, uint32_t *passed);

} // namespace gfrd

#endif
