// The data sub-block reader: gif_next_word on a reader of its own over a
// recording in-memory host, started with the file positioned at the first
// length byte of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/lzw.h"
#include "decode/sub_blocks.h"
#include "lzw_model.h"
#include "unit_common.h"

namespace {

using gfrd_test::bytes;
using gfrd_test::fake_host;
using gfrd_test::host_call;
using gfrd_test::sub_blocks;

// A file of `before` bytes of other content, then the data in sub-blocks,
// then what a GIF has after its image data: the trailer, and bytes that
// would pass for more sub-blocks if the reader took them.
struct data_file {
    bytes content;
    uint32_t data_at = 0;
};

bytes data_bytes(size_t length, uint32_t seed = 1) {
    bytes out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 8)) & 0xFF);
    return out;
}

data_file make_file(const bytes &data, const std::vector<size_t> &block_sizes,
                    bool terminator = true, uint32_t before = 13) {
    data_file f;
    f.content.assign(before, 0x2C);
    f.data_at = before;
    bytes blocks = sub_blocks(data, block_sizes, terminator);
    f.content.insert(f.content.end(), blocks.begin(), blocks.end());
    if (terminator) {
        for (uint8_t b : {0x3B, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x00}) f.content.push_back(b);
    }
    return f;
}

struct reader {
    fake_host host;
    std::unique_ptr<gfrd::sub_block_reader> data{new gfrd::sub_block_reader()};
    uint32_t file = 0;

    explicit reader(const data_file &f, uint32_t max_read = 0) {
        host.add_file("data", f.content);
        file = host.open_direct("data");
        host.io()->seek(file, static_cast<int32_t>(f.data_at), GFRD_SEEK_SET);
        host.clear_calls();
        host.set_max_read(max_read);
        gfrd::gif_take_file(*data, host.io(), file);
        gfrd::gif_start_data(*data);
    }
};

struct word {
    uint32_t value;
    int valid;
};

// Words until the first with no data (included), at most `limit`.
std::vector<word> read_words(gfrd::sub_block_reader &data, size_t limit = 100000) {
    std::vector<word> out;
    while (out.size() < limit) {
        int valid = -1;
        uint32_t value = gfrd::gif_next_word(data, valid);
        out.push_back({value, valid});
        if (valid <= 0) break;
    }
    return out;
}

bytes data_of(const std::vector<word> &words) {
    bytes out;
    for (const word &w : words)
        for (int i = 0; i < w.valid && i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w.value >> (8 * i)));
    return out;
}

// Words carry 4 data bytes each but the last data word; then one word with
// none. Answers "" when so, else what is wrong.
std::string check_word_validity(const std::vector<word> &words, size_t data_length) {
    if (words.empty() || words.back().valid != 0) return "the stream did not end with valid 0";
    const size_t full = data_length / 4, rest = data_length % 4;
    const size_t want_words = full + (rest ? 1 : 0) + 1;
    if (words.size() != want_words)
        return "have " + std::to_string(words.size()) + " words, want " +
               std::to_string(want_words);
    for (size_t i = 0; i < full; ++i)
        if (words[i].valid != 4)
            return "word " + std::to_string(i) + " has valid " + std::to_string(words[i].valid) +
                   " before the end of the data, want 4";
    if (rest && words[full].valid != static_cast<int>(rest))
        return "last data word has valid " + std::to_string(words[full].valid) + ", want " +
               std::to_string(rest);
    return "";
}

TEST(sub_blocks, FirstWordReadsFromTheCurrentPosition) {
    const bytes data = data_bytes(10);
    reader r(make_file(data, {255}));
    int valid = 0;
    uint32_t w = gfrd::gif_next_word(*r.data, valid);
    ASSERT_FALSE(r.host.calls().empty());
    const host_call &first = r.host.calls().front();
    EXPECT_EQ(first.kind, host_call::read) << r.host.describe_calls();
    EXPECT_EQ(first.position, 13u) << "have a first read at " << first.position << ", want 13";
    EXPECT_EQ(first.count, 4096u) << "have a raw read of " << first.count << ", want 4096";
    EXPECT_EQ(valid, 4);
    EXPECT_EQ(w, uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                     uint32_t(data[3]) << 24);
}

