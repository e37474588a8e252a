// Fuzzer of the whole entry-point sequence through an in-memory host.
//
// Input: a GIF, then control bytes, then one byte L telling how many control
// bytes there are (at most max_controls). The control bytes choose the host's
// behaviour and a short program of entry-point calls:
//
//   c[0]  bits 0-5: junk bytes before the GIF (start_offset); bit 6: the
//         host's reads of more than a byte answer 7 more than asked, whatever
//         it placed (out of contract: the plug-in must stay within its
//         buffers all the same); bit 7: the host's open fails (and
//         scribbles on *file_out first)
//   c[1]  bits 0-3: read cap (short reads) from read_caps; bits 4-5: fault
//         injection (0 none, 1 allocation, 2 lock, 3 any fallible call);
//         bits 6-7: failing seeks (0 none; 1 a failing seek answers -1; 2 a
//         failing seek from the start answers another position than asked,
//         one from the current position -1; 3 both by turns)
//   c[2]  the n-th fallible call that fails (when bits 4-5 of c[1] ask);
//         with failing seeks, which seeks fail: every (bits 0-2) + 1-th,
//         from the (bits 3-7, modulo that)-th on
//   c[3]  bytes_per_row mode (bits 0-1: row size, narrower, wider, tiny) and
//         x_offset (bits 2-6; bit 7 adds a whole row)
//   c[4]  the bytes_per_row delta of the narrower and wider modes
//   c[5]  progress (bits 0-1: null record, null notify, notify, notify that
//         cancels at report (c[5] >> 2) & 15); bits 6-7: how the image is
//         opened (0 GFRDinit_image, 1 GFRDinit_frame of image c[6] & 3, 2
//         GFRDinit_frame of image 0 and GFRDinit_next c[6] & 3 times, 3
//         GFRDinit_frame of image c[7] & 7)
//   c[6]  progress interval; c[7]: progress total / 16
//   c[8]. the program: op = byte >> 5, arg = byte & 31 (see run_op; op 6
//         with arg 17 is GFRDget_facts, with 19 counting the images); with
//         no program, the DIB header, the whole image, and the whole image
//         again: in strips (c[4] % 7 + 1 rows) after GFRDset_row(0), or of a
//         second image of the same file when c[4] bit 7 is set; whole once
//         more when it is interlaced
//
// Every input is checked for what can be checked without knowing the
// pixels (and of the facts what the DIB header and the opening tell)
// pixels: nothing outside dest is written, every file handed over is closed
// exactly once and never used after its close, every result is one its entry
// point may answer, the message fits the result, and no block or lock
// outlives the image. With short reads (and no fault injection) the same
// program runs a second time with whole reads and must give the same results
// and the same bytes. Every read of the program whose start the calls before
// it tell (the row a positioning, GFRDopen or the rows delivered since left
// a non-interlaced image on; an interlaced image's window) must equal the
// same read of a fresh image of the file positioned there, with the same
// progress record: its answer, bytes, reports and record. With failing
// seeks (the fresh images' seeks do not fail) a read may fail instead, but a
// read that answers 1 must deliver the fresh image's bytes. After the program,
// whatever state it left, a positioned (or interlaced) read must equal the
// same read of a fresh image of the file, also when repeated; and at 8 bits
// a whole read into rows wider than the image must hold what rows narrower
// than it hold, a row that ends early reading index 0 in its rest in both,
// the host's bytes past the width kept. Any broken invariant aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boundary/boundary.h"
#include "common/bytes.h"
#include "gfrd.h"
#include "image/gif_image.h"
#include "platform/platform.h"

