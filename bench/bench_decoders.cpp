/*
 * Decodes the first image of GIF files held in memory with gfrd, giflib and stb_image, and
 * prepares the files and command-line arguments for the benchmarks that do so. load_class reads a
 * class's files from disk, finds each one's size with describe and may recode it, and the decode
 * functions then work on those bytes without touching the disk. gfrd gets its bytes through
 * callbacks that read the shared current_file, so opening another image repoints every gfrd handle
 * still in use. The gfrd and giflib decoders write into a grow_buffer that is reused from file to
 * file, and each decode function answers the number of pixels, 0 meaning failure.
 */
#include "bench_decoders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <gif_lib.h>

#include "gfrd.h"
#include "gif_writer.h"

#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace gfrd_bench {

// Pairs with the malloc in reserve; the memory must not be released with delete.
grow_buffer::~grow_buffer() { std::free(data_); }

// Grows but never shrinks, so repeated decodes of images no larger than the largest so far
// allocate nothing. Growing drops the old contents and invalidates pointers from earlier calls.
uint8_t *grow_buffer::reserve(size_t size) {
    if (size > size_) {
        // Freed before the new allocation, so that the old and the new block never exist together
        // and nothing is copied.
        std::free(data_);
        data_ = static_cast<uint8_t *>(std::malloc(size));
        if (data_ == nullptr) {
            std::fprintf(stderr, "out of memory for a %zu-byte buffer\n", size);
            std::abort();
        }
        size_ = size;
    }
    return data_;
}

// ---------------------------------------------------------------------------
// gfrd through an in-memory host. host_io functions take no context, so the
// file being decoded is kept here; one decode runs at a time.

namespace {

// A view of bytes owned by the gif_file. The position may lie past size after a seek; memory_read
// then gives 0 bytes.
struct memory_file {
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
};

memory_file current_file;
constexpr uint32_t memory_handle = 1;

// Ignores the name, since the bytes were already chosen by setting current_file, and starts again
// from the first byte. A reopened image therefore reads from the top.
int32_t GFRD_CALL memory_open(const char *, int32_t, uint32_t *file_out) {
    current_file.position = 0;
    *file_out = memory_handle;
    return 1;
}

int32_t GFRD_CALL memory_close(uint32_t) { return 1; }

// Gives fewer bytes than asked for near the end and 0 at the end: with 10 bytes left, a request
// for 64 copies 10 and returns 10.
uint32_t GFRD_CALL memory_read(uint32_t, void *buffer, uint32_t count) {
    uint32_t left =
        current_file.position < current_file.size ? current_file.size - current_file.position : 0;
    uint32_t n = std::min(count, left);
    std::memcpy(buffer, current_file.data + current_file.position, n);
    current_file.position += n;
    return n;
}

int32_t GFRD_CALL memory_seek(uint32_t, int32_t distance, int32_t origin) {
    // Worked out in 64 bits so that a negative distance does not wrap the unsigned position. From
    // position 10 a distance of -20 gives -10, which is clamped to 0.
    int64_t base = origin == GFRD_SEEK_CUR ? current_file.position : 0;
    int64_t target = std::max<int64_t>(0, base + distance);
    current_file.position = static_cast<uint32_t>(target);
    return static_cast<int32_t>(target);
}

const host_io memory_io = {memory_open, memory_close, memory_read, nullptr, memory_seek};

// DIB rows are padded to a multiple of 4 bytes. A width of 2001 at 8 bits is 16008 bits, which
// rounds up to 501 words or 2004 bytes; a width of 33 at 1 bit takes 2 words or 8 bytes. The
// 64-bit product keeps width times bits from overflowing.
uint32_t dib_row_bytes(uint32_t width, int bits) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bits + 31) / 32) * 4);
}

// biBitCount: the 16-bit field at offset 14 of the BITMAPINFOHEADER.
int dib_bits(const dib_info &info) {
    uint16_t bits = 0;
    // Copied rather than read through a cast pointer, which avoids alignment and aliasing trouble.
    std::memcpy(&bits, static_cast<const uint8_t *>(info.bitmap_info) + 14, sizeof bits);
    return bits;
}

