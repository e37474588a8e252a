// The entry points that only answer, the per-thread messages, and every
// image entry point given a handle that does not resolve.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "abi_common.h"

namespace gfrd_test {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own fake host. The
// plug-in and the thread's message carry over from one test to the next, which is why tests store
// a message of their own before they check for a change.
class answering : public abi_test {};

TEST_F(answering, verify_img_compares_the_three_signature_bytes_only) {
    struct row {
        const char *bytes;
        int32_t want;
    } rows[] = {
        // clang-format off
        {"GIF89a", 1}, {"GIF87a", 1}, {"GIF\x01\x02\x03", 1}, {"GIF", 1},
        {"gif89a", 0}, {"GIf89a", 0}, {"XIF89a", 0}, {"GXF89a", 0},
        {"GIX89a", 0}, {"\x89PNG\r\n", 0},
    };
    // clang-format on
    set_known_message(p);
    // The rows with other bytes after "GIF", and the bare "GIF", must pass as well as the two real
    // versions. The lower-case rows show that the comparison minds case.
    for (const row &r : rows) {
        int32_t have = p.verify_img(reinterpret_cast<const unsigned char *>(r.bytes), 0, 0);
        EXPECT_EQ(have, r.want) << "bytes \"" << r.bytes << "\": have " << have << ", want "
                                << r.want;
    }
    // The first differing byte ends the comparison: nothing past it is read.
    const unsigned char one[1] = {'X'};
    EXPECT_EQ(p.verify_img(one, 0, 0), 0);
    // Message 6 was stored before the loop, so it has to survive the matches and the mismatches
    // alike.
    EXPECT_EQ(message_text(p), expected_text(6)) << "verify_img stored a message";
}

TEST_F(answering, get_ver_answers_the_constant_version_text) {
    const char *v = p.get_ver();
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "GIF File Reader V1.0");
    // EXPECT_EQ on two char pointers compares the addresses, whereas EXPECT_STREQ above compares
    // the characters.
    EXPECT_EQ(p.get_ver(), v) << "have a new text pointer on the second call, want the same";
}

TEST_F(answering, a_thread_without_failures_gets_an_empty_message) {
    // Both values start as something the test does not accept, so they must be replaced by what
    // the thread got.
    std::string text = "unset";
    int32_t result = -1;
    std::thread t([&] {
        char buf[64];
        // The buffer starts without a terminator, so an empty text proves that error_string wrote
        // one. strnlen keeps the scan inside the buffer if it did not.
        std::memset(buf, 'x', sizeof buf);
        result = p.error_string(buf, sizeof buf);
        text.assign(buf, strnlen(buf, sizeof buf));
    });
    // The join also makes the thread's writes to text and result visible here, so they need no
    // lock.
    t.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "") << "have \"" << text << "\", want the empty text of message 0";
}

TEST_F(answering, error_string_cuts_to_the_buffer_and_keeps_the_message) {
    // This failing call stores message 4, the 21-character text that the table below cuts at
    // different sizes.
    EXPECT_EQ(p.img_name(0, 0), GFRD_BAD_HANDLE);
    struct row {
        uint32_t size;
        const char *want;
    } rows[] = {
        // clang-format off
        {10, "Invalid i"}, {1, ""}, {2, "I"}, {22, "Invalid image handle."},
        {23, "Invalid image handle."}, {200, "Invalid image handle."},
    };
    // clang-format on
    for (const row &r : rows) {
        // The size counts the terminator: 10 leaves 9 characters, "Invalid i", and 1 leaves room
        // for the terminator alone. The text needs 22 bytes, so 22 is the smallest size that holds
        // it whole. The buffer is larger than the largest size, 200, so that buf[r.size] is still
        // a valid element to check.
        char buf[256];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(p.error_string(buf, r.size), 1);
        EXPECT_STREQ(buf, r.want) << "text_size " << r.size;
        EXPECT_EQ(buf[r.size], 'x')
            << "text_size " << r.size << ": a byte past the buffer was written";
    }
    // Successful calls and error_string itself leave the message alone.
    EXPECT_STREQ(p.get_ver(), "GIF File Reader V1.0");
    EXPECT_EQ(p.set_ext(0, ".gif"), 1);
    EXPECT_EQ(message_text(p), expected_text(4));
}

