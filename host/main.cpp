// gif2bmp: converts the first image of GIF files into Windows BMP files
// through the gfrd plug-in, which it loads at run time.
#include "convert.h"
#include "plugin.h"
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#endif

#ifndef GIF2BMP_VERSION
#define GIF2BMP_VERSION "0"
#endif

namespace gif2bmp {
namespace {

const int exit_ok = 0;
const int exit_failed = 1;
const int exit_usage = 2;
const int exit_interrupted = 130;

const char usage_text[] =
    "Usage: gif2bmp [OPTION...] INPUT.gif [OUTPUT.bmp]\n"
    "       gif2bmp [OPTION...] -o DIR INPUT.gif...\n"
    "       gif2bmp [OPTION...] INPUT.gif INPUT.gif...\n"
    "Converts the first image of each GIF file into a Windows BMP file.\n"
    "\n"
    "Without -o, one INPUT is written to OUTPUT.bmp when that is given (a second\n"
    "name ending in .bmp), else each INPUT beside itself with the extension .bmp.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write one BMP per input into DIR (made if missing)\n"
    "  -j, --jobs N          convert N files at a time (default: the number of\n"
    "                        processors)\n"
    "      --plugin PATH     the plug-in library to load (default: the one\n"
    "                        installed beside this program)\n"
    "      --offset N        the GIF starts at byte N of each input (default 0)\n"
    "      --strip N         read the image in strips of N rows (default: whole)\n"
    "      --max-bytes N     refuse images whose pixels take more than N bytes\n"
    "                        (default 1073741824, 1 GiB); the files converted\n"
    "                        at one time share this much memory for pixels\n"
    "      --info            print width, height, bits per pixel, colours and\n"
    "                        image size from the bitmap header; write nothing\n"
    "  -q, --quiet           no progress bar\n"
    "  -h, --help            this text\n"
    "      --version         the version of gif2bmp and of the plug-in\n"
    "\n"
    "Exit status: 0 when every file converted, 1 when any failed, 2 for a\n"
    "usage error, 130 when interrupted with Ctrl-C.\n";

struct settings {
    std::vector<std::string> inputs;
    std::string output_dir;
    bool has_output_dir = false;
    unsigned jobs = 0; // 0: the number of processors
    std::string plugin_path;
    convert_options convert;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

bool parse_number(const std::string &text, uint64_t max, uint64_t *out) {
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = unsigned(c - '0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Parses the command line; on a usage error answers false with its text.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            s.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        } else if (arg.size() > 2 && arg[1] != '-' && (arg[1] == 'j' || arg[1] == 'o')) {
            name = arg.substr(0, 2); // -j4, -oDIR
            value = arg.substr(2);
            has_value = true;
        }
        auto take_value = [&]() -> bool {
            if (has_value)
                return true;
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto number = [&](uint64_t min, uint64_t max, uint64_t *out) -> bool {
            if (!take_value())
                return false;
            if (!parse_number(value, max, out) || *out < min) {
                error = "option " + name + " needs a whole number from " + std::to_string(min) +
                        " to " + std::to_string(max) + ", not '" + value + "'";
                return false;
            }
            return true;
        };
        uint64_t n = 0;
        if (name == "-h" || name == "--help") {
            s.help = true;
        } else if (name == "--version") {
            s.version = true;
        } else if (name == "-q" || name == "--quiet") {
            s.quiet = true;
        } else if (name == "--info") {
            s.convert.info_only = true;
        } else if (name == "-o" || name == "--output-dir") {
            if (!take_value())
                return false;
            if (value.empty()) {
                error = "option " + name + " needs a folder";
                return false;
            }
            s.output_dir = value;
            s.has_output_dir = true;
        } else if (name == "--plugin") {
            if (!take_value())
                return false;
            s.plugin_path = value;
        } else if (name == "-j" || name == "--jobs") {
            if (!number(1, 1024, &n))
                return false;
            s.jobs = unsigned(n);
        } else if (name == "--offset") {
            if (!number(0, 0x7FFFFFFF, &n))
                return false;
            s.convert.offset = uint32_t(n);
        } else if (name == "--strip") {
            if (!number(1, 0xFFFFFFFF, &n))
                return false;
            s.convert.strip_rows = uint32_t(n);
        } else if (name == "--max-bytes") {
            if (!number(0, UINT64_MAX, &n))
                return false;
            s.convert.max_bytes = n;
        } else {
            error = "unknown option " + arg;
            return false;
        }
        if (has_value && (name == "-h" || name == "--help" || name == "--version" ||
                          name == "-q" || name == "--quiet" || name == "--info")) {
            error = "option " + name + " takes no value";
            return false;
        }
    }
    return true;
}

bool ends_with_bmp(const std::string &name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".bmp";
}

size_t base_name_start(const std::string &path) {
#if defined(_WIN32)
    size_t cut = path.find_last_of("\\/:");
#else
    size_t cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? 0 : cut + 1;
}

// path with its extension replaced by .bmp (or .bmp added when it has none).
std::string with_bmp_extension(const std::string &path) {
    size_t base = base_name_start(path);
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= base)
        return path + ".bmp";
    return path.substr(0, dot) + ".bmp";
}

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool make_directory(const std::string &path) {
#if defined(_WIN32)
    return _mkdir(path.c_str()) == 0 || is_directory(path);
#else
    return mkdir(path.c_str(), 0777) == 0 || is_directory(path);
#endif
}

// Whether a and b name one existing file.
bool same_file(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
#if defined(_WIN32)
    return false;
#else
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
}

struct job {
    std::string input;
    std::string output;
    convert_result result;
    bool finished = false;
};

// Pairs each input with its output name; a usage error when two inputs
// would write the same file.
bool plan_jobs(const settings &s, std::vector<job> &jobs, std::string &error) {
    std::vector<std::string> inputs = s.inputs;
    std::string single_output;
    if (!s.has_output_dir && inputs.size() == 2 && ends_with_bmp(inputs[1])) {
        single_output = inputs[1];
        inputs.pop_back();
    }
    std::set<std::string> outputs;
    for (const std::string &input : inputs) {
        job j;
        j.input = input;
        if (!single_output.empty()) {
            j.output = single_output;
        } else if (s.has_output_dir) {
            std::string dir = s.output_dir;
            if (dir.back() != '/' && dir.back() != '\\')
                dir += '/';
            j.output = dir + with_bmp_extension(input.substr(base_name_start(input)));
        } else {
            j.output = with_bmp_extension(input);
        }
        if (!s.convert.info_only && !outputs.insert(j.output).second) {
            error = "two inputs would both be written to " + j.output;
            return false;
        }
        if (!s.convert.info_only && same_file(j.input, j.output)) {
            error = j.input + " would be overwritten by its own BMP";
            return false;
        }
        jobs.push_back(j);
    }
    return true;
}

int run(int argc, char **argv) {
    settings s;
    std::string error;
    if (!parse_arguments(argc, argv, s, error)) {
        std::fprintf(stderr, "gif2bmp: %s\nTry 'gif2bmp --help'.\n", error.c_str());
        return exit_usage;
    }
    if (s.help) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    if (!s.version && s.inputs.empty()) {
        std::fprintf(stderr, "gif2bmp: no input file\nTry 'gif2bmp --help'.\n");
        return exit_usage;
    }
    std::vector<job> jobs;
    if (!s.version && !plan_jobs(s, jobs, error)) {
        std::fprintf(stderr, "gif2bmp: %s\n", error.c_str());
        return exit_usage;
    }

    plugin p;
    std::string path = s.plugin_path.empty() ? default_plugin_path() : s.plugin_path;
    if (!load_plugin(path, p, error)) {
        std::fprintf(stderr, "gif2bmp: %s\n", error.c_str());
        return exit_failed;
    }
    if (s.version) {
        const char *text = p.get_ver();
        std::printf("gif2bmp %s\n%s (%s)\n", GIF2BMP_VERSION, text ? text : "", p.path.c_str());
        unload_plugin(p);
        return exit_ok;
    }

    if (s.has_output_dir && !s.convert.info_only && !make_directory(s.output_dir)) {
        std::fprintf(stderr, "gif2bmp: cannot make the folder %s\n", s.output_dir.c_str());
        unload_plugin(p);
        return exit_failed;
    }

    set_pixel_budget(s.convert.max_bytes);
    install_interrupt_handler();
    progress_setup(!s.quiet && !s.convert.info_only && stderr_is_terminal(),
                   unsigned(jobs.size()));

    unsigned threads = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, unsigned(jobs.size()));