TEST(sub_blocks, WordsHoldOnlyDataWhateverTheBlockSizes) {
    // Length bytes never reach the words; 1 to 3 bytes left at the end of a
    // refill start the next word; 255- and 1-byte blocks mix.
    struct layout {
        size_t length;
        std::vector<size_t> blocks;
    };
    const std::vector<layout> layouts = {
        // clang-format off
        {0, {255}},        {1, {255}},       {2, {1}},          {3, {2}},
        {5, {1}},          {7, {3}},         {1000, {255}},     {1000, {1, 255}},
        {4093, {255}},     {4094, {255}},    {5000, {254, 1, 3}}, {10000, {255}},
        {10000, {1}},      {9000, {7, 250, 2}}, {12000, {255, 1}},
    };
    // clang-format on
    for (const layout &l : layouts) {
        std::string blocks;
        for (size_t b : l.blocks) blocks += std::to_string(b) + " ";
        SCOPED_TRACE(std::to_string(l.length) + " bytes in blocks of " + blocks);
        const bytes data = data_bytes(l.length, static_cast<uint32_t>(l.length));
        reader r(make_file(data, l.blocks));
        std::vector<word> words = read_words(*r.data);
        EXPECT_TRUE(data_of(words) == data) << "the words do not hold exactly the data bytes";
        EXPECT_EQ(check_word_validity(words, data.size()), "");
    }
}

TEST(sub_blocks, StraddlingBlockIsCompletedByOneDirectRead) {
    // From the data's start: a block of 100 (101 file bytes), then blocks of
    // 255 (256 each). The block whose length byte is at 3941 ends at 4196:
    // the raw read of 4096 cuts it, and one read of its 101 missing bytes
    // completes it; the file then stands at the next length byte, 4197.
    const bytes data = data_bytes(100 + 255 * 30);
    data_file f = make_file(data, {100, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255, 255});
    reader r(f);
    int valid = 0;
    gfrd::gif_next_word(*r.data, valid);
    std::vector<host_call> reads = r.host.calls_of(host_call::read);
    ASSERT_EQ(reads.size(), 2u) << r.host.describe_calls();
    EXPECT_EQ(reads[0].count, 4096u);
    EXPECT_EQ(reads[1].position, f.data_at + 4096) << r.host.describe_calls();
    EXPECT_EQ(reads[1].count, 101u)
        << "have a completion read of " << reads[1].count << ", want 101";
    EXPECT_EQ(r.host.position(r.file), f.data_at + 4197);

    std::vector<word> words = read_words(*r.data);
    words.insert(words.begin(), word{0, 4});
    reads = r.host.calls_of(host_call::read);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[2].position, f.data_at + 4197)
        << "the next raw read starts at the next length byte\n"
        << r.host.describe_calls();
    EXPECT_EQ(reads[2].count, 4096u);
    bytes have = data_of(words);
    EXPECT_TRUE(bytes(have.begin() + 4, have.end()) == bytes(data.begin() + 4, data.end()));
}

TEST(sub_blocks, LengthByteAsTheLastRawByte) {
    // Fifteen blocks of 255 (3840 file bytes) and one of 254 (255) put the
    // next length byte at 4095, the raw read's last byte: its whole block of
    // 255 comes from the completion read.
    std::vector<size_t> sizes(15, 255);
    sizes.push_back(254);
    for (int i = 0; i < 10; ++i) sizes.push_back(255);
    size_t length = 0;
    for (size_t s : sizes) length += s;
    const bytes data = data_bytes(length);
    data_file f = make_file(data, sizes);
    ASSERT_EQ(f.content[f.data_at + 4095], 255) << "fixture: a length byte at 4095";
    reader r(f);
    std::vector<word> words = read_words(*r.data, 1);
    std::vector<host_call> reads = r.host.calls_of(host_call::read);
    ASSERT_EQ(reads.size(), 2u) << r.host.describe_calls();
    EXPECT_EQ(reads[1].position, f.data_at + 4096);
    EXPECT_EQ(reads[1].count, 255u)
        << "have a completion read of " << reads[1].count << ", want 255";
    EXPECT_EQ(r.host.position(r.file), f.data_at + 4096 + 255);
    std::vector<word> rest = read_words(*r.data);
    words.insert(words.end(), rest.begin(), rest.end());
    EXPECT_TRUE(data_of(words) == data);
    EXPECT_EQ(check_word_validity(words, data.size()), "");
}

