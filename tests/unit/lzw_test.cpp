// The LZW decoder on raw code streams: lzw_decode_row (one row, or a run of
// rows) driven by a word source over bytes the tests pack themselves.
//
// Streams below use minimum code size 2 unless said otherwise: indices 0..3,
// Clear 4, End 5, the first free code 6, codes 3 bits wide until the entry
// that makes the next free code 8, then 4 bits. Bits are packed least
// significant first; each byte's comment shows which of its bits belong to
// which code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decode/lzw.h"
#include "lzw_model.h"
#include "unit_common.h"

namespace {

using gfrd::lzw_decode_row;
using gfrd::lzw_decoder;
using gfrd_test::bytes;
using gfrd_test::lzw_auto_widths;
using gfrd_test::lzw_encode;
using gfrd_test::lzw_pack;
using gfrd_test::lzw_pack_auto;
using gfrd_unit::decode_stream;
using gfrd_unit::decoder_ptr;
using gfrd_unit::make_decoder;
using gfrd_unit::raw_words;

constexpr uint8_t sentinel = 0xEE;

std::string hex(const bytes &b) {
    std::string s;
    char part[4];
    for (uint8_t v : b) {
        std::snprintf(part, sizeof part, "%02X ", v);
        s += part;
    }
    return s.empty() ? "(none)" : s;
}

// One call of lzw_decode_row: its result and the bytes it wrote; the rest of
// the row must keep the sentinel when the call answered 1.
struct row_expect {
    int32_t result;
    bytes written;
};

struct stream_case {
    const char *name;
    int min_code_size;
    bytes stream;
    int32_t row_length;
    std::vector<row_expect> rows;
};

// span 0: the stream as words only; else also in spans of that many bytes.
void run_case(const stream_case &c, size_t span = 0) {
    SCOPED_TRACE(std::string(c.name) + (span ? ", spans of " + std::to_string(span) : ""));
    decoder_ptr d = make_decoder(c.min_code_size, c.row_length);
    ASSERT_TRUE(d);
    raw_words words(c.stream, span);
    gfrd::word_source src = words.source();
    for (size_t r = 0; r < c.rows.size(); ++r) {
        const row_expect &want = c.rows[r];
        bytes row(static_cast<size_t>(c.row_length), sentinel);
        int32_t result = lzw_decode_row(*d, row.data(), src);
        EXPECT_EQ(result, want.result)
            << "row " << r << ": have result " << result << ", want " << want.result;
        bytes have(row.begin(), row.begin() + static_cast<long>(want.written.size()));
        EXPECT_EQ(have, want.written)
            << "row " << r << ": have " << hex(have) << ", want " << hex(want.written);
        if (want.result == 1) {
            bytes rest(row.begin() + static_cast<long>(want.written.size()), row.end());
            EXPECT_TRUE(
                std::all_of(rest.begin(), rest.end(), [](uint8_t v) { return v == sentinel; }))
                << "row " << r << ": bytes past the string were written: " << hex(rest);
        }
        if (result != 1) break;
    }
}

TEST(lzw_hand_made, StreamsDecodeAsCommented) {
    const std::vector<stream_case> cases = {
        {"width grows when the next free code reaches 2^width",
         2,
         {
             // 0b...._.100  0x004 Clear code (width 3).
             // 0b..00_0...  0x000 Index 0; no entry.
             // 0b01.._....  0x001 Index 1; entry 6 = 0 1.
             0x44,
             // 0b...._...0        (its high bits)
             // 0b...._010.  0x002 Index 2; entry 7 = 1 2; next code 8 = 2^3, width 4.
             // 0b0011_....  0x003 Index 3 at width 4; entry 8 = 2 3.
             0x34,
             // 0b...._0101  0x005 End code at width 4.
             0x05,
         },
         8,
         {{1, {0, 1, 2, 3}}}},
        {"a code equal to the next free code",
         2,
         {
             // 0b...._.100  0x004 Clear code.
             // 0b..00_1...  0x001 Index 1; no entry.
             // 0b10.._....  0x006 Code 6 = next code: 1 1; entry 6 = 1 1.
             0x8C,
             // 0b...._...1        (its high bits)
             // 0b...._110.  0x006 Code 6, now in the table: 1 1; entry 7; next code 8, width 4.
             // 0b0101_....  0x005 End code.
             0x5D,
         },
         8,
         {{1, {1, 1, 1, 1, 1}}}},
        {"a code one above the next free code gives the same bytes and entry",
         2,
         {
             // 0b...._.100  0x004 Clear code.
             // 0b..00_1...  0x001 Index 1; no entry.
             // 0b11.._....  0x007 Code 7 = next code + 1: 1 1; entry 6 = 1 1.
             0xCC,
             // 0b...._...1        (its high bits)
             // 0b...._110.  0x006 Code 6, now in the table: 1 1; entry 7; next code 8, width 4.
             // 0b0101_....  0x005 End code.
             0x5D,
         },
         8,
         {{1, {1, 1, 1, 1, 1}}}},
        {"a code two above the next free code fails",
         2,
         {
             // 0b...._.100  0x004 Clear code.
             // 0b..00_1...  0x001 Index 1; no entry.
             // 0b00.._....  0x000 Index 0; entry 6 = 1 0; next code 7.
             0x0C,
             // 0b...._...0        (its high bits)
             // 0b...._001.  0x009 Code 9 = next code + 2: undecodable.
             0x02,
         },
         8,
         {{10, {1, 0}}}},
        {"end code first",
         2,
         {
             // 0b...._.101  0x005 End code.
             0x05,
         },
         8,
         {{1, {}}}},
        {"end code right after Clear",
         2,
         {
             // 0b...._.100  0x004 Clear code.
             // 0b..10_1...  0x005 End code.
             0x2C,
         },
         8,
         {{1, {}}}},
        {"a Clear right after a Clear is one more Clear",
         2,
         {
             // 0b...._.100  0x004 Clear code.
             // 0b..10_0...  0x004 Clear code again: one more Clear.
             // 0b01.._....  0x001 Index 1; no entry.
             0x64,
             // 0b...._...0        (its high bits)
             // 0b...._010.  0x002 Index 2; entry 6 = 1 2.
             // 0b.110_....  0x006 Code 6: 1 2; entry 7; next code 8, width 4.
             // 0b1..._....  0x005 End code.
             0xE4,
             // 0b...._.010        (its high bits)
             0x02,
         },
         8,
         {{1, {1, 2, 1, 2}}}},
        {"data without a leading Clear decodes as if it began with one",
         2,
         {
             // 0b...._.001  0x001 Index 1, no Clear before it; no entry.
             // 0b..01_0...  0x002 Index 2; entry 6 = 1 2.
             // 0b10.._....  0x006 Code 6: 1 2; entry 7; next code 8, width 4.
             0x91,
             // 0b...._...1        (its high bits)
             // 0b...0_101.  0x005 End code.
             0x0B,
         },
         8,
         {{1, {1, 2, 1, 2}}}},
        {"an entry added after a next code + 1 breaks its chain",
         2,
         {
             // 0b...._.100  0x004 Clear code.
             // 0b..00_1...  0x001 Index 1; no entry.
             // 0b11.._....  0x007 Code 7 = next code + 1: 1 1; entry 6; previous code 7.
             0xCC,
             // 0b...._...1        (its high bits)
             // 0b...._010.  0x002 Index 2; entry 7 = (prefix 7, 2): its own prefix.
             // 0b0111_....  0x007 Code 7: the chain does not go down.
             0x75,
         },
         8,
         {{10, {1, 1, 1, 2}}}},
        {"minimum code size 0: Clear 1, codes 1 bit wide",
         0,
         {
             // 0b...._...1  0x001 Clear code.
             // 0b...._..0.  0x000 Index 0; no entry.
             // 0b...._.0..  0x000 Index 0.
             // 0b...._1...  0x001 Clear code.
             // 0b...0_....  0x000 Index 0.
             // 0b..0._....  0x000 Index 0.
             // 0b00.._....        two more codes of index 0 in the last bits.
             0x09,
         },
         4,
         {{1, {0, 0, 0, 0}}}},
    };
    for (const stream_case &c : cases)
        for (size_t span : {0u, 1u, 3u, 64u}) run_case(c, span);
}

// The strings of this stream grow by one byte each time, so that at short
// row lengths they run past the end of one row, and of two:
//   Clear, 0, 1, 6 "0 1", 2, 8 "0 1 2", 3, 10 "0 1 2 3", 0, 12 "0 1 2 3 0", End.
const std::vector<uint32_t> growing_codes = {4, 0, 1, 6, 2, 8, 3, 10, 0, 12, 5};
const bytes growing_output = {0, 1, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3, 0, 0, 1, 2, 3, 0};

TEST(lzw_strings, StringsPastTheRowArriveInTheNextRows) {
    // Every row length from 1 (each string spans many rows) to one longer
    // than the whole output (the end code before the row is full).
    //
    // The end code is read right after the last string (output bytes 14 to
    // 18) begins, in the call of the row that holds byte 14. That call
    // answers 1 even when the row is short. A later row that only the rest
    // of the string reaches, and that the data cannot fill, answers 10: the
    // data has ended.
    const bytes stream = lzw_pack_auto(2, growing_codes);
    const size_t total = growing_output.size();
    for (size_t length = 1; length <= 20; ++length) {
        SCOPED_TRACE("row length " + std::to_string(length));
        std::vector<row_expect> rows;
        for (size_t start = 0; start < total; start += length) {
            const size_t stop = std::min(total, start + length);
            const bool short_row = stop - start < length;
            const bool end_read_here = 14 / length == start / length;
            rows.push_back({short_row && !end_read_here ? 10 : 1,
                            bytes(growing_output.begin() + static_cast<long>(start),
                                  growing_output.begin() + static_cast<long>(stop))});
        }
        // After the end code the data has run out: a further row cannot be
        // completed.
        rows.push_back({10, {}});
        run_case({"growing strings", 2, stream, static_cast<int32_t>(length), rows});
    }
}

TEST(lzw_strings, EncodedImagesDecodeAtEveryRowLength) {
    // A long run (strings of up to ~77 bytes) and a repeating ramp (long
    // strings of distinct bytes), LZW-encoded, decode to the same indices
    // whatever the row length.
    for (int mcs : {2, 3, 8}) {
        // 5040 pixels: every row length below divides it.
        bytes indices(3040, static_cast<uint8_t>((1u << mcs) - 1));
        for (int i = 0; i < 2000; ++i) indices.push_back(static_cast<uint8_t>(i % 7 % (1 << mcs)));
        const bytes stream = lzw_encode(mcs, indices);
        for (int32_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15, 16, 63, 1008, 5040}) {
            SCOPED_TRACE("min code size " + std::to_string(mcs) + ", row length " +
                         std::to_string(length));
            const size_t rows =
                (indices.size() + static_cast<size_t>(length) - 1) / static_cast<size_t>(length);
            gfrd_unit::decoded_rows got = decode_stream(stream, mcs, length, rows);
            ASSERT_EQ(got.results.size(), rows);
            for (size_t r = 0; r < rows; ++r)
                ASSERT_EQ(got.results[r], 1)
                    << "row " << r << ": have " << got.results[r] << ", want 1";
            bytes have(got.pixels.begin(), got.pixels.begin() + static_cast<long>(indices.size()));
            EXPECT_TRUE(have == indices) << "decoded indices differ from the encoded ones";
        }
    }
}

