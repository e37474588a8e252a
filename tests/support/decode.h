// Whole-image decoding through the entry points, guarded buffers, and the
// arithmetic of DIB rows.
#ifndef GFRD_TEST_DECODE_H
#define GFRD_TEST_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fake_host.h"
#include "plugin.h"

namespace gfrd_test {

// Bytes of one DIB row: width * bits rounded up to 32 bits.
uint32_t dib_row_bytes(uint32_t width, uint32_t bits);

// The bit count the DIB header declares for a GIF pixel depth: 1 -> 1,
// below 5 -> 4, 5 and above -> 8.
uint32_t bits_for_depth(int depth);

// One packed row back to one byte per pixel (bits 1, 4 or 8).
std::vector<uint8_t> unpack_row(const uint8_t *row, uint32_t bits, uint32_t width);

// A buffer with guard bytes on both sides, to see writes outside it.
class guarded_buffer {
public:
    static constexpr size_t guard_size = 64;
    static constexpr uint8_t guard_byte = 0xA5;
    explicit guarded_buffer(size_t size, uint8_t fill = 0xCD);
    uint8_t *data() { return store_.data() + guard_size; }
    const uint8_t *data() const { return store_.data() + guard_size; }
    size_t size() const { return size_; }
    void fill(uint8_t value);
    // True when every guard byte is as it was.
    bool guards_intact() const;
    std::string describe_guards() const; // "" when intact

private:
    std::vector<uint8_t> store_;
    size_t size_;
};

// A buffer whose end (or start) touches a page that may not be read or
// written, so that a write past it faults at once, even one that the code
// under test puts right again before it returns.
class fenced_buffer {
public:
    enum side { fence_after, fence_before };
    explicit fenced_buffer(size_t size, side fenced = fence_after, uint8_t fill = 0xCD);
    ~fenced_buffer();
    fenced_buffer(const fenced_buffer &) = delete;
    fenced_buffer &operator=(const fenced_buffer &) = delete;
    uint8_t *data() { return data_; }
    size_t size() const { return size_; }
    bool ok() const { return base_ != nullptr; } // false when the pages cannot be had

private:
    uint8_t *base_ = nullptr;
    size_t total_ = 0;
    uint8_t *data_ = nullptr;
    size_t size_;
};

struct decode_options {
    // 0: the whole image in one GFRDread_rows call; else strips of this many
    // rows (non-interlaced: one call after another; interlaced: a window per
    // strip, GFRDset_row(window) then GFRDread_rows(strip)).
    uint32_t strip_rows = 0;
    bool interlaced = false; // the caller knows; the ABI does not say
    uint32_t start_offset = 0;
    // false: rows are read and checked for guard damage but not kept (for
    // damaged files that declare huge images).
    bool keep_indices = true;
    // Each strip's buffer ends at a page that faults on access (instead of
    // guard bytes on both sides).
    bool fenced = false;
    // -1: opened with GFRDinit_image; else with GFRDinit_frame, this image.
    int64_t frame = -1;
};

struct decoded {
    int32_t init_result = 0;
    int32_t dib_result = 0;
    int32_t read_result = 0; // 1, or the first other result of a read
    uint32_t width = 0, height = 0, bit_count = 0;
    uint32_t size_image = 0;      // biSizeImage
    std::vector<uint8_t> header;  // the 40-byte BITMAPINFOHEADER
    std::vector<uint8_t> palette; // the RGBQUAD entries
    std::vector<uint8_t> indices; // top-down, one byte per pixel
    bool guards_intact = true;
    // GFRDget_facts after the reads, before the close.
    int32_t facts_result = 0;
    gfrd_facts facts{};
    std::string failure; // what went wrong, for messages ("" when all was well)
};

// Opens the host's file `name`, builds the DIB header, reads every row and
// closes the image: the whole road of a host. The file is opened with
// host.open_direct and belongs to the plug-in from GFRDinit_image on.
decoded decode_image(const plugin &p, fake_host &host, const std::string &name,
                     const decode_options &options = {});
// The same road from an image already open (the part after the opening;
// options.frame and start_offset are not used): d carries what the opening
// filled in. The image is closed.
decoded decode_open_image(const plugin &p, uint32_t image, const decode_options &options,
                          decoded d = {});

// Little-endian fields of a BITMAPINFOHEADER.
inline uint32_t le32(const uint8_t *p) { return gfrd::load_le32(p); }
inline uint16_t le16(const uint8_t *p) { return gfrd::load_le16(p); }

// Reads a whole file; false when it cannot be read. On Windows (under Wine)
// an absolute POSIX path is also tried on drive Z:.
bool read_whole_file(const std::string &path, std::vector<uint8_t> &out);

// The corpus folder: $GFRD_CORPUS_DIR, else the build's setting; "" when
// neither names an existing folder with a MANIFEST.tsv.
std::string corpus_dir();

struct manifest_entry {
    std::string file; // "valid/x.gif" or "broken/x.gif"
    uint32_t width = 0, height = 0;
    bool interlaced = false;
    std::string min_code_size;
    std::string status;     // "ok" for valid files
    std::string raw_sha256; // of the expected top-down indices (valid files)
};

// The rows of MANIFEST.tsv; empty when it cannot be read.
std::vector<manifest_entry> read_manifest(const std::string &dir);

} // namespace gfrd_test

#endif