TEST(sub_blocks, TerminatorEndsTheDataForGood) {
    // The terminator inside the raw read: the bytes behind it (a trailer and
    // something shaped like a sub-block) are no data, and the file is not
    // read again, however often the decoder asks.
    const bytes data = data_bytes(10);
    reader r(make_file(data, {255}));
    std::vector<word> words = read_words(*r.data);
    EXPECT_TRUE(data_of(words) == data);
    EXPECT_EQ(check_word_validity(words, data.size()), "");
    const size_t reads = r.host.count_of(host_call::read);
    EXPECT_EQ(reads, 1u) << r.host.describe_calls();
    for (int i = 0; i < 5; ++i) {
        int valid = -1;
        uint32_t w = gfrd::gif_next_word(*r.data, valid);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(w, 0u);
    }
    EXPECT_EQ(r.host.count_of(host_call::read), reads) << r.host.describe_calls();
}

TEST(sub_blocks, RefillOfFewerThanFourBytes) {
    {
        SCOPED_TRACE("two bytes, then the terminator");
        const bytes data = data_bytes(2);
        reader r(make_file(data, {255}));
        std::vector<word> words = read_words(*r.data);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0].valid, 2);
        EXPECT_EQ(words[0].value & 0xFFFF, uint32_t(data[0]) | uint32_t(data[1]) << 8);
        EXPECT_EQ(words[1].valid, 0);
    }
    {
        SCOPED_TRACE("two bytes, then the end of the file without a terminator");
        const bytes data = data_bytes(2);
        reader r(make_file(data, {255}, false));
        std::vector<word> words = read_words(*r.data);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0].valid, 2);
        EXPECT_EQ(words[1].valid, 0);
        const size_t reads = r.host.count_of(host_call::read);
        int valid = -1;
        gfrd::gif_next_word(*r.data, valid);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(r.host.count_of(host_call::read), reads)
            << "a read that gave nothing ends the data\n"
            << r.host.describe_calls();
    }
    {
        SCOPED_TRACE("a block cut by the end of the file");
        data_file f = make_file(data_bytes(300), {255}, false);
        f.content.resize(f.content.size() - 40);
        reader r(f);
        std::vector<word> words = read_words(*r.data);
        // 255 bytes, then 5 of a block of 45.
        const bytes have = data_of(words);
        ASSERT_EQ(have.size(), 260u) << "have " << have.size() << " data bytes, want 260";
        EXPECT_TRUE(bytes(have.begin(), have.begin() + 255) ==
                    bytes(f.content.begin() + 14, f.content.begin() + 14 + 255))
            << "the first block";
    }
}

TEST(sub_blocks, ShortReadHostGivesTheSameData) {
    struct layout {
        size_t length;
        std::vector<size_t> blocks;
    };
    const std::vector<layout> layouts = {{5000, {255}}, {3000, {1, 2, 3}}, {6000, {254, 1}}};
    for (const layout &l : layouts) {
        const bytes data = data_bytes(l.length, 7);
        const data_file f = make_file(data, l.blocks);
        for (uint32_t max_read : {1u, 2u, 3u, 5u, 13u, 255u, 4095u}) {
            SCOPED_TRACE(std::to_string(l.length) + " bytes, reads of at most " +
                         std::to_string(max_read));
            reader r(f, max_read);
            std::vector<word> words = read_words(*r.data);
            EXPECT_TRUE(data_of(words) == data) << "the data bytes differ";
        }
    }
}

TEST(sub_blocks, ShortReadHostGivesTheSameWordStream) {
    // A word has fewer than 4 data bytes only at the end of the data, also
    // when the host's reads come back short: the stream of words is the one
    // a host with whole reads gives.
    const bytes data = data_bytes(3000, 3);
    const data_file f = make_file(data, {1, 2, 3, 255});
    reader whole(f);
    const std::vector<word> want = read_words(*whole.data);
    ASSERT_EQ(check_word_validity(want, data.size()), "");
    for (uint32_t max_read : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE("reads of at most " + std::to_string(max_read));
        reader r(f, max_read);
        std::vector<word> words = read_words(*r.data);
        EXPECT_EQ(check_word_validity(words, data.size()), "");
    }
}

