#include "progress.h"

#include "console.h"
#include "host_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace gif2bmp {

namespace {

std::atomic<bool> cancel_flag{false};

// The bar shows the batch as a whole: the percentages of all its files,
// summed, out of 100 for each file. A file waiting counts 0, one in flight
// what its read has reported, one finished (or failed) 100, so the figure
// only grows, whichever of several threads reports. The name beside it is
// that of the oldest file in flight, which stays until that file is done.
struct bar_state {
    std::mutex lock;
    bool show = false;
    unsigned total_files = 0;
    unsigned finished_files = 0;
    std::vector<std::string> names;                  // by job
    std::vector<unsigned> percents;                  // by job: 0 to 100
    std::vector<bool> running;                       // by job: begun and not yet ended
    std::vector<uint32_t> frames_done, frames_total; // by job: the image its reads report on
    uint64_t percent_sum = 0;                        // of percents
    uint32_t oldest = 0;                             // no job before it is in flight or waiting
    size_t drawn = 0;                                // columns of the bar on screen
    std::chrono::steady_clock::time_point last_draw;
};

bar_state bar;

const size_t bar_columns = 30;

// The columns the bar may take: the terminal's width, asked at every drawing
// so that a resize is followed, less 3. The cursor stays off the last column
// (where terminals wrap), and the "^C" that a terminal echoes at the cursor
// on Ctrl-C still fits on the line, where erasing the line removes it.
size_t line_limit() {
    unsigned columns = terminal_columns();
    return columns > 3 ? columns - 3 : 1;
}

// Overwrites the bar's line with spaces up to the terminal's last column but
// one, whatever is on it, and puts the cursor back at its start.
void erase_locked() {
    if (bar.drawn == 0)
        return;
    unsigned columns = terminal_columns();
    std::fprintf(stderr, "\r%s\r", std::string(columns > 1 ? columns - 1 : 1, ' ').c_str());
    std::fflush(stderr);
    bar.drawn = 0;
}

// Draws the bar; the caller holds bar.lock.
void draw_locked() {
    unsigned percent =
        bar.total_files ? unsigned(bar.percent_sum / bar.total_files) : 0; // rounded down
    while (bar.oldest < bar.running.size() && !bar.running[bar.oldest] &&
           bar.percents[bar.oldest] == 100)
        ++bar.oldest;
    // The bar is 30 columns wide where the line has room, narrower on a
    // narrow terminal, so that the percentage stays in sight.
    const size_t limit = line_limit();
    const size_t bar_width = limit >= bar_columns + 7 ? bar_columns : limit > 12 ? limit - 7 : 5;
    std::string line = "[";
    size_t filled = bar_width * percent / 100;
    line.append(filled, '#');
    line.append(bar_width - filled, '.');
    line += "] ";
    std::string number = std::to_string(percent);
    line.append(3 - number.size(), ' ');
    line += number + "%";
    if (bar.total_files > 1)
        line += "  " + std::to_string(bar.finished_files) + "/" + std::to_string(bar.total_files);
    if (bar.oldest < bar.names.size() && bar.running[bar.oldest])
        line += "  " + bar.names[bar.oldest];
    line = cut_to_columns(line, limit);
    size_t width = text_columns(line);
    // Spaces over what a longer bar before left, within the line.
    size_t clear = std::min(bar.drawn, limit);
    if (width < clear)
        line.append(clear - width, ' ');
    print_text(stderr, "\r" + line);
    bar.drawn = width;
    bar.last_draw = std::chrono::steady_clock::now();
}

// Sets the job's share; the caller holds bar.lock.
void set_percent_locked(uint32_t job, unsigned percent) {
    if (job >= bar.percents.size())
        return;
    percent = std::min(percent, 100u);
    bar.percent_sum += percent;
    bar.percent_sum -= bar.percents[job];
    bar.percents[job] = percent;
}

} // namespace

void progress_setup(bool show, unsigned total_files) {
    std::lock_guard<std::mutex> guard(bar.lock);
    bar.show = show;
    bar.total_files = total_files;
    bar.finished_files = 0;
    bar.names.assign(total_files, std::string());
    bar.percents.assign(total_files, 0);
    bar.running.assign(total_files, false);
    bar.frames_done.assign(total_files, 0);
    bar.frames_total.assign(total_files, 1);
    bar.percent_sum = 0;
    bar.oldest = 0;
}

void progress_begin(uint32_t job, const std::string &name) {
    std::lock_guard<std::mutex> guard(bar.lock);
    if (job < bar.names.size()) {
        bar.names[job] = name;
        bar.running[job] = true;
        set_percent_locked(job, 0);
    }
}

void progress_frames(uint32_t job, uint32_t done, uint32_t total) {
    std::lock_guard<std::mutex> guard(bar.lock);
    if (job < bar.frames_done.size() && total > 0) {
        bar.frames_done[job] = done;
        bar.frames_total[job] = total;
        set_percent_locked(job, unsigned(uint64_t(done) * 100 / total));
    }
}

void progress_end(uint32_t job) {
    std::lock_guard<std::mutex> guard(bar.lock);
    ++bar.finished_files;
    set_percent_locked(job, 100);
    // Drawn with the file's name still beside it when it is the oldest.
    if (bar.show && bar.drawn > 0)
        draw_locked();
    if (job < bar.running.size())
        bar.running[job] = false;
}

void progress_print_error(const std::string &line) {
    std::lock_guard<std::mutex> guard(bar.lock);
    erase_locked();
    print_text(stderr, line + "\n");
}

void progress_finish() {
    std::lock_guard<std::mutex> guard(bar.lock);
    erase_locked();
}

int32_t GFRD_CALL progress_notify(uint32_t job, uint32_t percent, uint32_t unused) {
    if (cancel_flag.load())
        return 0;
    if (!bar.show)
        return 1;
    std::lock_guard<std::mutex> guard(bar.lock);
    // A read reports 100 before its file is done; the file counts whole
    // once it has ended.
    if (job < bar.frames_done.size())
        percent = unsigned((uint64_t(bar.frames_done[job]) * 100 + std::min(percent, 100u)) /
                           bar.frames_total[job]);
    set_percent_locked(job, std::min(percent, 99u));
    // At most ten drawings a second, and always the first and the last.
    auto now = std::chrono::steady_clock::now();
    if (bar.drawn == 0 || percent >= 100 || now - bar.last_draw > std::chrono::milliseconds(100))
        draw_locked();
    return 1;
}

void install_interrupt_handler() {
    // The reads notice the flag at their next report.
    host_catch_interrupt(&cancel_flag);
}

bool cancel_requested() { return cancel_flag.load(); }

bool stderr_is_terminal() { return host_is_terminal(2); }

} // namespace gif2bmp
