/*
 * Decodes the first image of an in-memory GIF with gfrd, giflib or Wuffs, so the three can be
 * timed on the same bytes. A gif_file is filled first, its size read from the image descriptor; a
 * decode function then feeds those bytes to its library through a memory reader or a plain pointer
 * and writes into a caller's grow_buffer. The gfrd path keeps its source in a file-wide record, so
 * serve_file has to run before GFRDinit_image. In the plug-in build, load_gfrd must also have
 * succeeded before any gfrd call.
 */
#include "decode_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(GFRD_BENCH_HAVE_GIFLIB)
#include <gif_lib.h>
#endif
#if defined(GFRD_BENCH_HAVE_WUFFS)
#include "wuffs_gif.h"
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace gfrd_bench {

#if defined(GFRD_BENCH_LOAD_PLUGIN)
namespace {

// The entry points the drivers call, from the loaded plug-in.
struct gfrd_entry_points {
    // Taking the types from the declarations in gfrd.h keeps signatures and calling conventions in
    // step with the header. decltype does not evaluate its operand, so this alone needs no link to
    // the library.
    decltype(&::GFRDinit_image) init_image;
    decltype(&::GFRDbuildDIBhead) build_dib_head;
    decltype(&::GFRDread_rows) read_rows;
    decltype(&::GFRDclose_image) close_image;
};
// Static storage starts these pointers as null, so a decode before a successful load_gfrd would
// call through null.
gfrd_entry_points gfrd;

template <typename F>
bool entry_point(HMODULE module, const char *name, F *out, std::string *why) {
    FARPROC p = GetProcAddress(module, name);
    if (p == nullptr) {
        *why = std::string("no entry point ") + name;
        return false;
    }
    *out = reinterpret_cast<F>(reinterpret_cast<void *>(p));
    return true;
}

} // namespace

// The && chain stops at the first missing name, so *why names that one and the later pointers keep
// their earlier values. After success the module stays loaded, which keeps the stored pointers
// valid.
bool load_gfrd(const char *path, std::string *why) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        *why = "LoadLibrary failed, error " + std::to_string(GetLastError());
        return false;
    }
    return entry_point(module, "GFRDinit_image", &gfrd.init_image, why) &&
           entry_point(module, "GFRDbuildDIBhead", &gfrd.build_dib_head, why) &&
           entry_point(module, "GFRDread_rows", &gfrd.read_rows, why) &&
           entry_point(module, "GFRDclose_image", &gfrd.close_image, why);
}

// The drivers below call through these four names, so one body serves both the loaded plug-in and
// the linked library.
#define GFRD_INIT_IMAGE gfrd.init_image
#define GFRD_BUILD_DIB_HEAD gfrd.build_dib_head
#define GFRD_READ_ROWS gfrd.read_rows
#define GFRD_CLOSE_IMAGE gfrd.close_image
#else
#define GFRD_INIT_IMAGE GFRDinit_image
#define GFRD_BUILD_DIB_HEAD GFRDbuildDIBhead
#define GFRD_READ_ROWS GFRDread_rows
#define GFRD_CLOSE_IMAGE GFRDclose_image
#endif

namespace {

// Releases the header-and-palette block, as the platform's hosts do: a
// locked movable global-memory block on Windows.
void free_dib(void *bitmap_info) {
#if defined(_WIN32)
    // The caller has only the locked pointer, so the owning handle must be looked up before the
    // block can be unlocked and freed.
    HGLOBAL block = GlobalHandle(bitmap_info);
    if (block != nullptr) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
#else
    GFRDfree_dib(bitmap_info);
#endif
}

} // namespace

grow_buffer::~grow_buffer() { std::free(data_); }

