// A host whose file calls fail. A seek whose answer shows that it failed
// (negative, or from the start of the file another position than asked)
// fails the call that made it as a read error, or leaves decoding where the
// next positioning starts it again; a read that gives nothing ends the
// data. Whatever fails, no read answers 1 with other rows than a fresh
// image's, no DIB header answers 1 with another palette, and every file is
// closed once.
#include "abi_common.h"

namespace gfrd_test {
namespace {

// 4 x 100, no colour table, a Clear every 8 codes: many checkpoints, so
// that positioning resumes at them.
bytes clears_gif(bool interlaced = false) {
    gif_options o;
    o.width = 4;
    o.height = 100;
    o.interlaced = interlaced;
    o.clears.every = 8;
    return make_gif(o, pattern_indices(4, 100, 4, 3));
}

// 24 x 20 at 8 bits with a global table and a local one, in sub-blocks of
// 50 bytes, at offset 100 of its file.
bytes tables_gif(bool interlaced = false) {
    gif_options o;
    o.width = 24;
    o.height = 20;
    o.global_entries = 256;
    o.local_entries = 16;
    o.resolution_bits = 7;
    o.interlaced = interlaced;
    o.clears.every = 40;
    o.block_sizes = {50};
    bytes file(100, 0x3B);
    const bytes gif = make_gif(o, pattern_indices(24, 20, 16, 5));
    file.insert(file.end(), gif.begin(), gif.end());
    return file;
}
constexpr uint32_t tables_offset = 100;

// What one step of a host's road answered: the result, the message after
// it, and for reads and DIB headers the bytes delivered.
struct step {
    enum kind_t { init, dib, read, position, reopen, other } kind;
    std::string what;
    int32_t result = 0;
    uint32_t message = 0;
    bytes data;
};

class host_failure : public abi_test {
protected:
    // A host's road through one image: open, DIB header, whole read,
    // positionings far forward and back with strips, release (DIB header and
    // a read of the released image), reopen and a whole read. An image that
    // does not open ends it.
    std::vector<step> road(fake_host &h, const std::string &name, uint32_t start_offset) {
        std::vector<step> steps;
        const uint32_t file = h.open_direct(name);
        uint32_t image = 0;
        set_known_message(p);
        const int32_t opened = p.init_image(name.c_str(), &image, file, start_offset, 0, h.io());
        steps.push_back({step::init, "GFRDinit_image", opened, message_id(), {}});
        if (opened != GFRD_OK) return steps;
        uint32_t bytes_per_row = 0, height = 0;
        auto dib = [&](const char *what) {
            dib_info info{};
            set_known_message(p);
            step s{step::dib, what, p.build_dib_head(image, &info), message_id(), {}};
            if (s.result == GFRD_OK) {
                const auto *block = static_cast<const uint8_t *>(info.bitmap_info);
                const uint32_t bits = le16(block + 14);
                s.data.assign(block, block + 40 + (4u << bits));
                bytes_per_row = dib_row_bytes(info.width, bits);
                height = info.height;
                free_dib(p, info.bitmap_info);
            }
            steps.push_back(s);
        };
        auto read = [&](const char *what, uint32_t rows) {
            guarded_buffer buffer(size_t(rows) * bytes_per_row, 0xEE);
            set_known_message(p);
            step s{step::read,
                   what,
                   p.read_rows(image, buffer.data(), rows, bytes_per_row, 0, nullptr),
                   message_id(),
                   {}};
            EXPECT_TRUE(buffer.guards_intact()) << what;
            s.data.assign(buffer.data(), buffer.data() + buffer.size());
            steps.push_back(s);
        };
        auto set_row = [&](const char *what, uint32_t row) {
            set_known_message(p);
            steps.push_back({step::position, what, p.set_row(image, row), message_id(), {}});
        };
        auto call = [&](step::kind_t kind, const char *what, int32_t result) {
            steps.push_back({kind, what, result, message_id(), {}});
        };
        dib("GFRDbuildDIBhead");
        if (steps.back().result != GFRD_OK) bytes_per_row = 4, height = 1;
        read("whole read", height);
        set_row("GFRDset_row near the end", height - 1);
        read("a row near the end", 1);
        set_row("GFRDset_row to the middle", height / 2);
        read("strip in the middle", 7);
        set_row("GFRDset_row near the top", 3);
        read("strip near the top", 2);
        read("the strip after it", 3);
        set_known_message(p);
        call(step::other, "GFRDclose_keep", p.close_keep(image));
        dib("GFRDbuildDIBhead of the released image");
        read("read of the released image", 2);
        set_known_message(p);
        call(step::reopen, "GFRDopen", p.open(image, 0));
        read("whole read after GFRDopen", height);
        set_known_message(p);
        call(step::reopen, "GFRDopen again", p.open(image, 0));
        read("whole read after GFRDopen again", height);
        set_known_message(p);
        call(step::other, "GFRDclose_image", p.close_image(image));
        return steps;
    }

