// The reads the row decoding makes: raw reads of 4096 bytes, each followed
// by one completion read when a sub-block straddles the end of the raw
// read; and the same image through hosts that return short reads.
#include "abi_common.h"

namespace gfrd_test {
namespace {

// Works out, from the sub-block bytes of a made file, which host reads row decoding must make and
// compares that list with the calls a fake host recorded; then decodes through hosts that return
// short reads and expects the same image. expected_reads walks the length bytes itself, so the
// expectation does not come from the plugin under test. The pattern test depends on its order:
// initialise the image, take the file position, clear the log, and only then read rows, which
// keeps the header's reads out of the comparison.
class read_pattern : public abi_test {};

struct expected_read {
    uint32_t position, count;
    bool operator==(const expected_read &o) const {
        return position == o.position && count == o.count;
    }
};

// GoogleTest picks this up when two lists of reads differ, so a failure shows counts and positions
// rather than raw bytes.
std::ostream &operator<<(std::ostream &os, const expected_read &r) {
    return os << "read " << r.count << " at " << r.position;
}

// The reads the sub-block reader makes over this file's data, from the
// first length byte to the terminator.
std::vector<expected_read> expected_reads(const bytes &file, uint32_t data_offset) {
    // At the top of each round pos stands on a length byte: the round before ended exactly on a
    // block boundary or just after a block that was completed.
    std::vector<expected_read> out;
    uint32_t pos = data_offset;
    for (;;) {
        const uint32_t raw_end = pos + 4096;
        const uint32_t have_end = std::min<uint32_t>(raw_end, static_cast<uint32_t>(file.size()));
        out.push_back({pos, 4096});
        uint32_t i = pos;
        // A file that ends inside this raw read ends the list too, even when its last block is
        // incomplete.
        bool stop = have_end < raw_end;
        bool straddle = false;
        while (i < have_end) {
            const uint32_t n = file[i++];
            if (n == 0) {
                stop = true;
                break;
            }
            if (i + n <= have_end) {
                i += n;
                continue;
            }
            // With blocks of 100, the 41st length byte is at offset 4040 and its data would end at
            // 4141. The completion read therefore asks for 45 bytes at 4096, and the next raw read
            // starts at 4141.
            if (have_end == raw_end) {
                out.push_back({raw_end, i + n - raw_end});
                pos = i + n;
                straddle = true;
            }
            break;
        }
        if (stop) break;
        if (!straddle) pos = raw_end;
    }
    return out;
}

std::vector<size_t> first_then(size_t first, size_t rest) {
    // At no more than 12 bits a code, 19200 pixels need far less than the roughly 101000 bytes
    // these 400 sizes hold, so the list does not run out.
    std::vector<size_t> sizes(400, rest);
    sizes[0] = first;
    return sizes;
}

TEST_F(read_pattern, raw_reads_of_4096_and_the_completion_of_a_straddling_block) {
    const uint16_t w = 160, h = 120;
    const bytes indices = pattern_indices(w, h, 256, 31);
    // A block takes its size plus one length byte: 16 blocks of 255 or 2048 blocks of 1 make
    // exactly 4096. A first block of 254 shifts the rest by one, 255 + 15 * 256 = 4095, so a
    // length byte comes last and the completion read must fetch all 255 data bytes.
    struct row {
        const char *what;
        std::vector<size_t> blocks;
        bool wants_straddle;
    } cases[] = {
        {"blocks of 255: raw reads end on block boundaries", {255}, false},
        {"blocks of 100: a block straddles each raw read", {100}, true},
        {"the length byte is the last raw byte", first_then(254, 255), true},
        {"blocks of 1: pairs of bytes fill a raw read exactly", {1}, false},
        {"mixed blocks", {1, 255, 7, 200, 13}, true},
    };
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        bytes gif = gif_at_depth(8, w, h, indices, false, c.blocks);
        fake_host local;
        local.add_file("r", gif);
        uint32_t file = local.open_direct("r");
        uint32_t image = 0;
        ASSERT_EQ(p.init_image("r", &image, file, 0, 0, local.io()), GFRD_OK);
        const uint32_t data_offset = local.position(file);
        std::vector<expected_read> want = expected_reads(gif, data_offset);
        ASSERT_GT(want.size(), 3u) << "the fixture must need several raw reads";
        bool straddles = false;
        // A completion read asks for at most 255 bytes, so a count other than 4096 can only be one
        // of those.
        for (const expected_read &r : want) straddles |= r.count != 4096;
        ASSERT_EQ(straddles, c.wants_straddle) << "the fixture's block layout";

        local.clear_calls();
        guarded_buffer buf(static_cast<size_t>(w) * h);
        progress_info progress{};
        ASSERT_EQ(p.read_rows(image, buf.data(), h, w, 0, &progress), GFRD_OK);
        std::vector<expected_read> have;
        for (const host_call &call : local.calls())
            if (call.kind == host_call::read) have.push_back({call.position, call.count});
        EXPECT_EQ(have, want) << local.describe_calls();
        EXPECT_EQ(local.count_of(host_call::seek), 0u) << "decoding rows never seeks";
        for (uint32_t r = 0; r < h; ++r) {
            // The buffer is bottom-up: image row 0 lies in its last w bytes. The width of 160 is a
            // multiple of 4, so rows have no padding.
            const uint8_t *got = buf.data() + static_cast<size_t>(w) * (h - 1 - r);
            ASSERT_EQ(bytes(got, got + w), image_row(indices, w, r)) << "row " << r;
        }
        EXPECT_EQ(p.close_image(image), GFRD_OK);
        EXPECT_TRUE(local.all_closed_once());
    }
}

TEST_F(read_pattern, short_reads_decode_the_same_image) {
    struct image_case {
        const char *what;
        bytes gif;
        bool interlaced;
    } images[] = {
        // clang-format off
        {"8 bits, blocks of 100", gif_at_depth(8, 131, 61, pattern_indices(131, 61, 256, 2), false, {100}), false},
        {"4 bits, interlaced, mixed blocks",
         gif_at_depth(4, 77, 45, pattern_indices(77, 45, 16, 3), true, {1, 255, 13}), true},
        {"2 bits, blocks of 255", gif_at_depth(2, 300, 9, pattern_indices(300, 9, 4, 4)), false},
    };
    // clang-format on
    for (const image_case &c : images) {
        // The reference comes from a host without a read limit and is taken before strip_rows is
        // changed in the shared options below.
        fake_host whole;
        whole.add_file("s", c.gif);
        decode_options o;
        o.interlaced = c.interlaced;
        decoded want = decode_image(p, whole, "s", o);
        ASSERT_EQ(want.read_result, GFRD_OK) << c.what << ": " << want.failure;
        // Every limit is below 4096, so no full raw read can be met by one host call; 4095 leaves
        // a single byte to fetch, 1 delivers byte by byte.
        for (uint32_t limit : {1u, 3u, 13u, 255u, 4095u}) {
            for (uint32_t strip : {0u, 5u}) {
                SCOPED_TRACE(std::string(c.what) + ", reads of at most " + std::to_string(limit) +
                             ", strips of " + std::to_string(strip));
                fake_host local;
                local.set_max_read(limit);
                local.add_file("s", c.gif);
                o.strip_rows = strip;
                decoded have = decode_image(p, local, "s", o);
                EXPECT_EQ(have.read_result, GFRD_OK) << have.failure;
                EXPECT_EQ(have.indices, want.indices);
                EXPECT_EQ(have.palette, want.palette);
                EXPECT_TRUE(local.all_closed_once());
            }
        }
    }
}

} // namespace
} // namespace gfrd_test
