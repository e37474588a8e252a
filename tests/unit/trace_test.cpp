// The trace lines that six entry points pass to the debug hook, seen
// through the testing build's sink: their text, that they come before the
// handle is resolved, and the nested resolution of an interlaced read.
#include <gtest/gtest.h>

#include <cstdio>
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

// One line as the sink received it. The entry point under test calls record_line, which appends to
// traced, and the test then compares the texts in call order and the lock counts with a baseline
// it took itself. The text is copied into a string, so it outlives the buffer the hook was given.
struct traced_line {
    std::string text;
    long locks; // outstanding locks when the line was passed
};

// Global because record_line receives nothing but the line itself. The tests share it, so SetUp
// has to empty it.
std::vector<traced_line> traced;

// Samples the lock count while the entry point is still running. That is the only moment that
// shows whether a handle was already locked, since the locks are gone again once the call returns.
void record_line(const char *line) { traced.push_back({line, gfrd::plat_live_locks()}); }

// Installs the sink around each test, so traced holds only what that test's own calls passed.
class trace : public ::testing::Test {
protected:
    void SetUp() override {
        traced.clear();
        gfrd::set_trace_sink(&record_line);
    }
    // Without this, record_line would stay installed and go on collecting lines after the test.
    void TearDown() override { gfrd::set_trace_sink(nullptr); }

    // Drops the lock counts, so that a whole run of lines can be compared with a plain list of
    // strings, in number and order as well as text.
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const traced_line &l : traced) out.push_back(l.text);
        return out;
    }
};

// printf-style, for the expected lines.
template <typename... Args> std::string line(const char *format, Args... args) {
    char buffer[512];
    // The source path always fills the first %s, so callers pass only the values after it. Text
    // beyond 511 characters would be cut off, not written past the buffer.
    std::snprintf(buffer, sizeof buffer, format, gfrd::source_path, args...);
    return buffer;
}

// Together with low_half, gives the two numbers of a pointer printed as %x:%x. Only the low 32
// bits count, even where pointers are wider: 0x12345678 gives 1234 here and 5678 there.
uint32_t high_half(const void *p) { return (uint32_t(uintptr_t(p)) >> 16) & 0xFFFF; }
uint32_t low_half(const void *p) { return uint32_t(uintptr_t(p)) & 0xFFFF; }

// For failure messages: the brackets make a leading tab or stray blank visible, and an empty list
// still prints something.
std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += "[" + l + "]\n";
    return out.empty() ? "(none)\n" : out;
}

TEST_F(trace, LinesOfTheSixEntryPointsForHandleZero) {
    dib_info info{};
    // Made-up addresses with eight distinct digits, so swapped halves would show in the text.
    // Handle 0 is refused before either one is used as memory.
    void *dest = reinterpret_cast<void *>(uintptr_t(0x12345678));
    auto *progress = reinterpret_cast<progress_info *>(uintptr_t(0x9ABCDEF0));
    EXPECT_EQ(GFRDbuildDIBhead(0, &info), GFRD_BAD_HANDLE);
    EXPECT_EQ(GFRDread_rows(0, dest, 3, 40, 5, progress), GFRD_BAD_HANDLE);
    EXPECT_EQ(GFRDset_row(0, 7), GFRD_BAD_HANDLE);
    EXPECT_EQ(GFRDclose_image(0), GFRD_BAD_HANDLE);
    EXPECT_EQ(GFRDclose_keep(0), GFRD_BAD_HANDLE);
    // Unlike the other calls here, this one answers GFRD_OK even for handle 0, and it still passes
    // its line.
    EXPECT_EQ(GFRDset_ext(0, "gif"), GFRD_OK);
    // These pass no line.
    EXPECT_EQ(GFRDopen(0, 0), GFRD_BAD_HANDLE);
    EXPECT_EQ(GFRDimg_name(0, 0), GFRD_BAD_HANDLE);
    const std::vector<std::string> want = {
        "\t" + std::string(gfrd::source_path) + "-->buildDIBhead(0)",
        "\t" + std::string(gfrd::source_path) + "-->read_rows(0, 1234:5678, 3, 40, 5, 9abc:def0)",
        "\t" + std::string(gfrd::source_path) + "-->set_row(0,7)",
        "\t" + std::string(gfrd::source_path) + "-->close_image(0)",
        "\t" + std::string(gfrd::source_path) + "-->close_keep(0)",
        "\t" + std::string(gfrd::source_path) + "-->set_ext(0,gif)",
    };
    EXPECT_EQ(texts(), want) << "have\n" << joined(texts()) << "want\n" << joined(want);
}

