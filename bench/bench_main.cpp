// gfrd's whole path against giflib and stb_image, on the same files in the
// same run. Each benchmark is named CLASS/LIBRARY; throughput is output
// pixels (width * height of every file in the class) per second, shown by
// Google Benchmark as bytes per second. After the runs a summary gives, per
// class, each library's MB/s (the median when repetitions are asked for) and
// gfrd's ratios to giflib and to stb_image.
//
//   gfrd_bench [--images DIR] [--corpus DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_decoders.h"
#include "bench_driver.h"

using namespace gfrd_bench;

namespace {

const char *const libraries[] = {"gfrd", "giflib", "stb"};

using decode_function = uint64_t (*)(const gif_file &, grow_buffer &);

decode_function decoder_of(const std::string &library) {
    if (library == "gfrd")
        return [](const gif_file &f, grow_buffer &b) { return decode_gfrd(f, b); };
    if (library == "giflib")
        return decode_giflib;
    return [](const gif_file &f, grow_buffer &) { return decode_stb(f); };
}

void run_class(benchmark::State &state, const image_class *c, std::string library) {
    grow_buffer buffer;
    decode_function decode = decoder_of(library);
    // One untimed pass: it sizes the buffer and checks that every file with
    // pixels decodes. gfrd and giflib must take every file, at the first
    // image's size; stb_image may refuse some (it is shown in the label),
    // and its pixels are those of the logical screen, which it composes the
    // image onto, so their count is not compared.
    int refused = 0;
    for (const gif_file &f : c->files) {
        uint64_t want = static_cast<uint64_t>(f.width) * f.height;
        if (want == 0)
            continue;
        uint64_t have = decode(f, buffer);
        if (library == "stb" ? have == 0 : have != want)
            ++refused;
    }
    if (refused > 0 && library != "stb") {
        std::string message = std::to_string(refused) + " file(s) did not decode";
        state.SkipWithError(message.c_str());
        return;
    }
    if (refused > 0)
        state.SetLabel(std::to_string(refused) + " file(s) refused");

    for (auto _ : state) {
        uint64_t pixels = 0;
        for (const gif_file &f : c->files)
            pixels += decode(f, buffer);
        benchmark::DoNotOptimize(pixels);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixels));
    state.counters["files"] = static_cast<double>(c->files.size());
}

// Prints what the console reporter prints, and keeps each benchmark's
// throughput (its median aggregate when there is one) for the summary.
class summary_reporter : public figure_reporter {
public:
    explicit summary_reporter(bool colour) : figure_reporter(colour, throughput) {}

    void print_summary(const std::vector<std::string> &classes) const {
        std::FILE *out = stdout;
        std::fprintf(out, "\n%-18s %12s %12s %12s %12s %12s\n", "class", "gfrd MB/s",
                     "giflib MB/s", "stb MB/s", "gfrd/giflib", "gfrd/stb");
        for (const std::string &c : classes) {
            double rate[3] = {0, 0, 0};
            bool any = false;
            for (int i = 0; i < 3; ++i) {
                if (const double *r = figure(c + "/" + libraries[i])) {
                    rate[i] = *r / 1e6;
                    any = true;
                }
            }
            if (!any)
                continue;
            char text[3][32];
            for (int i = 0; i < 3; ++i) {
                if (rate[i] > 0)
                    std::snprintf(text[i], sizeof text[i], "%.1f", rate[i]);
                else
                    std::snprintf(text[i], sizeof text[i], "-");
            }
            char ratio[2][32] = {"-", "-"};
            for (int i = 0; i < 2; ++i) {
                if (rate[0] > 0 && rate[i + 1] > 0)
                    std::snprintf(ratio[i], sizeof ratio[i], "%.2fx", rate[0] / rate[i + 1]);
            }
            std::fprintf(out, "%-18s %12s %12s %12s %12s %12s\n", c.c_str(), text[0], text[1],
                         text[2], ratio[0], ratio[1]);
        }
        std::fprintf(out, "(MB/s: millions of output pixels per second%s)\n",
                     any_median() ? ", median of the repetitions" : "");
    }

private:
    static bool throughput(const Run &run, double *figure) {
        auto it = run.counters.find("bytes_per_second");
        if (it == run.counters.end())
            return false;
        *figure = it->second.value;
        return true;
    }
};

} // namespace

int main(int argc, char **argv) {
    driver_arguments arguments;
    if (!start_driver(argc, argv, &arguments))
        return 1;
    const std::string &images_dir = arguments.images_dir, &corpus_dir = arguments.corpus_dir;

    // The classes stay loaded for the whole run; the benchmarks point at them.
    static std::vector<image_class> loaded;
    loaded.reserve(class_names().size());
    int missing = 0;
    for (const std::string &name : class_names()) {
        loaded.push_back(load_class(name, images_dir, corpus_dir));
        const image_class &c = loaded.back();
        if (c.files.empty()) {
            std::fprintf(stderr, "class %s skipped: %s\n", name.c_str(), c.skipped.c_str());
            if (name != "corpus" && name != "corpus-small" && name != "files")
                ++missing;
            continue;
        }
        if (!c.skipped.empty())
            std::fprintf(stderr, "class %s: %s\n", name.c_str(), c.skipped.c_str());
        for (const char *library : libraries) {
            if (c.gfrd_only && std::strcmp(library, "gfrd") != 0)
                continue;
            std::string bench_name = name + "/" + library;
            benchmark::RegisterBenchmark(bench_name.c_str(), run_class, &c, std::string(library))
                ->Unit(benchmark::kMillisecond);
        }
    }
    if (missing > 0) {
        std::fprintf(stderr, "generated images missing in %s: run bench/make-images %s\n",
                     images_dir.c_str(), images_dir.c_str());
        return 1;
    }

    summary_reporter reporter(arguments.colour);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(class_names());
    benchmark::Shutdown();
    return 0;
}
