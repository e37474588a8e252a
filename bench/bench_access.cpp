// Random access through GFRDset_row, timed against one whole read of the
// same image in the same process. Every figure but the whole read's is taken
// after one whole read of the image, as a host reads it first:
//
//   two positionings   GFRDset_row to the middle row and 16 rows read, then
//                      GFRDset_row to row 16 and 16 rows read
//   strips of N        the image top to bottom in strips of N rows,
//                      GFRDset_row before each strip
//
// on the photo class (2000x1500, plain and interlaced) and on a 1x65535
// interlaced image of one colour made here (a few hundred bytes of data and
// no Clear code). Each benchmark is named access/IMAGE/READ; its time is
// wall-clock time (manual time: the setup of each run is left out). The
// summary prints each read's cost in whole reads of its image, the medians
// of the repetitions when there are some, with the goal where there is one.
//
// A strip sequence that takes more than a budget (30 whole reads and at
// least 5 s) when tried in order once at the start is measured on 64 of its
// strips spread evenly over the image, each positioned and read on its own,
// and its time extrapolated to all strips; the summary marks such figures
// "est.". This keeps the run short where a strip costs most of a whole read.
// --budget SECONDS sets the budget instead (a large one measures every
// sequence in order).
//
//   gfrd_bench_access [--images DIR] [--budget SECONDS] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_decoders.h"
#include "bench_driver.h"
#include "gif_writer.h"

using namespace gfrd_bench;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One image held open through the in-memory host, with a buffer for a whole
// read.
class open_image {
public:
    explicit open_image(const gif_file &file) {
        handle_ = open_gfrd(file, &info_, &bits_, &row_bytes_);
        if (handle_ != 0)
            rows_.reserve(static_cast<size_t>(row_bytes_) * info_.height + 1);
    }
    open_image(const open_image &) = delete;
    open_image &operator=(const open_image &) = delete;
    ~open_image() {
        if (handle_ != 0) {
            GFRDclose_image(handle_);
            GFRDfree_dib(info_.bitmap_info);
        }
    }
    bool ok() const { return handle_ != 0; }
    uint32_t height() const { return info_.height; }

    bool read(uint32_t rows) {
        progress_info progress = {};
        return GFRDread_rows(handle_, rows_.data(), rows, row_bytes_, 0, &progress) == GFRD_OK;
    }
    bool read_whole() { return read(info_.height); }
    bool set_row(uint32_t row) { return GFRDset_row(handle_, row) == GFRD_OK; }
    // GFRDset_row to row, then the strip from it (cut at the last row).
    bool strip(uint32_t row, uint32_t rows) {
        return set_row(row) && read(rows < info_.height - row ? rows : info_.height - row);
    }

private:
    uint32_t handle_ = 0;
    dib_info info_ = {};
    int bits_ = 0;
    uint32_t row_bytes_ = 0;
    grow_buffer rows_;
};

enum class read_kind { whole, two_positionings, strips };

struct access_case {
    std::string image; // the image's name in the benchmark names
    const gif_file *file = nullptr;
    read_kind kind = read_kind::whole;
    uint32_t strip_rows = 0; // strips: rows per strip
    double goal = 0;         // at most this many whole reads; 0: no goal
    // Strips: when the in-order run exceeded the budget, the strips measured
    // on their own (their first rows) and the number of strips in all.
    std::vector<uint32_t> sample;
    uint32_t strip_count = 0;

    std::string read_name() const {
        switch (kind) {
        case read_kind::whole: return "whole";
        case read_kind::two_positionings: return "two-positionings";
        default: return strip_rows == 1 ? "rows" : "strips" + std::to_string(strip_rows);
        }
    }
    std::string name() const { return "access/" + image + "/" + read_name(); }
    std::string description(uint32_t height) const {
        switch (kind) {
        case read_kind::whole: return "one whole read";
        case read_kind::two_positionings:
            return "row " + std::to_string(height / 2) + " + 16 rows, then row 16 + 16 rows";
        default:
            return (strip_rows == 1 ? std::string("row by row")
                                    : "strips of " + std::to_string(strip_rows)) +
                   ", set_row before each (" + std::to_string(strip_count) + ")";
        }
    }
};

constexpr uint32_t positioned_rows = 16;
constexpr uint32_t sample_strips = 64;