TEST_F(trace, ValuesAreFormattedAsSigned32BitNumbers) {
    // The arguments are unsigned but print through %d: 0x80000001 becomes -2147483647 and
    // 0xFFFFFFFF becomes -1.
    EXPECT_EQ(GFRDset_row(0x80000001u, 0xFFFFFFFFu), GFRD_BAD_HANDLE);
    EXPECT_EQ(GFRDclose_keep(0xFFFFFFFFu), GFRD_BAD_HANDLE);
    const std::vector<std::string> want = {line("\t%s-->set_row(%d,%d)", -2147483647, -1),
                                           line("\t%s-->close_keep(%d)", -1)};
    EXPECT_EQ(texts(), want) << "have\n" << joined(texts()) << "want\n" << joined(want);
}

TEST_F(trace, InitOpenAndTheAnsweringEntryPointsPassNoLine) {
    fake_host host;
    // The X in the third byte spoils the signature, so the call below takes its failing path,
    // which must be silent too.
    host.add_file("bad.gif", bytes{'G', 'I', 'X', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
    uint32_t handle = 0;
    EXPECT_EQ(GFRDinit_image("bad.gif", &handle, host.open_direct("bad.gif"), 0, 0, host.io()),
              GFRD_NOT_GIF);
    char text[64];
    GFRDerror_string(text, sizeof text);
    GFRDprint(0, 0, 0, 0);
    GFRDrender(0, 0, 0, 0);
    GFRDescape(0, 0, 0, 0);
    GFRDget_ver();
    const unsigned char gif[3] = {'G', 'I', 'F'};
    GFRDverify_img(gif, 0, 0);
    WEP(0);
    EXPECT_EQ(texts(), std::vector<std::string>{}) << "have\n" << joined(texts());
}

// An opened image for the tests below.
struct opened {
    fake_host host;
    uint32_t handle = 0;
    uint32_t row_bytes = 0;
    uint16_t height = 0;
    // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. Opening passes no trace line, so traced is still empty when the test makes its
    // first call.
    explicit opened(bool interlaced) {
        gfrd_test::gif_options o;
        o.width = 13;
        o.height = height = 11;
        o.global_entries = 256;
        o.min_code_size = 8;
        o.interlaced = interlaced;
        host.add_file("t.gif", gfrd_test::make_gif(o, gfrd_test::pattern_indices(13, 11, 256)));
        EXPECT_EQ(GFRDinit_image("t.gif", &handle, host.open_direct("t.gif"), 0, 0, host.io()),
                  GFRD_OK);
        row_bytes = gfrd_test::dib_row_bytes(13, 8);
    }
};

TEST_F(trace, LinesComeBeforeTheHandleIsResolved) {
    opened img(false);
    // Taken after opening, so any lock that the open image itself holds is part of the baseline.
    const long unlocked = gfrd::plat_live_locks();
    dib_info info{};
    ASSERT_EQ(GFRDbuildDIBhead(img.handle, &info), GFRD_OK);
    // The header block stays locked: it is the host's now.
    const long with_header = gfrd::plat_live_locks();
    ASSERT_EQ(GFRDset_row(img.handle, 4), GFRD_OK);
    // close_keep leaves the handle valid, which is why close_image can still succeed on it
    // afterwards.
    ASSERT_EQ(GFRDclose_keep(img.handle), GFRD_OK);
    ASSERT_EQ(GFRDclose_image(img.handle), GFRD_OK);
    gfrd_unit::free_dib(info.bitmap_info);
    const int32_t h = static_cast<int32_t>(img.handle);
    const std::vector<std::string> want = {
        line("\t%s-->buildDIBhead(%d)", h), line("\t%s-->set_row(%d,%d)", h, 4),
        line("\t%s-->close_keep(%d)", h), line("\t%s-->close_image(%d)", h)};
    // Fatal on a mismatch, because the checks below index traced and need all four lines to be
    // there.
    ASSERT_EQ(texts(), want) << "have\n" << joined(texts()) << "want\n" << joined(want);
    EXPECT_EQ(traced[0].locks, unlocked) << "buildDIBhead's line came after a lock";
    // The first line is measured against the count before the header existed, the later ones
    // against the count that includes the header's lock.
    for (size_t i = 1; i < traced.size(); ++i)
        EXPECT_EQ(traced[i].locks, with_header) << "line " << i << " came after a lock";
}

TEST_F(trace, InterlacedReadPassesTheSetRowLineOfItsRestart) {
    opened img(true);
    const long unlocked = gfrd::plat_live_locks();
    bytes dest(size_t(img.row_bytes) * img.height);
    progress_info progress{};
    ASSERT_EQ(GFRDread_rows(img.handle, dest.data(), img.height, img.row_bytes, 0, &progress),
              GFRD_OK);
    const int32_t h = static_cast<int32_t>(img.handle);
    // The read's own line comes first, then the set_row line with row 0 that the read causes by
    // going back to the image's start.
    const std::vector<std::string> want = {
        line("\t%s-->%s(%d, %x:%x, %u, %u, %u, %x:%x)", "read_rows", h, high_half(dest.data()),
             low_half(dest.data()), unsigned(img.height), img.row_bytes, 0u, high_half(&progress),
             low_half(&progress)),
        line("\t%s-->set_row(%d,%d)", h, 0)};
    ASSERT_EQ(texts(), want) << "have\n" << joined(texts()) << "want\n" << joined(want);
    EXPECT_EQ(traced[0].locks, unlocked);
    // The inner GFRDset_row runs while the read still holds the image.
    EXPECT_GT(traced[1].locks, unlocked) << "the read no longer held the image at its restart";
    // Its release left the outer resolution, whose release leaves none.
    EXPECT_EQ(gfrd::plat_live_locks(), unlocked)
        << "have " << gfrd::plat_live_locks() << " locks after the read, want " << unlocked;
    // The handle works as before, and the image reads again from its start.
    bytes again(dest.size());
    // This read adds lines to traced as well, but nothing looks at them after this point.
    ASSERT_EQ(GFRDread_rows(img.handle, again.data(), img.height, img.row_bytes, 0, &progress),
              GFRD_OK);
    EXPECT_TRUE(again == dest);
    EXPECT_EQ(GFRDclose_image(img.handle), GFRD_OK);
}

TEST_F(trace, NonInterlacedReadPassesOnlyItsOwnLine) {
    opened img(false);
    bytes dest(size_t(img.row_bytes) * 3);
    ASSERT_EQ(GFRDread_rows(img.handle, dest.data(), 3, img.row_bytes, 2, nullptr), GFRD_OK);
    // Exactly one line means that no set_row was nested in the read, in contrast to the interlaced
    // case. It also guards the index below.
    ASSERT_EQ(traced.size(), 1u) << joined(texts());
    // The null progress pointer prints as 0:0, hence the two zeros at the end.
    EXPECT_EQ(traced[0].text, line("\t%s-->%s(%d, %x:%x, %u, %u, %u, %x:%x)", "read_rows",
                                   static_cast<int32_t>(img.handle), high_half(dest.data()),
                                   low_half(dest.data()), 3u, img.row_bytes, 2u, 0u, 0u));
    EXPECT_EQ(GFRDclose_image(img.handle), GFRD_OK);
}

} // namespace