TEST(sub_blocks, SpansAndWordsMixedGiveTheData) {
    // The decoder takes spans of the buffer, uses part of them and gives the
    // rest back, and takes words in between: in any mix the bytes come out
    // once each, in order, and the end of the data is the same end.
    struct layout {
        size_t length;
        std::vector<size_t> blocks;
        uint32_t max_read;
    };
    const std::vector<layout> layouts = {
        // clang-format off
        {9000, {255}, 0}, {9000, {100, 255}, 0}, {5000, {1, 2, 3}, 0},
        {6000, {254, 1}, 7}, {3, {255}, 0},      {0, {255}, 0},
    };
    // clang-format on
    for (const layout &l : layouts) {
        SCOPED_TRACE(std::to_string(l.length) + " bytes in blocks of " +
                     std::to_string(l.blocks.front()) + ".., reads of at most " +
                     std::to_string(l.max_read));
        const bytes data = data_bytes(l.length, 5);
        reader r(make_file(data, l.blocks), l.max_read);
        bytes have;
        uint32_t state = 12345;
        bool ended = false;
        for (int step = 0; step < 100000 && !ended; ++step) {
            state = state * 1103515245u + 12345u;
            if ((state >> 16) % 3 == 0) {
                int valid = -1;
                uint32_t w = gfrd::gif_next_word(*r.data, valid);
                for (int i = 0; i < valid; ++i) have.push_back(static_cast<uint8_t>(w >> (8 * i)));
                ended = valid == 0;
            } else {
                const uint8_t *span = nullptr;
                const int32_t n = gfrd::gif_take_bytes(*r.data, &span);
                if (n == 0) {
                    ended = true;
                    break;
                }
                const int32_t used = static_cast<int32_t>((state >> 8) % (uint32_t(n) + 1));
                have.insert(have.end(), span, span + used);
                if (used < n) gfrd::gif_give_back(*r.data, n - used);
            }
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(have == data) << "have " << have.size() << " bytes, want " << data.size();
        const size_t reads = r.host.count_of(host_call::read);
        const uint8_t *span = nullptr;
        int valid = -1;
        EXPECT_EQ(gfrd::gif_take_bytes(*r.data, &span), 0);
        gfrd::gif_next_word(*r.data, valid);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(r.host.count_of(host_call::read), reads) << "the file was read after the end";
    }
}

TEST(sub_blocks, EmptyingTheBufferStartsAgainFromTheFilePosition) {
    const bytes data = data_bytes(5000);
    const data_file f = make_file(data, {255, 3});
    reader r(f);
    std::vector<word> first = read_words(*r.data);
    r.host.io()->seek(r.file, static_cast<int32_t>(f.data_at), GFRD_SEEK_SET);
    gfrd::gif_start_data(*r.data);
    std::vector<word> again = read_words(*r.data);
    EXPECT_TRUE(data_of(again) == data) << "the second pass differs";
    EXPECT_EQ(again.size(), first.size());
}

TEST(sub_blocks, ReaderWithoutItsFileEndsAfterWhatItHolds) {
    // The image's file released: the words already in the buffer still come
    // out, then the data ends, and the host is not called for more. Sixteen
    // blocks of 255 (256 file bytes each) fill the first raw read: 4080 bytes.
    const bytes data = data_bytes(10000);
    reader r(make_file(data, {255}));
    std::vector<word> words = read_words(*r.data, 1);
    gfrd::gif_close_file(*r.data);
    EXPECT_EQ(r.host.count_of(host_call::close), 1u) << "the reader closes the file it owns";
    gfrd::gif_close_file(*r.data);
    EXPECT_EQ(r.host.count_of(host_call::close), 1u) << "a closed file is not closed again";
    const size_t calls = r.host.calls().size();
    std::vector<word> rest = read_words(*r.data);
    words.insert(words.end(), rest.begin(), rest.end());
    const bytes have = data_of(words);
    ASSERT_EQ(have.size(), 4080u) << "have " << have.size() << " data bytes, want 4080";
    EXPECT_TRUE(have == bytes(data.begin(), data.begin() + 4080));
    EXPECT_EQ(words.back().valid, 0);
    EXPECT_EQ(r.host.calls().size(), calls) << r.host.describe_calls();
}

TEST(sub_blocks, StartedWithoutDataReadsNothingUntilStartedAgain) {
    // The image's seek to the data failed: the reader keeps the file but
    // takes nothing from where it stands, finds no place in it, and reads
    // the data again once started at a known offset.
    const bytes data = data_bytes(5000);
    const data_file f = make_file(data, {255, 3});
    reader r(f);
    r.host.io()->seek(r.file, 5, GFRD_SEEK_SET); // inside the bytes before the data
    r.host.clear_calls();
    gfrd::gif_start_no_data(*r.data);
    EXPECT_TRUE(gfrd::gif_has_file(*r.data));
    uint32_t offset = 0, in_block = 0;
    EXPECT_FALSE(gfrd::gif_locate(*r.data, 0, offset, in_block));
    const std::vector<word> none = read_words(*r.data);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].valid, 0);
    const uint8_t *span = nullptr;
    EXPECT_EQ(gfrd::gif_take_bytes(*r.data, &span), 0);
    EXPECT_TRUE(r.host.calls().empty()) << r.host.describe_calls();
    r.host.io()->seek(r.file, static_cast<int32_t>(f.data_at), GFRD_SEEK_SET);
    gfrd::gif_start_data(*r.data, f.data_at);
    EXPECT_TRUE(data_of(read_words(*r.data)) == data);
}

