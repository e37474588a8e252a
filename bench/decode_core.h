// The decoders under measurement, each driven from a GIF held in memory, in
// the part of the benchmarks that builds for every target: natively and, in
// the Windows timing program, with the MinGW compilers (gfrd.dll loaded with
// LoadLibrary).
//
// Every decode_* function decodes the first image of one file once, the way
// a host of that library would, into buffers that the caller keeps from one
// call to the next (so that growing them is not part of what is measured
// once they have reached their size). Each answers the number of output
// pixels (the first image's width * height for gfrd and giflib), or 0 when
// the library refused the file.
#ifndef GFRD_BENCH_DECODE_CORE_H
#define GFRD_BENCH_DECODE_CORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gfrd.h"

namespace gfrd_bench {

struct gif_file {
    std::string name;           // file name, for messages
    std::string path;           // where it was read from; empty for a file made in memory
    std::vector<uint8_t> bytes; // the whole file
    uint32_t width = 0;         // the first image's size
    uint32_t height = 0;
    std::vector<uint8_t> expected; // when not empty: the indices gfrd must give, rows
                                   // top-down (else giflib's are the reference)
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

// The whole file at path into bytes; false when it cannot be read.
bool read_whole_file(const std::string &path, std::vector<uint8_t> &bytes);
// Sets file's width and height from its first image descriptor, walking
// the blocks to it as giflib and the plug-in do; false, with the reason in
// *why, when there is none.
bool describe_gif(gif_file &file, std::string *why);
// read_whole_file and describe_gif, with the name and path set.
bool load_gif_file(const std::string &path, gif_file *out, std::string *why);

#if defined(GFRD_BENCH_LOAD_PLUGIN)
// gfrd's entry points from the plug-in at path (LoadLibrary); false, with
// the reason in *why, when it does not load or lacks one. Every gfrd call of
// these drivers goes through them.
bool load_gfrd(const char *path, std::string *why);
#endif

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

// The in-memory host that the two above use, for drivers that call
// GFRDinit_image themselves: serve_file makes file the one the host's
// functions read.
void serve_file(const gif_file &file);
extern const host_io memory_io;
constexpr uint32_t memory_handle = 1;

// The DIB row size of width pixels at bits per pixel, and biBitCount of a
// DIB header.
uint32_t dib_row_bytes(uint32_t width, int bits);
int dib_bits(const dib_info &info);

#if defined(GFRD_BENCH_HAVE_GIFLIB)
// giflib: DGifOpen with a memory reader, the records walked to the first
// image descriptor (extensions skipped), DGifGetLine per row (interlaced
// images row by row in pass order, each row in its place), DGifCloseFile.
// dest gets width * height indices, rows top-down.
uint64_t decode_giflib(const gif_file &file, grow_buffer &dest);
#endif

#if defined(GFRD_BENCH_HAVE_WUFFS)
// Wuffs (wuffs_gif.h): the first frame, indexed, into dest (Wuffs' palette,
// then the logical screen's pixels). Answers the first image's width *
// height when Wuffs decoded it, as gfrd's and giflib's decoders do, so that
// a class's pixels are counted alike; 0 when Wuffs refused the file.
uint64_t decode_wuffs(const gif_file &file, grow_buffer &dest);
#endif

} // namespace gfrd_bench

#endif
