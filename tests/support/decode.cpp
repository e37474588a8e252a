/*
 * Drives a plug-in through one whole image decode and gathers every answer into a `decoded`
 * record, along with the buffers, row arithmetic and corpus manifest reading that this needs.
 * decode_image opens the image and hands over to decode_open_image, which copies the header and
 * palette, then reads the rows strip by strip into a fresh guarded or fenced buffer. Each strip is
 * turned from packed bottom-up rows into top-down indices. Once the image is open, every path ends
 * in close_image. Failures come back in `failure` and the result fields instead of being thrown.
 */
#include "decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifndef GFRD_CORPUS_DIR
#define GFRD_CORPUS_DIR ""
#endif

namespace gfrd_test {

uint32_t dib_row_bytes(uint32_t width, uint32_t bits) {
    // The product is taken in 64 bits because width * bits can pass 32 bits for a huge declared
    // width. A row of 10 pixels at 4 bits is 40 bits: (40 + 31) / 32 = 2 words, so 8 bytes.
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bits + 31) / 32) * 4);
}

uint32_t bits_for_depth(int depth) { return depth == 1 ? 1 : depth < 5 ? 4 : 8; }

// The leftmost pixel sits in the highest bits of its byte: at 4 bits, 0x3A gives 3 then 10. Any
// bit count other than 8 or 4 is unpacked as 1, so the caller must check it first.
std::vector<uint8_t> unpack_row(const uint8_t *row, uint32_t bits, uint32_t width) {
    std::vector<uint8_t> out(width);
    for (uint32_t x = 0; x < width; ++x) {
        if (bits == 8) out[x] = row[x];
        else if (bits == 4)
            out[x] = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
        else
            out[x] = (row[x / 8] >> (7 - (x & 7))) & 1;
    }
    return out;
}

guarded_buffer::guarded_buffer(size_t size, uint8_t fill_value)
    : store_(size + 2 * guard_size, guard_byte), size_(size) {
    fill(fill_value);
}

void guarded_buffer::fill(uint8_t value) { std::memset(store_.data() + guard_size, value, size_); }

bool guarded_buffer::guards_intact() const { return describe_guards().empty(); }

std::string guarded_buffer::describe_guards() const {
    std::string out;
    // Walks the whole store but skips the caller's bytes, so writes inside the buffer are never
    // reported. Offsets count from data(): -1 is the byte just before it, and size_ is the first
    // byte after it.
    for (size_t i = 0; i < store_.size(); ++i) {
        if (i >= guard_size && i < guard_size + size_) continue;
        if (store_[i] != guard_byte) {
            char line[96];
            long offset = static_cast<long>(i) - static_cast<long>(guard_size);
            std::snprintf(line, sizeof line,
                          "guard byte at offset %ld of a %zu-byte buffer is 0x%02X", offset, size_,
                          store_[i]);
            if (!out.empty()) out += "; ";
            out += line;
            // One long overrun could damage all 64 bytes of a guard; the message stops growing
            // once it passes 400 characters.
            if (out.size() > 400) break;
        }
    }
    return out;
}

namespace {

// Page protection works on whole pages, so the fences must be laid out in multiples of this size.
size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

// Lays out one closed page, the usable pages, and one more closed page. With 4096-byte pages and
// size 5000, inner is 8192 and total_ 16384; fence_after puts data_ 3192 bytes into the usable
// part, so its last byte touches the closing page. On the other side, the slack left by rounding
// is writable, and a stray access there does not fault.
fenced_buffer::fenced_buffer(size_t size, side fenced, uint8_t fill) : size_(size) {
    const size_t page = page_size();
    const size_t inner = (size + page - 1) / page * page;
    total_ = inner + 2 * page;
#if defined(_WIN32)
    // Everything starts out inaccessible and only the middle is opened. An early return leaves
    // base_ null, which makes ok() false and the destructor do nothing.
    void *p = VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (!p) return;
    DWORD old = 0;
    if (inner && !VirtualProtect(static_cast<uint8_t *>(p) + page, inner, PAGE_READWRITE, &old)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return;
    }
#else
    void *p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    if (inner && mprotect(static_cast<uint8_t *>(p) + page, inner, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, total_);
        return;
    }
#endif
    base_ = static_cast<uint8_t *>(p);
    data_ = base_ + page + (fenced == fence_after ? inner - size : 0);
    if (size) std::memset(data_, fill, size);
}

fenced_buffer::~fenced_buffer() {
    if (!base_) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, total_);
#endif
}

