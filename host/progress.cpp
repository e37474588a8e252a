#include "progress.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace gif2bmp {

namespace {

std::atomic<bool> cancel_flag{false};

struct bar_state {
    std::mutex lock;
    bool show = false;
    unsigned total_files = 0;
    unsigned finished_files = 0;
    std::vector<std::string> names; // by job
    std::vector<unsigned> percents; // by job
    uint32_t latest = 0;            // the job that reported last
    size_t drawn = 0;               // characters of the bar on screen
    std::chrono::steady_clock::time_point last_draw;
};

bar_state bar;

const size_t bar_width = 30;
const size_t line_limit = 79;

// Draws the bar; the caller holds bar.lock.
void draw_locked() {
    unsigned percent = bar.latest < bar.percents.size() ? bar.percents[bar.latest] : 0;
    if (percent > 100)
        percent = 100;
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
    if (bar.latest < bar.names.size() && !bar.names[bar.latest].empty())
        line += "  " + bar.names[bar.latest];
    if (line.size() > line_limit)
        line.resize(line_limit);
    size_t width = line.size();
    if (width < bar.drawn)
        line.append(bar.drawn - width, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    bar.drawn = width;
    bar.last_draw = std::chrono::steady_clock::now();
}

void erase_locked() {
    if (bar.drawn == 0)
        return;
    std::fprintf(stderr, "\r%s\r", std::string(bar.drawn, ' ').c_str());
    std::fflush(stderr);
    bar.drawn = 0;
}

#if defined(_WIN32)
BOOL WINAPI console_handler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (cancel_flag.exchange(true))
        return FALSE; // the second one: let the default handler end the process
    return TRUE;
}
#else
extern "C" void on_interrupt(int) {
    // Only an atomic flag here; the reads notice it at their next report.
    // SA_RESETHAND has put the default action back for a second Ctrl-C.
    cancel_flag.store(true);
}
#endif

} // namespace

void progress_setup(bool show, unsigned total_files) {
    std::lock_guard<std::mutex> guard(bar.lock);
    bar.show = show;
    bar.total_files = total_files;
    bar.finished_files = 0;
    bar.names.assign(total_files, std::string());
    bar.percents.assign(total_files, 0);
}

void progress_begin(uint32_t job, const std::string &name) {
    std::lock_guard<std::mutex> guard(bar.lock);
    if (job < bar.names.size()) {
        bar.names[job] = name;
        bar.percents[job] = 0;
    }
}

void progress_end(uint32_t job) {
    std::lock_guard<std::mutex> guard(bar.lock);
    ++bar.finished_files;
    if (job < bar.percents.size())
        bar.percents[job] = 100;
    if (bar.show && bar.drawn > 0)
        draw_locked();
}

void progress_print_error(const std::string &line) {
    std::lock_guard<std::mutex> guard(bar.lock);
    erase_locked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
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
    if (job < bar.percents.size())
        bar.percents[job] = percent;
    bar.latest = job;
    // At most ten drawings a second, and always the first and the last.
    auto now = std::chrono::steady_clock::now();
    if (bar.drawn == 0 || percent >= 100 || now - bar.last_draw > std::chrono::milliseconds(100))
        draw_locked();
    return 1;
}

void install_interrupt_handler() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(console_handler, TRUE);
#else
    // A program started with SIGINT ignored (a background job of a shell
    // without job control) keeps ignoring it, as such jobs are meant to.
    struct sigaction previous = {};
    if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool cancel_requested() { return cancel_flag.load(); }

bool stderr_is_terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

} // namespace gif2bmp
