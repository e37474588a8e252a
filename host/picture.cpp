/*
 * Parses colour text, builds up the frames of an animation on one canvas, and encodes that canvas
 * as BMP headers and rows. The compositor keeps its state between draws: the canvas, the last
 * clipped rectangle with its disposal, and a saved copy of pixels, so frames must be drawn in file
 * order. The row size function serves both the header and the row packer, which keeps the declared
 * image size and the packed rows in agreement. Rows are packed one at a time and the header
 * declares them bottom-up, so the last canvas row belongs first in the output.
 */
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace gif2bmp {

namespace {

// Bytes are stored low first, as BMP requires, whatever the host's byte order; 0x1234 becomes 34
// 12.
void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * k));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const uint32_t v5_header_bytes = 124;
const uint32_t bi_rgb = 0;
const uint32_t bi_bitfields = 3;
const uint32_t lcs_srgb = 0x73524742; // 'sRGB'
const uint32_t lcs_gm_images = 4;     // perceptual rendering

} // namespace

bool parse_colour(const std::string &text, argb *out) {
    if (!text.empty() && text[0] == '#') {
        const size_t digits = text.size() - 1;
        if (digits != 6 && digits != 3)
            return false;
        uint32_t value = 0;
        for (size_t k = 1; k < text.size(); ++k) {
            int d = hex_digit(text[k]);
            if (d < 0)
                return false;
            // A short form digit is doubled by multiplying by 17, since 0xF * 17 = 0xFF. So #f80
            // gathers FF, then FF88, then FF8800, the same as #ff8800.
            value = value << (digits == 3 ? 8 : 4) | uint32_t(d) * (digits == 3 ? 17 : 1);
        }
        *out = 0xFF000000u | value;
        return true;
    }
    static const struct {
        const char *name;
        argb colour;
    } names[] = {
        {"black", opaque(0, 0, 0)},       {"silver", opaque(192, 192, 192)},
        {"gray", opaque(128, 128, 128)},  {"grey", opaque(128, 128, 128)},
        {"white", opaque(255, 255, 255)}, {"maroon", opaque(128, 0, 0)},
        {"red", opaque(255, 0, 0)},       {"purple", opaque(128, 0, 128)},
        {"fuchsia", opaque(255, 0, 255)}, {"magenta", opaque(255, 0, 255)},
        {"green", opaque(0, 128, 0)},     {"lime", opaque(0, 255, 0)},
        {"olive", opaque(128, 128, 0)},   {"yellow", opaque(255, 255, 0)},
        {"navy", opaque(0, 0, 128)},      {"blue", opaque(0, 0, 255)},
        {"teal", opaque(0, 128, 128)},    {"aqua", opaque(0, 255, 255)},
        {"cyan", opaque(0, 255, 255)},    {"orange", opaque(255, 165, 0)},
    };
    // Names match in any letter case but must match whole; an empty or unlisted name returns false
    // and leaves *out as it was.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto &n : names) {
        if (lower == n.name) {
            *out = n.colour;
            return true;
        }
    }
    return false;
}

compositor::compositor(uint32_t width, uint32_t height)
    : width_(width), height_(height), pixels_(size_t(width) * height, 0) {}

// The factor 2 covers the canvas plus a saved copy, which is as large as the canvas when a
// full-size frame has dispose_previous.
uint64_t compositor::bytes_needed(uint32_t width, uint32_t height) {
    return uint64_t(width) * height * sizeof(argb) * 2;
}

compositor::rectangle compositor::clip(const frame_layer &frame) const {
    rectangle r;
    // This test must come first: it keeps the subtractions below from wrapping. With a canvas 100
    // wide, a frame at left 90 and 20 wide is cut to 10.
    if (frame.left >= width_ || frame.top >= height_)
        return r;
    r.left = frame.left;
    r.top = frame.top;
    r.width = std::min(frame.width, width_ - frame.left);
    r.height = std::min(frame.height, height_ - frame.top);
    return r;
}