TEST(lzw_table, CodeAfterClearUsesTheEntriesFromBeforeIt) {
    // Clear, 1, 2 (entry 6 = 1 2), 6 (1 2; entry 7; width 4), Clear at 4
    // bits, then 6 at 3 bits: the first code after a Clear adds no entry and
    // is written from the table as it stands, End.
    const bytes stream = lzw_pack_auto(2, {4, 1, 2, 6, 4, 6, 5});
    run_case({"code 6 after Clear", 2, stream, 8, {{1, {1, 2, 1, 2, 1, 2}}}});
}

TEST(lzw_table, NonRootAfterClearThenItsBrokenEntry) {
    // A code after a Clear that is no root is written from the entries of
    // before the Clear. The entry it then makes has it as its prefix, which
    // is not below the entry's own code: writing that entry fails. A code
    // given a new entry since the Clear reads as the new entry.
    //   Clear, 1, 2 (entry 6 = 1 2), 6, 7 (entry 7 = 2 1)          1 2 1 2 2 1
    //   Clear, 7 (the old entry: 2 1), 3 (entry 6 = 7 + 3, broken),
    //   0 (entry 7 = 3 0, replacing 2 1), 7 (3 0),                2 1 3 0 3 0
    //   6: fails.
    const bytes stream = lzw_pack_auto(2, {4, 1, 2, 6, 7, 4, 7, 3, 0, 7, 6, 5});
    const bytes want = {1, 2, 1, 2, 2, 1, 2, 1, 3, 0, 3, 0};
    for (size_t span : {0u, 1u, 64u}) {
        run_case({"non-root after Clear", 2, stream, 14, {{10, want}}}, span);
        // The same in rows of 2: the row after the last string fails.
        std::vector<row_expect> rows;
        for (size_t i = 0; i < want.size(); i += 2)
            rows.push_back({1, bytes(want.begin() + static_cast<long>(i),
                                     want.begin() + static_cast<long>(i + 2))});
        rows.push_back({10, {}});
        run_case({"non-root after Clear, rows of 2", 2, stream, 2, rows}, span);
    }
}

