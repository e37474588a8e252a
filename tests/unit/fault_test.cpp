// Fault torture: a whole host scenario run again and again, the N-th
// fallible platform call (allocation, lock or slot allocation) failing in
// run N, until a run completes without reaching the fault. Each run must
// end with the answer the failing entry point gives for exhausted memory,
// leak nothing, close every host file exactly once and leave the image
// readable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "boundary/boundary.h"
#include "decode.h"
#include "gfrd.h"
#include "platform/platform.h"
#include "unit_common.h"

namespace {

using gfrd_test::bytes;
using gfrd_test::fake_host;
using gfrd_unit::live_counts;

// One image to torture: the file given to the plug-in and the pixels and depth it must deliver.
// The scenario keeps a reference to it, so it must outlive the run.
struct image_case {
    const char *name;
    uint16_t width, height;
    uint32_t bits; // what the DIB header declares
    bool interlaced;
    bytes indices; // top-down
    bytes gif;
    // The image is image 1 of three, opened by GFRDinit_frame; the scenario
    // also asks its facts and opens image 2 with GFRDinit_next.
    bool second = false;
};

// The image's file with an image of 5x4 before it and one of 3x3 after it,
// each with a control block, all on the global table of the one file.
bytes between_two(const image_case &c) {
    // The 13 bytes are the 6-byte signature and the 7-byte screen descriptor, whose byte 10 tells
    // the table's size. With 16 colours its low bits are 3, the table takes 3 * (2 << 3) = 48
    // bytes and the search starts at byte 61. The search compares single bytes, so no block
    // between the table and the image may contain 0x2C.
    const bytes one = c.gif;
    // The one image's file: header, screen and table, then its blocks from
    // the image separator on; the others go before and after those blocks.
    size_t at = 13 + ((one[10] & 0x80) ? 3u * (2u << (one[10] & 7)) : 0u);
    while (one[at] != 0x2C) ++at;
    // The descriptor is 10 bytes long with its separator, and its last byte says whether a local
    // table follows. The minimum code size comes right after either of them.
    const int mcs = one[at + 10 + ((one[at + 9] & 0x80) ? 3 * (2 << (one[at + 9] & 7)) : 0)];
    gfrd_test::gif_writer w;
    w.raw(bytes(one.begin(), one.begin() + static_cast<long>(at)));
    // Two colours, so that the indices exist in the global table of every case, even the 1-bit
    // one.
    const bytes before = gfrd_test::pattern_indices(5, 4, 2, 9);
    // GIF allows no minimum code size below 2, so a smaller value is raised here and in the
    // matching lzw_encode call. The two must agree or the data would not decode.
    w.graphic_control(0x05, 3, 1).image(0, 0, 5, 4, 0).min_code_size(uint8_t(mcs < 2 ? 2 : mcs));
    w.data(gfrd_test::lzw_encode(mcs < 2 ? 2 : mcs, before));
    // This block belongs to the image under test, which follows it. The delay of 7 is what the
    // GFRDget_facts step expects, and differs from the 3 of the image before.
    w.graphic_control(0x09, 7, 0);
    w.raw(bytes(one.begin() + static_cast<long>(at), one.end() - 1)); // without the trailer
    const bytes after = gfrd_test::pattern_indices(3, 3, 2, 4);
    // No control block is written for this last image; the facts step of image 2 relies on that
    // when it wants has_control to be 0.
    w.image(1, 1, 3, 3, 0).min_code_size(uint8_t(mcs < 2 ? 2 : mcs));
    w.data(gfrd_test::lzw_encode(mcs < 2 ? 2 : mcs, after)).trailer();
    return w.build();
}

// The width of 11 is no multiple of 4, so the rows need padding at each depth: 11 pixels take 11,
// 6 or 2 bytes, padded to 12, 8 or 4. The height of 9 leaves a last strip of one row when reading
// by fours.
image_case make_case(const char *name, uint32_t bits, bool interlaced, bool second = false) {
    image_case c{name, 11, 9, bits, interlaced, {}, {}, second};
    const unsigned colours = bits == 1 ? 2 : bits == 4 ? 16 : 256;
    // The last argument differs from depth to depth and with interlacing, for example 12 and 13 at
    // 4 bits.
    c.indices = gfrd_test::pattern_indices(c.width, c.height, colours, bits * 3 + interlaced);
    if (bits == 1) {
        c.gif = gfrd_unit::make_depth1_gif(c.width, c.height, c.indices, interlaced);
    } else {
        gfrd_test::gif_options o;
        o.width = c.width;
        o.height = c.height;
        o.global_entries = colours;
        o.min_code_size = bits == 4 ? 4 : 8;
        o.interlaced = interlaced;
        o.block_sizes = {5, 255};
        c.gif = gfrd_test::make_gif(o, c.indices);
    }
    // Done last, as between_two takes the finished single-image file apart.
    if (second) c.gif = between_two(c);
    return c;
}

// The expected rows of image rows first .. first+count-1 as a bottom-up strip.
bytes expected_strip(const image_case &c, uint32_t first, uint32_t count, uint32_t row_bytes,
                     uint32_t x_offset = 0) {
    // The row is packed longer than the image needs, so that copying row_bytes from x_offset ends
    // inside it even when the two together pass the image's own row.
    const uint32_t full = gfrd_test::dib_row_bytes(c.width, c.bits);
    bytes strip(size_t(count) * row_bytes);
    for (uint32_t k = 0; k < count; ++k) {
        bytes row = gfrd_unit::pack_row(c.indices.data() + size_t(first + k) * c.width, c.width,
                                        c.bits, full + row_bytes + x_offset);
        // Bottom-up: of 4 rows, the first image row (k = 0) lands in strip row 3 and the last in
        // strip row 0. x_offset counts bytes of the packed row, not pixels, so at 4 bits an offset
        // of 1 skips two pixels.
        std::copy_n(row.begin() + x_offset, row_bytes,
                    strip.begin() + static_cast<long>(size_t(count - 1 - k) * row_bytes));
    }
    return strip;
}

// The bytes of a strip that the plug-in defines: at 8 bits with rows at
// least as wide as the image, the bytes past the width are left alone.
std::string compare_strip(const image_case &c, const bytes &have, const bytes &want,
                          uint32_t row_bytes) {
    // At 8 bits a 12-byte row of an 11-pixel image is compared up to byte 10. At 4 and 1 bits the
    // whole row counts, padding included.
    const uint32_t meaningful = c.bits == 8 ? std::min<uint32_t>(row_bytes, c.width) : row_bytes;
    for (size_t r = 0; r < have.size() / row_bytes; ++r)
        for (uint32_t x = 0; x < meaningful; ++x)
            if (have[r * row_bytes + x] != want[r * row_bytes + x])
                return "strip row " + std::to_string(r) + " byte " + std::to_string(x) +
                       ": have " + std::to_string(have[r * row_bytes + x]) + ", want " +
                       std::to_string(want[r * row_bytes + x]);
    return "";
}

// Progress callback of the scenario's reads. It gives the same answer each time, so that a read
// ends early through the fault alone.
int32_t GFRD_CALL keep_going(uint32_t, uint32_t, uint32_t) { return 1; }

// One call of the scenario with its verdict. torture picks extra checks by name for the three init
// functions and GFRDbuildDIBhead, so renaming those steps would silently drop the checks.
struct step {
    std::string name;
    bool resolves; // its first fallible call resolves the image handle
    std::function<int32_t()> run;
    std::function<std::string()> check; // after a result of 1: "" or what is wrong
};

// The state of one run, shared by its steps: a step leaves handles, strip or facts here and the
// next ones build on them. The steps hold a pointer to this object, so it must stay in place while
// they are in use.
struct scenario {
    const image_case &c;
    fake_host host;
    uint32_t handle = 0;
    uint32_t next = 0; // image 2, opened from the image by GFRDinit_next
    gfrd_facts facts{};
    // True from an init that answered 1 until a close that answered 1. recover and clean_up go by
    // it, not by the handle's value.
    bool image_alive = false;
    // Blocks the plug-in handed out; clean_up frees them, so a run cut short by a fault still
    // gives them back.
    std::vector<void *> dib_blocks;
    bytes strip;
    // Kept beyond the step, because torture examines it when the call fails.
    dib_info last_info{};
    progress_info progress{&keep_going, 1, 1000000, 0, 0, 0, 0};
    const uint32_t row_bytes;