    uint32_t message_id() {
        const std::string text = message_text(p);
        for (uint32_t id : {1u, 2u, 3u, 4u, 6u, 10u})
            if (text == expected_text(id)) return id;
        return 0;
    }

    // Runs the road once on a host with no failure, then once for every
    // n-th host_io call failing (of the kinds asked for), up to the calls
    // the road makes. Every step that answers 1 must deliver what it does
    // without failures; every other answer must be one the step may give,
    // with its message.
    void sweep(const bytes &file, uint32_t start_offset, bool interlaced, unsigned kinds,
               int32_t seek_answer) {
        // The name outlives the hosts: their call records keep its pointer.
        const std::string name = "f.gif";
        size_t calls = 0;
        std::vector<step> want;
        {
            fake_host h;
            h.add_file(name, file);
            want = road(h, name, start_offset);
            calls = h.calls().size();
            ASSERT_TRUE(h.all_closed_once()) << h.describe_calls();
        }
        for (const step &s : want)
            ASSERT_TRUE(s.result == GFRD_OK || s.what == "read of the released image")
                << s.what << " answers " << s.result << " without failures";
        int failures = 0;
        for (size_t n = 1; n <= calls + 1; ++n) {
            fake_host h;
            h.add_file(name, file);
            h.fail_nth_call(n, kinds);
            h.set_failed_seek_answer(seek_answer);
            const std::vector<step> have = road(h, name, start_offset);
            failures += h.failed_calls();
            SCOPED_TRACE("call " + std::to_string(n) + " fails\n" + h.describe_calls());
            EXPECT_TRUE(h.all_closed_once());
            // Where a read starts is known until a step fails: a failed read
            // leaves the position lost, or an interlaced image's window where
            // it was. The next positioning tells it again, and so does a
            // GFRDopen of an image that is not interlaced.
            bool known = true;
            for (size_t i = 0; i < have.size() && i < want.size(); ++i) {
                const step &s = have[i];
                SCOPED_TRACE(s.what);
                const bool compare = s.kind != step::read || known;
                if (s.kind == step::position || (s.kind == step::reopen && !interlaced))
                    known = s.result == GFRD_OK;
                else if (s.result != GFRD_OK)
                    known = false;
                if (s.result == GFRD_OK) {
                    if (!compare) continue;
                    EXPECT_EQ(want[i].result, GFRD_OK)
                        << "answers 1 where a sound host gives " << want[i].result;
                    EXPECT_TRUE(s.data == want[i].data) << "answers 1 with other bytes";
                    continue;
                }
                // The answers a failing host may bring.
                if (s.kind == step::init) {
                    EXPECT_EQ(s.result, GFRD_NOT_GIF);
                    EXPECT_EQ(s.message, GFRD_MSG_READ_ERROR);
                } else if (s.kind == step::reopen) {
                    EXPECT_EQ(s.result, GFRD_CANNOT_REOPEN);
                    EXPECT_TRUE(s.message == GFRD_MSG_CANNOT_OPEN ||
                                s.message == GFRD_MSG_READ_ERROR)
                        << "message " << s.message;
                } else if (s.kind == step::read) {
                    EXPECT_EQ(s.result, GFRD_BAD_DATA);
                    EXPECT_TRUE(s.message == GFRD_MSG_READ_ERROR ||
                                s.message == GFRD_MSG_BAD_LINES)
                        << "message " << s.message;
                } else {
                    ADD_FAILURE() << "answers " << s.result;
                }
            }
        }
        EXPECT_GT(failures, 0) << "no call was made to fail";
    }
};

// The report's case: the second seek (the position of the data) answers -1
// once. Taken as a position, the sub-block reader counted file offsets
// from it and a positioning resumed at a wrong byte; the image now fails
// to open as a read error.
TEST_F(host_failure, a_failing_position_query_fails_the_open_as_a_read_error) {
    host.add_file("c.gif", clears_gif());
    const uint32_t file = host.open_direct("c.gif");
    host.fail_nth_call(2, call_kind_bit(host_call::seek));
    uint32_t image = 0xDEADBEEFu;
    set_known_message(p);
    EXPECT_EQ(p.init_image("c.gif", &image, file, 0, 0, host.io()), GFRD_NOT_GIF)
        << host.describe_calls();
    EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_READ_ERROR));
    EXPECT_EQ(image, 0u);
    if (image != 0 && image != 0xDEADBEEFu) {
        // What it did before: the image opened, and after a whole read a
        // row near the end came out otherwise.
        std::vector<bytes> whole, row;
        EXPECT_EQ(read_strip(image, 100, 4, whole), GFRD_OK);
        EXPECT_EQ(p.set_row(image, 99), GFRD_OK);
        EXPECT_EQ(read_strip(image, 1, 4, row), GFRD_OK);
        EXPECT_EQ(row[0], whole[99]);
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Each seek of the road failing in turn, answering -1 or a wrong position,
// and then every host_io call failing in turn.
TEST_F(host_failure, no_read_answers_1_with_other_rows_whatever_call_fails) {
    struct row {
        const char *what;
        bytes file;
        uint32_t start_offset;
        bool interlaced;
    } files[] = {
        {"4 x 100, no colour table, frequent Clears", clears_gif(), 0, false},
        {"the same interlaced", clears_gif(true), 0, true},
        {"24 x 20, global and local tables, at offset 100", tables_gif(), tables_offset, false},
        {"the same interlaced", tables_gif(true), tables_offset, true},
    };
    for (const row &r : files) {
        SCOPED_TRACE(r.what);
        sweep(r.file, r.start_offset, r.interlaced, call_kind_bit(host_call::seek), -1);
        sweep(r.file, r.start_offset, r.interlaced, call_kind_bit(host_call::seek), 7);
        sweep(r.file, r.start_offset, r.interlaced, all_call_kinds, -1);
    }
}

// Where each seek's failure goes: the call that made it fails as a read
// error, or the next read does, and the next positioning or GFRDopen starts
// decoding right again.
TEST_F(host_failure, a_failing_seek_fails_its_call_or_the_next_read) {
    const bytes gif = clears_gif();
    const bytes indices = pattern_indices(4, 100, 4, 3);
    // Row y of the image, and a delivered row (4 bits per pixel) as indices.
    auto image_row_of = [&](uint32_t y) { return image_row(indices, 4, y); };
    auto pixels = [](const bytes &row) { return unpack_row(row.data(), 4, 4); };
    std::vector<bytes> rows;
    // A read of `count` rows that fails as a read error: 10 with message 2.
    auto expect_read_error = [&](uint32_t image, uint32_t count) {
        set_known_message(p);
        EXPECT_EQ(read_strip(image, count, 4, rows), GFRD_BAD_DATA);
        EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_READ_ERROR));
    };
    host.add_file("c.gif", gif);
    uint32_t image = 0;
    ASSERT_EQ(p.init_image("c.gif", &image, host.open_direct("c.gif"), 0, 0, host.io()), GFRD_OK);
    ASSERT_EQ(read_strip(image, 100, 4, rows), GFRD_OK);