TEST(lzw_width, GrowsAtEachPowerOfTwoAndStaysAt12) {
    // Clear, then 5000 indices and End: the table fills after 4090 entries,
    // the width goes 3, 4, ... 12 and stays. With one pixel a row, the
    // decoder reads the code after the row's own, so after row r it holds
    // code r + 2 at the width that code was read with.
    std::vector<uint32_t> codes = {4};
    for (uint32_t i = 0; i < 5000; ++i) codes.push_back((i * 7 + 3) % 4);
    codes.push_back(5);
    const std::vector<int> widths = lzw_auto_widths(2, codes);
    ASSERT_EQ(widths[4091 + 1], 12) << "fixture: the table is full by then";

    decoder_ptr d = make_decoder(2, 1);
    ASSERT_TRUE(d);
    raw_words words(lzw_pack_auto(2, codes));
    gfrd::word_source src = words.source();
    for (size_t r = 0; r < 5000; ++r) {
        uint8_t pixel = sentinel;
        ASSERT_EQ(lzw_decode_row(*d, &pixel, src), 1) << "row " << r;
        ASSERT_EQ(pixel, codes[r + 1])
            << "row " << r << ": have " << int(pixel) << ", want " << codes[r + 1];
        if (r + 2 < codes.size() - 1) {
            ASSERT_EQ(d->code_width, widths[r + 2]) << "after row " << r << ": have width "
                                                    << d->code_width << ", want " << widths[r + 2];
            ASSERT_LE(d->next_code, 4096);
        }
    }
}

