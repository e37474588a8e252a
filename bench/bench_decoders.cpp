#include "bench_decoders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <gif_lib.h>

#include "gfrd.h"
#include "gif_writer.h"

#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace gfrd_bench {

namespace {

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    // glibc serves large requests with mmap and counts them in hblkhd, not in uordblks; without
    // the second term big buffers would be missed.
    return m.uordblks + m.hblkhd;
}

// The peak of the heap in use, sampled between rows.
size_t read_peak;
int32_t GFRD_CALL sample_heap(uint32_t, uint32_t, uint32_t) {
    read_peak = std::max(read_peak, heap_in_use());
    return 1;
}

} // namespace

bool measure_gfrd_memory(const gif_file &file, gfrd_memory *out) {
    serve_file(file);
    grow_buffer dest;
    dest.reserve(static_cast<size_t>(file.width + 4) * file.height + 1);
    const size_t before = heap_in_use();
    uint32_t image = 0;
    if (GFRDinit_image(file.name.c_str(), &image, memory_handle, 0, 0, &memory_io) != GFRD_OK)
        return false;
    const size_t opened = heap_in_use();
    dib_info info = {};
    if (GFRDbuildDIBhead(image, &info) != GFRD_OK) {
        GFRDclose_image(image);
        return false;
    }
    const size_t described = heap_in_use();
    const uint32_t row_bytes = dib_row_bytes(info.width, dib_bits(info));
    progress_info progress = {};
    progress.notify = sample_heap;
    progress.interval = 1;
    progress.total = 0xffffffffu;
    read_peak = described;
    const int32_t result =
        GFRDread_rows(image, dest.reserve(static_cast<size_t>(row_bytes) * info.height + 1),
                      info.height, row_bytes, 0, &progress);
    GFRDclose_image(image);
    GFRDfree_dib(info.bitmap_info);
    out->image = opened - before;
    out->dib = described - opened;
    out->read = read_peak - described;
    return result == GFRD_OK;
}

