// Random access against decoding from the start. Seeded random programs of
// GFRDset_row, strips of several heights, windows of the row, cancels by the
// progress function, GFRDclose_keep with GFRDopen and reads after a failure
// run on one image; every read whose starting point the calls before it
// tell is compared, result, bytes and progress record, with the same read on
// a fresh image of the same file positioned there. And every valid corpus
// file read in strips of several heights, in a shuffled order, against its
// whole read.
//
// The programs are reproducible: a failure names the fixture, the program's
// seed and the calls made. GFRD_TEST_SEED in the environment changes the
// seeds of every program (the default is 1).
#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "abi_common.h"

namespace gfrd_test {
namespace {

// --- the progress function: it counts its reports and cancels on request ---

thread_local int reports_seen = 0;
thread_local int cancel_on = 0; // answer 0 at this report (1-based); 0: never

int32_t GFRD_CALL count_report(uint32_t, uint32_t, uint32_t) {
    return ++reports_seen == cancel_on ? 0 : 1;
}

struct read_args {
    uint32_t rows = 1, bytes_per_row = 0, x_offset = 0;
    int cancel_at = 0; // the report that cancels; 0: none
};

std::string describe(const read_args &a) {
    std::ostringstream s;
    s << "read " << a.rows << " rows of " << a.bytes_per_row << " bytes at x_offset "
      << a.x_offset;
    if (a.cancel_at) s << ", cancel at report " << a.cancel_at;
    return s.str();
}

// What one read gives: its answer, the whole buffer, the progress record
// and the reports made. Every row is reported (interval 0).
struct outcome {
    int32_t result = 0;
    bytes dest;
    uint32_t done = 0, since_last = 0;
    int reports = 0;
    bool guards_intact = true;
    bool operator==(const outcome &o) const {
        return result == o.result && dest == o.dest && done == o.done &&
               since_last == o.since_last && reports == o.reports;
    }
};

// ", the bytes differ first at N" or "".
std::string first_difference(const bytes &a, const bytes &b) {
    const auto d = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (d.first == a.end() && d.second == b.end()) return "";
    return ", the bytes differ first at " + std::to_string(d.first - a.begin());
}

std::string describe(const outcome &o) {
    std::ostringstream s;
    s << "answer " << o.result << ", " << o.reports << " reports, done " << o.done
      << ", since_last " << o.since_last;
    return s.str();
}

outcome read_on(const plugin &p, uint32_t image, const read_args &a) {
    guarded_buffer buf(static_cast<size_t>(a.rows) * a.bytes_per_row, 0xCD);
    progress_info progress{};
    progress.notify = &count_report;
    progress.interval = 0;
    progress.total = a.rows * a.bytes_per_row;
    reports_seen = 0;
    cancel_on = a.cancel_at;
    outcome o;
    o.result = p.read_rows(image, buf.data(), a.rows, a.bytes_per_row, a.x_offset, &progress);
    o.dest.assign(buf.data(), buf.data() + buf.size());
    o.done = progress.done;
    o.since_last = progress.since_last;
    o.reports = reports_seen;
    o.guards_intact = buf.guards_intact();
    cancel_on = 0;
    return o;
}

struct fixture {
    std::string what;
    bytes gif;
    bool interlaced;
    bytes indices = {}; // what a whole read gives, top-down; empty: not checked
};

// Where the next read starts, as far as the calls before it tell: the next
// row of a non-interlaced image, the window of an interlaced one.
// Positioning sets it; a read moves a non-interlaced image on by the rows it
// delivered, also when cancelled; a complete interlaced read sets the window
// back to 0 and one cancelled or failed keeps it, as GFRDopen does (which sets a
// non-interlaced image back to row 0). After a failed read of a
// non-interlaced image it is not known until the next positioning.
struct position_model {
    bool known = true;
    uint32_t row = 0;
};

class random_access : public abi_test {
protected:
    // The same read on a fresh image of the file, positioned on `row`.
    outcome fresh_read(const std::string &name, uint32_t row, const read_args &a) {
        uint32_t image = 0;
        EXPECT_EQ(p.init_image(name.c_str(), &image, host.open_direct(name), 0, 0, host.io()),
                  GFRD_OK);
        EXPECT_EQ(p.set_row(image, row), GFRD_OK);
        outcome o = read_on(p, image, a);
        EXPECT_EQ(p.close_image(image), GFRD_OK);
        return o;
    }

    // Runs `programs` random programs of `length` calls on the fixture; the
    // first difference ends them with a fatal failure.
    void run_programs(const fixture &f, uint32_t fixture_number, int programs = 12,
                      int length = 60);

