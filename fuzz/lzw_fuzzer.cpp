// Fuzzer of the LZW decoder on raw code streams, without the GIF container.
//
// Input: byte 0 chooses the root width (1 to 12), bytes 1 and 2 the row
// length (1 to 65535, little-endian; 0 is taken as 1), byte 3 a restart
// (bit 0: after the first pass, reset the decoder and decode the stream once
// more, less its last 0 to 3 bytes as bits 1-2 say; the whole stream must
// decode as the first time); the rest is the code stream, fed in 32-bit
// words whose last one may hold fewer than 4 bytes.
//
// lzw_decode_row must always end: once the stream has run dry it may still
// deliver what its last string holds (at most lzw_longest_string bytes, plus the
// bits it holds), then it must answer 10. Each row is decoded into a buffer of
// exactly row_length bytes, so AddressSanitizer sees any write past it, and
// the source counts the words asked for after its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "decode/lzw.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void fail(const char *what, long have, long want) {
    std::fprintf(stderr, "lzw_fuzzer: %s: have %ld, want %ld\n", what, have, want);
    std::abort();
}

struct memory_stream {
    const uint8_t *data;
    size_t size;
    size_t pos;
    long calls_after_end;
};

uint32_t next_word(void *context, int *valid) {
    auto *s = static_cast<memory_stream *>(context);
    if (s->pos >= s->size) {
        ++s->calls_after_end;
        *valid = 0;
        return 0;
    }
    size_t n = s->size - s->pos;
    if (n > 4)
        n = 4;
    uint32_t w = 0;
    for (size_t i = 0; i < n; ++i)
        w |= (uint32_t)s->data[s->pos + i] << (8 * i);
    // The unused bytes of a last short word are not zero in a real file.
    for (size_t i = n; i < 4; ++i)
        w |= 0xA5u << (8 * i);
    s->pos += n;
    *valid = (int)n;
    return w;
}

// Decodes the stream row by row until it fails; answers every row's bytes
// and result, hashed.
uint64_t decode_stream(gfrd::lzw_decoder &d, const uint8_t *stream, size_t size,
                       int32_t row_length) {
    uint64_t hash = 1469598103934665603ull;
    memory_stream s{stream, size, 0, 0};
    gfrd::word_source src{next_word, &s};
    std::vector<uint8_t> row(row_length);
    // After the end of the stream the decoder holds at most 31 bits (a few
    // codes) and one string: that many rows more, and it must answer 10.
    const long rows_after_end_limit = 32L * (gfrd::lzw_longest_string / row_length + 2) + 2;
    long rows_after_end = 0;
    // Rows in all: a row needs at least one code or one row of a string.
    const long row_limit = (long)(size * 8 + 64) * (gfrd::lzw_longest_string / row_length + 2);
    for (long rows = 0;; ++rows) {
        if (rows > row_limit)
            fail("rows decoded from the stream", rows, row_limit);
        std::memset(row.data(), 0x5A, row.size());
        int32_t r = gfrd::lzw_decode_row(d, row.data(), src);
        hash = (hash ^ (uint64_t)r) * 1099511628211ull;
        for (uint8_t b : row)
            hash = (hash ^ b) * 1099511628211ull;
        if (r == 10)
            break;
        if (r != 1)
            fail("lzw_decode_row answered", r, 1);
        if (d.pending_tail < 0 || d.pending_tail > gfrd::lzw_longest_string)
            fail("pending_tail", d.pending_tail, gfrd::lzw_longest_string);
        if (d.code_width < 1 || d.code_width > gfrd::lzw_max_width)
            fail("code_width", d.code_width, gfrd::lzw_max_width);
        if (d.next_code < 0 || d.next_code > gfrd::lzw_table_size)
            fail("next_code", d.next_code, gfrd::lzw_table_size);
        if (s.pos >= s.size && ++rows_after_end > rows_after_end_limit)
            fail("rows after the end of the stream", rows_after_end, rows_after_end_limit);
    }
    if (s.calls_after_end > 2 * (rows_after_end + 4))
        fail("words asked for after the end of the stream", s.calls_after_end,
             2 * (rows_after_end + 4));
    return hash;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    const int32_t root_width = 1 + data[0] % gfrd::lzw_max_width;
    int32_t row_length = gfrd::load_le16(data + 1);
    if (row_length == 0)
        row_length = 1;
    const uint8_t mode = data[3];
    const uint8_t *stream = data + 4;
    size_t stream_size = size - 4;

    const long blocks = gfrd::plat_live_blocks();
    gfrd::lzw_decoder *d = gfrd::lzw_create(root_width, row_length);
    if (!d)
        fail("lzw_create", 0, 1);
    const uint64_t first = decode_stream(*d, stream, stream_size, row_length);
    if (mode & 1) {
        // A restart, as gif_restart does it: the stream again from its
        // start, whole (which must decode as the first time) or less its
        // last bytes.
        size_t cut = (mode >> 1) & 3;
        gfrd::lzw_reset(*d);
        const uint64_t second =
            decode_stream(*d, stream, stream_size > cut ? stream_size - cut : 0, row_length);
        if (cut == 0 && second != first)
            fail("a second decoding after lzw_reset differs from the first", 1, 0);
    }
    gfrd::lzw_destroy(d);
    if (gfrd::plat_live_blocks() != blocks)
        fail("live blocks after lzw_destroy", gfrd::plat_live_blocks(), blocks);
    return 0;
}
