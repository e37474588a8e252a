// Every image of a file: GFRDinit_frame opens image N, GFRDinit_next the
// image after an open one, and GFRDget_facts tells the file's and the
// image's facts, what the extensions before it say, and the damage the
// reads met. The handles they give work with every other entry point as a
// first image's handle does.
#include <algorithm>
#include <cstring>

#include "abi_common.h"

namespace gfrd_test {
namespace {

// One image of an animation fixture: its descriptor, its own table (if
// any), what precedes it, its indices in file order.
struct frame_spec {
    uint16_t left, top, width, height;
    bool interlaced;
    unsigned local_entries; // 0: none
    // The packed byte of the control block: bit 0 says that transparent counts, bit 1 is user
    // input, bits 2 to 4 are the disposal. (2 << 2) | 1 is 9: disposal 2 with transparency.
    int control_packed;     // -1: no graphic control extension
    uint16_t delay;
    // Written to the block even when bit 0 of control_packed is clear; the facts must then say -1
    // and not this value.
    uint8_t transparent;
};

// A colour table whose entries differ from test_colour's: red 200 - i.
bytes other_table(unsigned entries) {
    bytes rgb;
    for (unsigned i = 0; i < entries; ++i) {
        // Entry 2 is (198, 6, 87). Red stays above zero up to entry 199, and the green product
        // wraps in its byte from entry 86 on.
        rgb.push_back(static_cast<uint8_t>(200 - i));
        rgb.push_back(static_cast<uint8_t>(i * 3));
        rgb.push_back(static_cast<uint8_t>(i ^ 0x55));
    }
    return rgb;
}

// The LZW minimum code size for a table: the smallest b with 2^b >= entries, but at least 2, the
// least that GIF allows. 2 and 4 entries give 2, 5 and 8 give 3, 256 gives 8.
int bits_for(unsigned entries) {
    int b = 1;
    while ((1u << b) < entries) ++b;
    return b < 2 ? 2 : b;
}

// The indices of image k: a pattern below its table's size.
bytes frame_indices(const frame_spec &f, unsigned k) {
    // The indices are in top-down order, interlaced or not; animation reorders them for the file.
    // 4 is the size of the global table, used when the image has none of its own. 7 + k varies the
    // call with the image, to tell the images apart.
    return pattern_indices(f.width, f.height, f.local_entries ? f.local_entries : 4, 7 + k);
}

// A 10x8 screen with a global table of 4 (colour resolution 2 bits), a loop
// extension of 3 before the first image, and the given images.
bytes animation(const std::vector<frame_spec> &frames, bool loop = true) {
    gif_writer w;
    // Header and screen descriptor take 13 bytes, so the global table starts at offset 13. The
    // values 10, 8, 2 and 49 are repeated in expect_frame_facts and must change together with it.
    w.header().screen(10, 8, screen_packed(true, 1, 1), 2, 49).colour_table(4);
    // The block is the byte 1 and then the count, low byte first: 3, 0 is 3.
    if (loop) w.application("NETSCAPE2.0", {1, 3, 0});
    for (unsigned k = 0; k < frames.size(); ++k) {
        const frame_spec &f = frames[k];
        if (f.control_packed >= 0)
            w.graphic_control(static_cast<uint8_t>(f.control_packed), f.delay, f.transparent);
        // The comma is 0x2C, the byte that introduces an image. A scan that looks for that byte,
        // where it should step over the comment's sub-blocks, would find a false image here.
        w.comment("image, comma");
        w.image(f.left, f.top, f.width, f.height,
                image_packed(f.local_entries != 0, f.interlaced,
                             f.local_entries ? table_size_bits(f.local_entries) : 0));
        if (f.local_entries) w.colour_table_bytes(other_table(f.local_entries));
        const int mcs = bits_for(f.local_entries ? f.local_entries : 4);
        bytes stored = frame_indices(f, k);
        if (f.interlaced) {
            bytes in_order;
            // Appends the rows in the order of the four interlace passes. A height of 5 is stored
            // as rows 0, 4, 2, 1, 3.
            for (uint32_t r : interlace_order(f.height)) {
                bytes row = image_row(stored, f.width, r);
                in_order.insert(in_order.end(), row.begin(), row.end());
            }
            stored = in_order;
        }
        w.min_code_size(static_cast<uint8_t>(mcs)).data(lzw_encode(mcs, stored), {255, 7});
    }
    w.trailer();
    return w.build();
}

// The position in this list is the image number in the file, and the tests use it for both. The
// first image's height of 8 also matters to the counting test, which reads 3 rows and then the
// remaining 5.
const std::vector<frame_spec> three_frames = {
    // disposal 2, transparent index 3, delay 10
    {0, 0, 10, 8, false, 0, (2 << 2) | 1, 10, 3},
    // disposal 1, user input, no transparency, delay 20; a local table of 8
    {2, 3, 4, 5, true, 8, (1 << 2) | 2, 20, 0},
    // no control extension; the rectangle leaves the screen
    {9, 7, 3, 2, false, 0, -1, 0, 0},
};

class frames_test : public abi_test {
protected:
    // Opens frame of the host's file name; answers the result.
    int32_t open_frame(const std::string &name, uint32_t frame, uint32_t *image,
                       uint32_t *file_out = nullptr) {
        // A fresh file handle for each call. The plug-in is to close it, on a failed open too;
        // file_out lets a test ask the host how often that happened.
        const uint32_t file = host.open_direct(name);
        if (file_out) *file_out = file;
        // Keeps a copy of the name in the fixture, so the pointer handed to the plug-in does not
        // point into the caller's temporary string.
        names_.push_back(name);
        return p.init_frame(names_.back().c_str(), image, file, 0, frame, host.io());
    }
    // Takes a new file handle as well: previous gives the place to go on from, not the file to
    // read.
    int32_t open_next(const std::string &name, uint32_t previous, uint32_t *image) {
        const uint32_t file = host.open_direct(name);
        names_.push_back(name);
        return p.init_next(names_.back().c_str(), image, file, previous, host.io());
    }
    gfrd_facts facts_of(uint32_t image, uint32_t request = 0) {
        gfrd_facts f;
        // The 0xEE fill makes a field that the plug-in leaves unwritten show up as a wrong value,
        // where zeros could pass for an answer. Size and request are set after it, since the call
        // reads them.
        std::memset(&f, 0xEE, sizeof f);
        f.size = sizeof f;
        f.request = request;
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. After a failure the caller compares against the fill.
        EXPECT_EQ(p.get_facts(image, &f), GFRD_OK);
        return f;
    }
};

// Fits files made by animation() with its loop extension: the screen values and the loop count of
// 3 are that function's constants, and the rest comes from the image's own frame_spec.
void expect_frame_facts(const gfrd_facts &f, const frame_spec &s, unsigned k) {
    SCOPED_TRACE("image " + std::to_string(k));
    EXPECT_EQ(f.screen_width, 10u);
    EXPECT_EQ(f.screen_height, 8u);
    EXPECT_EQ(f.background, 2u);
    EXPECT_EQ(f.aspect, 49u);
    EXPECT_EQ(f.global_entries, 4u);
    EXPECT_EQ(f.loop_count, 3);
    EXPECT_EQ(f.index, k);
    EXPECT_EQ(f.left, s.left);
    EXPECT_EQ(f.top, s.top);
    EXPECT_EQ(f.width, s.width);
    EXPECT_EQ(f.height, s.height);
    EXPECT_EQ(f.interlaced, s.interlaced ? 1u : 0u);
    EXPECT_EQ(f.local_entries, s.local_entries);
    EXPECT_EQ(f.has_control, s.control_packed >= 0 ? 1u : 0u);
    // An absent control extension reads like a packed byte of 0: no transparency, disposal 0, no
    // user input.
    const int packed = s.control_packed >= 0 ? s.control_packed : 0;
    EXPECT_EQ(f.transparent, (packed & 1) ? int32_t(s.transparent) : -1);
    EXPECT_EQ(f.delay, s.control_packed >= 0 ? s.delay : 0u);
    // For a packed byte of 6, which is (1 << 2) | 2: 6 >> 2 is disposal 1, (6 >> 1) & 1 is user
    // input 1, and bit 0 is clear, so transparent is -1.
    EXPECT_EQ(f.disposal, uint32_t(packed >> 2) & 7);
    EXPECT_EQ(f.user_input, uint32_t(packed >> 1) & 1);
}

TEST_F(frames_test, every_image_opens_with_its_own_size_palette_and_pixels) {
    host.add_file("a.gif", animation(three_frames));
    for (unsigned k = 0; k < three_frames.size(); ++k) {
        const frame_spec &s = three_frames[k];
        const bytes want = frame_indices(s, k);
        // 0 reads the image whole. Strips of 3 do not divide the heights 8 and 5, so those images
        // end on a shorter strip (3, 3, 2 and 3, 2), and the image of height 2 is smaller than one
        // strip.
        for (uint32_t strip : {0u, 1u, 3u}) {
            SCOPED_TRACE("image " + std::to_string(k) + ", strips of " + std::to_string(strip));
            decode_options o;
            o.frame = k;
            o.strip_rows = strip;
            o.interlaced = s.interlaced;
            decoded d = decode_image(p, host, "a.gif", o);
            ASSERT_EQ(d.init_result, GFRD_OK) << d.failure;
            EXPECT_EQ(d.width, s.width);
            EXPECT_EQ(d.height, s.height);
            EXPECT_EQ(d.read_result, GFRD_OK) << d.failure;
            EXPECT_TRUE(d.indices == want) << "have other indices than the image's";
            ASSERT_EQ(d.facts_result, GFRD_OK);
            expect_frame_facts(d.facts, s, k);
            EXPECT_EQ(d.facts.damage, uint32_t(GFRD_DAMAGE_NONE));
            EXPECT_EQ(d.facts.read_to_end, 1u);
            // The palette is the image's own table, else the global one.
            const bytes table = s.local_entries ? other_table(s.local_entries) : bytes();
            for (unsigned i = 0; i < (s.local_entries ? s.local_entries : 4); ++i) {
                uint8_t r, g, b;
                // The expected colour starts as the global table's and is replaced when the image
                // has its own table. The two tables differ, so a palette taken from the wrong one
                // fails here.
                test_colour(i, r, g, b);
                if (s.local_entries) {
                    r = table[3 * i];
                    g = table[3 * i + 1];
                    b = table[3 * i + 2];
                }
                // Palette entries are four bytes with blue first, hence the offsets 2, 1, 0
                // against the table's red, green, blue.
                ASSERT_EQ(d.palette[4 * i + 2], r) << "rgbRed of entry " << i;
                ASSERT_EQ(d.palette[4 * i + 1], g) << "rgbGreen of entry " << i;
                ASSERT_EQ(d.palette[4 * i + 0], b) << "rgbBlue of entry " << i;
            }
        }
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(frames_test, the_first_image_opens_as_init_image_opens_it) {
    host.add_file("a.gif", animation(three_frames));
    decode_options o;
    decoded by_init = decode_image(p, host, "a.gif", o);
    // Setting a frame number switches decode_image to GFRDinit_frame; the default options used
    // above go through GFRDinit_image.
    o.frame = 0;
    decoded by_frame = decode_image(p, host, "a.gif", o);
    ASSERT_EQ(by_init.init_result, GFRD_OK);
    ASSERT_EQ(by_frame.init_result, GFRD_OK);
    EXPECT_EQ(by_init.header, by_frame.header);
    EXPECT_EQ(by_init.palette, by_frame.palette);
    EXPECT_EQ(by_init.indices, by_frame.indices);
    // The facts of a GFRDinit_image handle are the first image's.
    expect_frame_facts(by_init.facts, three_frames[0], 0);
}

TEST_F(frames_test, next_opens_each_image_after_the_last_and_then_fails) {
    host.add_file("a.gif", animation(three_frames));
    uint32_t image = 0;
    ASSERT_EQ(open_frame("a.gif", 0, &image), GFRD_OK);
    // Runs one step past the end on purpose: with three images, k = 3 asks for the image after the
    // last and must be refused.
    for (unsigned k = 1; k <= three_frames.size(); ++k) {
        SCOPED_TRACE("image " + std::to_string(k));
        // A value that is no answer, so the check for 0 below proves that the failing call wrote
        // the handle.
        uint32_t next = 0xABCD;
        const int32_t r = open_next("a.gif", image, &next);
        // The previous image is closed before the new one is used, so the new handle must not lean
        // on the old record. The close also stands between the failing open and the message check,
        // and must leave the message as it was.
        ASSERT_EQ(p.close_image(image), GFRD_OK);
        if (k == three_frames.size()) {
            EXPECT_EQ(r, GFRD_NO_IMAGE);
            EXPECT_EQ(next, 0u);
            EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_NO_IMAGE));
            break;
        }
        ASSERT_EQ(r, GFRD_OK);
        image = next;
        expect_frame_facts(facts_of(image), three_frames[k], k);
        decoded d = decode_open_image(p, image, decode_options{});
        // decode_open_image has closed the handle, so the old value must not be used again.
        image = 0;
        EXPECT_TRUE(d.indices == frame_indices(three_frames[k], k));
        // Reopened for the next step.
        ASSERT_EQ(open_frame("a.gif", k, &image), GFRD_OK);
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(frames_test, next_needs_only_the_previous_record_not_its_file) {
    host.add_file("a.gif", animation(three_frames));
    uint32_t first = 0, second = 0, third = 0;
    ASSERT_EQ(open_frame("a.gif", 0, &first), GFRD_OK);
    // Releases the file but keeps the record. GFRDinit_next must find its place from the record
    // alone and read through the new file handle.
    ASSERT_EQ(p.close_keep(first), GFRD_OK);
    ASSERT_EQ(open_next("a.gif", first, &second), GFRD_OK);
    // Closed before the second image serves as the previous one: each step of the chain needs just
    // the record directly before it.
    ASSERT_EQ(p.close_image(first), GFRD_OK);
    ASSERT_EQ(open_next("a.gif", second, &third), GFRD_OK);
    ASSERT_EQ(p.close_image(second), GFRD_OK);
    expect_frame_facts(facts_of(third), three_frames[2], 2);
    decoded d = decode_open_image(p, third, decode_options{});
    EXPECT_TRUE(d.indices == frame_indices(three_frames[2], 2));
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(frames_test, an_image_past_the_last_fails_with_its_message_and_closes_the_file) {
    host.add_file("a.gif", animation(three_frames));
    // 3 is the first number past the end. 0xFFFFFFFF would become 0 if the plug-in added one to
    // it, and image 0 exists.
    for (uint32_t frame : {3u, 4u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("image " + std::to_string(frame));
        uint32_t image = 0x1234, file = 0;
        EXPECT_EQ(open_frame("a.gif", frame, &image, &file), GFRD_NO_IMAGE);
        EXPECT_EQ(image, 0u);
        // The file was opened by the test, yet a failed open must close it exactly once, since the
        // caller gets no handle to close it through.
        EXPECT_EQ(host.closes(file), 1);
        EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_NO_IMAGE));
        // Pins the wording itself. The check above compares two lookups and would pass if both
        // held the same wrong text.
        EXPECT_EQ(expected_text(GFRD_MSG_NO_IMAGE), "The GIF file has no image of that number.");
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(frames_test, counting_keeps_the_read_where_it_stood) {
    host.add_file("a.gif", animation(three_frames));
    const frame_spec &s = three_frames[0];
    uint32_t image = 0;
    ASSERT_EQ(open_frame("a.gif", 0, &image), GFRD_OK);
    // Image_count stays 0 until a count is asked for, because counting has to walk the file to its
    // end.
    EXPECT_EQ(facts_of(image).image_count, 0u) << "counted without being asked";
    std::vector<bytes> rows;
    ASSERT_EQ(read_strip(image, 3, s.width + 2, rows), GFRD_OK);
    // The count falls between two strips of the same image. It moves the file, and the 5 rows read
    // next must still go on from row 3.
    EXPECT_EQ(facts_of(image, GFRD_FACTS_COUNT).image_count, 3u);
    std::vector<bytes> rest;
    ASSERT_EQ(read_strip(image, s.height - 3, s.width + 2, rest), GFRD_OK);
    const bytes want = frame_indices(s, 0);
    for (uint32_t y = 0; y < s.height; ++y) {
        // 4 bits per pixel: the screen's colour resolution is 2 bits.
        const bytes have = unpack_row((y < 3 ? rows[y] : rest[y - 3]).data(), 4, s.width);
        EXPECT_EQ(have, image_row(want, s.width, y)) << "row " << y;
    }
    // Known from then on, released file or not.
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    // The file is released, so this answer can only come from what the earlier count left in the
    // record.
    EXPECT_EQ(facts_of(image, GFRD_FACTS_COUNT).image_count, 3u);
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    // A released image never counted answers 0.
    ASSERT_EQ(open_frame("a.gif", 2, &image), GFRD_OK);
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    // With no file and no stored count there is nothing to walk. The call still succeeds, and 0
    // stands for not known.
    EXPECT_EQ(facts_of(image, GFRD_FACTS_COUNT).image_count, 0u);
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// The host's table with a seek that, asked once for misplaced_at from the
// start of the file, goes to the file's start instead and answers that: a
// failed seek that has moved the file.
const host_io *misplacing_inner = nullptr;
// -1 means disarmed. These are file-scope variables because the seek callback receives just a
// file, a distance and an origin, with no room for a pointer to test data.
int32_t misplaced_at = -1;
// Passes the call on unless it is the awaited one. It disarms itself before it seeks, so one call
// goes wrong and later seeks to the same offset work; the test also reads the -1 as proof that the
// seek was made.
int32_t GFRD_CALL misplacing_seek(uint32_t file, int32_t distance, int32_t origin) {
    if (origin == GFRD_SEEK_SET && distance == misplaced_at) {
        misplaced_at = -1;
        return misplacing_inner->seek(file, 0, GFRD_SEEK_SET);
    }
    return misplacing_inner->seek(file, distance, origin);
}

TEST_F(frames_test, counting_puts_the_read_back_when_its_first_seek_fails) {
    // Data of many raw reads: the rows after the count are read from the
    // file, where the count must have put it back.
    gif_options o;
    o.width = 200;
    o.height = 200;
    o.global_entries = 256;
    const bytes want = pattern_indices(200, 200, 256, 9);
    host.add_file("m.gif", make_gif(o, want));
    static host_io io;
    // Copies the host's table and swaps in a single function, so the other calls are still
    // recorded by the fake host. The table is static, so its address outlives the image.
    io = *host.io();
    io.seek = misplacing_seek;
    misplacing_inner = host.io();
    uint32_t image = 0;
    names_.push_back("m.gif");
    // Calls the plug-in directly, because open_frame would pass the host's own table and bypass
    // the replaced seek.
    ASSERT_EQ(p.init_image(names_.back().c_str(), &image, host.open_direct("m.gif"), 0, 0, &io),
              GFRD_OK);
    std::vector<bytes> top, rest;
    // Three rows are read before the trap is set, so the seeks of opening and of the first strip
    // are not the ones caught.
    ASSERT_EQ(read_strip(image, 3, 200, top), GFRD_OK);
    // The seek to the global table (offset 13) lands at 0.
    misplaced_at = 13;
    gfrd_facts f;
    std::memset(&f, 0, sizeof f);
    f.size = sizeof f;
    f.request = GFRD_FACTS_COUNT;
    // Puts a known text in place first, so the message checked below must come from the failed
    // count and not from an earlier call.
    set_known_message(p);
    EXPECT_EQ(p.get_facts(image, &f), GFRD_NOT_GIF) << host.describe_calls();
    EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_READ_ERROR));
    EXPECT_EQ(misplaced_at, -1) << "the count made no seek to the table";
    // Decoding goes on where it stood, or starts again at row 0.
    ASSERT_EQ(read_strip(image, 197, 200, rest), GFRD_OK);
    // Rest begins at row 3, so row y is rest[y - 3]; 3 + 197 rows make up the 200.
    for (uint32_t y = 3; y < 200; ++y)
        ASSERT_EQ(rest[y - 3], image_row(want, 200, y)) << "row " << y;
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

TEST_F(frames_test, every_entry_point_works_on_a_later_image) {
    // Positioning, the checkpoint index, release and reopen, progress and
    // cancel, on image 1 of a file whose images have many Clears.
    const bytes first = pattern_indices(40, 30, 256, 3);
    const bytes second = pattern_indices(50, 60, 256, 4);
    lzw_clears clears;
    // Frequent Clear codes give the decoder many places where it can start afresh, which the jumps
    // between rows below can use.
    clears.every = 60;
    const bytes gif = gif_writer()
                          .header()
                          .screen(64, 64, screen_packed(true, 7, 7))
                          .colour_table(256)
                          .image(0, 0, 40, 30, 0)
                          .min_code_size(8)
                          .data(lzw_encode(8, first, clears))
                          .graphic_control(0, 5, 0)
                          .image(3, 4, 50, 60, 0)
                          .min_code_size(8)
                          .data(lzw_encode(8, second, clears))
                          .trailer()
                          .build();
    host.add_file("b.gif", gif);
    uint32_t image = 0;
    ASSERT_EQ(open_frame("b.gif", 1, &image), GFRD_OK);
    auto row_at = [&](uint32_t y) {
        ASSERT_EQ(p.set_row(image, y), GFRD_OK);
        std::vector<bytes> out;
        // A row is 52 bytes: 50 indices padded to a multiple of 4. The comparison stops after 50,
        // so the padding is not judged. An ASSERT in this lambda ends the lambda and not the test.
        ASSERT_EQ(read_strip(image, 1, 52, out), GFRD_OK);
        EXPECT_TRUE(std::equal(out[0].begin(), out[0].begin() + 50,
                               second.begin() + static_cast<long>(y) * 50))
            << "row " << y;
    };
    // Last row first, then back to 2, then forward to 40: positioning is tried in both directions,
    // after the whole image has been passed once.
    row_at(59);
    row_at(2);
    row_at(40);
    ASSERT_EQ(p.close_keep(image), GFRD_OK);
    // Reopens the released image through its record. The row reads that follow show that
    // positioning works again afterwards.
    ASSERT_EQ(p.open(image, 0), GFRD_OK);
    row_at(0);
    row_at(31);
    // Progress, and a cancel after the second report.
    struct counter {
        static int32_t GFRD_CALL notify(uint32_t first_arg, uint32_t, uint32_t) {
            // Answers 1 to the first report and 0 to the second, and 0 cancels the read.
            return ++calls() < 2 ? 1 : 0;
        }
        // The count sits in a function's static variable because a local class cannot have static
        // data members, and notify, a plain function pointer, cannot capture one.
        static int &calls() {
            static int n = 0;
            return n;
        }
    };
    // The static count outlives the test, so it is reset for the case that the test runs again in
    // the same process.
    counter::calls() = 0;
    // 52 * 60 is 3120, the bytes of all 60 padded rows.
    progress_info progress{counter::notify, 0, 52 * 60, 0, 0, 0, 0};
    ASSERT_EQ(p.set_row(image, 0), GFRD_OK);
    std::vector<bytes> out;
    EXPECT_EQ(read_strip(image, 60, 52, out, 0, &progress), GFRD_CANCELLED);
    EXPECT_EQ(counter::calls(), 2);
    // A cancelled read must leave the handle usable; the image is still named and closed in the
    // normal way.
    EXPECT_EQ(p.img_name(image, 0), GFRD_OK);
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// Files whose blocks are odd or damaged: each opens or fails as the table
// says, and the facts say what the blocks say.
struct odd_case {
    // Serves as the gtest parameter name through odd_name, so it may hold letters, digits and
    // underscores, and must be unique in the list.
    const char *name;
    bytes gif;
    uint32_t frame;
    int32_t want_open;
    // The cases fill this struct by position, so the order of the fields counts. Those from
    // has_control on have defaults, and a case that must fail to open can stop here.
    uint32_t want_message; // for a failure
    // For an image that opens: its facts.
    uint32_t has_control = 0;
    int32_t transparent = -1;
    uint32_t delay = 0;
    int32_t loop_count = -1;
    uint32_t width = 2, height = 2;
};

// 25 bytes: 6 of header, 7 of screen descriptor and 12 for the 4 colours. The writer is handed
// back open, so a case can add blocks or cut the result.
gif_writer screen_2x2() {
    gif_writer w;
    w.header().screen(2, 2, screen_packed(true, 1, 1)).colour_table(4);
    return w;
}

// Appends one 2x2 image of indices 0 1 2 3.
gif_writer &add_image(gif_writer &w, uint16_t width = 2, uint16_t height = 2) {
    // A 0x0 image gives an empty list, so its data holds no pixel.
    bytes idx(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i & 3);
    return w.image(0, 0, width, height, 0).min_code_size(2).data(lzw_encode(2, idx));
}

// Builds the files in groups, one block for each file. Some files serve two cases with different
// image numbers, since the same blocks mean different things for image 0 and image 1.
std::vector<odd_case> odd_cases() {
    std::vector<odd_case> out;
    {
        gif_writer w = screen_2x2();
        w.extension(0xF9, {{0x01, 5, 0, 1, 9}}); // 5 bytes: not a control block
        add_image(w).trailer();
        out.push_back({"control_of_5_bytes", w.build(), 0, GFRD_OK, 0, 0, -1, 0});
    }
    {
        gif_writer w = screen_2x2();
        // A control block has exactly 4 bytes. With any other length the whole extension counts as
        // absent, its transparency bit included.
        w.extension(0xF9, {{0x01, 5, 0}}); // 3 bytes
        add_image(w).trailer();
        out.push_back({"control_of_3_bytes", w.build(), 0, GFRD_OK, 0, 0, -1, 0});
    }
    {
        gif_writer w = screen_2x2();
        w.graphic_control(0x01, 7, 1).graphic_control(0x01, 9, 2); // the last wins
        add_image(w).trailer();
        out.push_back({"two_controls_the_last_wins", w.build(), 0, GFRD_OK, 0, 1, 2, 9});
    }
    {
        gif_writer w = screen_2x2();
        // The 6-byte block neither replaces nor clears the valid one before it: transparent stays
        // 1 and delay 7, not 2 and 9.
        w.graphic_control(0x01, 7, 1).extension(0xF9, {{0x01, 9, 0, 2, 0, 0}});
        add_image(w).trailer();
        out.push_back({"a_control_then_one_of_wrong_size", w.build(), 0, GFRD_OK, 0, 1, 1, 7});
    }
    {
        gif_writer w = screen_2x2();
        // Image 0 uses up the control block, so image 1 must report none, with the default
        // transparent and delay.
        w.graphic_control(0x01, 7, 1);
        add_image(w);
        add_image(w).trailer();
        out.push_back(
            {"a_control_is_for_the_next_image_only", w.build(), 1, GFRD_OK, 0, 0, -1, 0});
    }
    {
        gif_writer w = screen_2x2();
        add_image(w);
        w.application("NETSCAPE2.0", {1, 0, 0}); // after the first image: for the later ones
        add_image(w).trailer();
        // A loop count of 0 is a real value and differs from -1, which means that no loop
        // extension came before the image.
        out.push_back({"loop_after_the_first_image", w.build(), 1, GFRD_OK, 0, 0, -1, 0, 0});
        out.push_back(
            {"loop_after_the_first_image_seen_from_it", w.build(), 0, GFRD_OK, 0, 0, -1, 0, -1});
    }
    {
        gif_writer w = screen_2x2();
        w.application("ANIMEXTS1.0", {1, 5, 0}).application("NETSCAPE2.0", {1, 9, 0});
        add_image(w).trailer();
        out.push_back({"the_last_loop_wins", w.build(), 0, GFRD_OK, 0, 0, -1, 0, 9});
    }
    {
        gif_writer w = screen_2x2();
        // An identifier of 10 bytes where 11 are needed, followed by a well-formed count of 5.
        // Neither this nor the short block after it may set the loop count.
        w.extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.'}, {1, 5, 0}});
        w.application("NETSCAPE2.0", {1, 5}); // a loop block of 2 bytes
        add_image(w).trailer();
        out.push_back({"loop_blocks_of_wrong_size", w.build(), 0, GFRD_OK, 0, 0, -1, 0, -1});
    }
    {
        gif_writer w = screen_2x2();
        add_image(w, 0, 0).trailer();
        out.push_back({"a_0x0_image", w.build(), 0, GFRD_OK, 0, 0, -1, 0, -1, 0, 0});
    }
    {
        gif_writer w = screen_2x2();
        add_image(w).trailer();
        // 0x2C and zeros look like one more image. The trailer ends the file for the plug-in, so
        // image 1 must not be found there.
        w.byte(0x2C).raw(bytes(12, 0)); // after the trailer: not an image
        out.push_back({"bytes_after_the_trailer", w.build(), 1, GFRD_NO_IMAGE, 11});
    }
    {
        gif_writer w = screen_2x2();
        add_image(w); // no trailer
        // A file that ends where a new block would begin counts as having no further image. The
        // cuts below end inside a block and count as a read failure.
        out.push_back({"no_trailer", w.build(), 1, GFRD_NO_IMAGE, 11});
    }
    {
        gif_writer w = screen_2x2();
        add_image(w);
        bytes cut = w.build();
        cut.resize(cut.size() - 3); // inside image 0's data
        out.push_back({"cut_inside_the_image_before", cut, 1, GFRD_NOT_GIF, 2});
    }
    {
        gif_writer w = screen_2x2();
        add_image(w);
        w.image(0, 0, 2, 2, 0);
        bytes cut = w.build();
        // The descriptor has 10 bytes with its introducer, so 6 of them are left.
        cut.resize(cut.size() - 4); // inside image 1's descriptor
        out.push_back({"cut_inside_the_descriptor", cut, 1, GFRD_NOT_GIF, 2});
    }
    {
        gif_writer w = screen_2x2();
        // The sub-block announces 200 bytes and 20 follow, so the skip past the comment runs out
        // of file.
        w.byte(0x21).byte(0xFE).byte(200).raw(bytes(20, 'x')); // a comment cut short
        out.push_back({"cut_inside_an_extension", w.build(), 0, GFRD_NOT_GIF, 2});
    }
    {
        gif_writer w = screen_2x2();
        w.image(0, 0, 2, 2, 0).min_code_size(12).data({0});
        add_image(w).trailer();
        out.push_back({"code_size_of_12", w.build(), 0, GFRD_NOT_GIF, 2});
        // Image 0 of the same file is refused for its code size, yet image 1 opens: skipping an
        // image steps over its sub-blocks without judging them.
        out.push_back({"the_image_after_a_code_size_of_12", w.build(), 1, GFRD_OK, 0});
    }
    {
        bytes gif = screen_2x2().build();
        // Header and screen descriptor need 13 bytes; 10 leaves 4 of the descriptor's 7.
        gif.resize(10); // inside the screen descriptor
        out.push_back({"cut_inside_the_screen", gif, 0, GFRD_NOT_GIF, 2});
    }
    {
        bytes gif = screen_2x2().build();
        gif[1] = 'X';
        out.push_back({"not_a_gif", gif, 0, GFRD_NOT_GIF, 7});
    }
    return out;
}

// Derives from the fixture for its host and open helpers, and from gtest's parameter interface so
// that one test body runs once for each case.
class frames_odd : public frames_test, public ::testing::WithParamInterface<odd_case> {};

TEST_P(frames_odd, opens_or_fails_as_the_blocks_say) {
    const odd_case &c = GetParam();
    host.add_file("odd.gif", c.gif);
    // Starts at a value that is no answer, so the check for 0 after a failure proves that the
    // handle was written.
    uint32_t image = 0x77, file = 0;
    const int32_t r = open_frame("odd.gif", c.frame, &image, &file);
    ASSERT_EQ(r, c.want_open) << message_text(p);
    if (r != GFRD_OK) {
        EXPECT_EQ(image, 0u);
        EXPECT_EQ(message_text(p), expected_text(c.want_message));
    } else {
        const gfrd_facts f = facts_of(image);
        EXPECT_EQ(f.has_control, c.has_control);
        EXPECT_EQ(f.transparent, c.transparent);
        EXPECT_EQ(f.delay, c.delay);
        EXPECT_EQ(f.loop_count, c.loop_count);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.index, c.frame);
        // Reading never fails outside what the read may answer.
        decoded d = decode_open_image(p, image, decode_options{});
        // The odd blocks may leave data that does not fill the image, so a bad-data answer is
        // allowed here. Other failures, or a write outside the buffers, are not.
        EXPECT_TRUE(d.read_result == GFRD_OK || d.read_result == GFRD_BAD_DATA) << d.failure;
        EXPECT_TRUE(d.guards_intact) << d.failure;
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

std::string odd_name(const ::testing::TestParamInfo<odd_case> &info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(frames, frames_odd, ::testing::ValuesIn(odd_cases()), odd_name);

TEST_F(frames_test, a_loop_after_the_image_is_found_by_a_count) {
    gif_writer w = screen_2x2();
    add_image(w);
    w.application("NETSCAPE2.0", {1, 4, 0});
    add_image(w).trailer();
    host.add_file("late.gif", w.build());
    uint32_t image = 0;
    ASSERT_EQ(open_frame("late.gif", 0, &image), GFRD_OK);
    // Opening reads the blocks before image 0 and stops there, so the extension behind it is not
    // yet known.
    EXPECT_EQ(facts_of(image).loop_count, -1);
    const gfrd_facts counted = facts_of(image, GFRD_FACTS_COUNT);
    EXPECT_EQ(counted.image_count, 2u);
    // A count walks on to the end of the file, and with it loop_count changes from the last
    // extension before the image to the last one in the file.
    EXPECT_EQ(counted.loop_count, 4);
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

// Damage: what the data of a 3x2 image (min code size 2: Clear 4, End 5,
// first free code 6) holds, what the read answers (as before these facts),
// and what the facts say after it.
struct damage_case {
    const char *name;
    // Holds the codes from Clear on, without End; the test appends End when end_code is set.
    std::vector<uint32_t> codes;
    bool end_code; // the codes end with End (5)
    int32_t want_read;
    uint32_t want_damage;
    // Not compared when the wanted damage is none.
    uint32_t want_pixel;
    uint32_t want_to_end;
};

std::vector<damage_case> damage_cases() {
    // The image has 6 pixels in rows of 3. End after 2 or 3 pixels fails the read, because row 1
    // has not begun; after 4 the last row has begun, and the read answers OK with read_to_end 0.
    // Data that stops at 4 without an End fails. For the bad code, 0 1 2 has defined 6 and 7, so
    // the next free code is 8 and 13 is out of reach; 3 pixels came before it.
    return {
        {"sound", {4, 0, 1, 2, 3, 0, 1}, true, GFRD_OK, GFRD_DAMAGE_NONE, 0, 1},
        {"end_inside_the_first_row", {4, 0, 1}, true, GFRD_BAD_DATA, GFRD_DAMAGE_END_EARLY, 2, 0},
        {"end_after_the_first_row",
         {4, 0, 1, 2},
         true,
         GFRD_BAD_DATA,
         GFRD_DAMAGE_END_EARLY,
         3,
         0},
        {"end_inside_the_last_row", {4, 0, 1, 2, 3}, true, GFRD_OK, GFRD_DAMAGE_END_EARLY, 4, 0},
        {"no_end_code", {4, 0, 1, 2, 3, 0, 1}, false, GFRD_OK, GFRD_DAMAGE_DATA_ENDED, 6, 1},
        {"data_ends_inside_a_row",
         {4, 0, 1, 2, 3},
         false,
         GFRD_BAD_DATA,
         GFRD_DAMAGE_DATA_ENDED,
         4,
         0},
        {"a_bad_code", {4, 0, 1, 2, 13}, true, GFRD_BAD_DATA, GFRD_DAMAGE_BAD_CODE, 3, 0},
        {"a_code_after_the_last_pixel",
         {4, 0, 1, 2, 3, 0, 1, 2},
         true,
         GFRD_OK,
         GFRD_DAMAGE_TRAILING,
         6,
         1},
        // 8 is "2 3": one pixel more than the image holds.
        {"a_string_past_the_last_pixel",
         {4, 0, 1, 2, 3, 0, 8},
         true,
         GFRD_OK,
         GFRD_DAMAGE_TRAILING,
         6,
         1},
    };
}

class frames_damage : public frames_test, public ::testing::WithParamInterface<damage_case> {};

TEST_P(frames_damage, the_facts_tell_the_first_damage_and_reads_answer_as_before) {
    const damage_case &c = GetParam();
    std::vector<uint32_t> codes = c.codes;
    if (c.end_code) codes.push_back(5);
    const bytes gif = gif_with_codes(3, 2, 2, lzw_pack_auto(2, codes));
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way == 0   ? "GFRDinit_image, whole"
                     : way == 1 ? "GFRDinit_frame, whole"
                                : "GFRDinit_frame, rows");
        // A host for each way keeps the account of opened and closed files apart, so the check at
        // the end of the loop speaks for this way alone.
        fake_host local;
        local.add_file("d.gif", gif);
        decode_options o;
        // -1 selects GFRDinit_image. The three ways must agree, so the facts may depend neither on
        // the opener nor on the size of the strips.
        o.frame = way == 0 ? -1 : 0;
        o.strip_rows = way == 2 ? 1 : 0;
        decoded d = decode_image(p, local, "d.gif", o);
        ASSERT_EQ(d.init_result, GFRD_OK);
        EXPECT_EQ(d.read_result, c.want_read);
        ASSERT_EQ(d.facts_result, GFRD_OK);
        EXPECT_EQ(d.facts.damage, c.want_damage);
        if (c.want_damage != GFRD_DAMAGE_NONE) {
            EXPECT_EQ(d.facts.damage_pixel, c.want_pixel);
        }
        EXPECT_EQ(d.facts.read_to_end, c.want_to_end);
        EXPECT_TRUE(local.all_closed_once());
    }
}

std::string damage_name(const ::testing::TestParamInfo<damage_case> &info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(frames, frames_damage, ::testing::ValuesIn(damage_cases()), damage_name);

TEST_F(frames_test, damage_is_found_by_positioning_too_and_kept_over_restarts) {
    // The end of a 3x4 image comes after 7 pixels; row 3 is reached by
    // GFRDset_row, which decodes and drops the rows before it.
    const bytes gif = gif_with_codes(3, 4, 2, lzw_pack_auto(2, {4, 0, 1, 2, 3, 0, 1, 2, 5}));
    host.add_file("d.gif", gif);
    uint32_t image = 0;
    ASSERT_EQ(open_frame("d.gif", 0, &image), GFRD_OK);
    EXPECT_EQ(facts_of(image).damage, uint32_t(GFRD_DAMAGE_NONE));
    // Row 3 begins at pixel 9 and the data ends after 7. Positioning still answers OK, and the
    // shortfall is told through the facts.
    ASSERT_EQ(p.set_row(image, 3), GFRD_OK);
    gfrd_facts f = facts_of(image);
    EXPECT_EQ(f.damage, uint32_t(GFRD_DAMAGE_END_EARLY));
    EXPECT_EQ(f.damage_pixel, 7u);
    ASSERT_EQ(p.open(image, 0), GFRD_OK); // a restart
    f = facts_of(image);
    EXPECT_EQ(f.damage, uint32_t(GFRD_DAMAGE_END_EARLY));
    EXPECT_EQ(f.damage_pixel, 7u);
    EXPECT_EQ(p.close_image(image), GFRD_OK);
}

// Null pointers as GFRDinit_image and GFRDbuildDIBhead answer them: a
// table of host_io gaps for both openers, then the facts' record.
TEST_F(frames_test, null_pointers_are_answered_as_the_first_entry_points_answer_them) {
    host.add_file("a.gif", animation(three_frames));
    // Stays open to the end of the test: it is the previous image for the GFRDinit_next calls and
    // the handle for the facts checks.
    uint32_t first = 0;
    ASSERT_EQ(open_frame("a.gif", 0, &first), GFRD_OK);
    // Three copies of the working table, each with one function missing, so that a failure points
    // at that function.
    host_io no_read = *host.io(), no_seek = *host.io(), no_close = *host.io();
    no_read.read = nullptr;
    no_seek.seek = nullptr;
    no_close.close = nullptr;
    struct gap {
        const char *what;
        bool handle_out;
        const host_io *io;
        bool closed; // the file is closed through io
    };
    // The file is closed by the plug-in in the cases where a close function can be reached, and
    // that includes a null handle_out. With no table, or none with close, the file stays open.
    const gap gaps[] = {{"handle_out null", false, host.io(), true},
                        {"io null", true, nullptr, false},
                        {"io without read", true, &no_read, true},
                        {"io without seek", true, &no_seek, true},
                        {"io without close", true, &no_close, false}};
    for (const gap &g : gaps) {
        for (bool next : {false, true}) {
            SCOPED_TRACE(std::string(g.what) + (next ? ", GFRDinit_next" : ", GFRDinit_frame"));
            const uint32_t file = host.open_direct("a.gif");
            uint32_t image = 0x55;
            uint32_t *const out = g.handle_out ? &image : nullptr;
            // Resets the message on each round. The rounds expect the same text, so without this a
            // call that sets no message would pass on the one before it.
            set_known_message(p);
            const int32_t r = next ? p.init_next("a.gif", out, file, first, g.io)
                                   : p.init_frame("a.gif", out, file, 0, 1, g.io);
            EXPECT_EQ(r, GFRD_NOT_GIF);
            EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_READ_ERROR));
            if (g.handle_out) {
                EXPECT_EQ(image, 0u);
            }
            EXPECT_EQ(host.closes(file), g.closed ? 1 : 0);
            // Closes what the plug-in had no means to close, so the host is not left with an open
            // file.
            if (!g.closed) host.io()->close(file);
        }
    }
    // A previous image that does not resolve: 8, and the file is closed.
    const uint32_t file = host.open_direct("a.gif");
    uint32_t next = 0x55;
    // 0 does not resolve to an image. The file handed over must be closed all the same, as with
    // the other failures of an open.
    EXPECT_EQ(p.init_next("a.gif", &next, file, 0, host.io()), GFRD_BAD_HANDLE);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(host.closes(file), 1);
    EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_BAD_HANDLE));
    // The facts: null, too small, and a handle that does not resolve.
    set_known_message(p);
    EXPECT_EQ(p.get_facts(first, nullptr), GFRD_BAD_HANDLE);
    EXPECT_EQ(message_text(p), expected_text(GFRD_MSG_BAD_HANDLE));
    gfrd_facts f;
    std::memset(&f, 0xEE, sizeof f);
    // Too small a size for the record, so the call is refused and, as the check on screen_width
    // shows, writes nothing.
    f.size = 7;
    EXPECT_EQ(p.get_facts(first, &f), GFRD_BAD_HANDLE);
    f.size = sizeof f;
    EXPECT_EQ(p.get_facts(0, &f), GFRD_BAD_HANDLE);
    EXPECT_EQ(f.screen_width, 0xEEEEEEEEu) << "written on a failure";
    // An older, smaller record: only what fits is written.
    std::memset(&f, 0xEE, sizeof f);
    // Ends the record just before loop_count. The fields in front of it must be filled, and
    // loop_count must keep its 0xEE bytes.
    f.size = offsetof(gfrd_facts, loop_count);
    EXPECT_EQ(p.get_facts(first, &f), GFRD_OK);
    EXPECT_EQ(f.screen_width, 10u);
    EXPECT_EQ(f.global_entries, 4u);
    EXPECT_EQ(f.loop_count, int32_t(0xEEEEEEEE)) << "written past the host's size";
    // The plug-in leaves the size as the host gave it and does not put in its own.
    EXPECT_EQ(f.size, uint32_t(offsetof(gfrd_facts, loop_count)));
    EXPECT_EQ(p.close_image(first), GFRD_OK);
    // Covers the whole test: after the mix of failed opens, no host function was called on a file
    // already closed.
    EXPECT_EQ(host.calls_on_closed(), 0);
}

} // namespace
} // namespace gfrd_test
