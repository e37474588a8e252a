// Decodes one class once with one library, for counting instructions under
// callgrind:
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=measured_decode
//       gfrd_bench_once CLASS LIBRARY [--images DIR] [--corpus DIR]
//   gfrd_bench_once CLASS memory
//   gfrd_bench_once CLASS list DIR
//
// Each takes --files LISTFILE too: the files of class "files", one path (a
// file, or a folder of .gif files) a line.
//
// The files are loaded and decoded once beforehand outside measured_decode,
// so that reading them and growing the output buffer are not counted; only
// measured_decode's second pass over the class is. LIBRARY is gfrd, giflib,
// stb or wuffs (when the build has Wuffs). Afterwards, outside the count, every file is decoded by
// gfrd and by giflib and their indices compared (gfrd's 1- and 4-bit rows unpacked; the recoded
// classes that only gfrd reads as meant are compared with the indices they were made from); any
// difference, and a gfrd bit count other than the class's, fails the run.
//
// Prints "pixels N files N" and the check's verdict; exit status 0 when all
// is well. With "memory" in place of the library it decodes the class's
// first file once with gfrd, uncounted, and prints the heap bytes gfrd held
// for it: the image (record and decoder), the header-and-palette block, and
// the peak that the read added, and what Wuffs holds for it when the build
// has Wuffs. With "list" it prints the paths of the class's files, one a
// line, for gfrd_bench_wall: a file made in memory (a recoded class) is
// written into DIR first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_decoders.h"
#if defined(GFRD_BENCH_HAVE_WUFFS)
#include "wuffs_gif.h"
#endif

using namespace gfrd_bench;

namespace {

uint64_t decode_class(int library, const image_class *c, grow_buffer *buffer) {
    uint64_t pixels = 0;
    for (const gif_file &f : c->files) {
        switch (library) {
        case 0: pixels += decode_gfrd(f, *buffer); break;
        case 1: pixels += decode_giflib(f, *buffer); break;
#if defined(GFRD_BENCH_HAVE_WUFFS)
        case 3: pixels += decode_wuffs(f, *buffer); break;
#endif
        default: pixels += decode_stb(f); break;
        }
    }
    return pixels;
}

} // namespace

// The one decode that callgrind counts (--toggle-collect=measured_decode).
// It must stay a function of its own: not inlined, and not folded together
// with another function of the same body.
#if defined(__clang__)
#define GFRD_BENCH_MEASURED __attribute__((noinline))
#else
#define GFRD_BENCH_MEASURED __attribute__((noipa))
#endif
extern "C" GFRD_BENCH_MEASURED uint64_t measured_decode(int library, const image_class *c,
                                                        grow_buffer *buffer) {
    return decode_class(library, c, buffer);
}