// Growing frees the old block before allocating and copies nothing, so earlier contents are lost
// and earlier pointers become invalid. A smaller or equal request returns the same block. Running
// out of memory aborts, so callers need no null check after asking for at least one byte.
uint8_t *grow_buffer::reserve(size_t size) {
    if (size > size_) {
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
// Files

bool read_whole_file(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes as they were.
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

namespace {

// Walks the blocks of a GIF to its first image descriptor, as giflib and
// the plug-in do. Answers the offset of the descriptor's 0x2C byte, or 0
// when there is none.
size_t first_descriptor(const std::vector<uint8_t> &b) {
    // 13 bytes are the signature, version and logical screen descriptor. As the walk starts after
    // them, a found offset is at least 13 and 0 is free to mean none.
    if (b.size() < 13 || std::memcmp(b.data(), "GIF", 3) != 0)
        return 0;
    size_t pos = 13;
    // The top bit of the flags says that a global colour table follows, with 3 bytes an entry. Low
    // bits of 7 give 3 << 8 = 768 bytes, or 256 colours.
    if (b[10] & 0x80)
        pos += 3u << ((b[10] & 7) + 1);
    while (pos < b.size()) {
        // The descriptor counts only when all 10 of its bytes are present, which lets describe_gif
        // read up to d + 8 without its own check.
        if (b[pos] == 0x2c)
            return pos + 10 <= b.size() ? pos : 0;
        if (b[pos] != 0x21 || pos + 2 >= b.size())
            return 0;
        // Skips the introducer and label, then each sub-block by its length byte plus that many
        // data bytes, up to the zero terminator. A length running past the end moves pos beyond
        // the file, which ends both loops and answers 0.
        pos += 2;
        while (pos < b.size() && b[pos] != 0)
            pos += 1 + b[pos];
        pos += 1;
    }
    return 0;
}

} // namespace

bool describe_gif(gif_file &file, std::string *why) {
    const size_t d = first_descriptor(file.bytes);
    if (d == 0) {
        *why = "no image descriptor";
        return false;
    }
    // Sizes are little-endian 16-bit values: bytes 0x40 0x01 give 64 + 256 = 320.
    file.width = file.bytes[d + 5] | (file.bytes[d + 6] << 8);
    file.height = file.bytes[d + 7] | (file.bytes[d + 8] << 8);
    return true;
}

bool load_gif_file(const std::string &path, gif_file *out, std::string *why) {
    out->path = path;
    // Without a separator find_last_of answers npos, and npos + 1 wraps to 0, so the whole path
    // becomes the name.
    out->name = path.substr(path.find_last_of("/\\") + 1);
    if (!read_whole_file(path, out->bytes)) {
        *why = "cannot read " + path;
        return false;
    }
    return describe_gif(*out, why);
}

// ---------------------------------------------------------------------------
// gfrd through an in-memory host. host_io functions take no context, so the
// file being decoded is kept here; one decode runs at a time.

namespace {

struct memory_file {
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
};

memory_file current_file;

// Opening again only rewinds the served file. The name is ignored and the handle is the same each
// time, so two images open at once would share one position.
int32_t GFRD_CALL memory_open(const char *, int32_t, uint32_t *file_out) {
    current_file.position = 0;
    *file_out = memory_handle;
    return 1;
}

int32_t GFRD_CALL memory_close(uint32_t) { return 1; }

uint32_t GFRD_CALL memory_read(uint32_t, void *buffer, uint32_t count) {
    // A position at or past the end leaves 0 bytes to read; the test keeps the unsigned
    // subtraction from wrapping.
    uint32_t left =
        current_file.position < current_file.size ? current_file.size - current_file.position : 0;
    uint32_t n = std::min(count, left);
    std::memcpy(buffer, current_file.data + current_file.position, n);
    current_file.position += n;
    return n;
}

int32_t GFRD_CALL memory_seek(uint32_t, int32_t distance, int32_t origin) {
    // The sum is taken in 64 bits so that a negative distance cannot wrap. From position 10, a
    // distance of -20 gives -10, which becomes 0. A target past the end is kept, and reads there
    // answer 0.
    int64_t base = origin == GFRD_SEEK_CUR ? current_file.position : 0;
    int64_t target = std::max<int64_t>(0, base + distance);
    current_file.position = static_cast<uint32_t>(target);
    return static_cast<int32_t>(target);
}

} // namespace

const host_io memory_io = {memory_open, memory_close, memory_read, nullptr, memory_seek};

// Only the pointer and size are kept, so file.bytes must stay alive and unchanged in size until
// the image is closed.
void serve_file(const gif_file &file) {
    current_file = {file.bytes.data(), static_cast<uint32_t>(file.bytes.size()), 0};
}

// Rounds a row up to whole 32-bit words: 10 pixels at 4 bits are 40 bits, (40 + 31) / 32 = 2
// words, 8 bytes. The 64-bit product keeps large widths from overflowing.
uint32_t dib_row_bytes(uint32_t width, int bits) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bits + 31) / 32) * 4);
}

// biBitCount: the 16-bit field at offset 14 of the BITMAPINFOHEADER.
int dib_bits(const dib_info &info) {
    uint16_t bits = 0;
    std::memcpy(&bits, static_cast<const uint8_t *>(info.bitmap_info) + 14, sizeof bits);
    return bits;
}

