// Makes fuzzer seeds from GIF files.
//
//   make_seeds ENTRY_DIR LZW_DIR FILE...
//
// For the entry fuzzer each GIF is written three times with a control trailer (see
// entry_fuzzer.cpp): once with the usual road of a host (DIB header, whole
// image), once with short reads and a program that reads strips, positions
// forward and back, releases and reopens the file, and once opening image 0
// and the two after it (GFRDinit_next) with their facts. For the LZW fuzzer the
// first image's code stream is cut out of its sub-blocks and written behind
// the four bytes that choose root width and row length. Files larger than
// max_input are left out: the fuzzers work on small inputs.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr size_t max_input = 64 * 1024;

bool read_file(const char *path, bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void write_file(const std::string &path, const bytes &b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

std::string base_name(const char *path) {
    std::string s(path);
    size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// The first image's min_code_size, width and code stream; false when the
// file is cut short before its data.
bool first_image_stream(const bytes &g, uint8_t &min_code_size, uint16_t &width, bytes &stream) {
    size_t p = 13;
    if (g.size() < p)
        return false;
    if (g[10] & 0x80)
        p += 3u << ((g[10] & 7) + 1);
    while (p < g.size() && g[p] != 0x2C) {
        if (g[p] == 0x21) {
            p += 2;
            while (p < g.size() && g[p] != 0)
                p += 1 + g[p];
        }
        ++p;
    }
    if (p + 10 > g.size())
        return false;
    width = gfrd::load_le16(&g[p + 5]);
    uint8_t packed = g[p + 9];
    p += 10;
    if (packed & 0x80)
        p += 3u << ((packed & 7) + 1);
    if (p >= g.size())
        return false;
    min_code_size = g[p++];
    while (p < g.size() && g[p] != 0) {
        size_t n = g[p++];
        for (size_t i = 0; i < n && p < g.size(); ++i)
            stream.push_back(g[p++]);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ENTRY_DIR LZW_DIR FILE...\n", argv[0]);
        return 2;
    }
    const std::string entry_dir = argv[1], lzw_dir = argv[2];
    int made = 0;
    for (int i = 3; i < argc; ++i) {
        bytes g;
        if (!read_file(argv[i], g) || g.size() > max_input)
            continue;
        const std::string name = base_name(argv[i]);

        // The usual road: eight zero control bytes and no program.
        bytes plain = g;
        plain.insert(plain.end(), 8, 0);
        plain.push_back(8);
        write_file(entry_dir + "/" + name + ".plain", plain);

        // Short reads of 13 bytes; 4 rows, forward to a third, 2 rows, back
        // to the start, release and reopen, the whole image.
        bytes busy = g;
        const uint8_t controls[] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x40, 0x10,
                                    0x03, 0x48, 0x01, 0x40, 0x60, 0x80, 0x20, 0xA0};
        busy.insert(busy.end(), std::begin(controls), std::end(controls));
        busy.push_back(sizeof controls);
        write_file(entry_dir + "/" + name + ".busy", busy);
        // Every image: short reads of 13 bytes, image 0 and GFRDinit_next
        // twice; the facts counted, 4 rows, the facts again, the whole image.
        bytes frames = g;
        const uint8_t frame_controls[] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x80,
                                          0x02, 0x10, 0xD3, 0x03, 0xD1, 0x20};
        frames.insert(frames.end(), std::begin(frame_controls), std::end(frame_controls));
        frames.push_back(sizeof frame_controls);
        write_file(entry_dir + "/" + name + ".frames", frames);
        made += 3;

        uint8_t min_code_size = 0;
        uint16_t width = 0;
        bytes stream;
        if (first_image_stream(g, min_code_size, width, stream)) {
            bytes raw = {min_code_size, (uint8_t)(width & 0xFF), (uint8_t)(width >> 8), 0};
            raw.insert(raw.end(), stream.begin(), stream.end());
            write_file(lzw_dir + "/" + name + ".lzw", raw);
            ++made;
        }
    }
    std::printf("made %d seeds\n", made);
    return 0;
}
