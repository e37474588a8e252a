// GFRDclose_keep, GFRDopen and GFRDclose_image: releasing the file, taking
// it back by name, restarting, and closing every file exactly once.
#include "abi_common.h"

namespace gfrd_test {
namespace {

// Each test takes a 16 x 12 image through some order of close_keep, open and close_image, then
// checks two things: which calls the fake host recorded, and which row the next read delivers. The
// host's call list is cleared just before the step under test, so the counts that follow cover
// that step and what comes after it. The tests end by asking the host whether every file was
// closed exactly once, which catches both a leaked handle and a double close.
class reopen : public pattern_image_test<16, 12, 21> {};

TEST_F(reopen, close_keep_twice_closes_once) {
    uint32_t image = open_image();
    host.clear_calls();
    EXPECT_EQ(p.close_keep(image), GFRD_OK);
    // This has to be an ASSERT, because the next line indexes the call list and would read past
    // its end if nothing had been recorded.
    ASSERT_EQ(host.count_of(host_call::close), 1u);
    EXPECT_EQ(host.calls()[0].file, file);
    EXPECT_EQ(p.close_keep(image), GFRD_OK);
    // The list is not cleared between the two calls, so a size still at 1 rules out a host call of
    // any kind, not just a second close.
    EXPECT_EQ(host.calls().size(), 1u) << "the second close_keep called the host:\n"
                                       << host.describe_calls();
    // Closing a released image closes nothing more.
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_EQ(host.calls().size(), 1u) << host.describe_calls();
    EXPECT_TRUE(host.all_closed_once());
}

TEST_F(reopen, open_after_close_keep_hands_back_the_same_name_and_restarts) {
    uint32_t image = open_image();
    // Ten of the 12 rows are read first, so that getting row 0 later proves a restart and not
    // merely an image that never moved.
    for (uint32_t y = 0; y < 10; ++y) next_row(image);
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    host.clear_calls();
    ASSERT_EQ(p.open(image, 0), GFRD_OK);
    std::vector<host_call> opens = host.calls_of(host_call::open);
    ASSERT_EQ(opens.size(), 1u) << host.describe_calls();
    // The pointers are compared, not the text, so the string in names_ must stay in place and
    // unchanged while the image lives.
    EXPECT_EQ(opens[0].name, names_.back().c_str())
        << "have another file_name pointer, want the one given to GFRDinit_image";
    EXPECT_EQ(opens[0].mode, 0);
    EXPECT_NE(opens[0].file_out, nullptr);
    const uint32_t again = opens[0].file;
    // The loop below relies on the two handles being different: otherwise it could not tell a call
    // on the released file from one on the reopened file.
    EXPECT_NE(again, file);
    EXPECT_EQ(next_row(image), image_row(indices, w, 0)) << "have a later row, want row 0";
    ASSERT_EQ(p.set_row(image, 3), GFRD_OK);
    EXPECT_EQ(next_row(image), image_row(indices, w, 3));
    for (const host_call &c : host.calls()) {
        if (c.kind != host_call::open) {
            EXPECT_EQ(c.file, again) << "a call on an old handle";
        }
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_EQ(host.closes(again), 1);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(reopen, open_on_an_open_image_restarts_without_the_host) {
    uint32_t image = open_image();
    for (uint32_t y = 0; y < 5; ++y) next_row(image);
    host.clear_calls();
    ASSERT_EQ(p.open(image, 0), GFRD_OK);
    // Only opens and closes are ruled out here, since restarting may still seek or read on the
    // handle the image holds.
    EXPECT_EQ(host.count_of(host_call::open), 0u);
    EXPECT_EQ(host.count_of(host_call::close), 0u);
    EXPECT_EQ(next_row(image), image_row(indices, w, 0));
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once());
}

TEST_F(reopen, a_failing_host_open_answers_4_with_message_1) {
    struct row {
        int32_t host_result;
        bool writes_handle;
    } rows[] = {{0, false}, {2, false}, {-1, false}, {0, true}};
    for (const row &r : rows) {
        SCOPED_TRACE("host open answers " + std::to_string(r.host_result) +
                     (r.writes_handle ? " and writes a handle" : ""));
        fake_host local;
        local.add_file("f", gif_at_depth(8, w, h, indices));
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("f", &image, local.open_direct("f"), 0, 0, local.io()), GFRD_OK);
        // The file must be released first: opening an image that still holds its file does not ask
        // the host, so the failure set up below would never be met.
        ASSERT_EQ(p.close_keep(image), GFRD_OK);
        local.set_open_result(r.host_result);
        local.set_failed_open_writes(r.writes_handle, 777);
        EXPECT_EQ(p.open(image, 0), GFRD_CANNOT_REOPEN);
        EXPECT_EQ(message_text(p), expected_text(1));
        // The image stays released: the next open asks the host again.
        local.set_open_result(1);
        local.clear_calls();
        EXPECT_EQ(p.open(image, 0), GFRD_OK);
        EXPECT_EQ(local.count_of(host_call::open), 1u) << local.describe_calls();
        EXPECT_EQ(p.close_image(image), GFRD_OK);
        // The list was cleared after the failed open, so this covers the successful open and the
        // final close, where a leftover 777 would turn up.
        for (const host_call &c : local.calls())
            EXPECT_NE(c.file, 777u) << "the handle a failed open left was used";
        EXPECT_TRUE(local.all_closed_once()) << local.describe_calls();
    }
}

TEST_F(reopen, close_image_on_a_released_image_calls_no_close) {
    uint32_t image = open_image();
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    // With the reopen failing, close_image meets an image that has been through both a release and
    // a failed open, and still has no handle to close.
    host.set_open_result(0);
    EXPECT_EQ(p.open(image, 0), GFRD_CANNOT_REOPEN);
    host.clear_calls();
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
    EXPECT_TRUE(host.all_closed_once());
}

// A released image has no file, and calls no host function (there is no
// handle to pass): its DIB header is the one it had while it held the file,
// palette and all; its reads fail as a read error (10, message 2) and touch
// nothing; GFRDset_row answers 1; after GFRDopen it reads from row 0.
TEST_F(reopen, a_released_image_calls_no_host_function) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        uint32_t image = open_image(interlaced);
        dib_info held{};
        ASSERT_EQ(p.build_dib_head(image, &held), GFRD_OK);
        const auto *held_block = static_cast<const uint8_t *>(held.bitmap_info);
        // The block is 40 bytes of header plus 256 palette entries of 4 bytes, 1064 in all, copied
        // because free_dib releases it before the second header is built.
        const bytes held_header(held_block, held_block + 40 + 4 * 256);
        free_dib(p, held.bitmap_info);
        std::vector<bytes> rows;
        ASSERT_EQ(read_strip(image, 4, w, rows), GFRD_OK);

