/*
 * Checks the header-and-palette block that the plug-in hands over and builds the file header that
 * precedes it in the output. read_dib_layout decodes the fields, compares them with info and
 * derives the row and image sizes through the two overflow-checked helpers. make_file_header then
 * works from the layout so filled. Failures are answered as false, and no function here allocates
 * pixels or writes to a file.
 */
#include "bmp.h"

#include <limits>

namespace gif2bmp {

namespace {

// Put together byte by byte, so neither the alignment of p nor the host's byte order matters.
uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }

void put32(unsigned char *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

// Rounds up to whole 32-bit words: width 10 at 4 bits gives (40 + 31) / 32 * 4 = 8 bytes.
bool dib_row_bytes(uint64_t width, uint32_t bits, uint64_t *out) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Dividing the limit tests width * bits + 31 without computing it; bits == 0 must be ruled out
    // first.
    if (bits == 0 || width > (max - 31) / bits)
        return false;
    *out = (width * bits + 31) / 32 * 4;
    return true;
}

bool dib_image_bytes(uint64_t row_bytes, uint64_t rows, uint64_t *out) {
    if (rows != 0 && row_bytes > std::numeric_limits<uint64_t>::max() / rows)
        return false;
    *out = row_bytes * rows;
    return true;
}

bool read_dib_layout(const void *block, const dib_info &info, dib_layout &out,
                     std::string &error) {
    const unsigned char *h = static_cast<const unsigned char *>(block);
    if (!h) {
        error = "the plug-in gave no bitmap header";
        return false;
    }
    uint32_t size = get32(h);
    int32_t width = static_cast<int32_t>(get32(h + 4));
    int32_t height = static_cast<int32_t>(get32(h + 8));
    uint16_t planes = get16(h + 12);
    uint16_t bits = get16(h + 14);
    uint32_t compression = get32(h + 16);
    uint32_t colours = get32(h + 32);
    // Refusing other depths also bounds the shift 1u << bits below. A zero width or height passes
    // here; convert_file turns it away later.
    if (size != bitmap_info_header_bytes || planes != 1 || compression != 0 ||
        (bits != 1 && bits != 4 && bits != 8) || width < 0 || height < 0) {
        error = "the plug-in's bitmap header is not one this program can write (size " +
                std::to_string(size) + ", " + std::to_string(bits) + " bits per pixel)";
        return false;
    }
    if (static_cast<uint32_t>(width) != info.width ||
        static_cast<uint32_t>(height) != info.height) {
        error = "the plug-in's bitmap header says " + std::to_string(width) + " x " +
                std::to_string(height) + " but the image is " + std::to_string(info.width) +
                " x " + std::to_string(info.height);
        return false;
    }
    // Zero stands for a full palette, so at 8 bits block_bytes becomes 40 + 4 * 256 = 1064.
    if (colours == 0)
        colours = 1u << bits;
    if (colours > (1u << bits)) {
        error = "the plug-in's bitmap header declares " + std::to_string(colours) +
                " colours at " + std::to_string(bits) + " bits per pixel";
        return false;
    }
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.bits = bits;
    out.colours = colours;
    out.size_image = get32(h + 20);
    out.block_bytes = bitmap_info_header_bytes + 4 * colours;
    if (!dib_row_bytes(out.width, out.bits, &out.row_bytes) ||
        !dib_image_bytes(out.row_bytes, out.height, &out.image_bytes)) {
        error = "the image's size overflows";
        return false;
    }
    return true;
}

bool make_file_header(const dib_layout &layout, unsigned char out[bmp_file_header_bytes]) {
    // Summed in 64 bits so that the limit can be tested before narrowing: 256 colours give an
    // offset of 14 + 1064 = 1078.
    uint64_t offset = bmp_file_header_bytes + uint64_t(layout.block_bytes);
    uint64_t total = offset + layout.image_bytes;
    if (total > std::numeric_limits<uint32_t>::max())
        return false;
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, static_cast<uint32_t>(total));
    put32(out + 6, 0); // two reserved 16-bit words
    put32(out + 10, static_cast<uint32_t>(offset));
    return true;
}

} // namespace gif2bmp
