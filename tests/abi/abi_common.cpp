/*
 * Builds the GIFs that the ABI tests feed to the plug-in and drives the plug-in through the
 * fixture's fake host. open_gif goes through try_open, which registers the bytes with the host,
 * opens them there and passes the file to init_image; read_strip then takes the image handle that
 * comes back. Nothing here closes an image, so that stays with the test.
 */
#include "abi_common.h"

namespace gfrd_test {

void set_known_message(const plugin &p) { p.print(0, 0, 0, 0); }

bytes gif_at_depth(int depth, uint16_t width, uint16_t height, const bytes &indices,
                   bool interlaced, std::vector<size_t> blocks) {
    gif_options o;
    o.width = width;
    o.height = height;
    // GIF's LZW codes start from a minimum size of 2, so depth 1 gets code size 2 but still a
    // table of 1 << 1 = 2 colours.
    o.min_code_size = depth < 2 ? 2 : depth;
    o.global_entries = 1u << (depth < 1 ? 1 : depth);
    o.resolution_bits = depth - 1;
    o.interlaced = interlaced;
    o.block_sizes = std::move(blocks);
    return make_gif(o, indices);
}

bytes gif_with_codes(uint16_t width, uint16_t height, int min_code_size, const bytes &packed,
                     int resolution_bits, bool interlaced) {
    return gif_writer()
        .header()
        .screen(width, height, screen_packed(true, static_cast<unsigned>(resolution_bits), 1))
        .colour_table(4)
        .image(0, 0, width, height, image_packed(false, interlaced))
        .min_code_size(static_cast<uint8_t>(min_code_size))
        .data(packed)
        .trailer()
        .build();
}

bytes image_row(const bytes &indices, uint32_t width, uint32_t y) {
    return bytes(indices.begin() + static_cast<long>(y) * width,
                 indices.begin() + static_cast<long>(y + 1) * width);
}

std::vector<manifest_entry> corpus_entries(const std::string &folder) {
    std::vector<manifest_entry> out;
    // The slash is part of the comparison, so "valid" does not match "valid2/a.gif".
    for (const manifest_entry &e : read_manifest(corpus_dir()))
        if (e.file.compare(0, folder.size() + 1, folder + "/") == 0) out.push_back(e);
    return out;
}

std::string corpus_test_name(const ::testing::TestParamInfo<manifest_entry> &info) {
    std::string name = info.param.file.substr(info.param.file.find('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
        name.resize(name.size() - 4);
    for (char &c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    // The index keeps names unique, as gtest requires: "a-b.gif" and "a_b.gif" both reduce to
    // "a_b".
    return name + "_" + std::to_string(info.index);
}

void PrintTo(const manifest_entry &e, std::ostream *os) { *os << e.file; }

uint32_t abi_test::open_gif(const bytes &gif, const std::string &name, uint32_t start_offset) {
    uint32_t image = 0;
    int32_t r = try_open(gif, &image, nullptr, name, start_offset);
    EXPECT_EQ(r, GFRD_OK) << "have GFRDinit_image " << r << ", want 1";
    return image;
}

int32_t abi_test::try_open(const bytes &gif, uint32_t *handle_out, uint32_t *file_out,
                           const std::string &name, uint32_t start_offset) {
    // A deque's push_back leaves earlier elements in place, so c_str() pointers given to images
    // still open stay valid.
    names_.push_back(name);
    host.add_file(name, gif);
    uint32_t file = host.open_direct(name);
    // Set before init_image runs, so the caller has the file even when the open fails.
    if (file_out) *file_out = file;
    // The fake host keeps its names; its own copy outlives the image.
    return p.init_image(names_.back().c_str(), handle_out, file, start_offset, 0, host.io());
}

int32_t abi_test::read_strip(uint32_t image, uint32_t rows, uint32_t bytes_per_row,
                             std::vector<bytes> &strip_rows, uint32_t x_offset,
                             progress_info *progress) {
    guarded_buffer buf(static_cast<size_t>(rows) * bytes_per_row);
    progress_info none{};
    int32_t r =
        p.read_rows(image, buf.data(), rows, bytes_per_row, x_offset, progress ? progress : &none);
    EXPECT_TRUE(buf.guards_intact()) << buf.describe_guards();
    strip_rows.clear();
    for (uint32_t k = 0; k < rows; ++k) {
        // The buffer is bottom-up: with 3 rows of 4 bytes, k = 0 starts at byte 8 and k = 2 at
        // byte 0.
        const uint8_t *row = buf.data() + static_cast<size_t>(bytes_per_row) * (rows - 1 - k);
        strip_rows.emplace_back(row, row + bytes_per_row);
    }
    return r;
}

} // namespace gfrd_test
