// Many threads at once: some decode images of their own, others fail on
// purpose (bad handles, bad signatures). Each thread reads back only its own
// messages, and every image decodes to its indices. Built as an executable
// of its own so that it can run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "gfrd.h"
#include "plugin_linked.h"
#include "unit_common.h"

namespace {

using gfrd_test::bytes;
using gfrd_test::fake_host;

// These are compared by content with what the calling thread reads back, so they must match the
// library's wording to the letter.
const char *const text_none = "";
const char *const text_bad_handle = "Invalid image handle.";
const char *const text_signature = "Invalid Signature Information in GIF header.";
const char *const text_print = "Zerfil Internal Error: Tried to print GIF file from DLL.";

// The handle and entry point choices in bad_handle_thread repeat every 6 rounds, so 30 rounds run
// each combination five times.
constexpr int rounds = 30;

// One thread's image and how to read it. It is built once and then only read, so each round
// compares against the same indices.
struct fixture {
    bytes gif;
    bytes indices;
    bool interlaced;
    uint32_t strip_rows; // 0: the whole image in one read
};

fixture make_fixture(int t) {
    gfrd_test::gif_options o;
    o.width = static_cast<uint16_t>(5 + 3 * t);
    o.height = static_cast<uint16_t>(4 + t % 7);
    o.interlaced = t % 2 == 1;
    const unsigned colours = 4u << (t % 4); // 4 to 32 colours: 4- and 8-bit rows
    o.global_entries = colours;
    o.block_sizes = {static_cast<size_t>(1 + t * 17 % 255)};
    fixture f;
    f.indices = gfrd_test::pattern_indices(o.width, o.height, colours, static_cast<uint32_t>(t));
    f.gif = gfrd_test::make_gif(o, f.indices);
    f.interlaced = o.interlaced;
    f.strip_rows = static_cast<uint32_t>(t % 3 == 0 ? 0 : t % 3 * 2 + 1);
    return f;
}

// As long as a GIF header with its screen descriptor, so it is the third letter that makes the
// file fail, not its length.
const bytes bad_signature = {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};

// Decodes the thread's image once; "" when it comes out right.
std::string decode_once(const fixture &f, const gfrd_test::plugin &p) {
    // A host made anew for each call keeps file state out of the other threads and lets the
    // closing check below count this decode alone.
    fake_host host;
    host.add_file("img.gif", f.gif);
    gfrd_test::decode_options o;
    o.interlaced = f.interlaced;
    o.strip_rows = f.strip_rows;
    gfrd_test::decoded d = gfrd_test::decode_image(p, host, "img.gif", o);
    // Checked first, because the indices mean nothing after a failed decode.
    if (!d.failure.empty()) return d.failure;
    if (d.indices != f.indices) return "decoded indices differ";
    if (!host.all_closed_once()) return "host files not closed exactly once";
    return "";
}

// Fails GFRDinit_image on a file that is no GIF.
int32_t fail_signature() {
    // The result goes back unchecked: bad_signature_thread compares it, while alternating_thread
    // looks only at the message the call leaves behind.
    fake_host host;
    host.add_file("bad.gif", bad_signature);
    uint32_t handle = 0;
    return GFRDinit_image("bad.gif", &handle, host.open_direct("bad.gif"), 0, 0, host.io());
}

// A handle that resolved once and never will again.
uint32_t freed_handle(const fixture &f) {
    // Opens and closes a real image to get a number that was once valid. The callers need it to
    // stay refused even while this and other threads open more images. Returns 0 if the open
    // fails.
    fake_host host;
    host.add_file("img.gif", f.gif);
    uint32_t handle = 0;
    if (GFRDinit_image("img.gif", &handle, host.open_direct("img.gif"), 0, 0, host.io()) != 1)
        return 0;
    GFRDclose_image(handle);
    return handle;
}

// Must run on the thread under test, since the message belongs to the calling thread. The answer
// is a string, which the caller adds to its problems and the main thread reports after the join.
std::string expect_text(const char *want, int round, const char *when) {
    const std::string have = gfrd_unit::message_text();
    if (have == want) return "";
    return std::string("round ") + std::to_string(round) + ", " + when + ": have message \"" +
           have + "\", want \"" + want + "\"";
}

// Each kind of thread; answers "" when all went as it should.
std::string decoder_thread(int t, bool with_failure) {
    const gfrd_test::plugin p = gfrd_test::linked_plugin();
    const fixture f = make_fixture(t);
    std::string problems;
    // The failure happens once, before the loop, and its message has to survive all the decodes
    // that follow, because a successful decode does not clear it.
    if (with_failure && GFRDprint(0, 0, 0, 0) != GFRD_NO_PRINT) problems += "GFRDprint\n";
    const char *want = with_failure ? text_print : text_none;
    // The first round with a problem ends the loop, so the report shows where things went wrong
    // rather than repeats of it.
    for (int r = 0; r < rounds && problems.empty(); ++r) {
        std::string e = decode_once(f, p);
        if (!e.empty()) problems += "round " + std::to_string(r) + ": " + e + "\n";
        problems += expect_text(want, r, "after a decode");
    }
    return problems;
}

// Mixes refused calls with good decodes on one thread, checking the message after both.
std::string bad_handle_thread(int t) {
    const fixture f = make_fixture(t);
    const gfrd_test::plugin p = gfrd_test::linked_plugin();
    const uint32_t gone = freed_handle(f);
    std::string problems;
    // With 0 here the odd rounds would only repeat the zero handle and the freed one would go
    // untested.
    if (gone == 0) return "could not open the image\n";
    bytes row(64);
    progress_info progress{};
    for (int r = 0; r < rounds && problems.empty(); ++r) {
        // Parity picks the handle and the remainder by 3 picks the call: round 0 reads with handle
        // 0, round 1 sets the row with the freed handle, round 3 reads with the freed handle.
        const uint32_t h = r % 2 ? gone : 0;
        int32_t result = r % 3 == 0 ? GFRDread_rows(h, row.data(), 1, 64, 0, &progress)
                                    : GFRDset_row(h, 1);
        if (result != GFRD_BAD_HANDLE)
            problems += "a bad handle answered " + std::to_string(result);
        problems += expect_text(text_bad_handle, r, "after a bad handle");
        std::string e = decode_once(f, p); // a success leaves the message alone
        if (!e.empty()) problems += e;
        problems += expect_text(text_bad_handle, r, "after a decode");
    }
    return problems;
}

std::string bad_signature_thread(int) {
    std::string problems;
    for (int r = 0; r < rounds && problems.empty(); ++r) {
        int32_t result = fail_signature();
        if (result != GFRD_NOT_GIF)
            problems += "a bad signature answered " + std::to_string(result);
        problems += expect_text(text_signature, r, "after a bad signature");
    }
    return problems;
}

// Two different failures take turns, so a message left over from the round before shows up as a
// mismatch. Even rounds use the freed handle, odd rounds the bad signature.
std::string alternating_thread(int t) {
    const uint32_t gone = freed_handle(make_fixture(t));
    std::string problems;
    for (int r = 0; r < rounds && problems.empty(); ++r) {
        if (r % 2) {
            fail_signature();
            problems += expect_text(text_signature, r, "after a bad signature");
        } else {
            GFRDclose_keep(gone);
            problems += expect_text(text_bad_handle, r, "after a bad handle");
        }
    }
    return problems;
}

TEST(threads, EachThreadReadsOnlyItsOwnMessages) {
    constexpr int thread_count = 20;
    std::vector<std::string> problems(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &problems] {
            switch (t % 5) {
            case 0: problems[t] = decoder_thread(t, false); break;
            case 1: problems[t] = decoder_thread(t, true); break;
            case 2: problems[t] = bad_handle_thread(t); break;
            case 3: problems[t] = bad_signature_thread(t); break;
            default: problems[t] = alternating_thread(t); break;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(problems[t], "") << "thread " << t << " (kind " << t % 5 << ")";
    // The main thread failed nothing.
    EXPECT_EQ(gfrd_unit::message_text(), "");
}

TEST(threads, MemoryHandlesStayApartAcrossThreads) {
    // Blocks made, locked, unlocked and freed on many threads at once: no
    // two blocks share a handle, a block holds what its thread wrote, and
    // the counts come back to where they were.
    const gfrd_unit::live_counts start = gfrd_unit::live_counts::now();
    constexpr int thread_count = 8, blocks = 2000;
    std::vector<std::vector<gfrd::mem_handle>> made(thread_count);
    std::vector<std::string> problems(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, &made, &problems] {
            std::vector<gfrd::mem_handle> live;
            for (int i = 0; i < blocks; ++i) {
                const gfrd::mem_handle h =
                    gfrd::plat_alloc(gfrd::mem_moveable | gfrd::mem_zeroinit, 16);
                auto *p = static_cast<uint32_t *>(gfrd::plat_lock(h));
                if (!p) {
                    problems[t] = "a block did not lock";
                    return;
                }
                p[0] = uint32_t(t) << 16 | uint32_t(i);
                gfrd::plat_unlock(h);
                made[t].push_back(h);
                live.push_back(h);
                if (i % 3 == 0) {
                    const gfrd::mem_handle old = live.front();
                    const auto *q = static_cast<const uint32_t *>(gfrd::plat_lock(old));
                    if (!q || q[0] >> 16 != uint32_t(t)) problems[t] = "a block changed hands";
                    if (q) gfrd::plat_unlock(old);
                    gfrd::plat_free(old);
                    live.erase(live.begin());
                }
            }
            for (gfrd::mem_handle h : live) gfrd::plat_free(h);
        });
    }
    for (std::thread &th : threads) th.join();
    std::vector<gfrd::mem_handle> all;
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(problems[t], "") << "thread " << t;
        all.insert(all.end(), made[t].begin(), made[t].end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end())
        << "two blocks had the same handle";
    EXPECT_EQ(gfrd_unit::live_counts::now(), start);
}

// On thread_count threads at once, takes blocks times each by take_once(t,
// size), of sizes from 64 to 864 bytes that make some too small for the next
// taker; a thread stops at the first problem take_once answers ("" for none).
// Answers each thread's problem.
std::vector<std::string>
take_on_threads(int thread_count, int takes,
                const std::function<std::string(int t, size_t size)> &take_once) {
    std::vector<std::string> problems(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t, takes, &problems, &take_once] {
            for (int i = 0; i < takes && problems[t].empty(); ++i)
                problems[t] = take_once(t, 64 + size_t((t * 7 + i) % 5) * 200);
        });
    }
    for (std::thread &th : threads) th.join();
    return problems;
}