TEST(sub_blocks, LzwDecodesTheSameThroughAnyBlockSplitAndReadSize) {
    // One encoded image, cut into sub-blocks of several sizes and read by
    // hosts with whole and short reads, decodes to the same rows as the raw
    // code stream.
    const uint32_t width = 37, height = 41;
    const bytes indices = gfrd_test::pattern_indices(width, height, 16, 5);
    const bytes stream = gfrd_test::lzw_encode(4, indices);
    const std::vector<std::vector<size_t>> splits = {{1}, {2}, {3}, {255}, {7, 1, 254}};
    for (const auto &split : splits) {
        for (uint32_t max_read : {0u, 1u, 7u, 100u}) {
            SCOPED_TRACE("blocks of " + std::to_string(split.front()) + ".., reads of at most " +
                         std::to_string(max_read));
            reader r(make_file(stream, split), max_read);
            gfrd_unit::decoder_ptr d = gfrd_unit::make_decoder(4, width);
            ASSERT_TRUE(d);
            gfrd::word_source src = gfrd::gif_word_source(*r.data);
            bytes have(indices.size());
            for (uint32_t y = 0; y < height; ++y)
                ASSERT_EQ(gfrd::lzw_decode_row(*d, have.data() + y * width, src), 1)
                    << "row " << y;
            EXPECT_TRUE(have == indices);
        }
    }
}

TEST(sub_blocks, RandomStreamsThroughSubBlocksDecodeAsTheModelSays) {
    // Random code streams in sub-blocks of several sizes, read by hosts with
    // whole and short reads, decode row for row as the model of the rules
    // says on the bare stream.
    const std::vector<std::vector<size_t>> splits = {{255}, {1}, {3, 250}, {7, 1, 254, 2}};
    const uint32_t read_sizes[] = {0, 1, 5, 100};
    size_t rows_compared = 0;
    for (int mcs : {2, 5, 8, 11}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            const bytes stream = gfrd_unit::random_stream(mcs, seed * 71 + uint32_t(mcs), 3000);
            const std::vector<size_t> &split = splits[seed % splits.size()];
            const uint32_t max_read = read_sizes[(seed / 4) % 4];
            const size_t row_length = 3 + seed * 29 % 113;
            SCOPED_TRACE("min code size " + std::to_string(mcs) + ", seed " +
                         std::to_string(seed) + ", blocks of " + std::to_string(split.front()) +
                         ".., reads of at most " + std::to_string(max_read));
            reader r(make_file(stream, split), max_read);
            gfrd_unit::model_decoder model(mcs, stream, row_length);
            gfrd_unit::decoder_ptr d =
                gfrd_unit::make_decoder(mcs, static_cast<int32_t>(row_length));
            ASSERT_TRUE(d);
            const gfrd::word_source src = gfrd::gif_word_source(*r.data);
            for (size_t row = 0; row < 10000; ++row) {
                bytes want;
                const int32_t want_result = model.row(want);
                bytes have(row_length, 0xEE);
                const int32_t result = gfrd::lzw_decode_row(*d, have.data(), src);
                ASSERT_EQ(result, want_result) << "row " << row;
                if (result != 1) break;
                want.resize(row_length, 0xEE);
                ASSERT_TRUE(have == want) << "row " << row;
                ++rows_compared;
            }
        }
    }
    EXPECT_GT(rows_compared, 500u) << "fixture: the streams decode far enough to compare";
}

} // namespace

