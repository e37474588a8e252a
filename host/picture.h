// Pictures in colour: the logical screen on which the frames of a GIF are
// composed as a browser shows them, the colours that transparent pixels
// take, and the BMP forms of 24 and 32 bits per pixel they are written in.
#ifndef GIF2BMP_PICTURE_H
#define GIF2BMP_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gif2bmp {

// A colour as 0xAARRGGBB: alpha 255 opaque, 0 transparent.
using argb = uint32_t;

constexpr argb opaque(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// A colour as the user writes it: #RRGGBB, #RGB, or a name of the sixteen
// basic colours of HTML and CSS (black, silver, gray or grey, white,
// maroon, red, purple, fuchsia or magenta, green, lime, olive, yellow, navy,
// blue, teal, aqua or cyan) or orange, letter case ignored. False when it is
// none of them.
bool parse_colour(const std::string &text, argb *out);

// One image of a GIF to put on the screen: its rectangle there, its
// indices (top-down, width to a row), the colours of its palette and the
// facts of its graphic control extension.
struct frame_layer {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    const uint8_t *indices = nullptr;
    const argb *palette = nullptr; // entries for every index the rows hold
    size_t palette_entries = 0;
    int32_t transparent = -1; // the transparent index; -1 none
    uint32_t disposal = 0;    // 0 to 7 as stored
};

// GIF's disposal methods: what becomes of an image's rectangle before the
// next image is drawn. The values 4 to 7 are reserved and, as by browsers,
// taken as none.
enum disposal_method : uint32_t {
    dispose_unspecified = 0,
    dispose_keep = 1,
    dispose_background = 2, // the rectangle cleared to transparent
    dispose_previous = 3,   // the rectangle put back as it was before the image
};

// The logical screen with the images drawn on it one after another, as
// browsers do and as ImageMagick's -coalesce gives them: the screen starts
// transparent; an image's transparent pixels leave what is under them; its
// disposal is carried out when the next image comes. Clearing for
// "background" makes the rectangle transparent (browsers never paint the
// GIF's background colour). Pixels outside the screen are not drawn.
class compositor {
public:
    // The screen, width * height pixels, all transparent.
    compositor(uint32_t width, uint32_t height);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The bytes a screen of width * height takes here, at most: the screen
    // and the copy of one rectangle that "previous" keeps.
    static uint64_t bytes_needed(uint32_t width, uint32_t height);

    // Carries out the disposal of the image drawn before, then draws this
    // one. An image whose disposal is "previous" has what it covers kept
    // first.
    void draw(const frame_layer &frame);
    // The screen after the last draw, top-down, width to a row.
    const std::vector<argb> &pixels() const { return pixels_; }

private:
    struct rectangle {
        uint32_t left = 0, top = 0, width = 0, height = 0;
    };
    rectangle clip(const frame_layer &frame) const;

    uint32_t width_, height_;
    std::vector<argb> pixels_;
    rectangle last_;             // the rectangle of the image drawn last
    uint32_t last_disposal_ = 0; // its disposal
    std::vector<argb> kept_;     // for "previous": what last_ covered before
};

// The BMP of a picture in colour: the 14-byte file header and either a
// BITMAPINFOHEADER for 24 bits per pixel (blue, green, red; rows padded to
// 4 bytes) or, with alpha, a 124-byte BITMAPV5HEADER for 32 bits per pixel
// with BI_BITFIELDS masks for red, green, blue and alpha and the sRGB
// colour space, as ImageMagick writes them and Pillow and browsers read
// them. False when the file would be too large for the header's fields.
bool colour_bmp_headers(uint32_t width, uint32_t height, bool alpha, std::string &out);
// The bytes of one row of such a BMP.
uint64_t colour_row_bytes(uint32_t width, bool alpha);
// Packs one row of pixels into a BMP row. Without alpha a transparent or
// partly transparent pixel is laid over background; with alpha the colour
// of a fully transparent pixel is background's (for readers that ignore
// alpha), at alpha 0.
void pack_colour_row(const argb *pixels, uint32_t width, bool alpha, argb background,
                     unsigned char *out);

} // namespace gif2bmp

#endif
