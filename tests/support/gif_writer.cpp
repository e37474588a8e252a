/*
 * Writes GIF files piece by piece for tests, together with the LZW streams inside them. The
 * gif_writer methods append to one buffer and return the writer, so call order is file order, and
 * nothing checks that the pieces agree with each other. The LZW functions end in bit_packer and
 * differ in who chooses the codes and their widths. make_gif joins the two halves: it settles code
 * size and table bits, reorders rows when interlaced, encodes them and writes the result through a
 * gif_writer. Arguments that a helper rejects end the process through writer_fault.
 */
#include "gif_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace gfrd_test {

namespace {

// Aborts rather than throws, so a fixture built with wrong arguments cannot reach a test.
[[noreturn]] void writer_fault(const char *what) {
    std::fprintf(stderr, "gif_writer: %s\n", what);
    std::abort();
}

// Appends codes least significant bit first.
class bit_packer {
public:
    void put(uint32_t code, int width) {
        if (width < 1 || width > 16) writer_fault("code width out of range");
        // The mask drops bits above the width, which would otherwise spill into the next code.
        // Fewer than 8 bits wait between calls, so the accumulator has ample room. Codes 4, 0, 1
        // at width 3 give the byte 0x44 and leave one bit waiting.
        acc_ |= static_cast<uint64_t>(code & ((1u << width) - 1)) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    bytes finish() {
        // Bits left over go out as a last byte, with zeros in its unused high bits.
        if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
        acc_ = 0;
        bits_ = 0;
        // Hands the buffer over, so a packer is used for one stream only.
        return std::move(out_);
    }

private:
    bytes out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

} // namespace

// Values are masked to their fields, so a too large one cannot disturb its neighbours.
// screen_packed(true, 1, 1) is 0x80 | 0x10 | 0x01 = 0x91.
uint8_t screen_packed(bool global_table, unsigned resolution_bits, unsigned size_bits,
                      bool sorted) {
    return static_cast<uint8_t>((global_table ? 0x80 : 0) | ((resolution_bits & 7) << 4) |
                                (sorted ? 0x08 : 0) | (size_bits & 7));
}

uint8_t image_packed(bool local_table, bool interlaced, unsigned size_bits) {
    return static_cast<uint8_t>((local_table ? 0x80 : 0) | (interlaced ? 0x40 : 0) |
                                (size_bits & 7));
}

unsigned table_size_bits(unsigned entries) {
    unsigned n = 0;
    while (n < 7 && (2u << n) < entries) ++n;
    return n;
}

void test_colour(unsigned i, uint8_t &red, uint8_t &green, uint8_t &blue) {
    red = static_cast<uint8_t>(i);
    green = static_cast<uint8_t>(255 - i);
    // Wraps at 256: entry 7 has blue 259 - 256 = 3. Red alone already tells the first 256 entries
    // apart.
    blue = static_cast<uint8_t>(37 * i);
}

gif_writer &gif_writer::header(const std::string &version) {
    out_.insert(out_.end(), {'G', 'I', 'F'});
    out_.insert(out_.end(), version.begin(), version.end());
    return *this;
}

gif_writer &gif_writer::screen(uint16_t width, uint16_t height, uint8_t packed, uint8_t background,
                               uint8_t aspect) {
    u16(width);
    u16(height);
    out_.push_back(packed);
    out_.push_back(background);
    out_.push_back(aspect);
    return *this;
}

// Writes exactly this many triples without padding. The size bits in the packed byte must announce
// the same number, or a decoder looks for the next structure in the wrong place.
gif_writer &gif_writer::colour_table(unsigned entries) {
    for (unsigned i = 0; i < entries; ++i) {
        uint8_t r, g, b;
        test_colour(i, r, g, b);
        out_.insert(out_.end(), {r, g, b});
    }
    return *this;
}

gif_writer &gif_writer::colour_table_bytes(const std::vector<uint8_t> &rgb) { return raw(rgb); }

gif_writer &gif_writer::graphic_control(uint8_t packed, uint16_t delay, uint8_t transparent) {
    return extension(0xF9, {{packed, static_cast<uint8_t>(delay & 0xFF),
                             static_cast<uint8_t>(delay >> 8), transparent}});
}

gif_writer &gif_writer::comment(const std::string &text) {
    std::vector<std::vector<uint8_t>> blocks;
    // A text of 300 characters becomes blocks of 255 and 45. An empty text gives no block, just
    // the terminator.
    for (size_t i = 0; i < text.size(); i += 255)
        blocks.emplace_back(text.begin() + static_cast<long>(i),
                            text.begin() + static_cast<long>(std::min(text.size(), i + 255)));
    return extension(0xFE, blocks);
}

gif_writer &gif_writer::application(const std::string &identifier11,
                                    const std::vector<uint8_t> &data) {
    std::vector<std::vector<uint8_t>> blocks;
    // The identifier is a block of its own, apart from the data. Its length is not held to 11, but
    // extension() refuses an empty one.
    blocks.emplace_back(identifier11.begin(), identifier11.end());
    for (size_t i = 0; i < data.size(); i += 255)
        blocks.emplace_back(data.begin() + static_cast<long>(i),
                            data.begin() + static_cast<long>(std::min(data.size(), i + 255)));
    return extension(0xFF, blocks);
}

gif_writer &gif_writer::extension(uint8_t label, const std::vector<std::vector<uint8_t>> &blocks) {
    out_.push_back(0x21);
    out_.push_back(label);
    for (const auto &b : blocks) {
        // A zero length byte would read as the terminator, and more than 255 does not fit in the
        // byte.
        if (b.empty() || b.size() > 255) writer_fault("extension sub-block must be 1..255 bytes");
        out_.push_back(static_cast<uint8_t>(b.size()));
        out_.insert(out_.end(), b.begin(), b.end());
    }
    out_.push_back(0);
    return *this;
}

gif_writer &gif_writer::image(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                              uint8_t packed) {
    // Taken before the separator is written. From this offset the width is at +5, the height at +7
    // and the packed byte at +9, for tests that overwrite a field.
    image_offset_ = out_.size();
    out_.push_back(0x2C);
    u16(left);
    u16(top);
    u16(width);
    u16(height);
    out_.push_back(packed);
    return *this;
}

gif_writer &gif_writer::min_code_size(uint8_t size) {
    out_.push_back(size);
    return *this;
}

gif_writer &gif_writer::data(const std::vector<uint8_t> &stream,
                             const std::vector<size_t> &block_sizes, bool with_terminator) {
    // With the code size written just before, that byte is at this offset - 1.
    data_offset_ = out_.size();
    return raw(sub_blocks(stream, block_sizes, with_terminator));
}

gif_writer &gif_writer::terminator() { return byte(0); }

gif_writer &gif_writer::trailer() { return byte(0x3B); }

gif_writer &gif_writer::raw(const std::vector<uint8_t> &b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

gif_writer &gif_writer::byte(uint8_t b) {
    out_.push_back(b);
    return *this;
}

gif_writer &gif_writer::u16(uint16_t v) {
    // GIF stores 16-bit values low byte first: 0x0102 becomes 02 01.
    out_.push_back(static_cast<uint8_t>(v & 0xFF));
    out_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

bytes sub_blocks(const bytes &stream, const std::vector<size_t> &block_sizes, bool terminator) {
    // Sizes are checked up front: an empty list would make the modulo below divide by zero, and a
    // size of 0 would keep the loop from advancing.
    if (block_sizes.empty()) writer_fault("no sub-block sizes");
    for (size_t s : block_sizes)
        if (s < 1 || s > 255) writer_fault("sub-block sizes must be 1..255");
    bytes out;
    size_t pos = 0, turn = 0;
    while (pos < stream.size()) {
        // Ten bytes with sizes {4, 3} are cut into 4, 3 and 3, the last block being short of its
        // 4. An empty stream yields no block at all.
        size_t n = std::min(block_sizes[turn % block_sizes.size()], stream.size() - pos);
        ++turn;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), stream.begin() + static_cast<long>(pos),
                   stream.begin() + static_cast<long>(pos + n));
        pos += n;
    }
    if (terminator) out.push_back(0);
    return out;
}

// Widths are taken as given, even where a decoder would read another width, so broken streams can
// be made as well.
bytes lzw_pack(const std::vector<std::pair<uint32_t, int>> &codes_and_widths) {
    bit_packer p;
    for (const auto &cw : codes_and_widths) p.put(cw.first, cw.second);
    return p.finish();
}

std::vector<int> lzw_auto_widths(int min_code_size, const std::vector<uint32_t> &codes) {
    // The schedule of the reference decoders: a running code count that
    // starts at end + 1 and grows by one on every code read (up to 4097);
    // when it passes 2^width the width grows by a bit (up to 12). A Clear
    // and the end code set it back. For minimum code sizes 2 and more this
    // is exactly "one bit more once the entry just added makes the next free
    // code reach 2^width"; for 0 and 1 it grows one code earlier than that.
    const uint32_t clear = 1u << min_code_size, end = clear + 1;
    const int root = min_code_size + 1;
    int width = root;
    // For minimum code size 2 this starts at 6. Codes 4, 0, 1, 2, 3, 5 get widths 3, 3, 3, 3, 4,
    // 4: after code 2 the count is 9, which passes 8.
    uint32_t running = end + 1;
    std::vector<int> widths;
    for (uint32_t code : codes) {
        // Stored before the code takes effect, since a code can only change the width of those
        // after it.
        widths.push_back(width);
        if (code == clear || code == end) {
            width = root;
            running = end + 1;
            continue;
        }
        if (running < 4097) {
            ++running;
            if (running > (1u << width) && width < 12) ++width;
        }
    }
    return widths;
}

bytes lzw_pack_auto(int min_code_size, const std::vector<uint32_t> &codes) {
    std::vector<int> widths = lzw_auto_widths(min_code_size, codes);
    bit_packer p;
    // A code too large for its width at this point loses its high bits in put().
    for (size_t i = 0; i < codes.size(); ++i) p.put(codes[i], widths[i]);
    return p.finish();
}

bytes lzw_encode(int min_code_size, const bytes &indices) {
    return lzw_encode(min_code_size, indices, lzw_clears{});
}

bytes lzw_encode(int min_code_size, const bytes &indices, const lzw_clears &clears) {
    if (min_code_size < 2 || min_code_size > 8) writer_fault("lzw_encode: min_code_size 2..8");
    const uint32_t clear = 1u << min_code_size, end = clear + 1;
    const int root = min_code_size + 1;
    // An index equal to clear or above would be taken for a control code or a table entry.
    for (uint8_t v : indices)
        if (v >= clear) writer_fault("lzw_encode: index above the code size");

    bit_packer p;
    // Codes stay below 4096, so prefix and byte share a 32-bit key without overlap.
    std::unordered_map<uint32_t, uint32_t> table; // (prefix << 8 | byte) -> code
    int width = root;
    uint32_t next = end + 1;
    uint32_t since_clear = 0; // codes written since the last Clear
    auto restart = [&] {
        // The Clear goes out at the old width, because the decoder changes its width only after
        // reading it.
        p.put(clear, width);
        table.clear();
        next = end + 1;
        width = root;
        since_clear = 0;
    };
    if (!clears.deferred) p.put(clear, width);
    if (indices.empty()) {
        p.put(end, width);
        return p.finish();
    }
    // The code of the longest string matched so far, not yet written. With code size 2, indices 1,
    // 1, 1, 1 come out as 4, 1, 6, 1, 5, where 6 is the entry for "1, 1" made when the first 1 was
    // written.
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        uint32_t key = (prefix << 8) | indices[i];
        auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        p.put(prefix, width);
        ++since_clear;
        // The decoder adds this entry one code later, so the width must cover
        // the code count as it will stand when the decoder reads the next code.
        // A full table stays as it is when the Clear is deferred.
        if (next < 4096) {
            table[key] = next++;
            // With code size 2, next = 8 still keeps 3 bits and 9 moves to 4, which allows for the
            // decoder being one entry behind.
            if (next > (1u << width) && width < 12) ++width;
        }
        if (clears.every != 0 && since_clear >= clears.every) restart();
        else if (next == 4096 && !clears.deferred)
            restart();
        // The new string starts from a lone index, whose code needs no table entry, so it is valid
        // even right after a restart.
        prefix = indices[i];
    }
    // The loop writes a string only when the next index breaks it, so the last one is still
    // pending here.
    p.put(prefix, width);
    if (next < 4096) {
        ++next; // the decoder adds an entry on the last code too
        if (next > (1u << width) && width < 12) ++width;
    }
    p.put(end, width);
    return p.finish();
}

std::vector<uint32_t> interlace_order(uint32_t height) {
    static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    std::vector<uint32_t> order;
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t r = start[pass]; r < height; r += step[pass]) order.push_back(r);
    return order;
}