// Where the stream's bytes stand in the file: every byte of the spans the
// reader hands out is found at the sub-block offset and place gif_locate
// gives, and a reader started there hands out the stream from that byte on.
// Sub-blocks of 128 bytes and more are always found; smaller ones may not
// be (the marks run out), but what is found is right.
TEST(sub_blocks, SpanBytesAreFoundInTheFileAndReadAgainFromThere) {
    struct split {
        const char *what;
        std::vector<size_t> sizes;
        bool all_found;
        uint32_t max_read;
    } splits[] = {
        // clang-format off
        {"255", {255}, true, 0},          {"128", {128}, true, 0},
        {"1, 7, 255", {1, 7, 255}, false, 0}, {"3", {3}, false, 0},
        {"255, short reads", {255}, true, 1000}, {"200, 201", {200, 201}, true, 0},
        // clang-format on
    };
    const bytes data = data_bytes(20000, 5);
    for (const split &s : splits) {
        SCOPED_TRACE(s.what);
        const data_file f = make_file(data, s.sizes);
        reader r(f, s.max_read);
        gfrd::gif_start_data(*r.data, f.data_at);
        size_t at = 0; // stream position of the span's first byte
        size_t found = 0;
        uint32_t seed = 7;
        std::vector<std::pair<size_t, std::pair<uint32_t, uint32_t>>> places;
        for (;;) {
            const uint8_t *span = nullptr;
            const int32_t count = gfrd::gif_take_bytes(*r.data, &span);
            if (count <= 0) break;
            for (int32_t i = 0; i <= count; ++i) {
                uint32_t offset = 0, in_block = 0;
                const int32_t position = int32_t(span - r.data->buffer) + i;
                if (!gfrd::gif_locate(*r.data, position, offset, in_block)) {
                    EXPECT_FALSE(s.all_found && i < count) << "byte " << at + i;
                    continue;
                }
                ++found;
                ASSERT_LT(offset, f.content.size());
                const uint8_t length = f.content[offset];
                ASSERT_LT(in_block, length) << "byte " << at + i;
                if (i < count) {
                    ASSERT_EQ(f.content[offset + 1 + in_block], span[i]) << "byte " << at + i;
                }
                if (i % 97 == 0) places.push_back({at + i, {offset, in_block}});
            }
            // Give some back, as the decoder does at the end of a call.
            seed = seed * 1103515245 + 12345;
            const int32_t back = int32_t((seed >> 16) % uint32_t(count));
            gfrd::gif_give_back(*r.data, back);
            at += size_t(count - back);
        }
        EXPECT_EQ(at, data.size());
        EXPECT_GT(found, 0u);
        for (const auto &place : places) {
            if (place.first >= data.size()) continue;
            SCOPED_TRACE("started at stream byte " + std::to_string(place.first));
            r.host.io()->seek(r.file, int32_t(place.second.first), GFRD_SEEK_SET);
            gfrd::gif_start_data(*r.data, place.second.first, place.second.second);
            bytes got;
            const uint8_t *span = nullptr;
            for (int32_t n; (n = gfrd::gif_take_bytes(*r.data, &span)) > 0;)
                got.insert(got.end(), span, span + n);
            ASSERT_EQ(got, bytes(data.begin() + long(place.first), data.end()));
        }
    }
}

// A host read that claims more bytes than were asked for leaves the file's
// position unknown: nothing is found from then on, until the reader starts
// again at a known offset.
bytes claiming_file;
size_t claiming_at = 0;
uint32_t GFRD_CALL claiming_read(uint32_t, void *buffer, uint32_t count) {
    const size_t n = std::min<size_t>(count, claiming_file.size() - claiming_at);
    std::memcpy(buffer, claiming_file.data() + claiming_at, n);
    claiming_at += n;
    return count + 16;
}
int32_t GFRD_CALL claiming_seek(uint32_t, int32_t distance, int32_t) {
    claiming_at = size_t(distance);
    return distance;
}

TEST(sub_blocks, AReadClaimingTooMuchLeavesPositionsUnknown) {
    const data_file f = make_file(data_bytes(9000), {255});
    claiming_file = f.content;
    claiming_at = f.data_at;
    host_io io{};
    io.read = claiming_read;
    io.seek = claiming_seek;
    std::unique_ptr<gfrd::sub_block_reader> data{new gfrd::sub_block_reader()};
    gfrd::gif_take_file(*data, &io, 1);
    gfrd::gif_start_data(*data, f.data_at);
    uint32_t offset = 0, in_block = 0;
    EXPECT_TRUE(gfrd::gif_locate(*data, 0, offset, in_block)) << "before any read";
    const uint8_t *span = nullptr;
    ASSERT_GT(gfrd::gif_take_bytes(*data, &span), 0);
    EXPECT_FALSE(gfrd::gif_locate(*data, 10, offset, in_block));
    gfrd::gif_start_data(*data, f.data_at);
    EXPECT_TRUE(gfrd::gif_locate(*data, 0, offset, in_block));
}