TEST_F(answering, error_string_writes_nothing_with_size_0_or_no_buffer) {
    EXPECT_EQ(p.img_name(0, 0), GFRD_BAD_HANDLE);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(p.error_string(buf, 0), 1);
    // Even a lone terminator would be a write past a buffer of size 0, so all 16 bytes must still
    // be 'x'.
    for (char c : buf) ASSERT_EQ(c, 'x') << "text_size 0 wrote into the buffer";
    EXPECT_EQ(p.error_string(nullptr, 100), 1);
    EXPECT_EQ(message_text(p), expected_text(4));
}

TEST_F(answering, print_replaces_the_message_escape_and_render_leave_it) {
    // Message 4 goes in first, so that a message stored by escape, render or WEP would show, and
    // so that the 6 further down must come from print.
    EXPECT_EQ(p.img_name(0, 0), GFRD_BAD_HANDLE);
    EXPECT_EQ(p.escape(1, 2, 3, 4), GFRD_ESCAPE_DONE);
    EXPECT_EQ(p.render(1, 2, 3, 4), GFRD_RENDER_DONE);
    p.wep(7);
    EXPECT_EQ(message_text(p), expected_text(4)) << "escape, render or WEP changed the message";
    EXPECT_EQ(p.print(1, 2, 3, 4), GFRD_NO_PRINT);
    EXPECT_EQ(message_text(p), expected_text(6));

    // Directly after a success as well.
    bytes gif = gif_at_depth(8, 2, 2, {1, 2, 3, 4});
    uint32_t image = open_gif(gif);
    // The failure puts message 4 back over the 6 of the earlier print. Without it the last check
    // would pass even if this print stored nothing.
    EXPECT_EQ(p.img_name(0, 0), GFRD_BAD_HANDLE);
    EXPECT_EQ(p.img_name(image, 0), GFRD_OK);
    EXPECT_EQ(p.print(0, 0, 0, 0), GFRD_NO_PRINT);
    EXPECT_EQ(message_text(p), expected_text(6));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

TEST_F(answering, set_ext_and_img_name_answer_1_and_store_nothing) {
    set_known_message(p);
    EXPECT_EQ(p.set_ext(0, ".gif"), 1);
    // A handle that names nothing and a null extension still answer 1, so set_ext is not among the
    // calls that reject a bad handle.
    EXPECT_EQ(p.set_ext(0xFFFFFFFFu, nullptr), 1);
    bytes gif = gif_at_depth(8, 2, 2, {1, 2, 3, 4});
    uint32_t image = open_gif(gif);
    // Opening the image made host calls of its own; they are dropped so that the check below sees
    // those of set_ext and img_name alone.
    host.clear_calls();
    EXPECT_EQ(p.set_ext(image, "gif"), 1);
    EXPECT_EQ(p.img_name(image, 12345), 1);
    EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
    EXPECT_EQ(message_text(p), expected_text(6));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once());
}

// Every entry point that resolves an image handle, called with `handle`.
struct handle_call {
    const char *name;
    std::function<int32_t(const plugin &, uint32_t)> call;
};