    explicit scenario(const image_case &ic)
        : c(ic), row_bytes(gfrd_test::dib_row_bytes(ic.width, ic.bits)) {
        host.add_file("torture.gif", c.gif);
    }

    // Answers a call to be run later. The strip is refilled with 0xCD each time, so that bytes
    // left by an earlier read cannot pass for this one's result. It has exactly the size asked
    // for.
    std::function<int32_t()> read(uint32_t rows, uint32_t bpr, uint32_t x_offset) {
        return [=] {
            strip.assign(size_t(rows) * bpr, 0xCD);
            return GFRDread_rows(handle, strip.data(), rows, bpr, x_offset, &progress);
        };
    }
    // Judges whatever strip holds when it runs, so it must follow directly on the read with the
    // same rows, bytes per row and offset.
    std::function<std::string()> expect(uint32_t first, uint32_t rows, uint32_t bpr,
                                        uint32_t x_offset) {
        return [=] {
            return compare_strip(c, strip, expected_strip(c, first, rows, bpr, x_offset), bpr);
        };
    }
    // For steps whose answer of 1 is all there is to check.
    static std::string nothing() { return ""; }

    // Builds the calls in the order a host makes them. The order matters: a read starts at the row
    // where the step before it left the image, and the first row given to expect is worked out
    // from that.
    std::vector<step> steps() {
        std::vector<step> s;
        // It has no image handle to resolve yet, so even its first fallible call must end as
        // exhausted memory.
        s.push_back({c.second ? "GFRDinit_frame" : "GFRDinit_image", false,
                     [this] {
                         uint32_t file = host.open_direct("torture.gif");
                         int32_t r =
                             c.second
                                 ? GFRDinit_frame("torture.gif", &handle, file, 0, 1, host.io())
                                 : GFRDinit_image("torture.gif", &handle, file, 0, 0, host.io());
                         // Set from the answer, so after a failed init neither recover nor
                         // clean_up touches the image.
                         image_alive = r == 1;
                         return r;
                     },
                     [this] { return handle ? "" : "no handle"; }});
        s.push_back({"GFRDbuildDIBhead", true,
                     [this] {
                         dib_info &info = last_info;
                         // Marker values, by which torture can tell the fields a failing call
                         // wrote from those it left alone.
                         info = dib_info{0xFEED, nullptr, 0xBAD, 0xBAD, 0xBAD};
                         int32_t r = GFRDbuildDIBhead(handle, &info);
                         // A failed call hands out no block, so there is nothing to free later.
                         if (r == 1) dib_blocks.push_back(info.bitmap_info);
                         return r;
                     },
                     [this] {
                         // Byte 14 of a BITMAPINFOHEADER is its bit count, after the size, width
                         // and height of 4 bytes each and the 2 bytes of planes.
                         const auto *h = static_cast<const uint8_t *>(dib_blocks.back());
                         uint32_t bits = gfrd_test::le16(h + 14);
                         return bits == c.bits ? ""
                                               : "have " + std::to_string(bits) + " bits, want " +
                                                     std::to_string(c.bits);
                     }});
        const uint32_t h = c.height;
        // Read with no set_row before it: a newly opened image must start at row 0.
        s.push_back({"read whole", true, read(h, row_bytes, 0), expect(0, h, row_bytes, 0)});
        if (!c.interlaced) {
            // The whole read has used up the rows, so the strips need the position set back. With
            // 9 rows they then start at 0, 4 and 8 and hold 4, 4 and 1 rows, each going on where
            // the last one stopped.
            s.push_back({"set_row 0", true, [this] { return GFRDset_row(handle, 0); }, nothing});
            for (uint32_t first = 0; first < h; first += 4) {
                const uint32_t n = std::min<uint32_t>(4, h - first);
                s.push_back({"strip at " + std::to_string(first), true, read(n, row_bytes, 0),
                             expect(first, n, row_bytes, 0)});
            }
            s.push_back({"set_row 2", true, [this] { return GFRDset_row(handle, 2); }, nothing});
            // Rows 2 and 3, a single byte of each, taken from byte 1 of the row: pixel 1 at 8
            // bits, pixels 2 and 3 at 4 bits.
            s.push_back({"narrow read", true, read(2, 1, 1), expect(2, 2, 1, 1)});
        } else {
            s.push_back({"set_row 3", true, [this] { return GFRDset_row(handle, 3); }, nothing});
            // Rows 3 to 6, a window that starts and ends inside the image.
            s.push_back({"window strip", true, read(4, row_bytes, 0), expect(3, 4, row_bytes, 0)});
        }
        // Unlike GFRDclose_image this keeps the handle: GFRDopen and the steps after it go on with
        // the same one.
        s.push_back({"GFRDclose_keep", true, [this] { return GFRDclose_keep(handle); }, nothing});
        s.push_back({"GFRDopen", true, [this] { return GFRDopen(handle, 0); }, nothing});
        if (!c.interlaced) {
            s.push_back({"set_row last", true,
                         [this] { return GFRDset_row(handle, c.height - 1); }, nothing});
            // After the reopening, the last row alone, reached by positioning without reading the
            // rows before it.
            s.push_back({"last row", true, read(1, row_bytes, 0), expect(h - 1, 1, row_bytes, 0)});
        } else {
            s.push_back({"set_row 0", true, [this] { return GFRDset_row(handle, 0); }, nothing});
            s.push_back(
                {"read whole again", true, read(h, row_bytes, 0), expect(0, h, row_bytes, 0)});
        }
        if (c.second) {
            s.push_back({"GFRDget_facts", true,
                         [this] {
                             // Cleared first, so that the check sees nothing left over from an
                             // earlier call.
                             facts = gfrd_facts{};
                             facts.size = sizeof facts;
                             // Asks for the number of images too, which the check compares with 3.
                             // The later call for image 2 leaves this out and does not look at the
                             // count.
                             facts.request = GFRD_FACTS_COUNT;
                             return GFRDget_facts(handle, &facts);
                         },
                         [this] {
                             return facts.index == 1 && facts.image_count == 3 &&
                                            facts.width == c.width && facts.delay == 7
                                        ? ""
                                        : "have image " + std::to_string(facts.index) + " of " +
                                              std::to_string(facts.image_count) + ", want 1 of 3";
                         }});
            s.push_back({"GFRDinit_next", true,
                         [this] {
                             // A second host file, opened for image 2 alone. The final check that
                             // files are closed once covers it as well.
                             uint32_t file = host.open_direct("torture.gif");
                             return GFRDinit_next("torture.gif", &next, file, handle, host.io());
                         },
                         [this] { return next ? "" : "no handle"; }});
            s.push_back({"GFRDget_facts of image 2", true,
                         [this] {
                             facts = gfrd_facts{};
                             facts.size = sizeof facts;
                             return GFRDget_facts(next, &facts);
                         },
                         [this] {
                             return facts.index == 2 && facts.width == 3 && facts.has_control == 0
                                        ? ""
                                        : "the image after it is not image 2";
                         }});
            s.push_back({"GFRDclose_image of image 2", true,
                         [this] {
                             int32_t r = GFRDclose_image(next);
                             // Cleared after a successful close, or clean_up would close it a
                             // second time.
                             if (r == 1) next = 0;
                             return r;
                         },
                         nothing});
        }
        s.push_back({"GFRDclose_image", true,
                     [this] {
                         int32_t r = GFRDclose_image(handle);
                         if (r == 1) image_alive = false;
                         return r;
                     },
                     nothing});
        return s;
    }