namespace {

constexpr size_t max_controls = 48;
constexpr size_t first_op = 8;
constexpr size_t guard = 64;
constexpr uint8_t guard_byte = 0xA5;
constexpr uint8_t fill_byte = 0x5A;
constexpr uint32_t no_message = 0xBEEFu;   // stored before each call
constexpr size_t strip_budget = 4u << 20;  // bytes of one GFRDread_rows buffer
constexpr size_t total_budget = 32u << 20; // bytes read per run

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

const uint32_t read_caps[16] = {0, 1, 2, 3, 4, 5, 7, 8, 13, 64, 255, 256, 1000, 4095, 4097, 0};

[[noreturn]] void fail(const char *what, long have, long want) {
    std::fprintf(stderr, "entry_fuzzer: %s: have %ld, want %ld\n", what, have, want);
    std::abort();
}

void check(bool ok, const char *what, long have, long want) {
    if (!ok)
        fail(what, have, want);
}

// ---- the in-memory host ----------------------------------------------------

struct host_file {
    uint32_t handle;
    uint32_t pos;
    int closes;
};

struct host_state {
    const uint8_t *bytes = nullptr;
    uint32_t size = 0;
    uint32_t read_cap = 0;
    bool open_fails = false;
    bool lies = false;
    std::vector<host_file> files;
    const char *name = nullptr;
    uint64_t reads = 0;
    // Failing seeks: every seek_period-th seek from seek_phase on fails,
    // while no fresh image is at work (suspended).
    uint32_t seek_mode = 0; // bits 6-7 of c[1]
    uint32_t seek_period = 0, seek_phase = 0;
    uint64_t seeks = 0;
    int suspended = 0;
};

host_state host;

host_file *find_file(uint32_t handle, const char *what) {
    for (auto &f : host.files)
        if (f.handle == handle) {
            if (f.closes != 0)
                fail(what, (long)handle, 0); // a file used after its close
            return &f;
        }
    fail("unknown file handle", (long)handle, 0);
}

uint32_t new_handle() {
    uint32_t h = 0x1000u + 0x11u * (uint32_t)host.files.size();
    host.files.push_back({h, 0, 0});
    return h;
}

int32_t GFRD_CALL host_open(const char *file_name, int32_t mode, uint32_t *file_out) {
    check(file_name == host.name, "open: file_name pointer", (long)(uintptr_t)file_name,
          (long)(uintptr_t)host.name);
    check(mode == 0, "open: mode", mode, 0);
    if (host.open_fails || host.files.size() >= 64) {
        *file_out = 0x7777u; // the plug-in must not keep this
        return 0;
    }
    *file_out = new_handle();
    return 1;
}

int32_t GFRD_CALL host_close(uint32_t file) {
    check(file != 0, "close of handle 0", 0, 1);
    for (auto &f : host.files)
        if (f.handle == file) {
            check(f.closes == 0, "file closed twice", f.closes + 1, 1);
            f.closes = 1;
            return 1;
        }
    fail("close of an unknown handle", (long)file, 0);
}

uint32_t GFRD_CALL host_read(uint32_t file, void *buffer, uint32_t count) {
    if (++host.reads > 50000000u)
        fail("reads without end", (long)host.reads, 0);
    check(file != 0, "read of handle 0", 0, 1); // a released image has no file
    host_file *f = find_file(file, "read after close");
    uint32_t n = f->pos < host.size ? host.size - f->pos : 0;
    if (n > count)
        n = count;
    if (host.read_cap && n > host.read_cap)
        n = host.read_cap;
    if (n)
        std::memcpy(buffer, host.bytes + f->pos, n);
    f->pos += n;
    return host.lies && count > 1 ? count + 7 : n;
}

int32_t GFRD_CALL host_seek(uint32_t file, int32_t distance, int32_t origin) {
    check(file != 0, "seek of handle 0", 0, 1);
    host_file *f = find_file(file, "seek after close");
    check(origin == GFRD_SEEK_SET || origin == GFRD_SEEK_CUR, "seek origin", origin, 0);
    if (host.seek_mode && host.suspended == 0 &&
        host.seeks++ % host.seek_period == host.seek_phase) {
        // A failing seek leaves the file where it stood.
        const bool wrong = origin == GFRD_SEEK_SET &&
                           (host.seek_mode == 2 || (host.seek_mode == 3 && (host.seeks & 1)));
        return wrong ? distance ^ 1 : -1;
    }
    int64_t to = (origin == GFRD_SEEK_SET ? 0 : (int64_t)f->pos) + distance;
    if (to < 0)
        to = 0;
    if (to > 0x7FFFFFFF)
        to = 0x7FFFFFFF;
    f->pos = (uint32_t)to;
    return (int32_t)to;
}

const host_io io_table = {host_open, host_close, host_read, nullptr, host_seek};

// ---- progress ---------------------------------------------------------------

struct progress_state {
    int reports = 0;
    int cancel_at = -1; // report number that answers 0; -1 never
    bool cancelled = false;
};
progress_state progress;

int32_t GFRD_CALL notify(uint32_t first_arg, uint32_t percent, uint32_t third_arg) {
    check(percent <= 100, "progress percentage", percent, 100);
    check(first_arg == 0x11111111u, "progress first_arg", first_arg, 0x11111111);
    check(third_arg == 0x33333333u, "progress third_arg", third_arg, 0x33333333);
    if (progress.reports++ == progress.cancel_at) {
        progress.cancelled = true;
        return 0;
    }
    return 1;
}

// ---- results and messages ---------------------------------------------------

struct run_log {
    std::vector<int32_t> results;
    uint64_t hash = 1469598103934665603ull;
    void add(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    }
};

// No other message than message_for's is allowed.
constexpr uint32_t no_other = 0xFFFFFFFFu;

// The message a result must leave: no_message means "unchanged".
uint32_t message_for(int32_t result) {
    switch (result) {
    case GFRD_CANNOT_REOPEN: return GFRD_MSG_CANNOT_OPEN;
    case GFRD_NO_MEMORY: return GFRD_MSG_NO_MEMORY;
    case GFRD_BAD_HANDLE: return GFRD_MSG_BAD_HANDLE;
    case GFRD_BAD_DATA: return GFRD_MSG_BAD_LINES;
    case GFRD_NO_IMAGE: return GFRD_MSG_NO_IMAGE;
    default: return no_message;
    }
}

// Under lock faults the handle may fail to resolve anywhere.
bool lock_faults = false;

// GFRD_FUZZ_VERBOSE in the environment lists every call and its answer.
const bool verbose = std::getenv("GFRD_FUZZ_VERBOSE") != nullptr;

void before_call() { gfrd::store_message(no_message); }

// Checks result against the set the entry point may answer and the message.
void after_call(const char *entry, int32_t result, std::initializer_list<int32_t> allowed,
                run_log &log, uint32_t other = no_other) {
    bool ok = false;
    for (int32_t a : allowed)
        ok = ok || a == result;
    if (!ok) {
        std::fprintf(stderr, "entry_fuzzer: %s answered %d\n", entry, result);
        std::abort();
    }
    uint32_t have = gfrd::last_message();
    if (lock_faults && result == GFRD_OK && have == GFRD_MSG_BAD_HANDLE) {
        // The GFRDset_row that ends an interlaced read resolves the handle
        // again; a lock made to fail there leaves message 4 behind a read
        // that has delivered every row.
        log.results.push_back(result);
        return;
    }
    if (result == GFRD_NOT_GIF) {
        check(have == GFRD_MSG_READ_ERROR || have == GFRD_MSG_BAD_SIGNATURE,
              "message after result 3", (long)have, GFRD_MSG_READ_ERROR);
    } else {
        uint32_t want = message_for(result);
        if (have != want && !(result != GFRD_OK && have == other)) {
            std::fprintf(stderr, "entry_fuzzer: %s answered %d: message have %u, want %u\n", entry,
                         result, have, want);
            std::abort();
        }
    }
    log.results.push_back(result);
    if (verbose)
        std::fprintf(stderr, "  %s -> %d (message %u), output hash %016llx\n", entry, result, have,
                     (unsigned long long)log.hash);
}

// ---- one run of the program ---------------------------------------------------

struct controls {
    const uint8_t *c;
    size_t n;
    uint8_t operator[](size_t i) const { return i < n ? c[i] : 0; }
};

struct image_view {
    uint32_t handle = 0;
    uint32_t width = 0, height = 0, bits = 8;
    bool have_dib = false;
    bool released = false;
    uint32_t bytes_per_row = 0, x_offset = 0;
    size_t read_bytes = 0;
    bool faults = false;
    // Whether the image is interlaced: the host cannot tell, the record can.
    bool interlaced = false, interlaced_known = false;
    unsigned reads = 0;
    uint32_t junk = 0; // bytes before the GIF in the host's file
    // How it was opened: GFRDinit_image (frame -1), or image frame of the
    // file by GFRDinit_frame or GFRDinit_next.
    int32_t frame = -1;
    // Where the next read starts, as far as the calls so far tell (see
    // track_read): the next row of a non-interlaced image, the window of an
    // interlaced one.
    bool start_known = true;
    uint32_t start_row = 0;
};

uint32_t dib_row_size(uint32_t width, uint32_t bits) {
    return (uint32_t)((((uint64_t)width * bits + 31) / 32) * 4);
}

void choose_row_geometry(image_view &v, uint8_t mode, uint8_t delta) {
    uint32_t row = dib_row_size(v.width, v.bits);
    if (row == 0)
        row = 4;
    switch (mode & 3) {
    case 0: v.bytes_per_row = row; break;
    case 1: v.bytes_per_row = row > 1 ? row - 1 - delta % (row - 1) : 1; break;
    case 2: v.bytes_per_row = row + delta; break;
    default: v.bytes_per_row = 1 + delta % 8; break;
    }
    v.x_offset = (mode >> 2) & 31;
    if (mode & 0x80)
        v.x_offset += row;
}

void build_dib(image_view &v, run_log &log) {
    dib_info info;
    std::memset(&info, 0xEE, sizeof info);
    info.host_word = 0x12345678u;
    before_call();
    int32_t r = GFRDbuildDIBhead(v.handle, &info);
    after_call("GFRDbuildDIBhead", r,
               {GFRD_OK, GFRD_NO_MEMORY, v.faults ? GFRD_BAD_HANDLE : GFRD_OK}, log);
    check(info.host_word == 0x12345678u, "dib_info host_word", (long)info.host_word, 0x12345678);
    if (r != GFRD_OK)
        return;
    check(info.reserved == 0, "dib_info reserved", (long)info.reserved, 0);
    const uint8_t *h = static_cast<const uint8_t *>(info.bitmap_info);
    check(h != nullptr, "bitmap_info", 0, 1);
    const uint32_t size = gfrd::load_le32(h), width = gfrd::load_le32(h + 4),
                   height = gfrd::load_le32(h + 8), size_image = gfrd::load_le32(h + 20),
                   used = gfrd::load_le32(h + 32);
    const uint16_t planes = gfrd::load_le16(h + 12), bits = gfrd::load_le16(h + 14);
    check(size == 40, "biSize", size, 40);
    check(planes == 1, "biPlanes", planes, 1);
    check(bits == 1 || bits == 4 || bits == 8, "biBitCount", bits, 8);
    check(used == (1u << bits), "biClrUsed", used, 1L << bits);
    check(width == info.width && height == info.height, "biWidth", width, info.width);
    check(size_image == dib_row_size(width, bits) * height, "biSizeImage", size_image,
          (long)dib_row_size(width, bits) * height);
    log.add(h, 40 + 4 * used);
    if (!v.have_dib) {
        v.width = info.width;
        v.height = info.height;
        v.bits = bits;
        v.have_dib = true;
    }
    GFRDfree_dib(info.bitmap_info);
}

// One GFRDread_rows of up to `rows` rows into a guarded buffer. Answers the
// result (0 when the budget left no room for the call); the rows asked for
// and the bytes delivered go to *asked and *out when given.
int32_t read_rows(image_view &v, uint32_t rows, progress_info *record, run_log &log,
                  uint32_t *asked = nullptr, std::vector<uint8_t> *out = nullptr) {
    if (v.bytes_per_row == 0)
        v.bytes_per_row = 4;
    if ((uint64_t)rows * v.bytes_per_row > strip_budget) {
        rows = (uint32_t)(strip_budget / v.bytes_per_row);
        if (rows == 0)
            rows = 1;
    }
    size_t body = (size_t)rows * v.bytes_per_row;
    if (v.read_bytes + body > total_budget)
        return 0;
    v.read_bytes += body;
    // Guard bytes on both sides; under AddressSanitizer every second and
    // third read has dest end, or begin, exactly at its allocation instead,
    // so that any write past it is caught, even one put right afterwards.
    size_t before = guard, after = guard;
    if (address_sanitizer) {
        const unsigned layout = v.reads++ % 3;
        if (layout == 1)
            after = 0;
        else if (layout == 2)
            before = 0;
    }
    std::vector<uint8_t> buffer(before + body + after, guard_byte);
    uint8_t *const dest = buffer.data() + before;
    std::memset(dest, fill_byte, body);
    progress.cancelled = false;
    const progress_info record_before = record ? *record : progress_info{};
    before_call();
    int32_t r = GFRDread_rows(v.handle, dest, rows, v.bytes_per_row, v.x_offset, record);
    log.add(dest, body);
    after_call("GFRDread_rows", r,
               {GFRD_OK, GFRD_NO_MEMORY, GFRD_BAD_DATA, GFRD_CANCELLED,
                v.faults ? GFRD_BAD_HANDLE : GFRD_OK},
               log, v.released || host.seek_mode ? GFRD_MSG_READ_ERROR : no_other);
    if (v.released && r != GFRD_BAD_HANDLE && r != GFRD_NO_MEMORY) {
        // A released image's reads fail as a read error and touch nothing.
        check(r == GFRD_BAD_DATA, "a read of a released image", r, GFRD_BAD_DATA);
        check(gfrd::last_message() == GFRD_MSG_READ_ERROR, "message after a released read",
              (long)gfrd::last_message(), GFRD_MSG_READ_ERROR);
        for (size_t i = 0; i < body; ++i)
            check(dest[i] == fill_byte, "a released image's read wrote dest", (long)i, -1);
        if (record)
            check(std::memcmp(record, &record_before, sizeof *record) == 0,
                  "a released image's read moved the progress record", 1, 0);
    }
    for (size_t i = 0; i < before; ++i)
        check(buffer[i] == guard_byte, "byte written before dest", -(long)(before - i), 0);
    for (size_t i = 0; i < after; ++i)
        check(dest[body + i] == guard_byte, "byte written past dest", (long)(body + i),
              (long)body);
    check((r == GFRD_CANCELLED) == progress.cancelled, "result 23 without a cancel", r,
          progress.cancelled ? 23 : 1);
    if (record) {
        check(record->first_arg == 0x11111111u && record->third_arg == 0x33333333u,
              "progress record arguments changed", (long)record->first_arg, 0x11111111);
        if (record->notify && record->total != 0)
            check(record->done <= record->total, "progress done above total", (long)record->done,
                  (long)record->total);
    }
    if (asked)
        *asked = rows;
    if (out)
        out->assign(dest, dest + body);
    return r;
}

// A second image of the host's file, as fresh as GFRDinit_image makes it.
image_view open_again(const image_view &v, run_log &log) {
    image_view w = v;
    w.handle = 0;
    host.suspended++; // a fresh image's seeks do not fail
    before_call();
    const int32_t r =
        v.frame < 0 ? GFRDinit_image(host.name, &w.handle, new_handle(), v.junk, 0, &io_table)
                    : GFRDinit_frame(host.name, &w.handle, new_handle(), v.junk, uint32_t(v.frame),
                                     &io_table);
    after_call("the same image of the same file opened again", r, {GFRD_OK}, log);
    return w;
}

// Closes the second image w of v; what it read counts in v's budget.
void close_again(image_view &v, const image_view &w, run_log &log) {
    v.read_bytes = w.read_bytes;
    v.reads = w.reads;
    before_call();
    const int32_t r = GFRDclose_image(w.handle);
    after_call("GFRDclose_image of the second image", r, {GFRD_OK}, log);
    host.suspended--;
}

// The whole image read again another way must come out the same. A
// non-interlaced image is read in strips of `strip` rows, either positioned
// back on row 0 (a restart) or as a second image of the same file; an
// interlaced one is read whole once more (a complete interlaced read
// restarts by itself).
void read_again(image_view &v, const std::vector<uint8_t> &whole, uint32_t strip,
                bool second_image, run_log &log) {
    const size_t bpr = v.bytes_per_row;
    int32_t r;
    if (v.interlaced) {
        std::vector<uint8_t> again;
        uint32_t asked = 0;
        r = read_rows(v, v.height, nullptr, log, &asked, &again);
        if (r == 0)
            return; // out of budget
        check(r == GFRD_OK, "second whole interlaced read", r, GFRD_OK);
        check(again == whole, "an interlaced image read twice differs", 1, 0);
        return;
    }
    image_view w = v;
    if (second_image) {
        w = open_again(v, log);
    } else {
        before_call();
        r = GFRDset_row(v.handle, 0);
        after_call("GFRDset_row", r, {GFRD_OK}, log);
    }
    for (uint32_t y = 0; y < v.height; y += strip) {
        const uint32_t rows = strip < v.height - y ? strip : v.height - y;
        std::vector<uint8_t> part;
        uint32_t asked = 0;
        r = read_rows(w, rows, nullptr, log, &asked, &part);
        if (r == 0)
            break; // out of budget
        check(r == GFRD_OK, "strip read of an image read whole", r, GFRD_OK);
        check(asked == rows, "strip rows", asked, rows);
        for (uint32_t k = 0; k < rows; ++k) {
            const uint8_t *have = part.data() + bpr * (rows - 1 - k);
            const uint8_t *want = whole.data() + bpr * (v.height - 1 - (y + k));
            if (std::memcmp(have, want, bpr) != 0)
                fail("row read in strips differs from the whole read", (long)(y + k), -1);
        }
    }
    if (second_image) {
        close_again(v, w, log);
    } else {
        v.read_bytes = w.read_bytes;
        v.reads = w.reads;
    }
}

// What a read of the program tells of where the next one starts. A
// non-interlaced image goes on from the row after the rows delivered; a
// read that failed or was cancelled leaves that unknown (the rows a cancel
// lets through depend on the progress record) until the next positioning
// or GFRDopen. An interlaced image read in full is set back to window 0;
// one cancelled or failed keeps its window. A read of a released image
// leaves nothing known.
void track_read(image_view &v, int32_t result, uint32_t asked) {
    if (result == 0)
        return; // not called: out of budget
    if (v.released)
        v.start_known = false;
    else if (v.interlaced && result == GFRD_OK)
        v.start_known = true, v.start_row = 0;
    else if (!v.interlaced && result == GFRD_OK)
        v.start_row += asked;
    else if (!v.interlaced)
        v.start_known = false;
}

// Reads of an image that no fault, lie or released file can make differ
// from a fresh image's.
bool checkable(const image_view &v) {
    return !v.faults && !v.released && v.have_dib && v.interlaced_known && !host.lies;
}

// Reads whose start is known are compared with a fresh image.
bool comparable(const image_view &v) { return v.start_known && checkable(v); }

// A read of the program. When the calls before it tell where it starts, the
// same read on a fresh image of the file positioned there, with the same
// progress record and the same cancel to come, must answer alike, deliver
// the same bytes, make as many reports and leave the record alike: whatever
// the image went through (positionings forward and back, windows, strips,
// reopening, cancels, failures), its reads give what decoding from the start
// gives.
void program_read(image_view &v, uint32_t rows, progress_info *record, run_log &log) {
    const bool compare = comparable(v);
    int32_t want_result = 0;
    std::vector<uint8_t> want, have;
    progress_info want_record{};
    int want_reports = 0;
    if (compare) {
        const progress_state saved = progress;
        if (record)
            want_record = *record;
        image_view w = open_again(v, log);
        before_call();
        const int32_t r = GFRDset_row(w.handle, v.start_row);
        after_call("GFRDset_row of the second image", r, {GFRD_OK}, log);
        want_result = read_rows(w, rows, record ? &want_record : nullptr, log, nullptr, &want);
        want_reports = progress.reports - saved.reports;
        close_again(v, w, log);
        progress = saved;
    }
    const int reports_before = progress.reports;
    uint32_t asked = 0;
    const int32_t r = read_rows(v, rows, record, log, &asked, compare ? &have : nullptr);
    if (compare && want_result != 0 && r != 0 && host.seek_mode) {
        // Failing seeks may fail the read; a read that answers 1 delivers
        // what a fresh image does.
        if (r == GFRD_OK) {
            check(want_result == GFRD_OK, "a read answers 1 where a fresh image does not", r,
                  want_result);
            if (have != want)
                fail("a read answers 1 with other bytes than a fresh image's", (long)v.start_row,
                     -1);
        }
    } else if (compare && want_result != 0 && r != 0) {
        check(r == want_result, "a read answers otherwise than on a fresh image", r, want_result);
        if (have != want)
            fail("a read delivers otherwise than on a fresh image", (long)v.start_row, -1);
        check(progress.reports - reports_before == want_reports,
              "a read reports otherwise than on a fresh image", progress.reports - reports_before,
              want_reports);
        if (record)
            check(record->done == want_record.done && record->since_last == want_record.since_last,
                  "a read leaves the progress record otherwise than on a fresh image",
                  (long)record->done, (long)want_record.done);
    }
    track_read(v, r, asked);
}

// Whatever the program left behind (a read that failed or was cancelled in
// any pass, a positioning past the end, a reopened file), a positioned read
// must give what the same positioning gives on a fresh image, and so must
// the same positioning and read repeated; an interlaced read must give what
// a first read of the same window gives. A non-interlaced image is
// positioned on row `row` (up to the height) and read for `rows` rows,
// which may run past the last row.
void check_positioned_reads(image_view &v, uint32_t row, uint32_t rows, run_log &log) {
    image_view w = open_again(v, log);
    uint32_t window = 0;
    if (v.interlaced) {
        if (auto *image = static_cast<gfrd::gif_image *>(gfrd::plat_lock(v.handle))) {
            window = image->window_row;
            gfrd::plat_unlock(v.handle);
        }
        row = window;
        rows = v.height;
    }
    // The fresh image first: that is what a first read gives.
    std::vector<uint8_t> want, have;
    int32_t r;
    if (!v.interlaced || window != 0) {
        before_call();
        r = GFRDset_row(w.handle, row);
        after_call("GFRDset_row of the second image", r, {GFRD_OK}, log);
    }
    const int32_t want_result = read_rows(w, rows, nullptr, log, nullptr, &want);
    close_again(v, w, log);
    if (want_result == 0)
        return; // out of budget
    for (int round = 0; round < (v.interlaced ? 1 : 2); ++round) {
        if (!v.interlaced) {
            before_call();
            r = GFRDset_row(v.handle, row);
            after_call("GFRDset_row", r, {GFRD_OK}, log);
        }
        const int32_t have_result = read_rows(v, rows, nullptr, log, nullptr, &have);
        if (have_result == 0)
            return;
        if (host.seek_mode && have_result != GFRD_OK)
            continue; // a failing seek failed it
        check(have_result == want_result, "a positioned read answers otherwise than a first one",
              have_result, want_result);
        if (have != want)
            fail("a positioned read delivers otherwise than a first one", (long)row, round);
    }
}

// A row that the End code or the data ends early reads index 0 in its rest
// in every output form and row size: at 8 bits, a row decoded straight into
// a row wider than the image must hold what rows narrower than the image
// (through the scratch row) hold, and keep the host's bytes past the width.
void check_row_forms(image_view &v, run_log &log) {
    const uint32_t width = v.width;
    struct form {
        uint32_t bytes_per_row, x_offset;
        int32_t result = 0;
        std::vector<uint8_t> rows;
    } forms[3] = {{width + 3, 0}, {width - 1, 0}, {width - 1, 1}};
    for (form &f : forms) {
        image_view w = open_again(v, log);
        w.bytes_per_row = f.bytes_per_row;
        w.x_offset = f.x_offset;
        uint32_t asked = 0;
        f.result = read_rows(w, v.height, nullptr, log, &asked, &f.rows);
        close_again(v, w, log);
        if (f.result == 0 || asked != v.height)
            return; // out of budget
    }
    check(forms[1].result == forms[0].result && forms[2].result == forms[0].result,
          "a read answers otherwise in another row size", forms[1].result, forms[0].result);
    for (uint32_t y = 0; y < v.height; ++y) {
        const uint8_t *wide = forms[0].rows.data() + size_t(width + 3) * (v.height - 1 - y);
        const uint8_t *left = forms[1].rows.data() + size_t(width - 1) * (v.height - 1 - y);
        const uint8_t *right = forms[2].rows.data() + size_t(width - 1) * (v.height - 1 - y);
        if (std::memcmp(wide, left, width - 1) != 0 ||
            std::memcmp(wide + 1, right, width - 1) != 0)
            fail("a row decoded into the host's row differs from the scratch row's", (long)y, -1);
        for (uint32_t i = width; i < width + 3; ++i)
            check(wide[i] == fill_byte, "a byte past the image's width written", (long)i,
                  (long)width);
    }
}

// Calls an entry point with a handle that names no image (which & 7 picks
// it, bit 3 the handle); with bit 4, GFRDread_rows and GFRDbuildDIBhead get
// the live image and a null dest or dib_info instead. Each answers 8 with
// message 4 and touches nothing.
void call_with_bad_handle(uint32_t live, uint8_t which, run_log &log) {
    if ((which & 16) && ((which & 7) == 0 || (which & 7) == 2)) {
        before_call();
        const int32_t r = (which & 7) == 0 ? GFRDread_rows(live, nullptr, 1, 16, 0, nullptr)
                                           : GFRDbuildDIBhead(live, nullptr);
        after_call("entry point with a null pointer", r, {GFRD_BAD_HANDLE}, log);
        return;
    }
    const uint32_t bad = (which & 8) ? 0u : 0xFFFFFFF0u;
    uint8_t row[16];
    dib_info info;
    std::memset(&info, 0xEE, sizeof info);
    int32_t r = 0;
    before_call();
    switch (which & 7) {
    case 0: r = GFRDread_rows(bad, row, 1, sizeof row, 0, nullptr); break;
    case 1: r = GFRDset_row(bad, 3); break;
    case 2: r = GFRDbuildDIBhead(bad, &info); break;
    case 3: r = GFRDclose_keep(bad); break;
    case 4: r = GFRDopen(bad, 0); break;
    case 5: r = GFRDclose_image(bad); break;
    case 6: r = GFRDimg_name(bad, 0); break;
    default: {
        // The answering entry points, which store nothing (GFRDprint aside).
        r = GFRDset_ext(bad, "gif");
        after_call("GFRDset_ext", r, {GFRD_OK}, log);
        r = GFRDescape(1, 2, 3, 4);
        check(r == GFRD_ESCAPE_DONE, "GFRDescape", r, GFRD_ESCAPE_DONE);
        r = GFRDrender(1, 2, 3, 4);
        check(r == GFRD_RENDER_DONE, "GFRDrender", r, GFRD_RENDER_DONE);
        check(gfrd::last_message() == no_message, "message after escape/render",
              (long)gfrd::last_message(), no_message);
        return;
    }
    }
    after_call("entry point with a bad handle", r, {GFRD_BAD_HANDLE}, log);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        check(p[i] == 0xEE, "dib_info written for a bad handle", (long)i, -1);
}

// GFRDget_facts, counting the images on request: what the opening and the
// DIB header tell must agree, and a count puts the file back where it was
// (the reads after it are compared with a fresh image's as before).
void get_facts(image_view &v, bool count, run_log &log) {
    gfrd_facts f;
    std::memset(&f, 0xEE, sizeof f);
    f.size = sizeof f;
    f.request = count ? GFRD_FACTS_COUNT : 0;
    before_call();
    const int32_t r = GFRDget_facts(v.handle, &f);
    after_call("GFRDget_facts", r, {GFRD_OK, GFRD_NOT_GIF, v.faults ? GFRD_BAD_HANDLE : GFRD_OK},
               log);
    if (r == GFRD_NOT_GIF) {
        // Counting could not read the file or put it back: decoding
        // restarts at row 0.
        check(count, "GFRDget_facts answered 3 without counting", r, GFRD_OK);
        if (!v.interlaced)
            v.start_known = true, v.start_row = 0;
        return;
    }
    if (r != GFRD_OK)
        return;
    check(f.size == sizeof f && f.request == (count ? GFRD_FACTS_COUNT : 0u),
          "facts: size or request written", (long)f.size, (long)sizeof f);
    if (v.have_dib)
        check(f.width == v.width && f.height == v.height, "facts: width", (long)f.width,
              (long)v.width);
    check(f.index == (v.frame < 0 ? 0u : uint32_t(v.frame)), "facts: index", (long)f.index,
          v.frame);
    check(f.interlaced == (v.interlaced ? 1u : 0u) || !v.interlaced_known, "facts: interlaced",
          (long)f.interlaced, v.interlaced);
    check(f.transparent >= -1 && f.transparent < 256, "facts: transparent", f.transparent, -1);
    check(f.has_control || (f.transparent == -1 && f.delay == 0 && f.disposal == 0),
          "facts: control fields without a control block", (long)f.delay, 0);
    check(f.disposal < 8 && f.user_input < 2, "facts: disposal", (long)f.disposal, 0);
    check(f.loop_count >= -1 && f.loop_count < 65536, "facts: loop count", f.loop_count, -1);
    check(f.damage <= GFRD_DAMAGE_TRAILING, "facts: damage", (long)f.damage, 0);
    const uint64_t pixels = uint64_t(f.width) * f.height;
    check(f.damage == GFRD_DAMAGE_NONE || f.damage_pixel <= pixels, "facts: damage pixel",
          (long)f.damage_pixel, (long)pixels);
    check(f.damage != GFRD_DAMAGE_TRAILING || f.damage_pixel == pixels,
          "facts: damage after the last pixel", (long)f.damage_pixel, (long)pixels);
    // An image of the number asked for was opened: a count finds it.
    if (count && v.frame >= 0 && !host.lies && f.image_count != 0)
        check(f.image_count > uint32_t(v.frame), "facts: images counted", (long)f.image_count,
              v.frame + 1);
}

void run_op(image_view &v, uint8_t op, const controls &c, progress_info *record, run_log &log) {
    uint8_t arg = op & 31;
    int32_t r;
    switch (op >> 5) {
    case 0: // a strip of arg + 1 rows, or of none
        program_read(v, arg == 31 ? 0u : arg + 1u, record, log);
        break;
    case 1: // the whole image, and up to 7 rows more
        program_read(v, v.height + (arg & 7), record, log);
        break;
    case 2: { // position: within the image, just past it, or far past it
        uint32_t row;
        if (arg < 28)
            row = (uint32_t)(((uint64_t)arg * v.height) / 24);
        else if (arg < 31)
            row = v.height + (arg - 28);
        else
            row = 0xFFFFFFFFu;
        before_call();
        r = GFRDset_row(v.handle, row);
        after_call("GFRDset_row", r,
                   {GFRD_OK, GFRD_NO_MEMORY, v.faults ? GFRD_BAD_HANDLE : GFRD_OK}, log);
        // A positioning tells where the next read starts; on a released
        // image only an interlaced one's window.
        if (r == GFRD_OK) {
            v.start_known = !v.released || v.interlaced;
            v.start_row = row < v.height ? row : v.height;
        }
        break;
    }
    case 3:
        before_call();
        r = GFRDclose_keep(v.handle);
        after_call("GFRDclose_keep", r, {GFRD_OK, v.faults ? GFRD_BAD_HANDLE : GFRD_OK}, log);
        if (r == GFRD_OK)
            v.released = true;
        break;
    case 4: {
        before_call();
        r = GFRDopen(v.handle, 0);
        // A failing seek fails it as a read error, the file taken back.
        after_call("GFRDopen", r,
                   {GFRD_OK, GFRD_CANNOT_REOPEN, v.faults ? GFRD_BAD_HANDLE : GFRD_OK}, log,
                   host.seek_mode ? GFRD_MSG_READ_ERROR : no_other);
        const bool seek_failed =
            r == GFRD_CANNOT_REOPEN && gfrd::last_message() == GFRD_MSG_READ_ERROR;
        if (r == GFRD_CANNOT_REOPEN && !seek_failed)
            check(v.released && host.open_fails, "GFRDopen answered 4", r, 1);
        if (r == GFRD_OK || seek_failed) {
            v.released = false;
            // Decoding restarts at row 0; an interlaced image keeps its window.
            if (!v.interlaced)
                v.start_known = true, v.start_row = 0;
        }
        break;
    }
    case 5: build_dib(v, log); break;
    case 6:
        // Bit 4 with 1 or 3 below it: the facts, counted with 3.
        if ((arg & 16) && ((arg & 7) == 1 || (arg & 7) == 3))
            get_facts(v, (arg & 7) == 3, log);
        else
            call_with_bad_handle(v.handle, arg, log);
        break;
    default:
        choose_row_geometry(v, (uint8_t)((arg & 3) | ((arg >> 2) * 20)), c[4]);
        // Offsets far past any row: nothing of the image is left to deliver.
        if (arg == 30)
            v.x_offset = 0x10000000u;
        else if (arg == 31)
            v.x_offset = 0xFFFFFFF0u;
        break;
    }
}

void run(const uint8_t *gif, size_t gif_size, const controls &c, uint32_t read_cap, run_log &log) {
    // The host's file: junk, then the GIF.
    const uint32_t junk = c[0] & 0x3F;
    std::vector<uint8_t> file(junk + gif_size);
    for (uint32_t i = 0; i < junk; ++i)
        file[i] = (uint8_t)(i * 0x2D) ^ 0x21;
    if (gif_size)
        std::memcpy(file.data() + junk, gif, gif_size);

    static const char name[] = "fuzz.gif";
    host = host_state{};
    host.bytes = file.data();
    host.size = (uint32_t)file.size();
    host.read_cap = read_cap;
    host.open_fails = (c[0] & 0x80) != 0;
    host.lies = (c[0] & 0x40) != 0;
    host.name = name;
    host.seek_mode = c[1] >> 6;
    host.seek_period = 1 + (c[2] & 7);
    host.seek_phase = (uint32_t)(c[2] >> 3) % host.seek_period;

    const long blocks_before = gfrd::plat_live_blocks();
    const long locks_before = gfrd::plat_live_locks();

    image_view v;
    const int fault_mode = (c[1] >> 4) & 3;
    if (fault_mode) {
        static const gfrd::fault_kind kinds[] = {gfrd::fault_alloc, gfrd::fault_alloc,
                                                 gfrd::fault_lock, gfrd::fault_any};
        gfrd::plat_fail_nth(kinds[fault_mode], 1 + c[2] % 24);
        v.faults = true;
    }
    lock_faults = fault_mode == 2 || fault_mode == 3;

    // GFRDinit_image, or an image of the file by number.
    const int opener = c[5] >> 6;
    const int32_t frame = opener == 0 ? -1 : opener == 3 ? c[7] & 7 : opener == 2 ? 0 : c[6] & 3;
    uint32_t first = new_handle();
    uint32_t handle = 0xDEADBEEFu;
    before_call();
    int32_t r;
    if (frame < 0) {
        r = GFRDinit_image(name, &handle, first, junk, 0x99u, &io_table);
        after_call("GFRDinit_image", r, {GFRD_OK, GFRD_NOT_GIF, GFRD_NO_MEMORY}, log);
    } else {
        r = GFRDinit_frame(name, &handle, first, junk, uint32_t(frame), &io_table);
        after_call("GFRDinit_frame", r, {GFRD_OK, GFRD_NOT_GIF, GFRD_NO_MEMORY, GFRD_NO_IMAGE},
                   log);
    }
    v.frame = frame;
    uint32_t current_file = first;
    // The images after it, each from the one before, which is then closed.
    for (int k = 0; opener == 2 && r == GFRD_OK && k < (c[6] & 3); ++k) {
        uint32_t next = 0xDEADBEEFu;
        const uint32_t file = new_handle();
        before_call();
        const int32_t n = GFRDinit_next(name, &next, file, handle, &io_table);
        after_call("GFRDinit_next", n,
                   {GFRD_OK, GFRD_NOT_GIF, GFRD_NO_MEMORY, GFRD_NO_IMAGE,
                    v.faults ? GFRD_BAD_HANDLE : GFRD_OK},
                   log);
        if (n != GFRD_OK) {
            check(next == 0, "handle_out after a failed GFRDinit_next", (long)next, 0);
            check(host.files.back().closes == 1, "file closes after a failed GFRDinit_next",
                  host.files.back().closes, 1);
            break;
        }
        before_call();
        int32_t closed = GFRDclose_image(handle);
        if (closed != GFRD_OK && v.faults) {
            // A lock made to fail: the image before must still go.
            gfrd::plat_fail_nth(gfrd::fault_any, 0);
            closed = GFRDclose_image(handle);
        }
        after_call("GFRDclose_image of the image before", closed, {GFRD_OK}, log);
        handle = next;
        current_file = file;
        v.frame = k + 1;
    }
    if (r != GFRD_OK) {
        check(handle == 0, "handle_out after a failure", (long)handle, 0);
        check(host.files.size() == 1 && host.files[0].closes == 1,
              "file closes after a failed opening", host.files[0].closes, 1);
        gfrd::plat_fail_nth(gfrd::fault_any, 0);
        check(gfrd::plat_live_blocks() == blocks_before, "live blocks after a failed open",
              gfrd::plat_live_blocks(), blocks_before);
        check(gfrd::plat_live_locks() == locks_before, "live locks after a failed open",
              gfrd::plat_live_locks(), locks_before);
        return;
    }
    check(handle != 0 && handle != 0xDEADBEEFu, "handle_out after success", (long)handle, 1);
    for (const auto &f : host.files)
        if (f.handle == current_file)
            check(f.closes == 0, "file closed by a successful opening", f.closes, 0);
    v.handle = handle;
    v.junk = junk;
    if (!v.faults) {
        if (auto *image = static_cast<gfrd::gif_image *>(gfrd::plat_lock(handle))) {
            v.interlaced = image->interlaced != 0;
            v.interlaced_known = true;
            gfrd::plat_unlock(handle);
        }
    }

    // What the host learns first: the DIB header.
    build_dib(v, log);
    if (!v.have_dib) {
        v.width = 64;
        v.height = 64;
    }
    choose_row_geometry(v, c[3], c[4]);

    progress_info record{};
    progress_info *record_ptr = nullptr;
    progress = progress_state{};
    switch (c[5] & 3) {
    case 0: break;
    case 1: record_ptr = &record; break;
    case 2:
        record.notify = notify;
        record_ptr = &record;
        break;
    default:
        record.notify = notify;
        record_ptr = &record;
        progress.cancel_at = (c[5] >> 2) & 15;
        break;
    }
    record.interval = c[6];
    record.total = c[7] * 16u;
    record.first_arg = 0x11111111u;
    record.third_arg = 0x33333333u;

    // The program, or the usual road of a host.
    size_t ops = c.n > first_op ? c.n - first_op : 0;
    if (ops == 0) {
        std::vector<uint8_t> whole;
        uint32_t asked = 0;
        if (host.seek_mode) {
            // Failing seeks: the whole read, held to a fresh image's.
            program_read(v, v.height, record_ptr, log);
        } else {
            const int32_t r1 = read_rows(v, v.height, record_ptr, log, &asked, &whole);
            // A second way to the same rows, where the first read delivered
            // the whole image with nothing in between that could differ.
            if (r1 == GFRD_OK && asked == v.height && v.height > 0 && v.have_dib && !v.faults &&
                (c[5] & 3) != 3 && v.interlaced_known && !host.lies)
                read_again(v, whole, 1 + c[4] % 7, (c[4] & 0x80) != 0, log);
        }
    }
    for (size_t i = 0; i < ops; ++i)
        run_op(v, c[first_op + i], c, record_ptr, log);

    // Reads after whatever the program did must equal first reads, and rows
    // must not depend on their output form.
    if (checkable(v)) {
        check_positioned_reads(v, v.height ? c[6] % (v.height + 1) : 0, 1 + c[7] % 8, log);
        if (!v.interlaced && v.bits == 8 && v.width >= 2)
            check_row_forms(v, log);
    }

    // GFRDimg_name must resolve the live handle, unless a fault is armed.
    if (!v.faults) {
        before_call();
        r = GFRDimg_name(v.handle, 0);
        after_call("GFRDimg_name", r, {GFRD_OK}, log);
    }

    gfrd::plat_fail_nth(gfrd::fault_any, 0);
    before_call();
    r = GFRDclose_image(v.handle);
    after_call("GFRDclose_image", r, {GFRD_OK}, log);

    for (const auto &f : host.files)
        check(f.closes == 1, "closes of a file handed over", f.closes, 1);
    check(gfrd::plat_live_blocks() == blocks_before, "live blocks after close",
          gfrd::plat_live_blocks(), blocks_before);
    check(gfrd::plat_live_locks() == locks_before, "live locks after close",
          gfrd::plat_live_locks(), locks_before);

    // A freed handle never resolves again.
    before_call();
    r = GFRDimg_name(v.handle, 0);
    after_call("GFRDimg_name after close", r, {GFRD_BAD_HANDLE}, log);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    size_t n = data[size - 1];
    if (n > max_controls)
        n = max_controls;
    if (n > size - 1)
        n = size - 1;
    const size_t gif_size = size - 1 - n;
    const controls c{data + gif_size, n};
    const uint32_t cap = read_caps[c[1] & 15];

    run_log first;
    run(data, gif_size, c, cap, first);
    const bool faults = ((c[1] >> 4) & 3) != 0;
    const bool lies = (c[0] & 0x40) != 0;
    const bool seeks_fail = (c[1] >> 6) != 0;
    if (cap != 0 && !faults && !lies && !seeks_fail) {
        // Short reads must not change what the plug-in delivers. (Not under
        // fault injection, nor with failing seeks: where the checkpoints lie
        // depends on the host's read sizes, and with them the calls that are
        // made, and so which one fails.)
        run_log whole;
        run(data, gif_size, c, 0, whole);
        check(first.results.size() == whole.results.size(), "calls with short reads",
              (long)first.results.size(), (long)whole.results.size());
        for (size_t i = 0; i < first.results.size(); ++i)
            if (first.results[i] != whole.results[i]) {
                std::fprintf(stderr,
                             "entry_fuzzer: call %zu answered %d with reads of at most %u "
                             "bytes, %d with whole reads\n",
                             i, first.results[i], cap, whole.results[i]);
                std::abort();
            }
        check(first.hash == whole.hash, "output bytes with short reads differ", 1, 0);
    }
    return 0;
}