// Each entry passes valid arguments apart from the handle and answers the plug-in's result. The
// calls that take output structures also check here that a refused call left them alone, so a
// caller has the result and the message left to check.
std::vector<handle_call> handle_calls() {
    return {
        {"GFRDbuildDIBhead",
         [](const plugin &p, uint32_t h) {
             // Each field gets a different value, so that a changed or swapped field shows up. The
             // pointer is a mere number to compare and must not be followed.
             dib_info info{11, reinterpret_cast<void *>(0x1234), 22, 33, 44};
             int32_t r = p.build_dib_head(h, &info);
             EXPECT_EQ(info.host_word, 11u);
             EXPECT_EQ(info.bitmap_info, reinterpret_cast<void *>(0x1234));
             EXPECT_EQ(info.reserved, 22u);
             EXPECT_EQ(info.width, 33u) << "dib_info touched";
             EXPECT_EQ(info.height, 44u);
             return r;
         }},
        {"GFRDread_rows",
         [](const plugin &p, uint32_t h) {
             // The 64 bytes are exactly the 4 rows of 16 that the call asks for, filled with a
             // pattern that shows any write.
             guarded_buffer buf(64, 0x5A);
             progress_info progress{};
             progress.since_last = 7;
             int32_t r = p.read_rows(h, buf.data(), 4, 16, 0, &progress);
             for (size_t i = 0; i < buf.size(); ++i)
                 EXPECT_EQ(buf.data()[i], 0x5A) << "dest written at " << i;
             EXPECT_TRUE(buf.guards_intact());
             EXPECT_EQ(progress.since_last, 7u);
             return r;
         }},
        {"GFRDset_row", [](const plugin &p, uint32_t h) { return p.set_row(h, 3); }},
        {"GFRDclose_image", [](const plugin &p, uint32_t h) { return p.close_image(h); }},
        {"GFRDopen", [](const plugin &p, uint32_t h) { return p.open(h, 0); }},
        {"GFRDclose_keep", [](const plugin &p, uint32_t h) { return p.close_keep(h); }},
        {"GFRDimg_name", [](const plugin &p, uint32_t h) { return p.img_name(h, 0); }},
    };
}

// Every call of handle_calls on handle answers 8 and leaves message 4.
void expect_every_call_answers_8(const plugin &p, uint32_t handle) {
    for (const handle_call &c : handle_calls()) {
        set_known_message(p);
        int32_t r = c.call(p, handle);
        EXPECT_EQ(r, GFRD_BAD_HANDLE) << c.name << ": have " << r << ", want 8";
        EXPECT_EQ(message_text(p), expected_text(4)) << c.name;
    }
}

TEST_F(answering, handle_0_answers_8_with_message_4_and_touches_nothing) {
    expect_every_call_answers_8(p, 0);
    EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
}

// A closed image's handle answers 8, also when the platform has given the
// value out again for another block at once (Windows does: the header block
// of the next image can get it), and so do the handles of blocks that are no
// image record. The other image and its header block stay as they were.
TEST_F(answering, handles_that_name_no_live_image_answer_8) {
    const bytes gif = gif_at_depth(8, 2, 2, {1, 2, 3, 4});
    const uint32_t closed = open_gif(gif, "a.gif");
    const uint32_t other = open_gif(gif, "b.gif");
    ASSERT_EQ(p.close_image(closed), GFRD_OK);
    // Header blocks of the other image, made after the close: on Windows
    // one of them is likely to get the closed image's handle.
    std::vector<dib_info> infos(8);
    for (dib_info &info : infos) ASSERT_EQ(p.build_dib_head(other, &info), GFRD_OK);
    std::vector<std::pair<std::string, uint32_t>> handles = {{"a closed image", closed}};
#if defined(_WIN32)
    for (size_t i = 0; i < infos.size(); ++i)
        handles.push_back({"header-and-palette block " + std::to_string(i),
                           static_cast<uint32_t>(
                               reinterpret_cast<uintptr_t>(GlobalHandle(infos[i].bitmap_info)))});
    HGLOBAL own = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16384);
    ASSERT_NE(own, nullptr);
    handles.push_back({"a zero-filled block of the host's",
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(own))});
#endif
    const uint8_t *header = static_cast<const uint8_t *>(infos[0].bitmap_info);
    const std::vector<uint8_t> header_before(header, header + 40 + 4 * 256);
    host.clear_calls();
    for (const auto &h : handles) {
        SCOPED_TRACE(h.first);
        expect_every_call_answers_8(p, h.second);
    }
    EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
    for (const dib_info &info : infos) {
        EXPECT_TRUE(std::equal(header_before.begin(), header_before.end(),
                               static_cast<const uint8_t *>(info.bitmap_info)))
            << "a header block was written";
        free_dib(p, info.bitmap_info);
    }
#if defined(_WIN32)
    GlobalFree(own);
