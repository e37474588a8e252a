// Converting the first image of one GIF file into one BMP file through the
// plug-in.
#ifndef GIF2BMP_CONVERT_H
#define GIF2BMP_CONVERT_H

#include "bmp.h"
#include "plugin.h"

#include <cstdint>
#include <string>

namespace gif2bmp {

struct convert_options {
    uint32_t offset = 0;                    // where the GIF starts in its file
    uint32_t strip_rows = 0;                // 0: the whole image in one read
    uint64_t max_bytes = uint64_t(1) << 30; // largest pixel array accepted
    bool info_only = false;                 // describe the image, write nothing
    bool no_clobber = false;                // leave an existing BMP alone
};

struct convert_result {
    // kept: the BMP was there already and no_clobber left it alone.
    enum status { converted, failed, cancelled, kept } outcome = failed;
    std::string text;  // the reason of a failure
    dib_layout layout; // what the bitmap header says, once it is known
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