decoded decode_image(const plugin &p, fake_host &host, const std::string &name,
                     const decode_options &o) {
    decoded d;
    uint32_t file = host.open_direct(name);
    if (!file) {
        d.failure = "the host has no file " + name;
        return d;
    }
    uint32_t image = 0;
    if (o.frame < 0) {
        d.init_result = p.init_image(name.c_str(), &image, file, o.start_offset, 0, host.io());
    } else {
        d.init_result = p.init_frame(name.c_str(), &image, file, o.start_offset,
                                     static_cast<uint32_t>(o.frame), host.io());
    }
    // No close_image follows a refused opening; decode_open_image closes only images that were
    // opened.
    if (d.init_result != GFRD_OK) {
        d.failure = (o.frame < 0 ? "GFRDinit_image answered " : "GFRDinit_frame answered ") +
                    std::to_string(d.init_result);
        return d;
    }
    return decode_open_image(p, image, o, d);
}

decoded decode_open_image(const plugin &p, uint32_t image, const decode_options &o, decoded d) {
    dib_info info{0x5EED, nullptr, 77, 0, 0};
    d.dib_result = p.build_dib_head(image, &info);
    // An OK answer without a header counts as a failure too, since the header is read right below.
    if (d.dib_result != GFRD_OK || !info.bitmap_info) {
        d.failure = "GFRDbuildDIBhead answered " + std::to_string(d.dib_result);
        p.close_image(image);
        return d;
    }
    // Header and palette are copied out before free_dib, and the block is not touched after it.
    // Offsets 14, 20 and 32 are biBitCount, biSizeImage and biClrUsed.
    const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
    d.header.assign(h, h + 40);
    d.bit_count = le16(h + 14);
    d.size_image = le32(h + 20);
    uint32_t entries = le32(h + 32);
    // More than 256 entries cannot belong to a picture of at most 8 bits; the palette then stays
    // empty, and no such count drives a read.
    if (entries <= 256) d.palette.assign(h + 40, h + 40 + 4 * entries);
    free_dib(p, info.bitmap_info);
    d.width = info.width;
    d.height = info.height;
    if (d.bit_count != 1 && d.bit_count != 4 && d.bit_count != 8) {
        d.failure = "biBitCount is " + std::to_string(d.bit_count);
        p.close_image(image);
        return d;
    }

    const uint32_t bpr = dib_row_bytes(d.width, d.bit_count);
    if (o.keep_indices) d.indices.assign(static_cast<size_t>(d.width) * d.height, 0);
    progress_info progress{};
    // The step must not be 0, hence the 1 for an image without rows.
    const uint32_t strip = o.strip_rows ? o.strip_rows : std::max<uint32_t>(d.height, 1);
    d.read_result = GFRD_OK;
    for (uint32_t y = 0; y < d.height; y += strip) {
        // The last strip may be shorter: height 10 in strips of 4 is read as 4, 4 and 2 rows.
        const uint32_t rows = std::min(strip, d.height - y);
        const size_t size = static_cast<size_t>(rows) * bpr;
        // In fenced mode this holds no bytes and is never handed out, so its guard check below
        // passes trivially.
        guarded_buffer guarded(o.fenced ? 0 : size);
        std::unique_ptr<fenced_buffer> fenced;
        if (o.fenced) {
            fenced.reset(new fenced_buffer(size));
            if (!fenced->ok()) {
                d.read_result = 0;
                d.failure = "no pages for a fenced buffer";
                break;
            }
        }
        uint8_t *const dest = fenced ? fenced->data() : guarded.data();
        int32_t r = GFRD_OK;
        // A window is set only when there is more than one strip. If set_row does not answer
        // GFRD_OK, the read is skipped and its answer becomes read_result.
        if (o.interlaced && strip < d.height) r = p.set_row(image, y);
        if (r == GFRD_OK) r = p.read_rows(image, dest, rows, bpr, 0, &progress);
        // Checked before the answer, so damage done by a failing read is still seen, and its text
        // takes precedence over the read's. Damage alone does not stop the loop.
        if (!guarded.guards_intact()) {
            d.guards_intact = false;
            d.failure = "rows " + std::to_string(y) + "+" + std::to_string(rows) + ": " +
                        guarded.describe_guards();
        }
        if (r != GFRD_OK) {
            d.read_result = r;
            if (d.failure.empty())
                d.failure = "GFRDread_rows of rows " + std::to_string(y) + "+" +
                            std::to_string(rows) + " answered " + std::to_string(r);
            break;
        }
        // The strip is stored bottom-up: with 4 rows, k = 0 takes buffer row 3, which is image row
        // y.
        for (uint32_t k = 0; o.keep_indices && k < rows; ++k) {
            std::vector<uint8_t> row =
                unpack_row(dest + static_cast<size_t>(bpr) * (rows - 1 - k), d.bit_count, d.width);
            std::copy(row.begin(), row.end(),
                      d.indices.begin() + static_cast<long>(y + k) * d.width);
        }
    }
    // Facts are asked for even after a failed read, but must come before the close ends the use of
    // `image`.
    d.facts.size = sizeof d.facts;
    d.facts_result = p.get_facts(image, &d.facts);
    int32_t c = p.close_image(image);
    // A failing close is reported only when nothing went wrong earlier, so the first cause is
    // kept.
    if (c != GFRD_OK && d.failure.empty())
        d.failure = "GFRDclose_image answered " + std::to_string(c);
    return d;
}