#endif
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(other, 2, 4, out), GFRD_OK);
    EXPECT_EQ(out[0][1], 2);
    EXPECT_EQ(p.close_image(other), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// A closed image's record serves the next image opened. Where the plug-in
// makes its own handles (POSIX, 64-bit Windows) it comes under a new handle,
// and the closed one answers 8 for good; on 32-bit Windows the image handle
// is the block's global-memory handle, which may come back as it may from
// GlobalAlloc. Either way both images read as they should.
TEST_F(answering, the_next_image_takes_a_closed_images_record_and_the_closed_handle_stays_dead) {
    const bytes gif = gif_at_depth(8, 2, 2, {1, 2, 3, 4});
    const bytes other_gif = gif_at_depth(8, 2, 2, {4, 3, 2, 1});
    const uint32_t closed = open_gif(gif, "a.gif");
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(closed, 2, 4, out), GFRD_OK);
    ASSERT_EQ(p.close_image(closed), GFRD_OK);
    const uint32_t next = open_gif(other_gif, "b.gif");
    ASSERT_NE(next, 0u);
#if !defined(_WIN32) || defined(_WIN64)
    EXPECT_NE(next, closed) << "the closed image's handle was given out again";
    host.clear_calls();
    expect_every_call_answers_8(p, closed);
    EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
#endif
    ASSERT_EQ(read_strip(next, 2, 4, out), GFRD_OK);
    EXPECT_EQ(out[0][0], 4) << "row 0 is not the next image's";
    EXPECT_EQ(out[1][0], 2) << "row 1 is not the next image's";
    EXPECT_EQ(p.close_image(next), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Every pointer argument of every entry point, null. A pointer the call
// needs answers a failure with a message and nothing is touched: 8 with
// message 4 where the call resolves an image handle, 3 with message 2 from
// GFRDinit_image (which closes the file when it can), 4 with message 1 from
// a GFRDopen that has no open to call. The others may be null, as gfrd.h
// says of each.
TEST_F(answering, null_pointers_answer_a_failure_with_a_message_or_are_allowed) {
    const bytes gif = gif_at_depth(8, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    // GFRDinit_image of gif through a host_io table that `edit` changes;
    // answers its result and how often the file was closed by then. An
    // image that opens is closed again (after `then`).
    auto init_with = [&](const char *name, std::function<void(host_io &)> edit, bool handle_out,
                         int &closes, std::function<void(uint32_t)> then = nullptr) {
        host_io table = *host.io();
        edit(table);
        host.add_file(name, gif);
        const uint32_t file = host.open_direct(name);
        uint32_t image = 0;
        const int32_t r = p.init_image(name, handle_out ? &image : nullptr, file, 0, 0, &table);
        closes = host.closes(file);
        if (r == GFRD_OK) {
            if (then) then(image);
            EXPECT_EQ(p.close_image(image), GFRD_OK);
        }
        return r;
    };
    const auto unchanged = [](host_io &) {};
    struct row {
        const char *what;
        std::function<int32_t()> call;
        int32_t result;
        uint32_t message; // 6, as set before the call: nothing stored
    } rows[] = {
        {"GFRDbuildDIBhead, info null",
         [&] {
             const uint32_t image = open_gif(gif, "a.gif");
             host.clear_calls();
             const int32_t r = p.build_dib_head(image, nullptr);
             EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
             EXPECT_EQ(p.close_image(image), GFRD_OK);
             return r;
         },
         GFRD_BAD_HANDLE, GFRD_MSG_BAD_HANDLE},
        {"GFRDread_rows, dest null",
         [&] {
             const uint32_t image = open_gif(gif, "b.gif");
             progress_info progress{};
             progress.since_last = 7;
             host.clear_calls();
             const int32_t r = p.read_rows(image, nullptr, 2, 4, 0, &progress);
             EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
             EXPECT_EQ(progress.since_last, 7u) << "the progress record was touched";
             // Nothing moved: the next read starts at row 0.
             std::vector<bytes> out;
             EXPECT_EQ(read_strip(image, 1, 4, out), GFRD_OK);
             EXPECT_EQ(out[0], (bytes{1, 2, 3, 4}));
             EXPECT_EQ(p.close_image(image), GFRD_OK);
             return r;
         },
         GFRD_BAD_HANDLE, GFRD_MSG_BAD_HANDLE},
        {"GFRDread_rows, dest null for no rows",
         [&] {
             const uint32_t image = open_gif(gif, "c.gif");
             const int32_t r = p.read_rows(image, nullptr, 0, 4, 0, nullptr);
             EXPECT_EQ(p.close_image(image), GFRD_OK);
             return r;
         },
         GFRD_OK, GFRD_MSG_PRINT},
        {"GFRDread_rows, progress null",
         [&] {
             const uint32_t image = open_gif(gif, "d.gif");
             bytes dest(8, 0xEE);
             const int32_t r = p.read_rows(image, dest.data(), 2, 4, 0, nullptr);
             EXPECT_EQ(dest, (bytes{5, 6, 7, 8, 1, 2, 3, 4}));
             EXPECT_EQ(p.close_image(image), GFRD_OK);
             return r;
         },
         GFRD_OK, GFRD_MSG_PRINT},
        {"GFRDinit_image, handle_out null",
         [&] {
             int closes = 0;
             const int32_t r = init_with("e.gif", unchanged, false, closes);
             EXPECT_EQ(closes, 1);
             return r;
         },
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"GFRDinit_image, io null",
         [&] {
             host.add_file("f.gif", gif);
             const uint32_t file = host.open_direct("f.gif");
             uint32_t image = 0;
             const int32_t r = p.init_image("f.gif", &image, file, 0, 0, nullptr);
             EXPECT_EQ(host.closes(file), 0) << "closed without a close function";
             fake_host::cb_close(file); // the host's to close
             return r;
         },
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"GFRDinit_image, io.read null",
         [&] {
             int closes = 0;
             const int32_t r = init_with(
                 "g.gif", [](host_io &io) { io.read = nullptr; }, true, closes);
             EXPECT_EQ(closes, 1);
             return r;
         },
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"GFRDinit_image, io.seek null",
         [&] {
             int closes = 0;
             const int32_t r = init_with(
                 "h.gif", [](host_io &io) { io.seek = nullptr; }, true, closes);
             EXPECT_EQ(closes, 1);
             return r;
         },
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"GFRDinit_image, io.close null",
         [&] {
             host.add_file("i.gif", gif);
             const uint32_t file = host.open_direct("i.gif");
             host_io table = *host.io();
             table.close = nullptr;
             uint32_t image = 0;
             host.clear_calls();
             const int32_t r = p.init_image("i.gif", &image, file, 0, 0, &table);
             EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
             fake_host::cb_close(file); // the host's to close
             return r;
         },
         GFRD_NOT_GIF, GFRD_MSG_READ_ERROR},
        {"GFRDinit_image, file_name null: kept unread",
         [&] {
             host.add_file("j.gif", gif);
             const uint32_t file = host.open_direct("j.gif");
             uint32_t image = 0;
             const int32_t r = p.init_image(nullptr, &image, file, 0, 0, host.io());
             if (r == GFRD_OK) {
                 EXPECT_EQ(p.close_image(image), GFRD_OK);
             }
             return r;
         },
         GFRD_OK, GFRD_MSG_PRINT},
        {"GFRDopen of a released image, io.open null",
         [&] {
             int closes = 0;
             int32_t reopened = 0;
             init_with(
                 "k.gif", [](host_io &io) { io.open = nullptr; }, true, closes,
                 [&](uint32_t image) {
                     EXPECT_EQ(p.close_keep(image), GFRD_OK);
                     set_known_message(p);
                     reopened = p.open(image, 0);
                 });
             return reopened;
         },
         GFRD_CANNOT_REOPEN, GFRD_MSG_CANNOT_OPEN},
        {"GFRDerror_string, text_buffer null", [&] { return p.error_string(nullptr, 64); },
         GFRD_OK, GFRD_MSG_PRINT},
        {"GFRDverify_img, first_bytes null", [&] { return p.verify_img(nullptr, 0, 0); }, 0,
         GFRD_MSG_PRINT},
        {"GFRDset_ext, extension null", [&] { return p.set_ext(0, nullptr); }, GFRD_OK,
         GFRD_MSG_PRINT},
#if !defined(_WIN32)
        {"GFRDfree_dib, bitmap_info null",
         [&] {
             p.free_dib(nullptr);
             return GFRD_OK;
         },
         GFRD_OK, GFRD_MSG_PRINT},
#endif
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        set_known_message(p);
        const int32_t have = r.call();
        EXPECT_EQ(have, r.result) << "have " << have << ", want " << r.result;
        EXPECT_EQ(message_text(p), expected_text(r.message));
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Threads that fail differently each read back their own message only.
TEST_F(answering, messages_are_kept_per_thread) {
    const int n = 4;
    std::mutex m;
    std::condition_variable cv;
    int failed = 0;
    std::string texts[n];
    // A barrier: each thread counts itself in after its call and waits until all four have done
    // so. Every message is thus stored before any is read back, and a message shared between
    // threads would show up as a wrong text. The last thread finds the condition true and does not
    // wait.
    auto wait_all = [&] {
        std::unique_lock<std::mutex> lock(m);
        ++failed;
        cv.notify_all();
        cv.wait(lock, [&] { return failed == n; });
    };
    set_known_message(p);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { // message 4
        p.set_row(0, 0);
        wait_all();
        texts[0] = message_text(p);
    });
    threads.emplace_back([&] { // message 7
        fake_host own;
        // These are 13 bytes, as many as a GIF header and screen descriptor take, so the signature
        // is what fails and not the length.
        own.add_file("x", {'P', 'N', 'G', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
        uint32_t image = 0;
        p.init_image("x", &image, own.open_direct("x"), 0, 0, own.io());
        wait_all();
        texts[1] = message_text(p);
    });
    threads.emplace_back([&] { // message 2
        fake_host own;
        // The signature matches here, but the file ends before the version and the screen
        // descriptor.
        own.add_file("y", {'G', 'I', 'F'});
        uint32_t image = 0;
        p.init_image("y", &image, own.open_direct("y"), 0, 0, own.io());
        wait_all();
        texts[2] = message_text(p);
    });
    threads.emplace_back([&] { // none
        // escape stores no message, so this thread must still read the empty text after the other
        // three have failed.
        p.escape(0, 0, 0, 0);
        wait_all();
        texts[3] = message_text(p);
    });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(texts[0], expected_text(4));
    EXPECT_EQ(texts[1], expected_text(7));
    EXPECT_EQ(texts[2], expected_text(2));
    EXPECT_EQ(texts[3], "");
    EXPECT_EQ(message_text(p), expected_text(6)) << "the main thread's message changed";
}

// Several hosts on several threads, each with images of its own, at once:
// no image or message leaks into another thread's.
TEST_F(answering, images_on_several_threads_decode_independently) {
    const int n = 6;
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the main thread checks the
    // counts after the joins.
    int failures[n] = {0};
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            fake_host own;
            // Every thread gets its own size and depth, from 17 x 9 at depth 2 for t = 0 to 82 x
            // 14 at depth 7 for t = 5, so pixels from another thread's image would not match.
            const uint16_t w = static_cast<uint16_t>(17 + 13 * t),
                           h = static_cast<uint16_t>(9 + t);
            const int depth = 2 + t;
            const bytes indices = pattern_indices(w, h, 1u << depth, static_cast<uint32_t>(t));
            // The data sub-blocks hold 1 to 251 bytes, within GIF's limit of 255, and the odd
            // threads use interlaced images.
            own.add_file("t.gif", gif_at_depth(depth, w, h, indices, t % 2 == 1, {1u + 50u * t}));
            for (int round = 0; round < 20; ++round) {
                decode_options o;
                o.interlaced = t % 2 == 1;
                // Over the rounds strip_rows goes 0, 2, 4 and starts again, so the same file is
                // read in different ways.
                o.strip_rows = static_cast<uint32_t>(round % 3) * 2;
                decoded d = decode_image(p, own, "t.gif", o);
                if (d.read_result != GFRD_OK || d.indices != indices) ++failures[t];
                // A failure of this thread's own, read back at once.
                if (t % 3 == 0) p.img_name(0, 0);
                else
                    p.print(0, 0, 0, 0);
                // Threads 0 and 3 made the failing img_name call and expect message 4; the others
                // called print and expect 6.
                if (message_text(p) != expected_text(t % 3 == 0 ? 4 : 6)) ++failures[t];
            }
            if (!own.all_closed_once()) ++failures[t];
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < n; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
} // namespace gfrd_test