// open_gfrd's work, inline in decode_gfrd so that its call is not part of
// the measured cost of a file.
inline uint32_t open_image(const gif_file &file, dib_info *info, int *bits_out,
                           uint32_t *row_bytes_out) {
    // Must be set before GFRDinit_image, whose callbacks read from it. Only the pointer to the
    // bytes is kept, so file.bytes has to stay alive and unchanged as long as the image is open.
    current_file = {file.bytes.data(), static_cast<uint32_t>(file.bytes.size()), 0};
    uint32_t image = 0;
    if (GFRDinit_image(file.name.c_str(), &image, memory_handle, 0, 0, &memory_io) != GFRD_OK)
        return 0;
    *info = {};
    if (GFRDbuildDIBhead(image, info) != GFRD_OK) {
        // The caller gets 0 and no handle, so the image has to be closed here.
        GFRDclose_image(image);
        return 0;
    }
    *bits_out = dib_bits(*info);
    *row_bytes_out = dib_row_bytes(info->width, *bits_out);
    // From here the caller owns both the handle and info->bitmap_info, and releases them with
    // GFRDclose_image and GFRDfree_dib.
    return image;
}

} // namespace

// Opens, reads every row and closes again, so a timing of this call covers the whole life of an
// image. The rows in dest are in DIB layout, bottom-up and padded; gfrd_rows_to_indices turns them
// into plain indices using the two optional outputs.
uint64_t decode_gfrd(const gif_file &file, grow_buffer &dest, int *bits_out,
                     uint32_t *row_bytes_out) {
    dib_info info;
    int bits = 0;
    uint32_t row_bytes = 0;
    uint32_t image = open_image(file, &info, &bits, &row_bytes);
    if (image == 0)
        return 0;
    // The extra byte keeps the requested size above zero even for an image without rows.
    uint8_t *rows = dest.reserve(static_cast<size_t>(row_bytes) * info.height + 1);
    progress_info progress = {};
    int32_t result = GFRDread_rows(image, rows, info.height, row_bytes, 0, &progress);
    GFRDclose_image(image);
    GFRDfree_dib(info.bitmap_info);
    if (bits_out != nullptr)
        *bits_out = bits;
    if (row_bytes_out != nullptr)
        *row_bytes_out = row_bytes;
    // Tested only after the image and the DIB header have been released, so a failed read leaks
    // neither. The two outputs are set even then.
    if (result != GFRD_OK)
        return 0;
    return static_cast<uint64_t>(info.width) * info.height;
}

// Leaves the image open for the caller, unlike decode_gfrd. Only one such image can be read at a
// time, because a later open or decode replaces current_file.
uint32_t open_gfrd(const gif_file &file, dib_info *info, int *bits_out, uint32_t *row_bytes_out) {
    return open_image(file, info, bits_out, row_bytes_out);
}

namespace {

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    // glibc serves large requests with mmap and counts them in hblkhd, not in uordblks; without
    // the second term big buffers would be missed.
    return m.uordblks + m.hblkhd;
}

// The peak of the heap in use, sampled between rows.
size_t read_peak;
int32_t GFRD_CALL sample_heap(uint32_t, uint32_t, uint32_t) {
    read_peak = std::max(read_peak, heap_in_use());
    return 1;
}

} // namespace

