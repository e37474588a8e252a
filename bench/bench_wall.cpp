// Wall time of gfrd beside its peers on the same files in one run, for the
// ratios that the performance goals are set in:
//
//   gfrd_bench_wall [--plugin PATH] [--rounds N] [--reps N] [--sample-ms MS]
//                   [--libraries LIST] CLASS=LISTFILE...
//
// Each CLASS is the files named in LISTFILE, one path a line. LIST is a
// comma-separated choice of gfrd, wuffs and giflib (default: all of them
// that are built in). The Windows builds load gfrd.dll with LoadLibrary
// (--plugin, default gfrd.dll beside the program), as a host does; the
// Linux builds link the library.
//
// How a class is timed: every library decodes the class once untimed (its
// buffers reach their size, and a library that refuses a file is reported);
// then one sample is PASSES passes over the whole class, PASSES chosen so
// that the slowest library's sample takes about MS milliseconds (default 4),
// the same for every library. A round is REPS (default 7) samples of each
// library, interleaved: rep by rep each library takes one sample, in an
// order rotated one place from rep to rep, so that slow phases of a shared
// machine fall on all of them alike. A round's figure for a library is its
// fastest sample (on a loaded machine a sample can only be slowed, by the
// processes that take the processor from it: the fastest is the one least
// disturbed); the run gives ROUNDS (default 5) rounds, and
// prints for each library the median of its round figures with their least
// and greatest, and for each library but the first (gfrd) the ratio of the
// first's median to its median, with the least and greatest ratio of one
// round's figures. Pin the program to one processor (taskset) for steadier
// figures.
//
// Output, one line per figure (microseconds per pass over the class):
//
//   class CLASS files N pixels P passes K
//   time CLASS LIBRARY median US min US max US refused R
//   ratio CLASS gfrd/LIBRARY of-medians X min X max X
//
// Exit status 0 when every class was timed, 1 when gfrd refused a file or a
// list could not be read, 2 for a usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_core.h"

using namespace gfrd_bench;

