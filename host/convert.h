// Converting the first image of one GIF file into one BMP file through the
// plug-in.
#ifndef GIF2BMP_CONVERT_H
#define GIF2BMP_CONVERT_H

#include "plugin.h"

#include <cstdint>
#include <string>

namespace gif2bmp {

struct convert_options {
    uint32_t offset = 0;      // where the GIF starts in its file
    uint32_t strip_rows = 0;  // 0: the whole image in one read
    uint64_t max_bytes = uint64_t(1) << 30; // largest pixel array accepted
    bool info_only = false;   // describe the image, write nothing
};

struct convert_result {
    enum status { converted, failed, cancelled } outcome = failed;
    std::string text; // --info's line, or the reason of the failure
};

// The memory that the conversions running at one time may hold for pixels,
// together; one image larger than it still converts, alone. Set once before
// the conversions start.
void set_pixel_budget(uint64_t bytes);

// Converts input to output (or, with info_only, describes input). job is the
// number of this conversion for the progress bar. Everything the plug-in
// says goes through the calling thread's own message slot.
convert_result convert_file(const plugin &p, const std::string &input, const std::string &output,
                            const convert_options &options, uint32_t job);

} // namespace gif2bmp

#endif