// Splits gfrd's heap use into three parts by taking the heap in use before opening, after opening,
// after building the DIB header and at its peak during the read. On a failed open or header, out
// is left untouched.
bool measure_gfrd_memory(const gif_file &file, gfrd_memory *out) {
    current_file = {file.bytes.data(), static_cast<uint32_t>(file.bytes.size()), 0};
    grow_buffer dest;
    // Reserved before the first heap figure so that the destination is not charged to gfrd. Width
    // + 4 covers the padding of an 8-bit row: a width of 5 needs 8 bytes and 9 are set aside. The
    // later reserve then normally returns this same block.
    dest.reserve(static_cast<size_t>(file.width + 4) * file.height + 1);
    const size_t before = heap_in_use();
    uint32_t image = 0;
    if (GFRDinit_image(file.name.c_str(), &image, memory_handle, 0, 0, &memory_io) != GFRD_OK)
        return false;
    const size_t opened = heap_in_use();
    dib_info info = {};
    if (GFRDbuildDIBhead(image, &info) != GFRD_OK) {
        GFRDclose_image(image);
        return false;
    }
    const size_t described = heap_in_use();
    const uint32_t row_bytes = dib_row_bytes(info.width, dib_bits(info));
    progress_info progress = {};
    progress.notify = sample_heap;
    progress.interval = 1;
    progress.total = 0xffffffffu;
    // Starting from the level before the read keeps the difference taken below from going negative
    // when no sample is higher.
    read_peak = described;
    const int32_t result =
        GFRDread_rows(image, dest.reserve(static_cast<size_t>(row_bytes) * info.height + 1),
                      info.height, row_bytes, 0, &progress);
    GFRDclose_image(image);
    GFRDfree_dib(info.bitmap_info);
    out->image = opened - before;
    out->dib = described - opened;
    out->read = read_peak - described;
    return result == GFRD_OK;
}