// Unpacks DIB rows to one byte per pixel, top-down and without padding, the same layout
// giflib_first_image writes, so the two results can be compared byte by byte.
void gfrd_rows_to_indices(const uint8_t *rows, int bits, uint32_t row_bytes, uint32_t width,
                          uint32_t height, uint8_t *indices) {
    for (uint32_t y = 0; y < height; ++y) {
        // The DIB is bottom-up: image row y is the (height - 1 - y)-th row.
        const uint8_t *row = rows + static_cast<size_t>(row_bytes) * (height - 1 - y);
        uint8_t *out = indices + static_cast<size_t>(width) * y;
        for (uint32_t x = 0; x < width; ++x) {
            switch (bits) {
            case 8: out[x] = row[x]; break;
            // The left pixel is in the high half of the byte: 0xA3 gives index 10, then 3.
            case 4: out[x] = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0f; break;
            // The leftmost pixel is the top bit: 0x80 gives 1 for the first pixel and 0 for the
            // next seven. Every depth other than 8 and 4 is taken as 1 bit.
            default: out[x] = (row[x / 8] >> (7 - x % 8)) & 1; break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// stb_image

uint64_t decode_stb(const gif_file &file) {
    int width = 0, height = 0, channels = 0;
    // The 4 asks for RGBA output whatever the file holds, so this decode also includes the palette
    // lookup, which the other two leave out. channels receives the file's own count and is not
    // used.
    stbi_uc *pixels = stbi_load_from_memory(file.bytes.data(), static_cast<int>(file.bytes.size()),
                                            &width, &height, &channels, 4);
    if (pixels == nullptr)
        return 0;
    stbi_image_free(pixels);
    return static_cast<uint64_t>(width) * height;
}

// ---------------------------------------------------------------------------
// The classes

namespace {

// One row of the table that load_class searches by name. expected_bits is the depth gfrd is
// expected to read the file at, 0 where the files differ.
struct class_info {
    const char *name;
    const char *file; // in the images folder; null for the corpus
    int expected_bits;
    const char *description;
};

// A class whose file ends in "@1" is that two-colour file recoded at LZW
// minimum code size 1 with colour resolution 1 bit, which gfrd reads at 1 bit
// per pixel (GIF writers use 2 at least); "@8" is the same data at colour
// resolution 8, read at 8 bits: the difference between the two is the cost
// of packing to 1 bit. Only gfrd is measured on them.
const class_info classes[] = {
    {"photo", "photo.gif", 8, "photo-like 2000x1500, 256 colours"},
    {"photo-interlaced", "photo-interlaced.gif", 8, "the same, interlaced"},
    {"flat16-8bit", "flat16-8bit.gif", 8, "flat graphic, 16 colours, colour resolution 8"},
    {"text1-8bit", "text1-8bit.gif", 8, "2-colour text page, colour resolution 8"},
    {"dither1-8bit", "dither1-8bit.gif", 8, "2-colour dither, colour resolution 8"},
    {"flat16", "flat16.gif", 4, "flat graphic, 16 colours, 2000x1500"},
    {"text1", "text1.gif", 4, "1-bit text page"},
    {"dither1", "dither1.gif", 4, "1-bit dithered"},
    {"text1-1bit", "text1.gif@1", 1, "the text page at minimum code size 1"},
    {"dither1-1bit", "dither1.gif@1", 1, "the dither at minimum code size 1"},
    {"text1-mcs1-8bit", "text1.gif@8", 8, "text1-1bit's data at colour resolution 8"},
    {"dither1-mcs1-8bit", "dither1.gif@8", 8, "dither1-1bit's data at colour resolution 8"},
    {"corpus", nullptr, 0, "many small real-world GIFs"},
    {"corpus-small", nullptr, 0, "the corpus' files under 100,000 pixels"},
    {"clear15", "photo.gif%15", 8, "640x350 of the photo, a Clear every 15 codes"},
    {"clear3", "photo.gif%3", 8, "640x350 of the photo, a Clear every 3 codes"},
    {"tiny", "tiny.gif", 8, "a 1x1 GIF"},
    {"files", nullptr, 0, "the files given"},
};

// The corpus-small class: real files of fewer pixels than this, as most
// files a host opens are.
constexpr uint64_t small_file_pixels = 100000;

std::vector<std::string> given_files;

// The .gif files of a folder, sorted; false when it cannot be read.
bool gif_files_in(const std::string &dir, std::vector<std::string> *paths) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    std::vector<std::string> found;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0)
            found.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    paths->insert(paths->end(), found.begin(), found.end());
    return true;
}

// Two-colour indices as a GIF at minimum code size 1 with the given colour
// resolution bits and a two-entry global table from palette (6 bytes). The
// plug-in reads codes of root width 2 as 2 bits throughout (the first table
// entry already reaches the width limit), so the data is one literal code per
// pixel, a Clear before the table fills. giflib widens the codes there, so
// only gfrd reads these files as they were meant.
std::vector<uint8_t> encode_min_code_size_1(uint32_t width, uint32_t height,
                                            const uint8_t *indices, const uint8_t *palette,
                                            unsigned resolution_bits) {
    constexpr uint32_t clear = 2, end = 3, first_free = 4, table_size = 4096;
    std::vector<std::pair<uint32_t, int>> codes;
    const size_t n = static_cast<size_t>(width) * height;
    uint32_t next = table_size;
    for (size_t i = 0; i < n; ++i) {
        if (next == table_size) {
            codes.emplace_back(clear, 2);
            next = first_free - 1; // the first code after a Clear adds no entry
        }
        codes.emplace_back(indices[i], 2);
        ++next;
    }
    codes.emplace_back(end, 2);
    return gfrd_test::gif_writer()
        .header()
        .screen(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                gfrd_test::screen_packed(true, resolution_bits, 0))
        .colour_table_bytes(std::vector<uint8_t>(palette, palette + 6))
        .image(0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0)
        .min_code_size(1)
        .data(gfrd_test::lzw_pack(codes))
        .trailer()
        .build();
}

// f, a two-colour GIF, recoded by encode_min_code_size_1 (giflib gives the
// indices, kept as the file's expected output).
bool recode_min_code_size_1(gif_file &f, unsigned resolution_bits, std::string *why) {
    grow_buffer indices;
    const size_t n = static_cast<size_t>(f.width) * f.height;
    // Guards against a decode that failed or whose pixel count differs from the size describe
    // found, since the loops below rely on n indices.
    if (n == 0 || decode_giflib(f, indices) != n) {
        *why = "giflib did not decode it";
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // With 2-bit codes, 2 is Clear and 3 is End, so an index above 1 would be read as a
        // control code.
        if (indices.data()[i] > 1) {
            *why = "more than two colours";
            return false;
        }
    }
    uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    // Black and white serve when there is no complete two-entry global table. The palette has to
    // be taken before f.bytes is replaced below.
    if ((f.bytes[10] & 0x80) && f.bytes.size() >= 19)
        std::memcpy(palette, f.bytes.data() + 13, 6);
    f.expected.assign(indices.data(), indices.data() + n);
    f.bytes = encode_min_code_size_1(f.width, f.height, indices.data(), palette, resolution_bits);
    return true;
}

// f, a 256-colour GIF, cut to its top left 640x350 (or less) and encoded
// again with a Clear after every `every` codes, with the test colour table
// (giflib gives the indices, kept as the file's expected output). The
// stream leaves the decoding loop for a Clear far more often than any
// writer's: the cost per Clear shows.
bool recode_with_clears(gif_file &f, uint32_t every, std::string *why) {
    grow_buffer indices;
    const size_t n = static_cast<size_t>(f.width) * f.height;
    if (n == 0 || decode_giflib(f, indices) != n) {
        *why = "giflib did not decode it";
        return false;
    }
    gfrd_test::gif_options o;
    o.width = static_cast<uint16_t>(std::min<uint32_t>(f.width, 640));
    o.height = static_cast<uint16_t>(std::min<uint32_t>(f.height, 350));
    o.min_code_size = 8;
    o.global_entries = 256;
    o.resolution_bits = 7;
    o.clears.every = every;
    f.expected.clear();
    for (uint32_t y = 0; y < o.height; ++y) {
        const uint8_t *row = indices.data() + static_cast<size_t>(f.width) * y;
        f.expected.insert(f.expected.end(), row, row + o.width);
    }
    f.bytes = gfrd_test::make_gif(o, f.expected);
    f.width = o.width;
    f.height = o.height;
    f.path.clear();
    return true;
}

// Whether every library measured decodes the file, so that each decodes the
// same files, and it has fewer than `below` pixels (0: any number).
bool decoded_by_everyone(gif_file &f, uint64_t below, std::string *why) {
    if (below != 0 && static_cast<uint64_t>(f.width) * f.height >= below) {
        *why = "not small";
        return false;
    }
    grow_buffer buffer;
    const uint64_t want = static_cast<uint64_t>(f.width) * f.height;
    if (want == 0) {
        *why = "no pixels";
        return false;
    }
    if (decode_gfrd(f, buffer) != want || decode_giflib(f, buffer) != want) {
        *why = "gfrd or giflib did not decode it";
        return false;
    }
#if defined(GFRD_BENCH_HAVE_WUFFS)
    if (decode_wuffs(f, buffer) != want) {
        *why = "Wuffs did not decode it";
        return false;
    }
#endif
    return true;
}

} // namespace

void set_given_files(const std::vector<std::string> &paths) { given_files = paths; }

// Built on the first call and kept for the life of the program, in the order of the table.
const std::vector<std::string> &class_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const class_info &c : classes)
            v.push_back(c.name);
        return v;
    }();
    return names;
}

