// The three decoders under measurement, each driven from a GIF held in
// memory, and the image classes they are measured on.
//
// Every decode_* function decodes the first image of one file once, the way
// a host of that library would, into buffers that the caller keeps from one
// call to the next (so that growing them is not part of what is measured
// once they have reached their size). Each answers the number of output
// pixels (the first image's width * height for gfrd and giflib), or 0 when
// the library refused the file.
#ifndef GFRD_BENCH_DECODERS_H
#define GFRD_BENCH_DECODERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gfrd.h"

namespace gfrd_bench {

struct gif_file {
    std::string name;           // file name, for messages
    std::vector<uint8_t> bytes; // the whole file
    uint32_t width = 0;         // the first image's size
    uint32_t height = 0;
    std::vector<uint8_t> expected; // when not empty: the indices gfrd must give, rows
                                   // top-down (else giflib's are the reference)
};

struct image_class {
    std::string name;
    std::string description;
    int expected_bits = 0; // gfrd's output bits per pixel; 0: any (the corpus)
    std::vector<gif_file> files;
    uint64_t pixels = 0;    // output pixels of all files together
    std::string skipped;    // why files (or the whole class) were left out
    bool gfrd_only = false; // files only gfrd reads as meant (expected is set)
};

// A buffer that only ever grows; its bytes are not initialised.
class grow_buffer {
public:
    grow_buffer() = default;
    grow_buffer(const grow_buffer &) = delete;
    grow_buffer &operator=(const grow_buffer &) = delete;
    ~grow_buffer();
    uint8_t *reserve(size_t size);
    uint8_t *data() const { return data_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// gfrd: GFRDinit_image, GFRDbuildDIBhead, GFRDread_rows of the whole image
// at the bit count the header declares (rows of the DIB row size, progress
// record without a notify function), GFRDclose_image, GFRDfree_dib. The
// rows are left in dest, bottom-up, as the DIB has them; *bits_out and
// *row_bytes_out (when not null) receive the bit count and the row size.
uint64_t decode_gfrd(const gif_file &file, grow_buffer &dest, int *bits_out = nullptr,
                     uint32_t *row_bytes_out = nullptr);

// gfrd's image opened through the in-memory host (GFRDinit_image and
// GFRDbuildDIBhead), for drivers that make their own calls on it. Answers
// the handle, or 0 when the file does not open; *info receives the DIB
// description (its block released with GFRDfree_dib), *bits_out and
// *row_bytes_out the bit count and the DIB row size. The host serves one
// file at a time: close one image before opening the next.
uint32_t open_gfrd(const gif_file &file, dib_info *info, int *bits_out, uint32_t *row_bytes_out);

// What gfrd holds for one image, in heap bytes (malloc's own count, chunk
// headers included): after GFRDinit_image (the image record and its
// decoder), the header-and-palette block of GFRDbuildDIBhead, and what a
// whole-image read adds at its peak (sampled between rows).
struct gfrd_memory {
    size_t image = 0;
    size_t dib = 0;
    size_t read = 0;
};
bool measure_gfrd_memory(const gif_file &file, gfrd_memory *out);

// giflib: DGifOpen with a memory reader, the records walked to the first
// image descriptor (extensions skipped), DGifGetLine per row (interlaced
// images row by row in pass order, each row in its place), DGifCloseFile.
// dest gets width * height indices, rows top-down.
uint64_t decode_giflib(const gif_file &file, grow_buffer &dest);

// stb_image: stbi_load_from_memory to RGBA, the result freed. It composes
// the first image onto the logical screen, so it answers the screen's pixels.
uint64_t decode_stb(const gif_file &file);

// gfrd's rows turned back into one index per byte, rows top-down, to compare
// with giflib's.
void gfrd_rows_to_indices(const uint8_t *rows, int bits, uint32_t row_bytes, uint32_t width,
                          uint32_t height, uint8_t *indices);

// The classes by name, in report order.
const std::vector<std::string> &class_names();

// Loads one class from the generated images folder (or, for "corpus", from
// the corpus folder). A class whose files are missing comes back with no
// files and the reason in skipped.
image_class load_class(const std::string &name, const std::string &images_dir,
                       const std::string &corpus_dir);

// The options of the Google Benchmark drivers: --images DIR, --corpus DIR
// and --budget SECONDS come out of argv, the rest (argv[0] first) is left
// for Google Benchmark; colour on a terminal, unless --benchmark_color says
// otherwise (that flag goes on to Google Benchmark as well).
struct driver_arguments {
    std::string images_dir = GFRD_BENCH_IMAGES_DIR;
    std::string corpus_dir = GFRD_BENCH_CORPUS_DIR;
    double budget = 0; // gfrd_bench_access: seconds a strip sequence may take in order; 0: its own
    bool colour = false;
    std::vector<char *> rest;
};
driver_arguments take_driver_arguments(int argc, char **argv);

} // namespace gfrd_bench

#endif