// Unpacks DIB rows to one byte per pixel, top-down and without padding, the same layout
// giflib_first_image writes, so the two results can be compared byte by byte.
void gfrd_rows_to_indices(const uint8_t *rows, int bits, uint32_t row_bytes, uint32_t width,
                          uint32_t height, uint8_t *indices) {
    for (uint32_t y = 0; y < height; ++y) {
        // The DIB is bottom-up: image row y is the (height - 1 - y)-th row.
        const uint8_t *row = rows + static_cast<size_t>(row_bytes) * (height - 1 - y);
        uint8_t *out = indices + static_cast<size_t>(width) * y;
        for (uint32_t x = 0; x < width; ++x) {
            switch (bits) {
            case 8: out[x] = row[x]; break;
            // The left pixel is in the high half of the byte: 0xA3 gives index 10, then 3.
            case 4: out[x] = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0f; break;
            // The leftmost pixel is the top bit: 0x80 gives 1 for the first pixel and 0 for the
            // next seven. Every depth other than 8 and 4 is taken as 1 bit.
            default: out[x] = (row[x / 8] >> (7 - x % 8)) & 1; break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// giflib

namespace {

struct giflib_reader {
    const uint8_t *data;
    size_t size;
    size_t position;
};

// Never reads past the end; a short count tells giflib that the data ran out.
int giflib_read(GifFileType *gif, GifByteType *buffer, int count) {
    auto *reader = static_cast<giflib_reader *>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(count), reader->size - reader->position);
    std::memcpy(buffer, reader->data + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

// Skips records up to the first image, decodes it and stops, so later frames cost nothing. pixels
// is set only on success.
bool giflib_first_image(GifFileType *gif, grow_buffer &dest, uint64_t *pixels) {
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            return false;
        if (type == TERMINATE_RECORD_TYPE)
            return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType *extension;
            if (DGifGetExtension(gif, &code, &extension) != GIF_OK)
                return false;
            // An extension's sub-blocks must be read to the end, marked by a null pointer, before
            // the next record type can be asked for.
            while (extension != nullptr) {
                if (DGifGetExtensionNext(gif, &extension) != GIF_OK)
                    return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            return false;
        if (DGifGetImageDesc(gif) != GIF_OK)
            return false;
        int width = gif->Image.Width;
        int height = gif->Image.Height;
        uint8_t *out = dest.reserve(static_cast<size_t>(width) * height + 1);
        if (gif->Image.Interlace) {
            // Interlaced lines arrive in four passes and are written straight to their final rows.
            // At height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            static const int start[4] = {0, 4, 2, 1};
            static const int step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < height; y += step[pass]) {
                    if (DGifGetLine(gif, out + static_cast<size_t>(width) * y, width) != GIF_OK)
                        return false;
                }
            }
        } else {
            for (int y = 0; y < height; ++y) {
                if (DGifGetLine(gif, out + static_cast<size_t>(width) * y, width) != GIF_OK)
                    return false;
            }
        }
        *pixels = static_cast<uint64_t>(width) * height;
        return true;
    }
}

} // namespace

uint64_t decode_giflib(const gif_file &file, grow_buffer &dest) {
    giflib_reader reader = {file.bytes.data(), file.bytes.size(), 0};
    int error = 0;
    // giflib hands the reader back through UserData, so the reader must outlive gif.
    GifFileType *gif = DGifOpen(&reader, giflib_read, &error);
    if (gif == nullptr)
        return 0;
    uint64_t pixels = 0;
    bool ok = giflib_first_image(gif, dest, &pixels);
    DGifCloseFile(gif, &error);
    return ok ? pixels : 0;
}

// ---------------------------------------------------------------------------
// stb_image

uint64_t decode_stb(const gif_file &file) {
    int width = 0, height = 0, channels = 0;
    // The 4 asks for RGBA output whatever the file holds, so this decode also includes the palette
    // lookup, which the other two leave out. channels receives the file's own count and is not
    // used.
    stbi_uc *pixels = stbi_load_from_memory(file.bytes.data(), static_cast<int>(file.bytes.size()),
                                            &width, &height, &channels, 4);
    if (pixels == nullptr)
        return 0;
    stbi_image_free(pixels);
    return static_cast<uint64_t>(width) * height;
}

// ---------------------------------------------------------------------------
// The classes

namespace {

// One row of the table that load_class searches by name. expected_bits is the depth gfrd is
// expected to read the file at, 0 where the files differ.
struct class_info {
    const char *name;
    const char *file; // in the images folder; null for the corpus
    int expected_bits;
    const char *description;
};

// A class whose file ends in "@1" is that two-colour file recoded at LZW
// minimum code size 1 with colour resolution 1 bit, which gfrd reads at 1 bit
// per pixel (GIF writers use 2 at least); "@8" is the same data at colour
// resolution 8, read at 8 bits: the difference between the two is the cost
// of packing to 1 bit. Only gfrd is measured on them.
const class_info classes[] = {
    {"photo", "photo.gif", 8, "photo-like 2000x1500, 256 colours"},
    {"photo-interlaced", "photo-interlaced.gif", 8, "the same, interlaced"},
    {"flat16-8bit", "flat16-8bit.gif", 8, "flat graphic, 16 colours, colour resolution 8"},
    {"text1-8bit", "text1-8bit.gif", 8, "2-colour text page, colour resolution 8"},
    {"dither1-8bit", "dither1-8bit.gif", 8, "2-colour dither, colour resolution 8"},
    {"flat16", "flat16.gif", 4, "flat graphic, 16 colours, 2000x1500"},
    {"text1", "text1.gif", 4, "1-bit text page"},
    {"dither1", "dither1.gif", 4, "1-bit dithered"},
    {"text1-1bit", "text1.gif@1", 1, "the text page at minimum code size 1"},
    {"dither1-1bit", "dither1.gif@1", 1, "the dither at minimum code size 1"},
    {"text1-mcs1-8bit", "text1.gif@8", 8, "text1-1bit's data at colour resolution 8"},
    {"dither1-mcs1-8bit", "dither1.gif@8", 8, "dither1-1bit's data at colour resolution 8"},
    {"corpus", nullptr, 0, "many small real-world GIFs"},
    {"tiny", "tiny.gif", 8, "a 1x1 GIF"},
};

bool read_whole_file(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Walks the blocks of a GIF to its first image descriptor, as giflib and
// the plug-in do. Answers the offset of the descriptor's 0x2C byte, or 0
// when there is none.
size_t first_descriptor(const std::vector<uint8_t> &b) {
    // 13 bytes are the signature and version (6) and the logical screen descriptor (7). As no
    // descriptor can start before offset 13, 0 is free to mean none.
    if (b.size() < 13 || std::memcmp(b.data(), "GIF", 3) != 0)
        return 0;
    size_t pos = 13;
    if (b[10] & 0x80)
        pos += 3u << ((b[10] & 7) + 1);
    while (pos < b.size()) {
        // The descriptor must be there with all its 10 bytes, which lets describe read the size
        // fields without further checks.
        if (b[pos] == 0x2c)
            return pos + 10 <= b.size() ? pos : 0;
        // Only extensions may come before the image; the trailer or an unknown byte ends the
        // search.
        if (b[pos] != 0x21 || pos + 2 >= b.size())
            return 0;
        pos += 2;
        // Past the introducer and label, each sub-block is a length byte and that many bytes; a
        // zero length ends the chain, and the step after the loop passes it.
        while (pos < b.size() && b[pos] != 0)
            pos += 1 + b[pos];
        pos += 1;
    }
    return 0;
}

// Two-colour indices as a GIF at minimum code size 1 with the given colour
// resolution bits and a two-entry global table from palette (6 bytes). The
// plug-in reads codes of root width 2 as 2 bits throughout (the first table
// entry already reaches the width limit), so the data is one literal code per
// pixel, a Clear before the table fills. giflib widens the codes there, so
// only gfrd reads these files as they were meant.
std::vector<uint8_t> encode_min_code_size_1(uint32_t width, uint32_t height,
                                            const uint8_t *indices, const uint8_t *palette,
                                            unsigned resolution_bits) {
    constexpr uint32_t clear = 2, end = 3, first_free = 4, table_size = 4096;
    std::vector<std::pair<uint32_t, int>> codes;
    const size_t n = static_cast<size_t>(width) * height;
    // Starting at the full mark makes the first pixel emit a Clear. After one, next goes from 3 to
    // 4096 in 4093 literals, and the pixel after those brings the next Clear.
    uint32_t next = table_size;
    for (size_t i = 0; i < n; ++i) {
        if (next == table_size) {
            codes.emplace_back(clear, 2);
            next = first_free - 1; // the first code after a Clear adds no entry
        }
        codes.emplace_back(indices[i], 2);
        ++next;
    }
    codes.emplace_back(end, 2);
    return gfrd_test::gif_writer()
        .header()
        .screen(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                gfrd_test::screen_packed(true, resolution_bits, 0))
        .color_table_bytes(std::vector<uint8_t>(palette, palette + 6))
        .image(0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0)
        .min_code_size(1)
        .data(gfrd_test::lzw_pack(codes))
        .trailer()
        .build();
}

// f, a two-colour GIF, recoded by encode_min_code_size_1 (giflib gives the
// indices, kept as the file's expected output).
bool recode_min_code_size_1(gif_file &f, unsigned resolution_bits, std::string *why) {
    grow_buffer indices;
    const size_t n = static_cast<size_t>(f.width) * f.height;
    // Guards against a decode that failed or whose pixel count differs from the size describe
    // found, since the loops below rely on n indices.
    if (n == 0 || decode_giflib(f, indices) != n) {
        *why = "giflib did not decode it";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // With 2-bit codes, 2 is Clear and 3 is End, so an index above 1 would be read as a
        // control code.
        if (indices.data()[i] > 1) {
            *why = "more than two colours";
            return false;
        }
    }
    uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    // Black and white serve when there is no complete two-entry global table. The palette has to
    // be taken before f.bytes is replaced below.
    if ((f.bytes[10] & 0x80) && f.bytes.size() >= 19)
        std::memcpy(palette, f.bytes.data() + 13, 6);
    f.expected.assign(indices.data(), indices.data() + n);
    f.bytes = encode_min_code_size_1(f.width, f.height, indices.data(), palette, resolution_bits);
    return true;
}

// Takes the size from the first image descriptor, not from the logical screen, as that is the
// image the decoders are compared on. The fields are little-endian: bytes D0 07 give 0x07D0, or
// 2000.
bool describe(gif_file &file, std::string *why) {
    const size_t d = first_descriptor(file.bytes);
    if (d == 0) {
        *why = "no image descriptor";
        return false;
    }
    file.width = file.bytes[d + 5] | (file.bytes[d + 6] << 8);
    file.height = file.bytes[d + 7] | (file.bytes[d + 8] << 8);
    return true;
}

} // namespace

// Built on the first call and kept for the life of the program, in the order of the table.
const std::vector<std::string> &class_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const class_info &c : classes)
            v.push_back(c.name);
        return v;
    }();
    return names;
}

// Problems are told in skipped, not by failing. A class with a single file comes back without
// files when that file is missing or unusable, while a corpus can have both files and a note of
// those left out, so callers should test files to see whether there is anything to run.
image_class load_class(const std::string &name, const std::string &images_dir,
                       const std::string &corpus_dir) {
    image_class result;
    const class_info *info = nullptr;
    for (const class_info &c : classes) {
        if (name == c.name)
            info = &c;
    }
    if (info == nullptr) {
        result.skipped = "no such class";
        return result;
    }
    result.name = info->name;
    result.description = info->description;
    result.expected_bits = info->expected_bits;

    std::vector<std::string> paths;
    int recode = 0; // colour resolution + 1 of a recoded class, 0 for none
    if (info->file != nullptr) {
        std::string file = info->file;
        const size_t at = file.find('@');
        if (at != std::string::npos) {
            // Read before the resize cuts the suffix off. text1.gif@8 gives recode 8 and the path
            // text1.gif.
            recode = std::atoi(file.c_str() + at + 1);
            file.resize(at);
            result.gfrd_only = true;
        }
        paths.push_back(images_dir + "/" + file);
    } else {
        std::string dir = corpus_dir + "/valid";
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) {
            result.skipped = "no corpus at " + dir;
            return result;
        }
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0)
                paths.push_back(dir + "/" + n);
        }
        closedir(d);
        // readdir gives no particular order; sorting keeps the order of files the same from run to
        // run.
        std::sort(paths.begin(), paths.end());
    }

    int left_out = 0;
    std::string reasons;
    for (const std::string &path : paths) {
        gif_file f;
        f.name = path.substr(path.find_last_of('/') + 1);
        if (!read_whole_file(path, f.bytes)) {
            if (info->file != nullptr) {
                result.skipped = "missing " + path + " (run bench/make-images)";
                return result;
            }
            continue;
        }
        std::string why;
        // describe has to come first, as the recoding needs the width and height it sets. GIF
        // stores the colour resolution as bits minus one, so @1 passes 0 and @8 passes 7.
        if (!describe(f, &why) ||
            (recode != 0 && !recode_min_code_size_1(f, unsigned(recode - 1), &why))) {
            if (info->file != nullptr) {
                result.skipped = path + ": " + why;
                return result;
            }
            ++left_out;
            reasons += (reasons.empty() ? "" : ", ") + f.name + " (" + why + ")";
            continue;
        }
        // Counted before the move and only for files that are kept, so pixels matches the files in
        // the result.
        result.pixels += static_cast<uint64_t>(f.width) * f.height;
        result.files.push_back(std::move(f));
    }
    if (left_out > 0)
        result.skipped = std::to_string(left_out) + " file(s) left out: " + reasons;
    if (result.files.empty() && result.skipped.empty())
        result.skipped = "no files";
    return result;
}

// Takes out the driver's own options with their values and leaves the rest, argv[0] included, in
// their order for Google Benchmark.
driver_arguments take_driver_arguments(int argc, char **argv) {
    driver_arguments out;
    out.colour = isatty(STDOUT_FILENO) != 0;
    for (int i = 0; i < argc; ++i) {
        // Only looked at here: the flag still goes to rest below, so the library sees it too. Any
        // other value, such as auto, keeps the choice made from whether stdout is a terminal.
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            std::string v = argv[i] + 18;
            if (v == "false" || v == "no" || v == "0")
                out.colour = false;
            else if (v == "true" || v == "yes" || v == "1")
                out.colour = true;
        }
        // An option given last without a value is not taken and stays in rest. A budget that is
        // not a number becomes 0 through atof.
        if (i > 0 && std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            out.images_dir = argv[++i];
        else if (i > 0 && std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc)
            out.corpus_dir = argv[++i];
        else if (i > 0 && std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc)
            out.budget = std::atof(argv[++i]);
        else
            out.rest.push_back(argv[i]);
    }
    return out;
}

} // namespace gfrd_bench