TEST(lzw_width, RootWidthTwoNeverGrows) {
    // Minimum code size 1: indices 0 and 1, Clear 2, End 3, first free code
    // 4 = 2^2 from the start, so no entry ever makes the next free code
    // equal 2^width: every code stays 2 bits wide.
    std::vector<std::pair<uint32_t, int>> codes = {{2, 2}};
    bytes want;
    for (int i = 0; i < 40; ++i) {
        uint8_t v = (i % 3 == 0) ? 1 : 0;
        codes.push_back({v, 2});
        want.push_back(v);
    }
    codes.push_back({3, 2});
    run_case({"root width 2", 1, lzw_pack(codes), 40, {{1, want}}});
}

TEST(lzw_table, FullTableWithoutClearKeepsDecodingUntilClear) {
    // A deferred clear: after Clear, 4091 indices fill the table (entries 6
    // to 4095, next free code 4096, width 12). The encoder then goes on with
    // 12-bit codes and no Clear: they decode from the table as it stands and
    // add nothing. A Clear at last brings the width back to 3 bits.
    std::vector<uint32_t> codes = {4};
    bytes want;
    for (uint32_t i = 0; i < 4091; ++i) {
        codes.push_back(i % 4);
        want.push_back(static_cast<uint8_t>(i % 4));
    }
    // Entry 6 came from indices 0 and 1 (0 1); entry 4095 from the 4090th and
    // 4091st (1 2).
    for (uint32_t c : {6u, 4095u, 0u, 1u, 2u, 3u, 4095u}) codes.push_back(c);
    for (uint8_t v : {0, 1, 1, 2, 0, 1, 2, 3, 1, 2}) want.push_back(v);
    const size_t first_row = want.size();
    // Clear; 1, 2 (entry 6 = 1 2 anew), 6, End, all 3 bits wide.
    const size_t clear_at = codes.size();
    for (uint32_t c : {4u, 1u, 2u, 6u, 5u}) codes.push_back(c);
    const std::vector<int> widths = lzw_auto_widths(2, codes);
    ASSERT_EQ(widths[clear_at], 12) << "fixture: the Clear is read at 12 bits";
    ASSERT_EQ(widths[clear_at + 1], 3) << "fixture: the codes after it at 3";

    decoder_ptr d = make_decoder(2, static_cast<int32_t>(first_row));
    ASSERT_TRUE(d);
    raw_words words(lzw_pack_auto(2, codes));
    gfrd::word_source src = words.source();
    bytes row(first_row, sentinel);
    ASSERT_EQ(lzw_decode_row(*d, row.data(), src), 1);
    EXPECT_TRUE(row == want) << "the codes after the full table did not decode from it";
    EXPECT_EQ(d->next_code, 4096) << "have next code " << d->next_code << ", want 4096";
    EXPECT_EQ(d->code_width, 12) << "have width " << d->code_width << ", want 12";

    std::fill(row.begin(), row.end(), sentinel);
    ASSERT_EQ(lzw_decode_row(*d, row.data(), src), 1);
    EXPECT_EQ(bytes(row.begin(), row.begin() + 4), (bytes{1, 2, 1, 2}))
        << "have " << hex(bytes(row.begin(), row.begin() + 4)) << ", want 01 02 01 02";
    EXPECT_EQ(row[4], sentinel);
}

// An LZW encoder that never clears again once its table is full (a
// deferred clear, as some encoders write): the codes that follow come from
// the full table.
std::vector<uint32_t> encode_without_clearing(int mcs, const bytes &indices) {
    const uint32_t clear = 1u << mcs, end = clear + 1;
    std::map<uint32_t, uint32_t> table; // prefix << 8 | byte -> code
    uint32_t next = end + 1;
    std::vector<uint32_t> codes = {clear};
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const uint32_t key = prefix << 8 | indices[i];
        auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.push_back(prefix);
        if (next < 4096) table[key] = next++;
        prefix = indices[i];
    }
    codes.push_back(prefix);
    codes.push_back(end);
    return codes;
}

TEST(lzw_table, ImageWithADeferredClearDecodes) {
    for (int mcs : {2, 5, 8}) {
        SCOPED_TRACE("min code size " + std::to_string(mcs));
        const uint32_t width = 173, height = 160;
        const bytes indices = gfrd_test::pattern_indices(width, height, 1u << mcs, 9);
        const std::vector<uint32_t> codes = encode_without_clearing(mcs, indices);
        ASSERT_GT(codes.size(), 4200u) << "fixture: the table fills before the end";
        gfrd_unit::decoded_rows got = decode_stream(lzw_pack_auto(mcs, codes), mcs, width, height);
        ASSERT_EQ(got.results.size(), height);
        EXPECT_EQ(got.results.back(), 1);
        EXPECT_TRUE(got.pixels == indices) << "decoded indices differ from the encoded ones";
    }
}