// The two positionings after a whole read; answers false on a failed call.
bool two_positionings(open_image &image) {
    return image.strip(image.height() / 2, positioned_rows) &&
           image.strip(positioned_rows, positioned_rows);
}

// All strips top to bottom, or (deadline > 0) until the deadline in seconds
// has passed: answers the seconds taken, or -1 when a call failed, or -2
// when the deadline passed first.
double all_strips(open_image &image, uint32_t strip_rows, double deadline = 0) {
    const clock_type::time_point start = clock_type::now();
    for (uint32_t row = 0; row < image.height(); row += strip_rows) {
        if (!image.strip(row, strip_rows))
            return -1;
        if (deadline > 0 && seconds_since(start) > deadline)
            return -2;
    }
    return seconds_since(start);
}

// The sampled strips, each positioned and read on its own, their time
// extrapolated to every strip; -1 when a call failed.
double sampled_strips(open_image &image, const access_case &c) {
    double sum = 0;
    for (uint32_t row : c.sample) {
        const clock_type::time_point start = clock_type::now();
        if (!image.strip(row, c.strip_rows))
            return -1;
        sum += seconds_since(start);
    }
    return sum * c.strip_count / static_cast<double>(c.sample.size());
}

void run_case(benchmark::State &state, const access_case *c) {
    // Every read but the whole one runs on an image read whole once, and
    // again and again on the same image.
    std::unique_ptr<open_image> image;
    if (c->kind != read_kind::whole) {
        image = std::make_unique<open_image>(*c->file);
        if (!image->ok() || !image->read_whole()) {
            state.SkipWithError("the image did not decode");
            return;
        }
    }
    for (auto _ : state) {
        double seconds = -1;
        if (c->kind == read_kind::whole) {
            // A fresh image each time: the whole read a host makes first.
            open_image fresh(*c->file);
            const clock_type::time_point start = clock_type::now();
            if (fresh.ok() && fresh.read_whole())
                seconds = seconds_since(start);
        } else if (c->kind == read_kind::two_positionings) {
            const clock_type::time_point start = clock_type::now();
            if (two_positionings(*image))
                seconds = seconds_since(start);
        } else if (c->sample.empty()) {
            seconds = all_strips(*image, c->strip_rows);
        } else {
            seconds = sampled_strips(*image, *c);
        }
        if (seconds < 0) {
            state.SkipWithError("a call failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (!c->sample.empty())
        state.SetLabel("est. from " + std::to_string(c->sample.size()) + " of " +
                       std::to_string(c->strip_count) + " strips");
}

// Prints what the console reporter prints and keeps each benchmark's real
// time per iteration (the median aggregate when there is one).
class access_reporter : public figure_reporter {
public:
    explicit access_reporter(bool colour) : figure_reporter(colour, real_time) {}

    // The table of the cases that ran, with the whole read of each image as
    // the unit. Answers false when a benchmark failed.
    bool print_summary(const std::vector<access_case> &cases) const {
        std::printf("\nRandom access after one whole read (wall clock, one process%s)\n\n",
                    any_median() ? ", medians" : "");
        std::printf("| %-16s | %-52s | %10s | %10s | %14s | %7s | %4s |\n", "image", "read",
                    "whole ms", "read ms", "whole reads", "goal", "met");
        std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(18, '-').c_str(),
                    std::string(54, '-').c_str(), std::string(12, '-').c_str(),
                    std::string(12, '-').c_str(), std::string(16, '-').c_str(),
                    std::string(9, '-').c_str(), std::string(6, '-').c_str());
        for (const access_case &c : cases) {
            if (c.kind == read_kind::whole)
                continue;
            const double *whole = figure("access/" + c.image + "/whole");
            const double *read = figure(c.name());
            if (read == nullptr)
                continue;
            char whole_text[32] = "-", read_text[32] = "-", ratio_text[32] = "-";
            char goal_text[32] = "-";
            const char *met = "-";
            if (whole != nullptr)
                std::snprintf(whole_text, sizeof whole_text, "%.2f", *whole);
            std::snprintf(read_text, sizeof read_text, "%.2f", *read);
            if (whole != nullptr && *whole > 0) {
                double ratio = *read / *whole;
                std::snprintf(ratio_text, sizeof ratio_text, ratio < 10 ? "%s%.3f" : "%s%.1f",
                              c.sample.empty() ? "" : "est. ", ratio);
                if (c.goal > 0)
                    met = ratio <= c.goal ? "yes" : "NO";
            }
            if (c.goal > 0)
                std::snprintf(goal_text, sizeof goal_text, "<= %g", c.goal);
            std::printf("| %-16s | %-52s | %10s | %10s | %14s | %7s | %4s |\n", c.image.c_str(),
                        c.description(c.file->height).c_str(), whole_text, read_text, ratio_text,
                        goal_text, met);
        }
        std::printf("(est.: extrapolated from %u strips spread evenly over the image, each "
                    "positioned and read on its own)\n",
                    sample_strips);
        return !any_failed();
    }

private:
    // GetAdjustedRealTime is in the benchmark's unit (ms here).
    static bool real_time(const Run &run, double *figure) {
        *figure = run.GetAdjustedRealTime();
        return true;
    }
};

gif_file tall_interlaced() {
    gfrd_test::gif_options options;
    options.width = 1;
    options.height = 65535;
    options.global_entries = 4;
    options.interlaced = true;
    gif_file f;
    f.name = "tall-interlaced.gif";
    f.width = 1;
    f.height = 65535;
    f.bytes = gfrd_test::make_gif(options, gfrd_test::bytes(65535, 1));
    return f;
}

// Decides how a strip sequence is measured: in order when that fits the
// budget, else on a sample. Answers false when the image does not decode.
bool plan_strips(access_case &c, double budget_seconds) {
    open_image image(*c.file);
    if (!image.ok())
        return false;
    const clock_type::time_point start = clock_type::now();
    if (!image.read_whole())
        return false;
    const double whole = seconds_since(start);
    c.strip_count = (image.height() + c.strip_rows - 1) / c.strip_rows;
    const double budget = budget_seconds > 0 ? budget_seconds : std::max(5.0, 30 * whole);
    const double seconds = all_strips(image, c.strip_rows, budget);
    if (seconds == -1)
        return false;
    if (seconds >= 0)
        return true;
    const uint32_t n = std::min(sample_strips, c.strip_count);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t strip = static_cast<uint32_t>((k + 0.5) * c.strip_count / n);
        c.sample.push_back(strip * c.strip_rows);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    driver_arguments arguments;
    if (!start_driver(argc, argv, &arguments))
        return 1;
    const std::string &images_dir = arguments.images_dir;

    static image_class photo = load_class("photo", images_dir, "");
    static image_class photo_interlaced = load_class("photo-interlaced", images_dir, "");
    static gif_file tall = tall_interlaced();
    std::fprintf(stderr, "tall-interlaced: 1x65535, %zu bytes\n", tall.bytes.size());
    if (photo.files.empty() || photo_interlaced.files.empty()) {
        std::fprintf(stderr, "generated images missing in %s: run bench/make-images %s\n",
                     images_dir.c_str(), images_dir.c_str());
        return 1;
    }
    const gif_file *plain = &photo.files[0], *interlaced = &photo_interlaced.files[0];

    static std::vector<access_case> cases;
    auto add = [](const std::string &image, const gif_file *file, read_kind kind,
                  uint32_t strip_rows, double goal) {
        access_case c;
        c.image = image;
        c.file = file;
        c.kind = kind;
        c.strip_rows = strip_rows;
        c.goal = goal;
        cases.push_back(c);
    };
    add("photo", plain, read_kind::whole, 0, 0);
    add("photo", plain, read_kind::two_positionings, 0, 0.05);
    add("photo", plain, read_kind::strips, 16, 0);
    add("photo-interlaced", interlaced, read_kind::whole, 0, 0);
    add("photo-interlaced", interlaced, read_kind::two_positionings, 0, 0.05);
    add("photo-interlaced", interlaced, read_kind::strips, 16, 3);
    add("photo-interlaced", interlaced, read_kind::strips, 1, 8);
    add("tall-interlaced", &tall, read_kind::whole, 0, 0);
    add("tall-interlaced", &tall, read_kind::strips, 1, 0);

    for (access_case &c : cases) {
        if (c.kind == read_kind::strips && !plan_strips(c, arguments.budget)) {
            std::fprintf(stderr, "%s: the image does not decode in strips\n", c.name().c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(c.name().c_str(), run_case, &c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }

    access_reporter reporter(arguments.colour);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool complete = reporter.print_summary(cases);
    benchmark::Shutdown();
    return complete ? 0 : 1;
}