namespace {

// open_gfrd's work, inline in decode_gfrd so that its call is not part of
// the measured cost of a file.
inline uint32_t open_image(const gif_file &file, dib_info *info, int *bits_out,
                           uint32_t *row_bytes_out) {
    serve_file(file);
    uint32_t image = 0;
    if (GFRD_INIT_IMAGE(file.name.c_str(), &image, memory_handle, 0, 0, &memory_io) != GFRD_OK)
        return 0;
    *info = {};
    // The caller gets only 0 on failure, so the image opened above has to be closed here or its
    // handle would be lost.
    if (GFRD_BUILD_DIB_HEAD(image, info) != GFRD_OK) {
        GFRD_CLOSE_IMAGE(image);
        return 0;
    }
    *bits_out = dib_bits(*info);
    *row_bytes_out = dib_row_bytes(info->width, *bits_out);
    return image;
}

} // namespace

uint64_t decode_gfrd(const gif_file &file, grow_buffer &dest, int *bits_out,
                     uint32_t *row_bytes_out) {
    dib_info info;
    int bits = 0;
    uint32_t row_bytes = 0;
    uint32_t image = open_image(file, &info, &bits, &row_bytes);
    if (image == 0)
        return 0;
    // The extra byte keeps the request above zero, so even an empty image gets a real pointer from
    // a fresh buffer.
    uint8_t *rows = dest.reserve(static_cast<size_t>(row_bytes) * info.height + 1);
    progress_info progress = {};
    int32_t result = GFRD_READ_ROWS(image, rows, info.height, row_bytes, 0, &progress);
    GFRD_CLOSE_IMAGE(image);
    // The header block is separate from the image and is released even when the read failed,
    // before the result is examined.
    free_dib(info.bitmap_info);
    if (bits_out != nullptr)
        *bits_out = bits;
    if (row_bytes_out != nullptr)
        *row_bytes_out = row_bytes;
    if (result != GFRD_OK)
        return 0;
    return static_cast<uint64_t>(info.width) * info.height;
}

uint32_t open_gfrd(const gif_file &file, dib_info *info, int *bits_out, uint32_t *row_bytes_out) {
    return open_image(file, info, bits_out, row_bytes_out);
}

// ---------------------------------------------------------------------------
// giflib

#if defined(GFRD_BENCH_HAVE_GIFLIB)

namespace {

struct giflib_reader {
    const uint8_t *data;
    size_t size;
    size_t position;
};

int giflib_read(GifFileType *gif, GifByteType *buffer, int count) {
    auto *reader = static_cast<giflib_reader *>(gif->UserData);
    // position never passes size because n is capped here, so the subtraction cannot wrap. At the
    // end giflib receives a short count.
    size_t n = std::min(static_cast<size_t>(count), reader->size - reader->position);
    std::memcpy(buffer, reader->data + reader->position, n);
    reader->position += n;
    return static_cast<int>(n);
}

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
            // Every sub-block has to be consumed, until giflib hands back null, before the next
            // record type can be read.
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
            // Rows arrive in four passes. For a height of 10 they are 0 and 8, then 4, then 2 and
            // 6, then 1, 3, 5, 7 and 9; writing each at width * y leaves dest top-down.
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
    GifFileType *gif = DGifOpen(&reader, giflib_read, &error);
    if (gif == nullptr)
        return 0;
    uint64_t pixels = 0;
    bool ok = giflib_first_image(gif, dest, &pixels);
    // Closed whether or not the decode succeeded; the pixel count was copied out beforehand.
    DGifCloseFile(gif, &error);
    return ok ? pixels : 0;
}
#endif

// ---------------------------------------------------------------------------
// Wuffs

#if defined(GFRD_BENCH_HAVE_WUFFS)
namespace {

// Adapts grow_buffer to the C callback type; the context must be the address of a grow_buffer.
uint8_t *reserve_in(void *buffer, size_t size) {
    return static_cast<grow_buffer *>(buffer)->reserve(size);
}

} // namespace

uint64_t decode_wuffs(const gif_file &file, grow_buffer &dest) {
    if (gfrd_bench_wuffs_decode(file.bytes.data(), file.bytes.size(), reserve_in, &dest,
                                nullptr) == 0)
        return 0;
    // Uses the size stored in file, so describe_gif must have filled it in before this call.
    return static_cast<uint64_t>(file.width) * file.height;
}
#endif

} // namespace gfrd_bench