TEST(lzw_table, MinimumCodeSize11) {
    // Indices 0..2047, Clear 2048, End 2049, every code 12 bits wide. A root
    // is written as its low eight bits.
    //   Clear, 5, 2047 (entry 2050 = 5 2047), 2050, 300 (entry 2052), End.
    const bytes stream =
        lzw_pack({{2048, 12}, {5, 12}, {2047, 12}, {2050, 12}, {300, 12}, {2049, 12}});
    run_case({"min code size 11", 11, stream, 8, {{1, {5, 0xFF, 5, 0xFF, 300 & 0xFF}}}});
}

TEST(lzw_data, EndOfDataMidRowFailsAFullRowDoesNot) {
    // Minimum code size 7 makes every code 8 bits: one byte a code.
    //   0x80 Clear, then indices 1 2 3, and the data ends without an End code.
    const bytes stream = {0x80, 0x01, 0x02, 0x03};
    // Row of 3: full before the read-ahead finds no data: 1. The next row has
    // nothing left: 10.
    run_case({"row full when the data ends", 7, stream, 3, {{1, {1, 2, 3}}, {10, {}}}});
    // Row of 4: the data ends with the row one short: 10.
    run_case({"data ends mid-row", 7, stream, 4, {{10, {1, 2, 3}}}});
    run_case({"data ends in the second row", 7, stream, 2, {{1, {1, 2}}, {10, {3}}}});
    // Data ending inside a code: three 9-bit codes in four bytes leave five
    // bits, no whole code.
    run_case(
        {"data ends inside a code", 8, lzw_pack({{256, 9}, {7, 9}, {9, 9}}), 3, {{10, {7, 9}}}});
}

TEST(lzw_data, DecodingAfterTheEndStaysPrompt) {
    // Once the data has ended every further row answers 10 at once, without
    // drawing on the source without end.
    raw_words words({0x80, 0x01});
    gfrd::word_source src = words.source();
    decoder_ptr d = make_decoder(7, 4);
    ASSERT_TRUE(d);
    bytes row(4);
    for (int r = 0; r < 100; ++r)
        ASSERT_EQ(lzw_decode_row(*d, row.data(), src), 10) << "row " << r;
    EXPECT_LE(words.calls_after_end(), 200)
        << "have " << words.calls_after_end() << " words asked after the end of the data";
}

