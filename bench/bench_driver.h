// What the Google Benchmark drivers share: their start, and a console
// reporter that keeps one figure per benchmark for the summary a driver
// prints after the runs.
#ifndef GFRD_BENCH_DRIVER_H
#define GFRD_BENCH_DRIVER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench_decoders.h"

namespace gfrd_bench {

// Takes the driver's own options out of argv (take_driver_arguments) and
// hands the rest to Google Benchmark; false when that finds an argument it
// does not know.
inline bool start_driver(int argc, char **argv, driver_arguments *out) {
    *out = take_driver_arguments(argc, argv);
    std::vector<char *> &rest = out->rest;
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    return !benchmark::ReportUnrecognizedArguments(count, rest.data());
}

// The figure kept is the median aggregate's when the run has one, else the
// last repetition's.
class figure_reporter : public benchmark::ConsoleReporter {
public:
    // take_figure takes a run's figure; false when the run has none.
    using figure_function = bool (*)(const Run &run, double *figure);

    figure_reporter(bool colour, figure_function take_figure)
        : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular), figure_(take_figure) {}

    void ReportRuns(const std::vector<Run> &reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            double value = 0;
            if (run.error_occurred) {
                failed_ = true;
                continue;
            }
            if (!figure_(run, &value))
                continue;
            const std::string &name = run.run_name.function_name;
            const bool median =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median) {
                figures_[name] = value;
                from_median_[name] = true;
                any_median_ = true;
            } else if (run.run_type == Run::RT_Iteration && !from_median_[name]) {
                figures_[name] = value; // the last repetition, until a median comes
            }
        }
    }

    // The benchmark's figure; null when it did not run or gave none.
    const double *figure(const std::string &name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }
    bool any_median() const { return any_median_; }
    bool any_failed() const { return failed_; }

private:
    figure_function figure_;
    std::map<std::string, double> figures_;
    std::map<std::string, bool> from_median_;
    bool any_median_ = false;
    bool failed_ = false;
};

} // namespace gfrd_bench

#endif
