// The native benchmarks' decoders and the image classes they are measured
// on: gfrd, giflib and Wuffs (when the build is given its release file) from
// decode_core.h, stb_image, and gfrd's memory per image.
#ifndef GFRD_BENCH_DECODERS_H
#define GFRD_BENCH_DECODERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode_core.h"
#include "gfrd.h"

namespace gfrd_bench {

struct image_class {
    std::string name;
    std::string description;
    int expected_bits = 0; // gfrd's output bits per pixel; 0: any (the corpus)
    std::vector<gif_file> files;
    uint64_t pixels = 0;    // output pixels of all files together
    std::string skipped;    // why files (or the whole class) were left out
    bool gfrd_only = false; // files only gfrd reads as meant (expected is set)
};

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

// stb_image: stbi_load_from_memory to RGBA, the result freed. It composes
// the first image onto the logical screen, so it answers the screen's pixels.
uint64_t decode_stb(const gif_file &file);

// gfrd's rows turned back into one index per byte, rows top-down, to compare
// with giflib's.
void gfrd_rows_to_indices(const uint8_t *rows, int bits, uint32_t row_bytes, uint32_t width,
                          uint32_t height, uint8_t *indices);

// The classes by name, in report order.
const std::vector<std::string> &class_names();

// Loads one class from the generated images folder (or, for "corpus" and
// "corpus-small", from the corpus folder; for "files", the files given to
// set_given_files). A class whose files are missing comes back with no
// files and the reason in skipped. corpus-small keeps the corpus' files
// under 100,000 pixels that every library measured decodes (gfrd, giflib,
// and Wuffs when it is built in), so that all decode the same files; files
// keeps those that every library decodes.
// clear15 and clear3 are the photo's top left 640x350 encoded again with a
// Clear every 15 and every 3 codes.
image_class load_class(const std::string &name, const std::string &images_dir,
                       const std::string &corpus_dir);
// The files (or folders, each standing for its .gif files) of class "files".
void set_given_files(const std::vector<std::string> &paths);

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