namespace {

// gfrd against giflib (or a recoded file's own indices), file by file.
// Answers the number of files that differ.
int compare_with_reference(const image_class &c) {
    grow_buffer gfrd_rows, gfrd_indices, giflib_indices;
    int failures = 0;
    for (const gif_file &f : c.files) {
        uint64_t want = static_cast<uint64_t>(f.width) * f.height;
        int bits = 0;
        uint32_t row_bytes = 0;
        uint64_t have = decode_gfrd(f, gfrd_rows, &bits, &row_bytes);
        uint64_t reference = want;
        if (f.expected.empty())
            reference = decode_giflib(f, giflib_indices);
        const char *problem = nullptr;
        char text[160];
        if (want == 0) {
            continue; // nothing to compare: no pixels
        } else if (reference != want) {
            problem = "giflib did not decode it";
        } else if (have != want) {
            problem = "gfrd did not decode it";
        } else if (c.expected_bits != 0 && bits != c.expected_bits) {
            std::snprintf(text, sizeof text, "gfrd delivers %d bits per pixel, want %d", bits,
                          c.expected_bits);
            problem = text;
        } else {
            uint8_t *indices = gfrd_indices.reserve(want);
            gfrd_rows_to_indices(gfrd_rows.data(), bits, row_bytes, f.width, f.height, indices);
            const uint8_t *expected =
                f.expected.empty() ? giflib_indices.data() : f.expected.data();
            for (uint64_t i = 0; i < want; ++i) {
                if (indices[i] != expected[i]) {
                    std::snprintf(text, sizeof text,
                                  "first difference at x %llu y %llu: gfrd %u, reference %u",
                                  static_cast<unsigned long long>(i % f.width),
                                  static_cast<unsigned long long>(i / f.width), indices[i],
                                  expected[i]);
                    problem = text;
                    break;
                }
            }
        }
        if (problem != nullptr) {
            std::fprintf(stderr, "CHECK FAILED: %s %s: %s\n", c.name.c_str(), f.name.c_str(),
                         problem);
            ++failures;
        }
    }
    return failures;
}

// The lines of a list file, empty ones left out.
std::vector<std::string> read_lines(const char *path) {
    std::vector<uint8_t> text;
    std::vector<std::string> lines;
    if (!read_whole_file(path, text)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::string line;
    text.push_back('\n');
    for (uint8_t c : text) {
        if (c != '\n' && c != '\r') {
            line += static_cast<char>(c);
        } else if (!line.empty()) {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

// The class's files for gfrd_bench_wall, one path a line; those made in
// memory written into dir as CLASS-N.gif first.
int list_class(const image_class &c, const std::string &dir) {
    if (c.files.empty()) {
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), c.skipped.c_str());
        return 1;
    }
    int n = 0;
    for (const gif_file &f : c.files) {
        std::string path = f.path;
        if (path.empty()) {
            path = dir + "/" + c.name + "-" + std::to_string(n++) + ".gif";
            FILE *out = std::fopen(path.c_str(), "wb");
            if (out == nullptr ||
                std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size()) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                if (out != nullptr)
                    std::fclose(out);
                return 1;
            }
            std::fclose(out);
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string images_dir = GFRD_BENCH_IMAGES_DIR;
    std::string corpus_dir = GFRD_BENCH_CORPUS_DIR;
    const char *class_name = nullptr;
    const char *library_name = nullptr;
    const char *list_dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc)
            images_dir = argv[++i];
        else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc)
            corpus_dir = argv[++i];
        else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            set_given_files(read_lines(argv[++i]));
        else if (class_name == nullptr)
            class_name = argv[i];
        else if (library_name == nullptr)
            library_name = argv[i];
        else if (list_dir == nullptr)
            list_dir = argv[i];
    }
    if (class_name != nullptr && library_name != nullptr && list_dir != nullptr &&
        std::strcmp(library_name, "list") == 0)
        return list_class(load_class(class_name, images_dir, corpus_dir), list_dir);
    if (class_name != nullptr && library_name != nullptr &&
        std::strcmp(library_name, "memory") == 0) {
        image_class c = load_class(class_name, images_dir, corpus_dir);
        gfrd_memory m;
        if (c.files.empty() || !measure_gfrd_memory(c.files[0], &m)) {
            std::printf("memory: FAILED (%s)\n", c.files.empty() ? c.skipped.c_str() : "decode");
            return 1;
        }
        size_t wuffs = 0;
#if defined(GFRD_BENCH_HAVE_WUFFS)
        wuffs = gfrd_bench_wuffs_memory(c.files[0].bytes.data(), c.files[0].bytes.size());
#endif
        std::printf("memory: image %zu dib %zu read %zu width %u wuffs %zu\n", m.image, m.dib,
                    m.read, c.files[0].width, wuffs);
        return 0;
    }
    int library = -1;
    if (library_name != nullptr) {
        if (std::strcmp(library_name, "gfrd") == 0)
            library = 0;
        else if (std::strcmp(library_name, "giflib") == 0)
            library = 1;
        else if (std::strcmp(library_name, "stb") == 0)
            library = 2;
#if defined(GFRD_BENCH_HAVE_WUFFS)
        else if (std::strcmp(library_name, "wuffs") == 0)
            library = 3;
#endif
    }
    if (class_name == nullptr || library < 0) {
        std::fprintf(stderr, "usage: gfrd_bench_once CLASS gfrd|giflib|stb|wuffs|memory|list DIR "
                             "[--images DIR] [--corpus DIR] [--files LISTFILE]\nclasses:");
        for (const std::string &n : class_names())
            std::fprintf(stderr, " %s", n.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }

    image_class c = load_class(class_name, images_dir, corpus_dir);
    if (c.files.empty()) {
        std::printf("skipped: %s\n", c.skipped.c_str());
        return c.name == "corpus" ? 0 : 1;
    }
    if (!c.skipped.empty())
        std::fprintf(stderr, "%s: %s\n", class_name, c.skipped.c_str());

    if (c.gfrd_only && library != 0) {
        std::printf("skipped: only gfrd reads class %s as it was meant\n", class_name);
        return 0;
    }

    grow_buffer buffer;
    uint64_t warm = decode_class(library, &c, &buffer);
    uint64_t pixels = measured_decode(library, &c, &buffer);
    std::printf("class %s library %s pixels %llu files %zu decoded %llu\n", class_name,
                library_name, static_cast<unsigned long long>(c.pixels), c.files.size(),
                static_cast<unsigned long long>(pixels));
    if (pixels != warm) {
        std::fprintf(stderr, "CHECK FAILED: the two decodes gave %llu and %llu pixels\n",
                     static_cast<unsigned long long>(warm),
                     static_cast<unsigned long long>(pixels));
        return 1;
    }
    int failures = compare_with_reference(c);
    if (failures > 0) {
        std::printf("check: FAILED, %d file(s) differ between gfrd and the reference\n", failures);
        return 1;
    }
    std::printf("check: gfrd gives the reference indices (%s) for all %zu file(s)\n",
                c.gfrd_only ? "the recoded files' own" : "giflib's", c.files.size());
    return 0;
}
