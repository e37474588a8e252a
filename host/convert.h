// Converting the first image of one GIF file into one BMP file through the
// plug-in.
#ifndef GIF2BMP_CONVERT_H
#define GIF2BMP_CONVERT_H

#include "bmp.h"
#include "picture.h"
#include "plugin.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gif2bmp {

struct convert_options {
    uint32_t offset = 0;                    // where the GIF starts in its file
    uint32_t strip_rows = 0;                // 0: the whole image in one read
    uint64_t max_bytes = uint64_t(1) << 30; // largest pixel array accepted
    bool info_only = false;                 // describe the image, write nothing
    bool no_clobber = false;                // leave an existing BMP alone
    bool strict = false;                    // refuse a file whose data is damaged
    // The picture in colour: frame N of the animation (the logical screen
    // with frames 0 to N composed), or every frame, each in a BMP of its own
    // named after output (output-0001.bmp, ...).
    bool has_frame = false;
    uint64_t frame = 0;
    bool all_frames = false;
    bool alpha = false;          // 32 bits with alpha where there is transparency
    bool has_background = false; // transparent pixels painted with background
    argb background = opaque(255, 255, 255);
    // Whether the output is composed in colour rather than the plug-in's
    // bitmap as it stands.
    bool composed() const { return has_frame || all_frames; }
};

// What --info tells beyond the bitmap header, when the plug-in can say it.
struct gif_info {
    bool known = false;           // the plug-in has GFRDget_facts
    gfrd_facts facts = {};        // of the file and the first image, the images counted
    std::vector<uint32_t> delays; // of every image, in hundredths of a second
    std::string damage;           // what decoding the first image met; "" nothing
    std::string failure;          // why decoding it failed, as a conversion would say
    std::string unchecked;        // why it was not decoded; "" when it was
};

struct convert_result {
    // kept: the BMP was there already and no_clobber left it alone.
    enum status { converted, failed, cancelled, kept } outcome = failed;
    std::string text;            // the reason of a failure
    dib_layout layout;           // what the bitmap header says, once it is known; for a
                                 // picture in colour its size and 24 or 32 bits
    std::string damage;          // what was wrong with data that still decoded; "" nothing
    uint32_t frames_written = 0; // BMPs written for the frames (--all-frames)
    // The names of the first and the last frame's BMP (--all-frames),
    // written or left alone.
    std::string first_output, last_output;
    gif_info info; // with info_only
};

// The memory that the conversions running at one time may hold for pixels,
// together; one image larger than it still converts, alone. Set once before
// the conversions start.
void set_pixel_budget(uint64_t bytes);

// Converts input to output (or, with info_only, describes input). Either may
// be "-": standard input (loaded first with load_standard_input) and standard
// output. job is the number of this conversion for the progress bar. Everything the plug-in
// says goes through the calling thread's own message slot.
convert_result convert_file(const plugin &p, const std::string &input, const std::string &output,
                            const convert_options &options, uint32_t job);

} // namespace gif2bmp

#endif