    uint32_t base_seed() const {
        const char *s = std::getenv("GFRD_TEST_SEED");
        return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 1u;
    }
};

void random_access::run_programs(const fixture &f, uint32_t fixture_number, int programs,
                                 int length) {
    const std::string name = "ra" + std::to_string(fixture_number) + ".gif";
    names_.push_back(name);
    host.add_file(name, f.gif);
    if (!f.indices.empty()) {
        // The fixture itself decodes to its indices.
        decode_options o;
        o.interlaced = f.interlaced;
        const decoded d = decode_image(p, host, name, o);
        ASSERT_EQ(d.read_result, GFRD_OK) << f.what << ": " << d.failure;
        ASSERT_EQ(d.indices, f.indices) << f.what;
    }
    for (int program = 0; program < programs; ++program) {
        const uint32_t seed = base_seed() * 1000003u + fixture_number * 1000u + program;
        std::mt19937 random(seed);
        auto below = [&](uint32_t n) {
            return n == 0 ? 0u : std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
        };

        uint32_t image = 0;
        ASSERT_EQ(
            p.init_image(names_.back().c_str(), &image, host.open_direct(name), 0, 0, host.io()),
            GFRD_OK)
            << f.what;
        dib_info info{};
        ASSERT_EQ(p.build_dib_head(image, &info), GFRD_OK) << f.what;
        const uint32_t w = info.width, h = info.height;
        const uint32_t bits = le16(static_cast<const uint8_t *>(info.bitmap_info) + 14);
        free_dib(p, info.bitmap_info);
        const uint32_t row_bytes = dib_row_bytes(w, bits);
        const uint32_t output_bytes = (w * bits + 7) / 8; // the row's bytes of pixels

        position_model at;
        std::string calls; // the program so far, for the failure message
        for (int step = 0; step < length; ++step) {
            const uint32_t pick = below(100);
            if (pick < 30) {
                // Positioning: the first, last or middle row, any row, or past the end.
                const uint32_t rows[] = {0, h - 1, h / 2, below(h), below(h), h, h + 1 + below(3)};
                const uint32_t row = rows[below(7)];
                calls += "set_row " + std::to_string(row) + "; ";
                ASSERT_EQ(p.set_row(image, row), GFRD_OK) << f.what << ", seed " << seed;
                at = {true, std::min(row, h)};
                continue;
            }
            if (pick < 36) {
                // The file released and reopened, or only reopened: a restart.
                if (pick < 33) {
                    calls += "close_keep; ";
                    ASSERT_EQ(p.close_keep(image), GFRD_OK);
                }
                calls += "open; ";
                ASSERT_EQ(p.open(image, 0), GFRD_OK) << f.what << ", seed " << seed;
                // An interlaced image keeps its window.
                if (!f.interlaced) at = {true, 0};
                continue;
            }
            // A read: strips of several heights, a row window or the whole
            // row (at 8 bits also a row wider than the image), sometimes
            // cancelled.
            read_args a;
            const uint32_t heights[] = {1, 2, 3, 5, 8, 16, h, h + 2};
            a.rows = heights[below(8)];
            switch (below(4)) {
            case 0:
            case 1: a.bytes_per_row = row_bytes; break;
            case 2:
                a.x_offset = below(output_bytes);
                a.bytes_per_row = 1 + below(output_bytes - a.x_offset);
                break;
            default:
                a.bytes_per_row = row_bytes + 1 + below(9);
                a.x_offset = bits == 8 ? 0 : below(3);
                break;
            }
            if (pick >= 88) a.cancel_at = 1 + static_cast<int>(below(std::max(a.rows, 1u)));
            calls += describe(a) + "; ";

            outcome want;
            if (at.known) want = fresh_read(name, at.row, a);
            const outcome have = read_on(p, image, a);
            ASSERT_TRUE(have.guards_intact) << f.what << ", seed " << seed << ": " << calls;
            if (at.known) {
                ASSERT_TRUE(have == want)
                    << f.what << ", seed " << seed << ", from row " << at.row << ": have "
                    << describe(have) << ", a fresh image gives " << describe(want)
                    << first_difference(have.dest, want.dest) << "\n  the program: " << calls;
            }
            if (f.interlaced) {
                if (have.result == GFRD_OK) at = {true, 0};
            } else if (have.result == GFRD_OK) {
                at.row += a.rows;
            } else if (have.result == GFRD_CANCELLED) {
                at.row += static_cast<uint32_t>(have.reports);
            } else {
                at.known = false;
            }
        }
        EXPECT_EQ(p.close_image(image), GFRD_OK);
    }
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

// An image at the depth (2..8), plain and interlaced: the indices given, or
// else a pattern.
void add_both(std::vector<fixture> &out, const std::string &what, int depth, uint16_t w,
              uint16_t h, lzw_clears clears, std::vector<size_t> blocks = {255},
              bytes indices = {}) {
    if (indices.empty()) indices = pattern_indices(w, h, 1u << depth, 1);
    for (bool interlaced : {false, true}) {
        gif_options o;
        o.width = w;
        o.height = h;
        o.min_code_size = depth;
        o.global_entries = 1u << depth;
        o.resolution_bits = depth - 1;
        o.interlaced = interlaced;
        o.block_sizes = blocks;
        o.clears = clears;
        out.push_back({what + (interlaced ? ", interlaced" : ""), make_gif(o, indices), interlaced,
                       indices});
    }
}

lzw_clears clear_every(uint32_t codes) {
    lzw_clears c;
    c.every = codes;
    return c;
}

lzw_clears deferred_clear() {
    lzw_clears c;
    c.deferred = true;
    return c;
}

TEST_F(random_access, programs_on_whole_streams_read_as_fresh_images_do) {
    std::vector<fixture> fixtures;
    add_both(fixtures, "8 bits, 40x30, a Clear every 50 codes", 8, 40, 30, clear_every(50));
    add_both(fixtures, "8 bits, 33x21, a Clear every 7 codes", 8, 33, 21, clear_every(7));
    add_both(fixtures, "8 bits, 120x80, the full table kept to the end, no Clear", 8, 120, 80,
             deferred_clear());
    add_both(fixtures, "4 bits, 64x48, a Clear every 100 codes", 4, 64, 48, clear_every(100));
    add_both(fixtures, "2 bits, 200x160, Clears when the table fills", 2, 200, 160, lzw_clears{});
    for (uint16_t width : {1, 2, 3, 5, 8}) {
        // Several rows a code: runs of one colour span rows.
        add_both(fixtures, "8 bits, " + std::to_string(width) + "x37, a Clear every 20 codes", 8,
                 width, 37, clear_every(20), {255}, pattern_indices(width, 37, 256, 7));
        add_both(fixtures, "2 bits, " + std::to_string(width) + "x41, one colour, no Clear", 2,
                 width, 41, deferred_clear(), {255}, bytes(width * 41u, 1));
    }
    for (const std::vector<size_t> &blocks :
         {std::vector<size_t>{1}, std::vector<size_t>{7}, std::vector<size_t>{255},
          std::vector<size_t>{1, 7, 255, 13}}) {
        add_both(fixtures,
                 "8 bits, 50x20, a Clear every 30 codes, sub-blocks of " +
                     std::to_string(blocks[0]) + (blocks.size() > 1 ? " and others" : ""),
                 8, 50, 20, clear_every(30), blocks, pattern_indices(50, 20, 256, 3));
    }
    for (uint32_t i = 0; i < fixtures.size(); ++i) {
        run_programs(fixtures[i], i);
        if (HasFatalFailure()) return;
    }
}

// A stream of literal codes (one pixel each) of the pattern below 4 at
// minimum code size 2, a Clear before every 10th; `damage` then comes in
// place of pixel 45's code: a code above the table, or the End code with
// the rest of the stream after it.
bytes literal_stream(uint16_t w, uint16_t h, uint32_t damage) {
    const bytes pixels = pattern_indices(w, h, 4, 5);
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < pixels.size(); ++i) {
        if (i % 10 == 0) codes.push_back(4);
        if (i == 45) codes.push_back(damage);
        codes.push_back(pixels[i]);
    }
    codes.push_back(5);
    return lzw_pack_auto(2, codes);
}

TEST_F(random_access, programs_on_damaged_streams_read_as_fresh_images_do) {
    std::vector<fixture> fixtures;
    for (bool interlaced : {false, true}) {
        const std::string how = interlaced ? ", interlaced" : "";
        // 15 comes five codes after a Clear, where the next free code is 10.
        fixtures.push_back({"a code above the table in row 7 of 6x12" + how,
                            gif_with_codes(6, 12, 2, literal_stream(6, 12, 15), 1, interlaced),
                            interlaced});
        fixtures.push_back({"an End code in row 7 of 6x12, data after it" + how,
                            gif_with_codes(6, 12, 2, literal_stream(6, 12, 5), 1, interlaced),
                            interlaced});
        // Cut short: the file ends in the middle of the data.
        gif_options o;
        o.width = 40;
        o.height = 30;
        o.global_entries = 256;
        o.interlaced = interlaced;
        o.clears = clear_every(50);
        bytes gif = make_gif(o, pattern_indices(40, 30, 256, 4));
        bytes cut(gif.begin(), gif.begin() + static_cast<long>(gif.size() * 3 / 5));
        fixtures.push_back({"40x30, the file cut at 3/5 of its data" + how, cut, interlaced});
        // One byte of the data changed: whatever it makes of the codes after it.
        bytes changed = gif;
        changed[gif.size() / 2] ^= 0x5A;
        fixtures.push_back({"40x30, a data byte changed halfway" + how, changed, interlaced});
    }
    for (uint32_t i = 0; i < fixtures.size(); ++i) {
        run_programs(fixtures[i], 100 + i);
        if (HasFatalFailure()) return;
    }
}

// --- the corpus ---

class random_access_corpus : public ::testing::TestWithParam<manifest_entry> {
protected:
    const plugin &p = loaded_plugin();
};

TEST(random_access_corpus_present, or_the_strip_tests_skip) {
    if (corpus_dir().empty())
        GTEST_SKIP() << "the GIF corpus is absent (GFRD_CORPUS_DIR names no folder with a "
                        "MANIFEST.tsv): the corpus is not read in strips";
}

// Strips of several heights, each positioned with GFRDset_row: a few
// strips of each height in a shuffled order (the first and the last among
// them), then, for a non-interlaced image, every strip of 16 rows in order.
TEST_P(random_access_corpus, strips_give_the_rows_of_the_whole_read) {
    const manifest_entry &e = GetParam();
    bytes file;
    ASSERT_TRUE(read_whole_file(corpus_dir() + "/" + e.file, file)) << "cannot read " << e.file;
    fake_host host;
    host.add_file("c.gif", file);
    decode_options whole_options;
    whole_options.interlaced = e.interlaced;
    const decoded whole = decode_image(p, host, "c.gif", whole_options);
    ASSERT_EQ(whole.read_result, GFRD_OK) << whole.failure;
    const uint32_t w = whole.width, h = whole.height, bits = whole.bit_count;
    if (h == 0 || w == 0) return;
    const uint32_t bpr = dib_row_bytes(w, bits);

    uint32_t image = 0;
    ASSERT_EQ(p.init_image("c.gif", &image, host.open_direct("c.gif"), 0, 0, host.io()), GFRD_OK);
    std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>()(e.file)));
    struct strip {
        uint32_t height, row;
    };
    std::vector<strip> strips;
    for (uint32_t height : {1u, 16u, 37u}) {
        const uint32_t count = (h + height - 1) / height;
        strips.push_back({height, 0});
        strips.push_back({height, (count - 1) * height});
        for (int k = 0; k < 4; ++k)
            strips.push_back(
                {height, std::uniform_int_distribution<uint32_t>(0, count - 1)(random) * height});
    }
    std::shuffle(strips.begin(), strips.end(), random);
    if (!e.interlaced)
        for (uint32_t row = 0; row < h; row += 16) strips.push_back({16, row});

    for (const strip &s : strips) {
        const uint32_t rows = std::min(s.height, h - s.row);
        SCOPED_TRACE(e.file + ": " + std::to_string(rows) + " rows from row " +
                     std::to_string(s.row));
        ASSERT_EQ(p.set_row(image, s.row), GFRD_OK);
        guarded_buffer buf(static_cast<size_t>(rows) * bpr);
        progress_info progress{};
        ASSERT_EQ(p.read_rows(image, buf.data(), rows, bpr, 0, &progress), GFRD_OK);
        ASSERT_TRUE(buf.guards_intact()) << buf.describe_guards();
        for (uint32_t k = 0; k < rows; ++k)
            ASSERT_EQ(unpack_row(buf.data() + static_cast<size_t>(bpr) * (rows - 1 - k), bits, w),
                      image_row(whole.indices, w, s.row + k))
                << "row " << s.row + k;
    }
    EXPECT_EQ(p.close_image(image), GFRD_OK);
    EXPECT_TRUE(host.all_closed_once()) << host.describe_calls();
}

INSTANTIATE_TEST_SUITE_P(random_access, random_access_corpus,
                         ::testing::ValuesIn(corpus_entries("valid")), corpus_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(random_access_corpus);

} // namespace
} // namespace gfrd_test