// On failure `out` is left as it was; on success its old content is replaced.
bool read_whole_file(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
#if defined(_WIN32)
    if (!in && !path.empty() && path[0] == '/') in.open("Z:" + path, std::ios::binary);
#endif
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string corpus_dir() {
    const char *env = std::getenv("GFRD_CORPUS_DIR");
    std::vector<std::string> candidates;
    if (env && *env) candidates.push_back(env);
    candidates.push_back(GFRD_CORPUS_DIR);
    for (const std::string &dir : candidates) {
        if (dir.empty()) continue;
        std::vector<uint8_t> manifest;
        // Reading the manifest is the test of a folder, so a set but wrong environment variable
        // falls through to the next candidate.
        if (read_whole_file(dir + "/MANIFEST.tsv", manifest)) return dir;
    }
    return "";
}

std::vector<manifest_entry> read_manifest(const std::string &dir) {
    std::vector<manifest_entry> out;
    std::vector<uint8_t> raw;
    if (dir.empty() || !read_whole_file(dir + "/MANIFEST.tsv", raw)) return out;
    std::istringstream in(std::string(raw.begin(), raw.end()));
    std::string line;
    std::vector<std::string> columns;
    // Empty cells are kept so that columns stay aligned: "a", tab, tab, "b" gives three cells.
    // Carriage returns are dropped, which lets CRLF files match the column names.
    auto split = [](const std::string &s) {
        std::vector<std::string> cells;
        std::string cell;
        for (char ch : s) {
            if (ch == '\t') {
                cells.push_back(cell);
                cell.clear();
            } else if (ch != '\r') {
                cell += ch;
            }
        }
        cells.push_back(cell);
        return cells;
    };
    if (!std::getline(in, line)) return out;
    columns = split(line);
    auto column = [&](const char *name) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return static_cast<long>(i);
        return -1L;
    };
    // Columns are found by name, so their order is free. Only file and raw_sha256 are required;
    // without either, the list is empty.
    const long c_file = column("file"), c_w = column("width"), c_h = column("height"),
               c_il = column("interlaced"), c_mcs = column("min_code_size"),
               c_status = column("gifref_status"), c_raw = column("raw_sha256");
    if (c_file < 0 || c_raw < 0) return out;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells = split(line);
        // A missing column or a short row yields an empty string, which becomes 0 for the sizes
        // and false for interlaced.
        auto cell = [&](long i) {
            return i >= 0 && i < static_cast<long>(cells.size()) ? cells[i] : std::string();
        };
        manifest_entry e;
        e.file = cell(c_file);
        e.width = static_cast<uint32_t>(std::strtoul(cell(c_w).c_str(), nullptr, 10));
        e.height = static_cast<uint32_t>(std::strtoul(cell(c_h).c_str(), nullptr, 10));
        e.interlaced = cell(c_il) == "1";
        e.min_code_size = cell(c_mcs);
        e.status = cell(c_status);
        e.raw_sha256 = cell(c_raw);
        out.push_back(e);
    }
    return out;
}

} // namespace gfrd_test