// A frame's disposal is put off until the next call, so between calls the canvas shows the latest
// frame as displayed.
void compositor::draw(const frame_layer &frame) {
    // The image before this one goes as its disposal says.
    if (last_disposal_ == dispose_background || last_disposal_ == dispose_previous) {
        for (uint32_t y = 0; y < last_.height; ++y) {
            argb *row = pixels_.data() + size_t(last_.top + y) * width_ + last_.left;
            if (last_disposal_ == dispose_background)
                std::fill(row, row + last_.width, argb(0));
            else
                std::copy_n(kept_.data() + size_t(y) * last_.width, last_.width, row);
        }
    }
    const rectangle r = clip(frame);
    // The copy is taken after the earlier disposal and before painting, so it holds what this
    // frame covers. Its rows are packed at r.width, the stride the restore reads back through
    // last_.
    if (frame.disposal == dispose_previous) {
        kept_.resize(size_t(r.width) * r.height);
        for (uint32_t y = 0; y < r.height; ++y)
            std::copy_n(pixels_.data() + size_t(r.top + y) * width_ + r.left, r.width,
                        kept_.data() + size_t(y) * r.width);
    }
    for (uint32_t y = 0; y < r.height; ++y) {
        // The input stride is the frame's full width, even where clipping shortens the part
        // copied.
        const uint8_t *in = frame.indices + size_t(y) * frame.width;
        argb *out = pixels_.data() + size_t(r.top + y) * width_ + r.left;
        for (uint32_t x = 0; x < r.width; ++x) {
            const uint8_t index = in[x];
            // Skipped pixels keep what earlier frames left there. A transparent value outside 0 to
            // 255 matches no index.
            if (int32_t(index) == frame.transparent)
                continue;
            // An index past the table is black, as browsers show it.
            out[x] = index < frame.palette_entries ? frame.palette[index] : opaque(0, 0, 0);
        }
    }
    last_ = r;
    last_disposal_ = frame.disposal;
}

// 24-bit rows are rounded up to a multiple of 4 bytes: width 5 gives 15, padded to 16. 32-bit rows
// are multiples already.
uint64_t colour_row_bytes(uint32_t width, bool alpha) {
    return alpha ? uint64_t(width) * 4 : (uint64_t(width) * 3 + 3) / 4 * 4;
}

bool colour_bmp_headers(uint32_t width, uint32_t height, bool alpha, std::string &out) {
    const uint32_t info_bytes = alpha ? v5_header_bytes : 40;
    const uint64_t image_bytes = colour_row_bytes(width, alpha) * height;
    const uint64_t file_bytes = 14 + uint64_t(info_bytes) + image_bytes;
    // The file size field has 32 bits, and width and height are signed in the header. On failure
    // out is left unchanged.
    if (file_bytes > 0xFFFFFFFFu || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return false;
    std::vector<unsigned char> h(14 + info_bytes, 0);
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], uint32_t(file_bytes));
    put32(&h[10], 14 + info_bytes);
    unsigned char *i = &h[14];
    put32(i, info_bytes);
    put32(i + 4, width);
    put32(i + 8, height); // positive: bottom-up rows
    put16(i + 12, 1);
    put16(i + 14, alpha ? 32 : 24);
    put32(i + 16, alpha ? bi_bitfields : bi_rgb);
    put32(i + 20, uint32_t(image_bytes));
    if (alpha) {
        // These masks describe the B, G, R, A byte order that pack_colour_row writes, so the two
        // must change together.
        put32(i + 40, 0x00FF0000); // red
        put32(i + 44, 0x0000FF00); // green
        put32(i + 48, 0x000000FF); // blue
        put32(i + 52, 0xFF000000); // alpha
        put32(i + 56, lcs_srgb);
        put32(i + 108, lcs_gm_images);
    }
    out.assign(reinterpret_cast<const char *>(h.data()), h.size());
    return true;
}

// The caller's buffer must hold colour_row_bytes(width, alpha) bytes, padding included.
void pack_colour_row(const argb *pixels, uint32_t width, bool alpha, argb background,
                     unsigned char *out) {
    const uint32_t br = background >> 16 & 0xFF, bg = background >> 8 & 0xFF,
                   bb = background & 0xFF;
    for (uint32_t x = 0; x < width; ++x) {
        const argb p = pixels[x];
        uint32_t a = p >> 24, r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        if (alpha) {
            // Fully transparent pixels carry the background colour with alpha 0, so a reader that
            // ignores alpha still shows the background.
            if (a == 0) {
                r = br;
                g = bg;
                b = bb;
            }
            out[0] = static_cast<unsigned char>(b);
            out[1] = static_cast<unsigned char>(g);
            out[2] = static_cast<unsigned char>(r);
            out[3] = static_cast<unsigned char>(a);
            out += 4;
        } else {
            // GIF pixels are opaque or transparent; the blend is for both
            // and anything between, rounded.
            out[0] = static_cast<unsigned char>((b * a + bb * (255 - a) + 127) / 255);
            // Adding 127 rounds to nearest: g 200 over bg 100 at a 128 gives (25600 + 12700 + 127)
            // / 255 = 150. At a 255 or 0 the result is exactly g or bg.
            out[1] = static_cast<unsigned char>((g * a + bg * (255 - a) + 127) / 255);
            out[2] = static_cast<unsigned char>((r * a + br * (255 - a) + 127) / 255);
            out += 3;
        }
    }
    if (!alpha) {
        // The row's padding is 0.
        const uint64_t padded = colour_row_bytes(width, false);
        std::memset(out, 0, size_t(padded - uint64_t(width) * 3));
    }
}

} // namespace gif2bmp