    // GFRDopen: the restart's seek fails. GFRDopen answers 4 with message
    // 2; a read then answers 10 with message 2; GFRDopen again reads right.
    host.fail_nth_call(1, call_kind_bit(host_call::seek));
    set_known_message(p);
    EXPECT_EQ(p.open(image, 0), GFRD_CANNOT_REOPEN);
    EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_READ_ERROR));
    expect_read_error(image, 1);
    EXPECT_EQ(p.open(image, 0), GFRD_OK);
    ASSERT_EQ(read_strip(image, 2, 4, rows), GFRD_OK);
    EXPECT_EQ(pixels(rows[1]), image_row_of(1));

    // GFRDset_row back to a checkpoint: its seek fails, and the restart
    // that follows sets decoding at the first sub-block instead.
    ASSERT_EQ(p.set_row(image, 60), GFRD_OK);
    ASSERT_EQ(read_strip(image, 1, 4, rows), GFRD_OK);
    host.fail_nth_call(1, call_kind_bit(host_call::seek));
    EXPECT_EQ(p.set_row(image, 40), GFRD_OK);
    ASSERT_EQ(read_strip(image, 1, 4, rows), GFRD_OK);
    EXPECT_EQ(pixels(rows[0]), image_row_of(40));
    // Both seeks fail: GFRDset_row answers 1, the read 10 with message 2,
    // and the next positioning reads right.
    for (int32_t answer : {-1, 7}) {
        SCOPED_TRACE(answer);
        host.set_failed_seek_answer(answer);
        ASSERT_EQ(p.set_row(image, 60), GFRD_OK);
        ASSERT_EQ(read_strip(image, 1, 4, rows), GFRD_OK);
        host.fail_nth_call(1, call_kind_bit(host_call::seek), 2);
        EXPECT_EQ(p.set_row(image, 30), GFRD_OK);
        expect_read_error(image, 1);
        EXPECT_EQ(p.set_row(image, 30), GFRD_OK);
        ASSERT_EQ(read_strip(image, 1, 4, rows), GFRD_OK);
        EXPECT_EQ(pixels(rows[0]), image_row_of(30));
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);

    // An interlaced read positions itself pass by pass: with every seek
    // failing it answers 10 with message 2; once seeks work it reads right.
    host.add_file("i.gif", clears_gif(true));
    ASSERT_EQ(p.init_image("i.gif", &image, host.open_direct("i.gif"), 0, 0, host.io()), GFRD_OK);
    ASSERT_EQ(read_strip(image, 100, 4, rows), GFRD_OK);
    host.set_failed_seek_answer(-1);
    host.fail_nth_call(1, call_kind_bit(host_call::seek), 1000);
    EXPECT_EQ(p.set_row(image, 10), GFRD_OK);
    expect_read_error(image, 5);
    host.fail_nth_call(0);
    EXPECT_EQ(p.set_row(image, 10), GFRD_OK);
    ASSERT_EQ(read_strip(image, 5, 4, rows), GFRD_OK);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(pixels(rows[k]), image_row_of(10 + k)) << k;
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

} // namespace
} // namespace gfrd_test