        ASSERT_EQ(p.close_keep(image), GFRD_OK);
        host.clear_calls();
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK);
        const auto *block = static_cast<const uint8_t *>(info.bitmap_info);
        EXPECT_TRUE(bytes(block, block + 40 + 4 * 256) == held_header)
            << "the released image's header and palette differ from the held one's";
        free_dib(p, info.bitmap_info);
        // Asking for 0 rows must fail just like asking for 3; the buffer has room for 3 rows in
        // both passes.
        for (uint32_t rows_asked : {3u, 0u}) {
            guarded_buffer buf(static_cast<size_t>(w) * 3, 0xCD);
            progress_info progress{};
            // A nonzero start value makes a reset to 0 by the failing read visible.
            progress.since_last = 5;
            // Without this, the second pass could succeed on the read error text left by the
            // first.
            set_known_message(p);
            EXPECT_EQ(p.read_rows(image, buf.data(), rows_asked, w, 0, &progress), GFRD_BAD_DATA);
            EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_READ_ERROR));
            for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf.data()[i], 0xCD) << i;
            EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
            EXPECT_EQ(progress.since_last, 5u);
        }
        set_known_message(p);
        EXPECT_EQ(p.set_row(image, 5), GFRD_OK);
        EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_PRINT));
        // Nothing has been cleared since the release, so this one check covers the header, both
        // reads and the positioning.
        EXPECT_TRUE(host.calls().empty()) << host.describe_calls();
        ASSERT_EQ(p.open(image, 0), GFRD_OK);
        // The interlaced image keeps the window GFRDset_row set.
        EXPECT_EQ(next_row(image), image_row(indices, w, interlaced ? 5 : 0));
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(reopen, a_cancelled_interlaced_read_reads_whole_after_open) {
    uint32_t image = open_image(true);
    // A static member of a local struct can carry the GFRD_CALL convention; its answer of 0
    // cancels at the first report.
    struct cancel {
        static int32_t GFRD_CALL at_once(uint32_t, uint32_t, uint32_t) { return 0; }
    };
    progress_info progress{};
    progress.notify = &cancel::at_once;
    progress.interval = 1;
    progress.total = 100;
    guarded_buffer buf(static_cast<size_t>(w) * h);
    EXPECT_EQ(p.read_rows(image, buf.data(), h, w, 0, &progress), GFRD_CANCELLED);
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    ASSERT_EQ(p.open(image, 0), GFRD_OK);
    std::vector<bytes> out;
    ASSERT_EQ(read_strip(image, h, w, out), GFRD_OK);
    // Every row is compared, because interlaced rows are not stored in top-down order and state
    // left from the cancelled read might spoil only some of them.
    for (uint32_t r = 0; r < h; ++r) EXPECT_EQ(out[r], image_row(indices, w, r)) << "row " << r;
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once());
}

} // namespace
} // namespace gfrd_test