image_class load_class(const std::string &name, const std::string &images_dir,
                       const std::string &corpus_dir) {
    image_class result;
    const class_info *info = nullptr;
    for (const class_info &c : classes) {
        if (name == c.name)
            info = &c;
    }
    if (info == nullptr) {
        result.skipped = "no such class";
        return result;
    }
    result.name = info->name;
    result.description = info->description;
    result.expected_bits = info->expected_bits;

    std::vector<std::string> paths;
    int recode = 0;      // colour resolution + 1 of a recoded class, 0 for none
    uint32_t clears = 0; // a Clear every so many codes in a recoded class, 0 for none
    const bool small = result.name == "corpus-small", given = result.name == "files";
    if (info->file != nullptr) {
        std::string file = info->file;
        const size_t at = file.find_first_of("@%");
        if (at != std::string::npos && file[at] == '@') {
            recode = std::atoi(file.c_str() + at + 1);
            result.gfrd_only = true;
        } else if (at != std::string::npos) {
            clears = static_cast<uint32_t>(std::atoi(file.c_str() + at + 1));
        }
        if (at != std::string::npos)
            file.resize(at);
        paths.push_back(images_dir + "/" + file);
    } else if (given) {
        for (const std::string &path : given_files) {
            DIR *d = opendir(path.c_str());
            if (d != nullptr) {
                closedir(d);
                gif_files_in(path, &paths);
            } else {
                paths.push_back(path);
            }
        }
        if (paths.empty()) {
            result.skipped = "no files given";
            return result;
        }
    } else if (!gif_files_in(corpus_dir + "/valid", &paths)) {
        result.skipped = corpus_dir.empty() ? std::string("no corpus (GFRD_CORPUS_DIR is empty)")
                                            : "no corpus at " + corpus_dir + "/valid";
        return result;
    }

    int left_out = 0, not_small = 0;
    std::string reasons;
    for (const std::string &path : paths) {
        gif_file f;
        std::string why;
        if (!read_whole_file(path, f.bytes)) {
            if (info->file != nullptr) {
                result.skipped = "missing " + path + " (run bench/make-images)";
                return result;
            }
            if (given) {
                ++left_out;
                reasons += (reasons.empty() ? "" : ", ") + path + " (cannot be read)";
            }
            continue;
        }
        f.path = path;
        f.name = path.substr(path.find_last_of('/') + 1);
        if (!describe_gif(f, &why) ||
            (recode != 0 && !recode_min_code_size_1(f, unsigned(recode - 1), &why)) ||
            (clears != 0 && !recode_with_clears(f, clears, &why)) ||
            ((small || given) && !decoded_by_everyone(f, small ? small_file_pixels : 0, &why))) {
            if (info->file != nullptr) {
                result.skipped = path + ": " + why;
                return result;
            }
            if (why == "not small") {
                ++not_small;
                continue;
            }
            ++left_out;
            reasons += (reasons.empty() ? "" : ", ") + f.name + " (" + why + ")";
            continue;
        }
        if (recode != 0)
            f.path.clear();
        result.pixels += static_cast<uint64_t>(f.width) * f.height;
        result.files.push_back(std::move(f));
    }
    if (left_out > 0)
        result.skipped = std::to_string(left_out) + " file(s) left out: " + reasons;
    if (small)
        result.description += " (" + std::to_string(not_small) + " larger ones left out)";
    if (result.files.empty() && result.skipped.empty())
        result.skipped = "no files";
    return result;
}

// Takes out the driver's own options with their values and leaves the rest, argv[0] included, in
// their order for Google Benchmark.
driver_arguments take_driver_arguments(int argc, char **argv) {
    driver_arguments out;
    out.colour = isatty(STDOUT_FILENO) != 0;
    for (int i = 0; i < argc; ++i) {
        // Only looked at here: the flag still goes to rest below, so the library sees it too. Any
        // other value, such as auto, keeps the choice made from whether stdout is a terminal.
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            std::string v = argv[i] + 18;
            if (v == "false" || v == "no" || v == "0")
                out.colour = false;
            else if (v == "true" || v == "yes" || v == "1")
                out.colour = true;
        }
        // An option given last without a value is not taken and stays in rest. A budget that is
        // not a number becomes 0 through atof.
        if (i > 0 && std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            out.images_dir = argv[++i];
        else if (i > 0 && std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc)
            out.corpus_dir = argv[++i];
        else if (i > 0 && std::strcmp(argv[i], "--budget") == 0 && i + 1 < argc)
            out.budget = std::atof(argv[++i]);
        else
            out.rest.push_back(argv[i]);
    }
    return out;
}

} // namespace gfrd_bench