TEST(lzw_reset, EndCodeDropsTheRestOfItsWord) {
    // Word 0: Clear, 1, End, then seven codes of 3 that are not data; word 1:
    // Clear, 2, 3, End. After the end code the decoder is reset and takes the
    // next code from the next word.
    bytes stream = lzw_pack(
        {{4, 3}, {1, 3}, {5, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {0, 2}});
    ASSERT_EQ(stream.size(), 4u) << "fixture: one word";
    bytes second = lzw_pack({{4, 3}, {2, 3}, {3, 3}, {5, 3}});
    stream.insert(stream.end(), second.begin(), second.end());
    run_case({"end code and reset", 2, stream, 2, {{1, {1}}, {1, {2, 3}}}});
}

TEST(lzw_reset, EndCodeAtAndAcrossWordBoundaries) {
    // Three streams one after another, each after an end code starting at
    // the next 32-bit word of the whole stream. Minimum code size 7 (one
    // byte a code): Clear 0x80, End 0x81.
    //   word 0: 80 01 02 81        End ends at the word's end: nothing dropped
    //   word 1: 80 03 81 07        End, then 07 is dropped
    //   word 2: 80 05 06 81
    const bytes aligned = {0x80, 0x01, 0x02, 0x81, 0x80, 0x03, 0x81, 0x07, 0x80, 0x05, 0x06, 0x81};
    // Minimum code size 8, 9-bit codes: Clear 256, 1, 2, End 257 take 36
    // bits, 4 bits into word 1, whose other 28 bits are dropped; word 2
    // holds Clear 256, 3, End 257.
    bytes across = lzw_pack({{256, 9}, {1, 9}, {2, 9}, {257, 9}, {0xFFFF, 16}, {0xFFF, 12}});
    ASSERT_EQ(across.size(), 8u) << "fixture: two words";
    const bytes next = lzw_pack({{256, 9}, {3, 9}, {257, 9}});
    across.insert(across.end(), next.begin(), next.end());
    for (size_t span : {0u, 1u, 2u, 3u, 5u, 8u, 64u}) {
        run_case({"end codes at word ends", 7, aligned, 2, {{1, {1, 2}}, {1, {3}}, {1, {5, 6}}}},
                 span);
        run_case({"end code across a word boundary", 8, across, 2, {{1, {1, 2}}, {1, {3}}}}, span);
    }
}

TEST(lzw_reset, ResetDecoderStartsAsAfterClear) {
    // A decoder left mid-stream (a code held for redelivery, entries 6 and
    // up in use) and then reset reads the next stream as a fresh one: its
    // first code adds no entry and code 6 is the next free code again.
    decoder_ptr d = make_decoder(2, 2);
    ASSERT_TRUE(d);
    raw_words first(lzw_pack_auto(2, {4, 1, 2, 6, 7, 5}));
    gfrd::word_source src = first.source();
    bytes row(2, sentinel);
    ASSERT_EQ(lzw_decode_row(*d, row.data(), src), 1);
    ASSERT_EQ(row, (bytes{1, 2}));

    gfrd::lzw_reset(*d);
    // 3 (no entry), 6 = next free code: 3 3, then 1.
    raw_words second(lzw_pack_auto(2, {3, 6, 1, 5}));
    src = second.source();
    std::fill(row.begin(), row.end(), sentinel);
    ASSERT_EQ(lzw_decode_row(*d, row.data(), src), 1);
    EXPECT_EQ(row, (bytes{3, 3})) << "have " << hex(row) << ", want 03 03";
    std::fill(row.begin(), row.end(), sentinel);
    ASSERT_EQ(lzw_decode_row(*d, row.data(), src), 1);
    EXPECT_EQ(row, (bytes{3, 1})) << "have " << hex(row) << ", want 03 01";
}

TEST(lzw_splits, SameStreamDecodesTheSameInAnySplit) {
    // Words only, and spans of 1 byte to more than the whole stream: every
    // row, result and byte the same.
    struct stream_rows {
        const char *name;
        int mcs;
        bytes stream;
        int32_t row_length;
        size_t rows;
    };
    bytes indices(3040, 3);
    for (int i = 0; i < 2000; ++i) indices.push_back(static_cast<uint8_t>(i % 7));
    bytes end_and_more = lzw_pack(
        {{4, 3}, {1, 3}, {5, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {0, 2}});
    const bytes second = lzw_pack({{4, 3}, {2, 3}, {3, 3}, {5, 3}});
    end_and_more.insert(end_and_more.end(), second.begin(), second.end());
    const std::vector<stream_rows> streams = {
        {"growing strings", 2, lzw_pack_auto(2, growing_codes), 3, 8},
        {"end code, then a stream in the next word", 2, end_and_more, 2, 3},
        {"encoded image", 3, lzw_encode(3, indices), 63, 80},
        {"deferred clear", 5,
         lzw_pack_auto(5, encode_without_clearing(5, gfrd_test::pattern_indices(173, 40, 32, 4))),
         173, 40},
        {"data ends mid-row", 7, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 4, 3},
    };
    for (const stream_rows &s : streams) {
        const gfrd_unit::decoded_rows want = decode_stream(s.stream, s.mcs, s.row_length, s.rows);
        for (size_t span : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 64u, 4096u, 1000000u}) {
            SCOPED_TRACE(std::string(s.name) + ", spans of " + std::to_string(span));
            const gfrd_unit::decoded_rows got =
                decode_stream(s.stream, s.mcs, s.row_length, s.rows, span);
            EXPECT_EQ(got.results, want.results);
            EXPECT_TRUE(got.pixels == want.pixels) << "the rows differ";
            EXPECT_EQ(got.bad_give_backs, 0) << "bytes given back that were not taken last";
        }
    }
}

// Decodes a stream with the decoder and the model side by side; answers the
// rows that matched.
size_t compare_with_model(int mcs, const bytes &stream, size_t row_length, size_t span) {
    gfrd_unit::model_decoder model(mcs, stream, row_length);
    decoder_ptr d = make_decoder(mcs, static_cast<int32_t>(row_length));
    if (!d) {
        ADD_FAILURE() << "no decoder";
        return 0;
    }
    raw_words words(stream, span);
    gfrd::word_source src = words.source();
    size_t matched = 0;
    for (size_t r = 0; r < 100000; ++r) {
        bytes want;
        const int32_t want_result = model.row(want);
        bytes row(row_length, sentinel);
        const int32_t result = lzw_decode_row(*d, row.data(), src);
        EXPECT_EQ(result, want_result) << "row " << r;
        if (result != want_result || result != 1) break;
        want.resize(row_length, sentinel);
        EXPECT_EQ(row, want) << "row " << r << ": have " << hex(row) << "\nwant " << hex(want);
        if (row != want) break;
        ++matched;
    }
    return matched;
}

// Decodes a stream one row at a time and in runs of rows_wanted rows (0:
// a random number of rows each time), side by side: every row, its result
// and its bytes must agree, also after failures. Answers the rows compared.
size_t compare_runs(int mcs, const bytes &stream, int32_t length, size_t span, uint32_t seed,
                    uint32_t rows_wanted = 0) {
    decoder_ptr one = make_decoder(mcs, length);
    decoder_ptr runs = make_decoder(mcs, length);
    if (!one || !runs) {
        ADD_FAILURE() << "no decoder";
        return 0;
    }
    raw_words one_words(stream, span), run_words(stream, span);
    const gfrd::word_source one_src = one_words.source();
    const gfrd::word_source run_src = run_words.source();
    uint32_t state = seed;
    int failures = 0;
    size_t compared = 0;
    for (int r = 0; r < 3000 && failures < 4; ++r) {
        bytes want(static_cast<size_t>(length), sentinel);
        const int32_t want_result = lzw_decode_row(*one, want.data(), one_src);
        state = state * 1103515245u + 12345u;
        const uint32_t wanted = rows_wanted ? rows_wanted : 1 + (state >> 8) % 60;
        const int32_t result = lzw_decode_row(*runs, run_src, wanted);
        bytes have(static_cast<size_t>(length), sentinel);
        std::memcpy(have.data(), gfrd::lzw_row(*runs), size_t(runs->row_filled));
        EXPECT_EQ(result, want_result) << "row " << r;
        EXPECT_EQ(runs->row_filled, one->row_filled) << "row " << r;
        EXPECT_TRUE(have == want) << "row " << r << ": have " << hex(have) << "\nwant "
                                  << hex(want);
        if (::testing::Test::HasFailure()) return compared;
        ++compared;
        if (result != 1) ++failures;
    }
    return compared;
}

TEST(lzw_runs, AnEndCodeAfterALongStringInRunsOfEveryLength) {
    // Strings of 1 to 10 bytes in rows of 3, the last running over three row
    // ends, then End: the End code belongs to the row the string filled
    // first, and the rest of the string begins the rows after it. The next
    // streams, each from the next word: an End code alone (read while the
    // rest of the string still fills rows), then Clear 2 3 End. In runs
    // shorter than the string's rest, as long, and longer.
    bytes stream = lzw_pack_auto(2, {4, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 5});
    for (const bytes &next : {lzw_pack_auto(2, {5}), lzw_pack_auto(2, {4, 2, 3, 5})}) {
        stream.resize((stream.size() + 3) / 4 * 4, 0);
        stream.insert(stream.end(), next.begin(), next.end());
    }
    for (uint32_t run : {1u, 2u, 3u, 4u, 60u}) {
        SCOPED_TRACE("runs of " + std::to_string(run) + " rows");
        for (size_t span : {0u, 3u}) EXPECT_GT(compare_runs(2, stream, 3, span, 1, run), 10u);
    }
}

TEST(lzw_runs, RowsDecodedInRunsAreTheRowsOfOneAtATime) {
    // Narrow rows are decoded several a run and handed out one by one (as
    // the row reader asks for them, up to the rows still to come): each row,
    // its result and the bytes it decoded must be what decoding one row at a
    // time gives, also where End codes, failures and long strings cross the
    // rows of a run, and after failures.
    size_t rows_compared = 0;
    for (int mcs = 0; mcs <= 11; ++mcs) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            // Random bytes too: codes of every kind, non-roots after Clear
            // codes with long strings from entries not made, End codes.
            bytes junk(300 + seed * 7);
            uint32_t bits = seed * 977 + uint32_t(mcs);
            for (uint8_t &v : junk) {
                bits = bits * 1103515245u + 12345u;
                v = static_cast<uint8_t>(bits >> 16);
            }
            const std::vector<bytes> streams = {
                gfrd_unit::random_stream(mcs, seed * 71 + uint32_t(mcs), 500 + seed * 41),
                gfrd_unit::random_stream(mcs, seed * 73 + uint32_t(mcs), 5000, true),
                junk,
            };
            for (const bytes &stream : streams) {
                for (int32_t length : {1, 2, 3, 5, 26, 97}) {
                    SCOPED_TRACE("min code size " + std::to_string(mcs) + ", seed " +
                                 std::to_string(seed) + ", row length " + std::to_string(length));
                    rows_compared += compare_runs(mcs, stream, length, seed % 2 ? 0 : 7, seed);
                    if (HasFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(rows_compared, 100000u) << "fixture: the streams decode far enough to compare";
}

TEST(lzw_model, RandomStreamsDecodeAsTheModelSays) {
    size_t rows_compared = 0;
    for (int mcs = 0; mcs <= 11; ++mcs) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            const bytes stream =
                gfrd_unit::random_stream(mcs, seed * 131 + uint32_t(mcs), 600 + seed * 37);
            const size_t row_length = 1 + (seed * 7919 + uint32_t(mcs) * 13) % 97;
            const size_t span = seed % 3 == 0 ? 0 : seed % 17 + 1;
            SCOPED_TRACE("min code size " + std::to_string(mcs) + ", seed " +
                         std::to_string(seed) + ", row length " + std::to_string(row_length) +
                         ", spans of " + std::to_string(span));
            rows_compared += compare_with_model(mcs, stream, row_length, span);
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(rows_compared, 5000u) << "fixture: the streams decode far enough to compare";
}

TEST(lzw_model, LongSoundStreamsThroughFullTables) {
    // Long enough to fill the table and go on without a Clear for a while.
    for (int mcs = 2; mcs <= 11; ++mcs) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const bytes stream =
                gfrd_unit::random_stream(mcs, seed * 977 + uint32_t(mcs), 9000, true);
            const size_t row_length = 5 + seed * 61;
            const size_t span = seed % 2 ? 0 : 4096;
            SCOPED_TRACE("min code size " + std::to_string(mcs) + ", seed " +
                         std::to_string(seed));
            EXPECT_GT(compare_with_model(mcs, stream, row_length, span) * row_length, 9000u)
                << "fixture: the stream decodes past its first 9000 codes";
            if (HasFailure()) return;
        }
    }
}

TEST(lzw_reset, SecondReadingAfterResetGivesTheFirst) {
    // A restart resets the decoder; the same stream read again must give the
    // same rows, also where a code comes before its entry is made (a code
    // above End first in the data or right after a Clear), which reads the
    // table as a new decoder has it.
    std::vector<bytes> streams = {
        // Code 7 first, no Clear before it.
        lzw_pack_auto(2, {7, 1, 2, 6, 5}),
        // Clear, 1, 2, 6, 7, then Clear and the old code 7.
        lzw_pack_auto(2, {4, 1, 2, 6, 7, 4, 7, 3, 0, 7, 5}),
    };
    for (uint32_t seed = 1; seed <= 30; ++seed)
        streams.push_back(gfrd_unit::random_stream(static_cast<int>(2 + seed % 9), seed, 700));
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const int mcs = i < 2 ? 2 : static_cast<int>(2 + (i - 1) % 9);
        const int32_t row_length = 7;
        decoder_ptr d = make_decoder(mcs, row_length);
        ASSERT_TRUE(d);
        bytes first, second;
        std::vector<int32_t> first_results, second_results;
        for (bytes *out : {&first, &second}) {
            std::vector<int32_t> &results = out == &first ? first_results : second_results;
            raw_words words(streams[i], out == &first ? 0 : 5);
            gfrd::word_source src = words.source();
            for (int r = 0; r < 200; ++r) {
                bytes row(static_cast<size_t>(row_length), sentinel);
                const int32_t result = lzw_decode_row(*d, row.data(), src);
                results.push_back(result);
                out->insert(out->end(), row.begin(), row.end());
                if (result != 1) break;
            }
            gfrd::lzw_reset(*d);
        }
        EXPECT_EQ(second_results, first_results);
        EXPECT_TRUE(second == first) << "the second reading differs";
    }
}

TEST(lzw_read_code, CodesRunAcrossWordsLeastSignificantBitFirst) {
    // Minimum code size 11: every code 12 bits wide. Clear and eight roots
    // fill three words and a half; the third, sixth and ninth code take bits
    // from two words each. A root is written as its low eight bits.
    const std::vector<uint32_t> roots = {0x123, 0x456, 0x789, 0x7BC, 0x5EF, 0x0F1, 0x700, 0x7FF};
    std::vector<std::pair<uint32_t, int>> packed = {{2048, 12}};
    bytes want;
    for (uint32_t c : roots) {
        packed.push_back({c, 12});
        want.push_back(static_cast<uint8_t>(c));
    }
    for (size_t span : {0u, 1u, 3u, 64u}) {
        run_case({"12-bit codes across words", 11, lzw_pack(packed), 8, {{1, want}, {10, {}}}},
                 span);
        // One byte of data is no 9-bit code.
        run_case({"no whole code", 8, {0xFF}, 1, {{10, {}}}}, span);
    }
}

TEST(lzw_strings, LongestStringsAcrossRows) {
    // The longest strings a stream can make: Clear, a root, then every code
    // the next free code, so that code k is k - 4 bytes long (4091 bytes at
    // 4095); and strings that grow by one distinct byte every second code
    // (as growing_codes), up to the full table. Each is decoded in rows
    // shorter than one string, as long, and longer, and matches the model.
    std::vector<uint32_t> chain = {4, 1};
    for (uint32_t c = 6; c < 4096; ++c) chain.push_back(c);
    chain.push_back(5);
    std::vector<uint32_t> growing = {4, 0};
    for (uint32_t entry = 6; entry + 1 < 4096; entry += 2) {
        growing.push_back((entry / 2) % 4);
        growing.push_back(entry);
    }
    growing.push_back(5);
    for (const auto &codes : {chain, growing}) {
        const bytes stream = lzw_pack_auto(2, codes);
        for (size_t row_length : {1u, 7u, 4091u, 4096u, 5000u}) {
            SCOPED_TRACE("row length " + std::to_string(row_length));
            for (size_t span : {0u, 5u}) {
                EXPECT_GT(compare_with_model(2, stream, row_length, span), 0u);
                if (HasFailure()) return;
            }
        }
    }
}

} // namespace