namespace {

struct library {
    const char *name;
    uint64_t (*decode)(const gif_file &, grow_buffer &);
};

uint64_t decode_gfrd_rows(const gif_file &f, grow_buffer &b) { return decode_gfrd(f, b); }

const library all_libraries[] = {
    {"gfrd", decode_gfrd_rows},
#if defined(GFRD_BENCH_HAVE_WUFFS)
    {"wuffs", decode_wuffs},
#endif
#if defined(GFRD_BENCH_HAVE_GIFLIB)
    {"giflib", decode_giflib},
#endif
};

struct options {
    const char *plugin = nullptr;
    int rounds = 5;
    int reps = 7;
    double sample_ms = 4;
    std::vector<const library *> libraries;
    std::vector<std::pair<std::string, std::string>> classes; // name, list file
};

bool read_list(const std::string &list, std::vector<gif_file> *files, std::string *why) {
    std::vector<uint8_t> text;
    if (!read_whole_file(list, text)) {
        *why = "cannot read " + list;
        return false;
    }
    std::string line;
    text.push_back('\n');
    for (uint8_t c : text) {
        if (c != '\n' && c != '\r') {
            line += static_cast<char>(c);
            continue;
        }
        if (line.empty())
            continue;
        gif_file f;
        if (!load_gif_file(line, &f, why))
            return false;
        files->push_back(std::move(f));
        line.clear();
    }
    return true;
}

double seconds_now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

volatile uint64_t sink;

// Seconds that `passes` passes of one library over the class take.
double sample(const library &l, const std::vector<gif_file> &files, grow_buffer &buffer,
              int passes) {
    uint64_t pixels = 0;
    const double start = seconds_now();
    for (int p = 0; p < passes; ++p) {
        for (const gif_file &f : files)
            pixels += l.decode(f, buffer);
    }
    const double took = seconds_now() - start;
    sink = sink + pixels;
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_spread(const std::vector<double> &v, double scale) {
    std::printf(" median %.4f min %.4f max %.4f", median(v) * scale,
                *std::min_element(v.begin(), v.end()) * scale,
                *std::max_element(v.begin(), v.end()) * scale);
}

// Times one class; false when gfrd refused a file.
bool time_class(const std::string &name, const std::vector<gif_file> &files, const options &o) {
    const size_t n = o.libraries.size();
    std::vector<grow_buffer> buffers(n);
    uint64_t pixels = 0;
    for (const gif_file &f : files)
        pixels += static_cast<uint64_t>(f.width) * f.height;
    // The untimed pass, which also tells how long one pass takes.
    std::vector<int> refused(n, 0);
    double slowest = 0;
    for (size_t i = 0; i < n; ++i) {
        const double start = seconds_now();
        for (const gif_file &f : files) {
            const uint64_t want = static_cast<uint64_t>(f.width) * f.height;
            if (o.libraries[i]->decode(f, buffers[i]) != want && want != 0)
                ++refused[i];
        }
        slowest = std::max(slowest, seconds_now() - start);
    }
    if (refused[0] > 0) {
        std::fprintf(stderr, "bench_wall: %s: gfrd refused %d file(s)\n", name.c_str(),
                     refused[0]);
        return false;
    }
    // A second pass of the slowest, now warm, for the number of passes.
    double once = 0;
    for (size_t i = 0; i < n; ++i)
        once = std::max(once, sample(*o.libraries[i], files, buffers[i], 1));
    once = std::max(once, 1e-7);
    const int passes = std::max(1, static_cast<int>(o.sample_ms / 1000 / once + 0.5));
    std::printf("class %s files %zu pixels %llu passes %d\n", name.c_str(), files.size(),
                static_cast<unsigned long long>(pixels), passes);

    // figures[i][r]: library i's fastest sample in round r, seconds per pass.
    std::vector<std::vector<double>> figures(n);
    for (int r = 0; r < o.rounds; ++r) {
        std::vector<std::vector<double>> samples(n);
        for (int rep = 0; rep < o.reps; ++rep) {
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (k + rep + r) % n;
                samples[i].push_back(sample(*o.libraries[i], files, buffers[i], passes) / passes);
            }
        }
        for (size_t i = 0; i < n; ++i)
            figures[i].push_back(*std::min_element(samples[i].begin(), samples[i].end()));
    }
    for (size_t i = 0; i < n; ++i) {
        std::printf("time %s %s", name.c_str(), o.libraries[i]->name);
        print_spread(figures[i], 1e6);
        std::printf(" refused %d\n", refused[i]);
    }
    for (size_t i = 1; i < n; ++i) {
        std::vector<double> ratios;
        for (int r = 0; r < o.rounds; ++r)
            ratios.push_back(figures[0][r] / figures[i][r]);
        std::printf("ratio %s gfrd/%s of-medians %.4f min %.4f max %.4f\n", name.c_str(),
                    o.libraries[i]->name, median(figures[0]) / median(figures[i]),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    std::fflush(stdout);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: gfrd_bench_wall [--plugin PATH] [--rounds N] [--reps N] "
                         "[--sample-ms MS] [--libraries LIST] CLASS=LISTFILE...\nlibraries:");
    for (const library &l : all_libraries)
        std::fprintf(stderr, " %s", l.name);
    std::fprintf(stderr, "\n");
    return 2;
}

bool parse(int argc, char **argv, options *o) {
    const char *wanted = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--plugin" && has_value)
            o->plugin = argv[++i];
        else if (a == "--rounds" && has_value)
            o->rounds = std::atoi(argv[++i]);
        else if (a == "--reps" && has_value)
            o->reps = std::atoi(argv[++i]);
        else if (a == "--sample-ms" && has_value)
            o->sample_ms = std::atof(argv[++i]);
        else if (a == "--libraries" && has_value)
            wanted = argv[++i];
        else if (a.find('=') != std::string::npos && a[0] != '-')
            o->classes.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
        else
            return false;
    }
    if (o->rounds < 1 || o->reps < 1 || o->sample_ms <= 0 || o->classes.empty())
        return false;
    for (const library &l : all_libraries) {
        if (wanted == nullptr || std::strcmp(l.name, "gfrd") == 0) {
            o->libraries.push_back(&l);
            continue;
        }
        std::string list = std::string(",") + wanted + ",";
        if (list.find(std::string(",") + l.name + ",") != std::string::npos)
            o->libraries.push_back(&l);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse(argc, argv, &o))
        return usage();
#if defined(GFRD_BENCH_LOAD_PLUGIN)
    std::string plugin = o.plugin != nullptr ? o.plugin : "";
    if (plugin.empty()) {
        plugin = argv[0];
        const size_t slash = plugin.find_last_of("/\\");
        plugin = (slash == std::string::npos ? std::string() : plugin.substr(0, slash + 1)) +
                 "gfrd.dll";
    }
    std::string why;
    if (!load_gfrd(plugin.c_str(), &why)) {
        std::fprintf(stderr, "bench_wall: %s: %s\n", plugin.c_str(), why.c_str());
        return 1;
    }
#else
    if (o.plugin != nullptr) {
        std::fprintf(stderr, "bench_wall: --plugin: this build links the library\n");
        return 2;
    }
#endif
    int status = 0;
    for (const auto &c : o.classes) {
        std::vector<gif_file> files;
        std::string problem;
        if (!read_list(c.second, &files, &problem) || files.empty()) {
            std::fprintf(stderr, "bench_wall: %s: %s\n", c.first.c_str(),
                         files.empty() && problem.empty() ? "no files" : problem.c_str());
            status = 1;
            continue;
        }
        if (!time_class(c.first, files, o))
            status = 1;
    }
    return status;
}