bytes make_gif(const gif_options &o, const bytes &indices) {
    // The row copies below rely on this size and do no checks of their own.
    if (indices.size() != static_cast<size_t>(o.width) * o.height)
        writer_fault("make_gif: indices must be width * height");
    int mcs = o.min_code_size;
    if (mcs == 0) {
        unsigned top = 0;
        for (uint8_t v : indices) top = std::max<unsigned>(top, v);
        // The smallest size whose codes cover the largest index: 3 gives 2, 5 gives 3, and 255
        // gives 8. A size set by the caller is used as it is, and lzw_encode stops on an index
        // that does not fit.
        mcs = 2;
        while (mcs < 8 && (1u << mcs) <= top) ++mcs;
    }
    // The local table decides the colour resolution when both exist. Without any table it follows
    // the code size.
    const unsigned table = o.local_entries ? o.local_entries : o.global_entries;
    const unsigned resolution =
        o.resolution_bits >= 0 ? static_cast<unsigned>(o.resolution_bits)
                               : (table ? table_size_bits(table) : static_cast<unsigned>(mcs - 1));

    bytes stored;
    stored.reserve(indices.size());
    if (o.interlaced) {
        for (uint32_t r : interlace_order(o.height))
            stored.insert(stored.end(), indices.begin() + static_cast<long>(r) * o.width,
                          indices.begin() + static_cast<long>(r + 1) * o.width);
    } else {
        stored = indices;
    }

    gif_writer w;
    w.header(o.version);
    w.screen(o.width, o.height,
             screen_packed(o.global_entries != 0, resolution,
                           o.global_entries ? table_size_bits(o.global_entries) : 0));
    if (o.global_entries) w.colour_table(o.global_entries);
    // Has to come before the image descriptor, as the extension applies to the image after it.
    if (o.graphic_control) w.graphic_control(0, 0, 0);
    w.image(0, 0, o.width, o.height,
            image_packed(o.local_entries != 0, o.interlaced,
                         o.local_entries ? table_size_bits(o.local_entries) : 0));
    if (o.local_entries) w.colour_table(o.local_entries);
    w.min_code_size(static_cast<uint8_t>(mcs));
    w.data(lzw_encode(mcs, stored, o.clears), o.block_sizes);
    w.trailer();
    // build() returns a reference into w, so the bytes are copied out before w goes.
    return w.build();
}

bytes pattern_indices(uint32_t width, uint32_t height, unsigned colours, uint32_t seed) {
    bytes out(static_cast<size_t>(width) * height);
    // Unsigned arithmetic wraps in a defined way, so one seed gives the same pixels on any
    // platform.
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            // Runs and gradients compress; the noise keeps strings short.
            uint32_t v = ((x / 3) + (y * 7) + ((state >> 16) % 3 == 0 ? (state >> 20) : 0));
            // Colours must not be 0, and above 256 the cast would fold values. Without noise, x 6
            // and y 2 give 2 + 14 = 16, which is index 1 of 5 colours.
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v % colours);
        }
    }
    return out;
}

} // namespace gfrd_test