    // Workers take the next file; the main thread prints the results in the
    // order of the command line as they become complete.
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            progress_begin(uint32_t(i), jobs[i].input);
            convert_result r = convert_file(p, jobs[i].input, jobs[i].output, s.convert,
                                            uint32_t(i));
            progress_end(uint32_t(i));
            std::lock_guard<std::mutex> guard(lock);
            jobs[i].result = r;
            jobs[i].finished = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    bool any_failed = false;
    size_t cancelled = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return jobs[i].finished; });
        const convert_result &r = jobs[i].result;
        guard.unlock();
        if (r.outcome == convert_result::failed) {
            any_failed = true;
            progress_print_error("gif2bmp: " + jobs[i].input + ": " + r.text);
        } else if (r.outcome == convert_result::cancelled) {
            ++cancelled;
        } else if (s.convert.info_only) {
            std::printf("%s: %s\n", jobs[i].input.c_str(), r.text.c_str());
            std::fflush(stdout);
        }
    }
    for (std::thread &t : pool)
        t.join();
    progress_finish();
    unload_plugin(p);

    if (cancelled > 0 || cancel_requested()) {
        std::fprintf(stderr, "gif2bmp: interrupted; %s file%s not converted\n",
                     std::to_string(cancelled).c_str(), cancelled == 1 ? "" : "s");
        return exit_interrupted;
    }
    return any_failed ? exit_failed : exit_ok;
}

} // namespace
} // namespace gif2bmp

int main(int argc, char **argv) { return gif2bmp::run(argc, argv); }