    // After the fault: the image, if there is one, still reads correctly.
    std::string recover() {
        // With no image open, because init failed or the image was closed, there is nothing to
        // read.
        if (!image_alive) return "";
        // The fault may have struck after GFRDclose_keep, so the image is opened again whatever
        // its state.
        if (GFRDopen(handle, 0) != 1) return "GFRDopen after the fault failed";
        // The fault can have left the position at any row, while the comparison below starts from
        // row 0.
        if (GFRDset_row(handle, 0) != 1) return "GFRDset_row after the fault failed";
        int32_t r = read(c.height, row_bytes, 0)();
        if (r != 1) return "the read after the fault answered " + std::to_string(r);
        std::string diff = expect(0, c.height, row_bytes, 0)();
        return diff.empty() ? "" : "the read after the fault: " + diff;
    }

    // Gives back what a run still holds, at whatever step it stopped. The image goes before image
    // 2, the reverse of the scenario's order, so image 2 must close without the image it was
    // opened from.
    void clean_up() {
        if (image_alive) {
            EXPECT_EQ(GFRDclose_image(handle), 1);
        }
        if (next) {
            EXPECT_EQ(GFRDclose_image(next), 1);
        }
        next = 0;
        image_alive = false;
        for (void *b : dib_blocks) gfrd_unit::free_dib(b);
        dib_blocks.clear();
    }
};

// Runs the scenario with a fault at each fallible call in turn. Answers what
// went wrong, one line per run, "" when nothing did.
std::string torture(const image_case &c) {
    // Leaks are judged against this count, not against zero, so that objects alive before the test
    // do not matter.
    const live_counts baseline = live_counts::now();
    std::string problems;
    int runs_with_problems = 0;
    bool completed = false;
    int n = 1;
    // Run n makes fallible call n fail. If the scenario makes 20 such calls, runs 1 to 20 each
    // meet a fault and run 21 goes through, which ends the loop. The limit stops a scenario that
    // would never get that far.
    for (; n < 500 && !completed; ++n) {
        // A new scenario and host for each run, so no handle or file carries over from the last
        // fault.
        scenario sc(c);
        std::vector<step> steps = sc.steps();
        // Clears the message of the run before, which could otherwise pass for this run's.
        gfrd::store_message(0);
        // Armed after the scenario is built, so that the count covers the steps. The comparisons
        // with n below need plat_fault_calls to count from here.
        gfrd::plat_fail_nth(gfrd::fault_any, n);
        std::string failure;
        for (const step &s : steps) {
            const int before = gfrd::plat_fault_calls();
            const int32_t result = s.run();
            const int after = gfrd::plat_fault_calls();
            const uint32_t message = gfrd::last_message();
            // For example, with 3 calls before the step and 6 after it, n = 5 fired here, as the
            // step's second fallible call.
            const bool fired_here = before < n && n <= after;
            if (!fired_here) {
                if (result != 1) {
                    failure = s.name + " answered " + std::to_string(result) +
                              " with no fault in it (message " + std::to_string(message) + ")";
                } else {
                    std::string diff = s.check();
                    if (!diff.empty()) failure = s.name + ": " + diff;
                }
                // Later steps build on this one, so their failures would only hide the first.
                if (!failure.empty()) break;
                continue;
            }
            // The fault fired in this step. A failed resolution of the image
            // handle is a handle that does not resolve; any other failure is
            // exhausted memory.
            const bool resolution = s.resolves && n == before + 1;
            // With 4 calls made before a step that resolves the handle, n = 5 wants
            // GFRD_BAD_HANDLE and n = 6 wants GFRD_NO_MEMORY.
            const int32_t want_result = resolution ? GFRD_BAD_HANDLE : GFRD_NO_MEMORY;
            const uint32_t want_message = resolution ? GFRD_MSG_BAD_HANDLE : GFRD_MSG_NO_MEMORY;
            // An answer of 1 is a failure here too: the step would have hidden a fault that did
            // occur.
            if (result != want_result || message != want_message)
                failure = s.name + " (its fallible call " + std::to_string(n - before) +
                          "): have result " + std::to_string(result) + ", message " +
                          std::to_string(message) + "; want result " +
                          std::to_string(want_result) + ", message " +
                          std::to_string(want_message) +
                          (result == 1 ? " (the step made a call it did not need, or went on "
                                         "past a failure)"
                                       : "");
            // The scenario starts with a handle of 0, so any other value after a failure was put
            // there by the failing call.
            if ((s.name == "GFRDinit_image" || s.name == "GFRDinit_frame") && sc.handle != 0)
                failure += "; handle_out holds " + std::to_string(sc.handle) + ", want 0";
            if (s.name == "GFRDinit_next" && sc.next != 0)
                failure += "; handle_out holds " + std::to_string(sc.next) + ", want 0";
            // A header block that cannot be had: the size words are written
            // all the same, the rest of the host's record is not.
            const dib_info &i = sc.last_info;
            // Against the marker values set before the call: the host word must still be 0xFEED
            // and the block null, while reserved, width and height, all 0xBAD before, must now be
            // 0, 11 and 9. After a handle that does not resolve, the record is not examined.
            if (s.name == "GFRDbuildDIBhead" && result == GFRD_NO_MEMORY &&
                (i.host_word != 0xFEED || i.bitmap_info != nullptr || i.reserved != 0 ||
                 i.width != c.width || i.height != c.height))
                failure += std::string(failure.empty() ? "" : "; ") +
                           "dib_info after the failure: host word " + std::to_string(i.host_word) +
                           ", reserved " + std::to_string(i.reserved) + ", " +
                           std::to_string(i.width) + " x " + std::to_string(i.height) +
                           (i.bitmap_info ? ", a block" : "");
            // The run ends at its fault; the steps after it get theirs in runs with a higher n.
            break;
        }
        // Fewer calls than n means the fault was not reached. That is also so when a step failed
        // by itself before the fault, and the loop then ends with that failure reported.
        completed = gfrd::plat_fault_calls() < n;
        // Disarmed before recover and clean_up, whose own calls must succeed.
        gfrd::plat_fail_nth(gfrd::fault_any, 0);
        if (!completed) {
            std::string recovery = sc.recover();
            if (!recovery.empty()) failure += (failure.empty() ? "" : "; ") + recovery;
        }
        // Must come before the two checks below, or images and files still open would be taken for
        // leaks.
        sc.clean_up();
        if (!(live_counts::now() == baseline))
            failure += std::string(failure.empty() ? "" : "; ") + "leaked: have " +
                       gfrd_unit::describe(live_counts::now()) + ", want " +
                       gfrd_unit::describe(baseline);
        if (!sc.host.all_closed_once())
            failure += std::string(failure.empty() ? "" : "; ") +
                       "host files not closed exactly once:\n" + sc.host.describe_calls();
        // The count goes up for each run with a problem, but just the first 12 are written out;
        // the rest appear as a number at the end.
        if (!failure.empty() && ++runs_with_problems <= 12)
            problems += "fault at call " + std::to_string(n) + ": " + failure + "\n";
    }
    // Reached when the limit on n ends the loop, so that giving up is not taken for success.
    if (!completed) problems += "the scenario never ran to its end\n";
    if (runs_with_problems > 12)
        problems += std::to_string(runs_with_problems - 12) + " more runs with problems\n";
    return problems;
}

TEST(fault_read_rows, ReadsAndPositioningTakeNoMemory) {
    // Rows are decoded in the decoder's own row, made with the image: a read
    // or a positioning takes no memory, so with every allocation failing
    // they still deliver the rows that come next.
    const image_case c = make_case("4 bits", 4, false);
    fake_host host;
    host.add_file("s.gif", c.gif);
    uint32_t handle = 0;
    ASSERT_EQ(GFRDinit_image("s.gif", &handle, host.open_direct("s.gif"), 0, 0, host.io()), 1);
    const uint32_t row_bytes = gfrd_test::dib_row_bytes(c.width, c.bits);
    bytes strip(size_t(row_bytes) * 2);
    // Moves the image on to row 2 with memory available, so the read under the fault continues
    // from the middle.
    ASSERT_EQ(GFRDread_rows(handle, strip.data(), 2, row_bytes, 0, nullptr), 1);

    gfrd::plat_fail_nth(gfrd::fault_alloc, 1);
    ASSERT_EQ(GFRDread_rows(handle, strip.data(), 2, row_bytes, 0, nullptr), 1);
    EXPECT_EQ(compare_strip(c, strip, expected_strip(c, 2, 2, row_bytes), row_bytes), "");
    // Armed anew, so that the first allocation from here on fails, for the positioning by itself.
    gfrd::plat_fail_nth(gfrd::fault_alloc, 1);
    EXPECT_EQ(GFRDset_row(handle, 6), 1);
    // Disarmed first; the read below is there to show that the positioning really reached row 6.
    gfrd::plat_fail_nth(gfrd::fault_any, 0);

    ASSERT_EQ(GFRDread_rows(handle, strip.data(), 2, row_bytes, 0, nullptr), 1);
    EXPECT_EQ(compare_strip(c, strip, expected_strip(c, 6, 2, row_bytes), row_bytes), "");
    EXPECT_EQ(GFRDclose_image(handle), 1);
}

// The parameter is an index into the list of cases in the test body.
class fault_torture : public ::testing::TestWithParam<int> {};

TEST_P(fault_torture, EveryFallibleCallFailsInTurn) {
    // Static, so the images are built once and shared by the instances of the test.
    static const std::vector<image_case> cases = {
        make_case("8 bits", 8, false),
        make_case("4 bits", 4, false),
        make_case("1 bit", 1, false),
        make_case("8 bits interlaced", 8, true),
        make_case("4 bits interlaced", 4, true),
        make_case("8 bits, image 1 of 3", 8, false, true),
        make_case("4 bits interlaced, image 1 of 3", 4, true, true),
    };
    const image_case &c = cases[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    // Comparing with "" makes a failure print the whole list of problems.
    EXPECT_EQ(torture(c), "");
}

// Range leaves out its end, so this gives 0 to 6. The 7 must match the number of cases: a case
// added without raising it would not run, and a larger number would index past the list.
INSTANTIATE_TEST_SUITE_P(images, fault_torture, ::testing::Range(0, 7));

} // namespace