// Fills the size bytes at p with thread t's mark, lets the other threads
// run, and answers problem unless the mark is still whole.
std::string marked_whole(uint8_t *p, size_t size, int t, const char *problem) {
    std::fill(p, p + size, uint8_t(t + 1));
    std::this_thread::yield();
    return std::count(p, p + size, uint8_t(t + 1)) == long(size) ? "" : problem;
}

TEST(threads, KeptBlocksGoToOneThreadAtATime) {
    // Blocks taken and given back on many threads at once, of sizes that
    // make some too small for the next taker: a block never serves two
    // threads at a time (each fills its block with its own mark and finds it
    // whole before giving it back), and none is lost or counted twice.
    const gfrd_unit::live_counts start = gfrd_unit::live_counts::now();
    constexpr int thread_count = 8;
    const std::vector<std::string> problems =
        take_on_threads(thread_count, 3000, [](int t, size_t size) -> std::string {
            auto *p = static_cast<uint8_t *>(
                gfrd::plat_alloc_kept(gfrd::mem_moveable | gfrd::mem_ddeshare, size));
            if (!p) return "no block";
            const std::string problem =
                marked_whole(p, size, t, "a block served two threads at once");
            gfrd::plat_free_kept(p);
            return problem;
        });
    for (int t = 0; t < thread_count; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    EXPECT_LE(gfrd::plat_kept_blocks(), gfrd::plat_kept_slots);
    EXPECT_EQ(gfrd_unit::live_counts::now(), start);
}

TEST(threads, KeptRecordsGoToOneThreadAtATime) {
    // As above for image records, which the slots hold by handle: a record
    // never serves two threads at a time, and its handle always resolves to
    // it while its thread holds it.
    const gfrd_unit::live_counts start = gfrd_unit::live_counts::now();
    constexpr int thread_count = 8;
    const std::vector<std::string> problems =
        take_on_threads(thread_count, 3000, [](int t, size_t size) -> std::string {
            gfrd::mem_handle h = 0;
            auto *p = static_cast<uint8_t *>(
                gfrd::plat_alloc_record(gfrd::mem_moveable | gfrd::mem_ddeshare, size, &h));
            if (!p) return "no record";
            std::string problem = marked_whole(p, size, t, "a record served two threads at once");
            if (gfrd::plat_lock(h) != p) problem = "a record's handle resolves elsewhere";
            gfrd::plat_unlock(h);
            gfrd::plat_free_record(h);
            return problem;
        });
    for (int t = 0; t < thread_count; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    EXPECT_LE(gfrd::plat_kept_records(), gfrd::plat_kept_slots);
    EXPECT_EQ(gfrd_unit::live_counts::now(), start);
}

} // namespace
