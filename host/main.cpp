// gif2bmp: converts the first image of GIF files into Windows BMP files
// through the gfrd plug-in, which it loads at run time.
#include "arguments.h"
#include "console.h"
#include "convert.h"
#include "host_files.h"
#include "host_platform.h"
#include "picture.h"
#include "plugin.h"
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef GIF2BMP_VERSION
// Used when the build defines no version.
#define GIF2BMP_VERSION "0"
#endif

namespace gif2bmp {
namespace {

const int exit_ok = 0;
const int exit_failed = 1;
const int exit_usage = 2;
// 128 + 2, the status that shells give for a program ended by SIGINT.
const int exit_interrupted = 130;

const char usage_text[] =
    "Usage: gif2bmp [OPTION...] INPUT.gif [OUTPUT.bmp]\n"
    "       gif2bmp [OPTION...] -o DIR INPUT.gif...\n"
    "       gif2bmp [OPTION...] INPUT.gif INPUT.gif...\n"
    "Converts the first image of each GIF file into a Windows BMP file, or\n"
    "frames of an animation as a browser shows them.\n"
    "\n"
    "Without -o, one INPUT is written to OUTPUT.bmp when that is given (a second\n"
    "name ending in .bmp), else each INPUT beside itself with the extension .bmp.\n"
    "An INPUT of - reads the GIF from standard input, an OUTPUT of - (the\n"
    "default for an INPUT of -) writes the BMP to standard output, never to a\n"
    "terminal. Standard input, and an INPUT that cannot seek (a pipe or FIFO\n"
    "such as /dev/stdin or <(...)), is read whole into memory first.\n"
    "\n"
    "An INPUT of @LIST stands for the names in the file LIST, one a line, in\n"
    "UTF-8 (CR LF ends a line too; empty lines are skipped; a name of its own\n"
    "that begins with @ is ./@NAME, or follows --). On Windows gif2bmp expands\n"
    "* and ? in the last part of an INPUT itself, in sorted order.\n"
    "\n"
    "Options (short ones may be bundled: -vn is -v -n):\n"
    "  -o, --output-dir DIR  write one BMP per input into DIR (made if missing)\n"
    "  -j, --jobs N          convert N files at a time (default: the number of\n"
    "                        processors)\n"
    "      --plugin PATH     the plug-in library to load (default: the one\n"
    "                        installed beside this program)\n"
    "      --offset N        the GIF starts at byte N of each input (default 0)\n"
    "      --strip N         read the image in strips of N rows (default: whole)\n"
    "      --max-bytes N     refuse images whose pixels take more than N bytes;\n"
    "                        K, M or G after N multiply it by 1024, 1024^2 or\n"
    "                        1024^3 (512M, 1G; default 1G); the files converted\n"
    "                        at one time share this much memory for pixels;\n"
    "                        also the most of standard input or of a pipe\n"
    "                        that is held in memory\n"
    "      --frame N         write frame N (0 the first) as a browser shows it:\n"
    "                        the logical screen with frames 0 to N composed,\n"
    "                        24 bits per pixel (32 with --alpha)\n"
    "      --all-frames      write every frame so, as NAME-0001.bmp, ...\n"
    "      --alpha           32 bits per pixel with an alpha channel where\n"
    "                        the image has a transparent colour\n"
    "      --background COLOUR  transparent pixels in COLOUR (#RRGGBB, or a\n"
    "                        name such as white, black, red; default white)\n"
    "      --strict          refuse a file whose data is damaged but decodes\n"
    "                        (-v says what is wrong with it)\n"
    "      --info            print the bitmap header (width, height, bits per\n"
    "                        pixel, colours, image size) and the GIF's facts:\n"
    "                        frames, screen, place, interlace, transparent\n"
    "                        index, loop count, delays, damage; write nothing\n"
    "      --json            with --info: one JSON object per file (JSON Lines)\n"
    "  -n, --no-clobber      leave an existing BMP alone\n"
    "  -v, --verbose         a line for every file converted, and a summary\n"
    "  -q, --quiet           no progress bar\n"
    "  -h, --help            this text\n"
    "      --version         the version of gif2bmp and of the plug-in\n"
    "\n"
    "Exit status: 0 when every file converted, 1 when any failed or output\n"
    "could not be written, 2 for a usage error, 130 when interrupted with\n"
    "Ctrl-C.\n";

// One input of the command line. A name from a list or a wildcard is never
// taken for the output, whatever it ends with; a pattern that matched no
// file stays as an input that fails with error.
struct input_name {
    std::string name;
    bool expanded = false;
    std::string error;
};

// What the command line asked for. parse_arguments fills it, and run and plan_jobs read it; an
// option that is not given keeps the value set here.
struct settings {
    std::vector<input_name> inputs;
    std::string output_dir;
    // Kept apart from output_dir, so that the choice of names does not hang on an empty string.
    bool has_output_dir = false;
    unsigned jobs = 0; // 0: the number of processors
    // When empty, run asks default_plugin_path instead.
    std::string plugin_path;
    convert_options convert;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

bool parse_number(const std::string &text, uint64_t max, uint64_t *out) {
    // Digits only: no sign and no space. 20 is the number of digits of the largest 64-bit value,
    // and leading zeros count towards it.
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = unsigned(c - '0');
        // Tested before the multiplication, so value cannot overflow. With max 255 and "256",
        // value is 25 at the digit 6, and (255 - 6) / 10 = 24 refuses it; the digit 5 gives 25 and
        // passes. max must be at least 9, or max - digit could wrap.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// A count of bytes: a whole number, or one followed by K, M or G (either
// case), which multiply it by 1024, 1024^2 and 1024^3.
bool parse_size(const std::string &text, uint64_t *out) {
    if (text.empty())
        return false;
    // 0 means no suffix: the whole text is then the number.
    unsigned shift = 0;
    switch (text.back()) {
    case 'K':
    case 'k': shift = 10; break;
    case 'M':
    case 'm': shift = 20; break;
    case 'G':
    case 'g': shift = 30; break;
    default: break;
    }
    uint64_t value = 0;
    // The limit is shifted down by as much as the value is shifted up afterwards, so the result
    // fits 64 bits. "1G" becomes 1 << 30 = 1073741824; a lone "K" leaves an empty number, which
    // parse_number refuses.
    if (!parse_number(shift ? text.substr(0, text.size() - 1) : text, UINT64_MAX >> shift, &value))
        return false;
    *out = value << shift;
    return true;
}

// An option's value in a message: in quotes, or quoted as quote_name does
// where it holds a control character.
std::string quoted_value(const std::string &value) {
    // quote_name hands plain text back unchanged, which is the sign to add the quotes here.
    std::string shown = quote_name(value);
    return shown == value ? "'" + value + "'" : shown;
}

// The short options that take a value: in a bundle (-vj4, -vo DIR) the rest
// of the argument is the value, or the next argument when nothing is left.
bool short_option_takes_value(char c) { return c == 'j' || c == 'o'; }

// Adds the input arg stands for: itself, the names of the list @FILE, or on
// Windows the files its wildcards match. literal: after "--", where only
// wildcards are still expanded (a name there holds no '*' or '?' on
// Windows) and an '@' is part of a name.
bool add_input(const std::string &arg, bool literal, settings &s, std::string &error) {
    // A lone "@" is an ordinary name.
    if (!literal && arg.size() > 1 && arg[0] == '@') {
        std::vector<std::string> names;
        const std::string list = arg.substr(1);
        // The names read are taken as they stand: neither "@" nor a wildcard is expanded again in
        // them.
        if (!read_name_list(list, names, error)) {
            error = "cannot read the list " + quote_name(list) + ": " + error;
            return false;
        }
        for (std::string &name : names) {
            input_name in;
            in.name = std::move(name);
            // Keeps plan_jobs from taking the second of two listed names for the output.
            in.expanded = true;
            s.inputs.push_back(std::move(in));
        }
        return true;
    }
    input_name in;
    in.name = arg;
    if (is_wildcard_pattern(arg)) {
        std::vector<std::string> matches = expand_wildcards(arg);
        if (matches.empty()) {
            // The pattern stays in the list as an input with an error, so the other inputs are
            // still converted and this one is counted as failed.
            in.expanded = true;
            in.error = "no file matches";
            s.inputs.push_back(std::move(in));
            return true;
        }
        for (std::string &match : matches) {
            input_name each;
            each.name = std::move(match);
            each.expanded = true;
            s.inputs.push_back(std::move(each));
        }
        return true;
    }
    s.inputs.push_back(std::move(in));
    return true;
}

// Parses the command line; on a usage error answers false with its text.
bool parse_arguments(int argc, char **argv, settings &s, std::string &error) {
    // A copy, because the loop below rewrites an argument while it takes a bundle apart.
    std::vector<std::string> args(argv + 1, argv + argc);
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // After "--" everything is an input. So is a lone "-", which is shorter than two
        // characters.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (!add_input(arg, options_done, s, error))
                return false;
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        // Only a long option is split at the sign: "--jobs=4" gives "--jobs" and "4", while "-j=4"
        // has the value "=4".
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        } else if (arg.size() > 2 && arg[1] != '-') {
            name = arg.substr(0, 2);
            if (short_option_takes_value(arg[1])) {
                value = arg.substr(2); // -j4, -oDIR
                has_value = true;
            } else {
                // A bundle of flags (-vn): this one now, the rest next.
                args[i] = "-" + arg.substr(2);
                // Cancels the step of the loop, so the shortened argument is read next. "-vn" is
                // handled as -v, becomes "-n" and comes round again. At i = 0 the unsigned index
                // wraps and the loop's ++i brings it back to 0.
                --i;
            }
        }
        // Gives the option its value: the one attached to it, else the next argument, which is
        // used up whatever it begins with. In "-o -v" the folder is "-v".
        auto take_value = [&]() -> bool {
            if (has_value)
                return true;
            if (i + 1 >= args.size()) {
                error = "option " + quote_name(name) + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // For options with a whole number between min and max. *out may already be written when
        // the value is below min, so callers use it only after true.
        auto number = [&](uint64_t min, uint64_t max, uint64_t *out) -> bool {
            if (!take_value())
                return false;
            if (!parse_number(value, max, out) || *out < min) {
                error = "option " + name + " needs a whole number from " + std::to_string(min) +
                        " to " + std::to_string(max) + ", not " + quoted_value(value);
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
        } else if (name == "--json") {
            s.json = true;
        } else if (name == "-n" || name == "--no-clobber") {
            s.convert.no_clobber = true;
        } else if (name == "-v" || name == "--verbose") {
            s.verbose = true;
        } else if (name == "-o" || name == "--output-dir") {
            if (!take_value())
                return false;
            // plan_jobs looks at the last character of the folder and relies on there being one.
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
        } else if (name == "--strict") {
            s.convert.strict = true;
        } else if (name == "--alpha") {
            s.convert.alpha = true;
        } else if (name == "--all-frames") {
            s.convert.all_frames = true;
        } else if (name == "--frame") {
            if (!number(0, 0xFFFFFFFF, &n))
                return false;
            s.convert.has_frame = true;
            s.convert.frame = n;
        } else if (name == "--background") {
            if (!take_value())
                return false;
            if (!parse_colour(value, &s.convert.background)) {
                error = "option --background needs a colour, #RRGGBB or a name such as white "
                        "or black, not " +
                        quoted_value(value);
                return false;
            }
            s.convert.has_background = true;
        } else if (name == "--max-bytes") {
            if (!take_value())
                return false;
            if (!parse_size(value, &n)) {
                error = "option " + name + " needs a number of bytes, whole or with K, M or G " +
                        "after it (powers of 1024: 512M, 1G), not " + quoted_value(value);
                return false;
            }
            s.convert.max_bytes = n;
        } else {
            error = "unknown option " + quote_name(name);
            return false;
        }
        // Refuses "--quiet=1" and the like. The flag has been set by then, which does not matter
        // as the whole command line fails. A new option without a value has to be added to this
        // list; otherwise a value given with "=" would be dropped in silence.
        if (has_value &&
            (name == "-h" || name == "--help" || name == "--version" || name == "-q" ||
             name == "--quiet" || name == "--info" || name == "--json" || name == "-n" ||
             name == "--no-clobber" || name == "-v" || name == "--verbose" || name == "--strict" ||
             name == "--alpha" || name == "--all-frames")) {
            error = "option " + name + " takes no value";
            return false;
        }
    }
    // Combinations are checked after the loop, so the order of the options makes no difference.
    if (s.json && !s.convert.info_only) {
        error = "option --json goes with --info";
        return false;
    }
    if (s.convert.has_frame && s.convert.all_frames) {
        error = "options --frame and --all-frames go one without the other";
        return false;
    }
    if (s.convert.info_only &&
        (s.convert.composed() || s.convert.alpha || s.convert.has_background)) {
        error = "options --frame, --all-frames, --alpha and --background go without --info";
        return false;
    }
    return true;
}

bool ends_with_bmp(const std::string &name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The character goes to tolower as unsigned char, since a negative value, as a byte of UTF-8
    // may be, is not allowed there.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".bmp";
}

// path with its extension replaced by .bmp (or .bmp added when it has none).
std::string with_bmp_extension(const std::string &path) {
    size_t base = last_component(path);
    size_t dot = path.find_last_of('.');
    // A dot before the last component belongs to a folder, and one at its start makes a hidden
    // name, not an extension: "a.d/x" gives "a.d/x.bmp", ".gif" gives ".gif.bmp" and "x.tar.gif"
    // gives "x.tar.bmp".
    if (dot == std::string::npos || dot <= base)
        return path + ".bmp";
    return path.substr(0, dot) + ".bmp";
}

// One file to convert. plan_jobs fills the names and error before the threads start; result and
// finished are written by the worker that took the job, under the lock in run.
struct job {
    std::string input;
    std::string output;
    std::string error; // the failure known before converting (a pattern that matched nothing)
    convert_result result;
    // Once this is true no worker touches the job again, so the main thread may read result
    // without the lock.
    bool finished = false;
};

// The extension of name (".png") when it is that of a picture format other
// than GIF and BMP, else "". A second name such as out.png is an output in
// the wrong format far more often than a GIF under a strange name.
std::string other_picture_extension(const std::string &name) {
    size_t dot = name.find_last_of('.');
    // Here a dot at the very start of the name counts too, unlike in with_bmp_extension: ".png" is
    // taken for a picture extension.
    if (dot == std::string::npos || dot < last_component(name))
        return std::string();
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const char *const pictures[] = {".png",  ".jpg",  ".jpeg", ".jpe",  ".jfif", ".tif",
                                           ".tiff", ".webp", ".ico",  ".cur",  ".tga",  ".ppm",
                                           ".pgm",  ".pbm",  ".pnm",  ".pam",  ".pcx",  ".xpm",
                                           ".xbm",  ".psd",  ".heic", ".heif", ".avif", ".jxl",
                                           ".jp2",  ".svg",  ".dib"};
    for (const char *picture : pictures)
        if (extension == picture)
            return extension;
    return std::string();
}

// Pairs each input with its output name; a usage error when two inputs
// would write the same file.
bool plan_jobs(const settings &s, std::vector<job> &jobs, std::string &error) {
    // A copy, since the second name is taken out when it proves to be the output.
    std::vector<input_name> inputs = s.inputs;
    std::string single_output;
    // Two names are an input and an output only when both conditions hold: no option gives the
    // results another place, and the second was typed as such rather than read from a list or
    // matched by a wildcard.
    if (!s.has_output_dir && !s.convert.info_only && inputs.size() == 2 && !inputs[1].expanded) {
        const std::string &second = inputs[1].name;
        if (ends_with_bmp(second) || second == standard_stream) {
            single_output = second;
            inputs.pop_back();
        } else if (!other_picture_extension(second).empty()) {
            error = quote_name(second) + ": gif2bmp writes BMP files only; name the output " +
                    quote_name(with_bmp_extension(second)) +
                    ", or give -o DIR to convert both files";
            return false;
        }
    }
    // Counted after the output has been taken out, so "gif2bmp - -" reads standard input once and
    // writes standard output.
    size_t from_stdin = 0;
    for (const input_name &in : inputs)
        from_stdin += in.name == standard_stream;
    if (from_stdin > 1) {
        error = "standard input (-) can be read only once";
        return false;
    }
    // Outputs and inputs by the name the system knows each file by
    // (host_file_key): on Windows "out/Photo.bmp" and "OUT\photo.BMP" are one file.
    std::map<std::string, std::string> outputs, input_keys; // key -> the name given
    // Collected for all inputs before the outputs are named, so that an output is also checked
    // against inputs that come later on the command line.
    for (const input_name &in : inputs)
        if (in.error.empty() && in.name != standard_stream)
            input_keys.emplace(host_file_key(in.name), in.name);
    for (const input_name &in : inputs) {
        job j;
        j.input = in.name;
        j.error = in.error;
        const std::string &input = in.name;
        // A pattern without matches keeps its place in the order but has no output to check.
        if (!j.error.empty()) {
            jobs.push_back(j);
            continue;
        }
        if (!single_output.empty()) {
            j.output = single_output;
        } else if (input == standard_stream) {
            if (s.has_output_dir && !s.convert.info_only) {
                error = "standard input (-) has no name to write into " +
                        quote_name(s.output_dir) + "; name the BMP, or - for standard output";
                return false;
            }
            j.output = standard_stream;
        } else if (s.has_output_dir) {
            std::string dir = s.output_dir;
            // Adds a slash unless the folder ends in a separator of this system: "out" and "out/"
            // both give "out/x.bmp".
            if (std::string(host_dir_separators).find(dir.back()) == std::string::npos)
                dir += '/';
            // The folders of the input are dropped, so "a/x.gif" and "b/x.gif" both become x.bmp
            // in the folder; the check of outputs below catches that.
            j.output = dir + with_bmp_extension(input.substr(last_component(input)));
        } else {
            j.output = with_bmp_extension(input);
        }
        // Checked for each job, as standard output may come from the second name or from an input
        // of "-".
        if (s.convert.all_frames && j.output == standard_stream) {
            error = "--all-frames writes a BMP for each frame, which standard output cannot "
                    "take; give -o DIR or a name";
            return false;
        }
        if (!s.convert.info_only && j.output != standard_stream) {
            const std::string key = host_file_key(j.output);
            // emplace leaves an existing entry alone, so first then points to the output planned
            // earlier and the message can name it.
            auto [first, fresh] = outputs.emplace(key, j.output);
            if (!fresh) {
                error = "two inputs would both be written to " + quote_name(first->second);
                if (first->second != j.output)
                    error += " (as " + quote_name(j.output) + ", the same file here)";
                return false;
            }
            auto read = input_keys.find(key);
            // With the inputs x.gif, y.gif and x.bmp, the output of x.gif is itself an input and
            // would be destroyed. An output that has the name of its own input passes here and is
            // left to the next check.
            if (read != input_keys.end() && read->second != j.input) {
                error = quote_name(read->second) + " would be overwritten by the BMP of " +
                        quote_name(j.input);
                return false;
            }
        }
        // Catches an input such as x.bmp, whose planned output is x.bmp again, and an output that
        // reaches the input under another name.
        if (!s.convert.info_only && j.output != standard_stream && j.input != standard_stream &&
            same_file(j.input, j.output)) {
            error = quote_name(j.input) + " would be overwritten by its own BMP";
            return false;
        }
        jobs.push_back(j);
    }
    return true;
}

// A JSON string: the UTF-8 text with quotes, backslashes and control
// characters escaped (C0, and DEL and C1 too, which JSON allows raw but a
// terminal would act on), and each byte that begins no valid UTF-8
// character replaced by U+FFFD, so that every line is valid JSON whatever
// the name.
std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        // Gives the number of bytes of the character at i, or 0 when none is valid there.
        size_t length = valid_character(text, i, &cp);
        if (length == 0) {
            // The UTF-8 form of U+FFFD. Only one byte is skipped, so a valid character right after
            // a bad byte is still kept.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(cp));
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

// The entries of the colour table that the image's pixels use: its local
// table, else the global one; 0 when the GIF has neither.
uint32_t table_colours(const gfrd_facts &f) {
    return f.local_entries ? f.local_entries : f.global_entries;
}

// Why an image described by --info would not convert, as the conversion
// says it; "" when it would.
std::string refusal(const convert_result &r) {
    const dib_layout &l = r.layout;
    // Comes before the failure of the check, so an image of 0 x 5 is refused for its size whatever
    // else is wrong.
    if (l.width == 0 || l.height == 0)
        return "the image has no pixels (" + std::to_string(l.width) + " x " +
               std::to_string(l.height) + ")";
    return r.info.failure;
}

// Builds the text of --info for a reader: one line on the bitmap and, when the facts of the GIF
// are known, an indented second one. The caller adds the file's name and the last line break.
std::string describe(const convert_result &r) {
    const dib_layout &l = r.layout;
    const gif_info &info = r.info;
    std::string colours = std::to_string(l.colours) + " colours";
    // The count before the bracket is that of the bitmap's layout; the one inside is the size of
    // the GIF's own table, and the two may differ.
    if (info.known) {
        const uint32_t table = table_colours(info.facts);
        colours += table ? " (" + std::to_string(table) + " in the GIF's table)"
                         : " (the GIF has no colour table)";
    }
    std::string line = std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels, " +
                       std::to_string(l.bits) + (l.bits == 1 ? " bit" : " bits") + " per pixel, " +
                       colours + ", image size " + std::to_string(l.size_image) + " bytes";
    const std::string no = refusal(r);
    if (!no.empty())
        line += "; not converted: " + no;
    if (!info.known)
        return line;
    const gfrd_facts &f = info.facts;
    line += "\n  " + std::to_string(f.image_count) + (f.image_count == 1 ? " image" : " images") +
            ", screen " + std::to_string(f.screen_width) + " x " +
            std::to_string(f.screen_height) + ", at " + std::to_string(f.left) + "," +
            std::to_string(f.top) + (f.interlaced ? ", interlaced" : ", not interlaced") + ", ";
    // A negative index stands for none, as a negative loop count does below; a loop count of 0 is
    // endless.
    line += f.transparent >= 0 ? "transparent index " + std::to_string(f.transparent)
                               : std::string("no transparent colour");
    line += f.loop_count < 0    ? ", no loop count"
            : f.loop_count == 0 ? ", loops for ever"
                                : ", loop count " + std::to_string(f.loop_count);
    line += info.delays.size() == 1 ? ", delay " : ", delays";
    for (size_t k = 0; k < info.delays.size(); ++k) {
        // The delays of a long animation, shortened: the first ten and the count.
        if (k == 10) {
            line += " ... (" + std::to_string(info.delays.size()) + " in all)";
            break;
        }
        line += (info.delays.size() == 1 ? "" : " ") + std::to_string(info.delays[k]);
    }
    line += " (1/100 s), ";
    // A reason for not checking comes first, since without a check an empty damage text proves
    // nothing. The data counts as sound only when both damage and failure are empty.
    if (!info.unchecked.empty())
        line += "data not checked: " + info.unchecked;
    else
        line += info.damage.empty() && info.failure.empty()
                    ? std::string("data sound")
                    : "data damaged: " + (info.damage.empty() ? info.failure : info.damage);
    return line;
}

// Builds one JSON object on a single line. A failed file has only its name and the error; without
// the GIF's facts the object ends after the fields of the bitmap.
std::string describe_json(const std::string &name, const convert_result &r) {
    std::string line = "{\"file\":" + json_string(name);
    if (r.outcome == convert_result::failed)
        return line + ",\"error\":" + json_string(r.text) + "}";
    const dib_layout &l = r.layout;
    line += ",\"width\":" + std::to_string(l.width) + ",\"height\":" + std::to_string(l.height) +
            ",\"bits_per_pixel\":" + std::to_string(l.bits) +
            ",\"colours\":" + std::to_string(l.colours) +
            ",\"image_size\":" + std::to_string(l.size_image);
    const std::string no = refusal(r);
    line += std::string(",\"converts\":") + (no.empty() ? "true" : "false");
    if (!no.empty())
        line += ",\"refusal\":" + json_string(no);
    const gif_info &info = r.info;
    if (!info.known)
        return line + "}";
    const gfrd_facts &f = info.facts;
    // Turns the negative values that mark an absent index or loop count into null, so that a
    // script need not know about them.
    auto number_or_null = [](int32_t v) {
        return v < 0 ? std::string("null") : std::to_string(v);
    };
    line += ",\"table_colours\":" + std::to_string(table_colours(f)) +
            ",\"frames\":" + std::to_string(f.image_count) +
            ",\"screen_width\":" + std::to_string(f.screen_width) +
            ",\"screen_height\":" + std::to_string(f.screen_height) +
            ",\"left\":" + std::to_string(f.left) + ",\"top\":" + std::to_string(f.top) +
            ",\"interlaced\":" + (f.interlaced ? "true" : "false") +
            ",\"transparent\":" + number_or_null(f.transparent) +
            ",\"disposal\":" + std::to_string(f.disposal) +
            ",\"loop_count\":" + number_or_null(f.loop_count) + ",\"delays\":[";
    for (size_t k = 0; k < info.delays.size(); ++k)
        line += (k ? "," : "") + std::to_string(info.delays[k]);
    // damage is null both for sound data and for data that was not checked; damage_checked tells
    // the two apart.
    line +=
        std::string("],\"damage_checked\":") + (info.unchecked.empty() ? "true" : "false") +
        ",\"damage\":" + (info.damage.empty() ? std::string("null") : json_string(info.damage));
    return line + "}";
}

void print_error(const std::string &text) { progress_print_error("gif2bmp: " + text); }

// The line for output that could not be written; the exit status is 1.
int stdout_failed() {
    print_text(stderr,
               "gif2bmp: cannot write to standard output: " + write_failure(stdout) + "\n");
    return exit_failed;
}

} // namespace

// Called by the system's entry point in the platform file.
int run(int argc, char **argv) {
    // Comes before the first file is opened, since an open would otherwise take the number of a
    // closed standard stream.
    host_occupy_closed_standard_streams();
    settings s;
    std::string error;
    if (!parse_arguments(argc, argv, s, error)) {
        print_text(stderr, "gif2bmp: " + error + "\nTry 'gif2bmp --help'.\n");
        return exit_usage;
    }
    // Answered before the check for inputs, as --help needs none. --version needs none either but
    // goes on, because it asks the plug-in for its version.
    if (s.help)
        return print_text(stdout, usage_text) ? exit_ok : stdout_failed();
    if (!s.version && s.inputs.empty()) {
        print_text(stderr, "gif2bmp: no input file\nTry 'gif2bmp --help'.\n");
        return exit_usage;
    }
    std::vector<job> jobs;
    if (!s.version && !plan_jobs(s, jobs, error)) {
        print_text(stderr, "gif2bmp: " + error + "\n");
        return exit_usage;
    }
    // Gathered over all jobs, so that the terminal checks below come before the plug-in is loaded
    // or a folder is made.
    bool reads_stdin = false, writes_stdout = false;
    for (const job &j : jobs) {
        reads_stdin |= j.input == standard_stream;
        // With --info a planned output of "-" is only a name: no BMP is written to it.
        writes_stdout |= j.output == standard_stream && !s.convert.info_only;
    }
    if (writes_stdout && host_is_terminal(1)) {
        print_text(stderr, "gif2bmp: a BMP is not written to a terminal; redirect standard "
                           "output or name an OUTPUT.bmp\n");
        return exit_usage;
    }
    if (reads_stdin && host_is_terminal(0)) {
        print_text(stderr, "gif2bmp: a GIF is not read from a terminal; redirect standard "
                           "input or name an INPUT.gif\n");
        return exit_usage;
    }
    // Has to come before GIF data is read from standard input or a BMP goes to standard output.
    host_binary_standard_streams();

    plugin p;
    std::string path = s.plugin_path.empty() ? default_plugin_path() : s.plugin_path;
    if (!load_plugin(path, p, error)) {
        print_text(stderr, "gif2bmp: " + error + "\n");
        return exit_failed;
    }
    // Declared after the load has succeeded. It lives to the end of run, past the join of the
    // workers, which use p until then.
    const plugin_unloader unload(p);
    if (s.version) {
        // The plug-in may give no text; the line then has only its path.
        const char *text = p.get_ver();
        bool written =
            print_text(stdout, std::string("gif2bmp ") + GIF2BMP_VERSION + "\n" +
                                   (text ? text : "") + " (" + quote_name(p.path) + ")\n");
        return written ? exit_ok : stdout_failed();
    }

    // Made once here, so the workers find the folder in place and a failure is reported once
    // instead of for every file.
    if (s.has_output_dir && !s.convert.info_only && !host_make_directory(s.output_dir, error)) {
        print_text(stderr, "gif2bmp: cannot make the folder " + quote_name(s.output_dir) + ": " +
                               error + "\n");
        return exit_failed;
    }
    // Read before the threads start; a failure ends the run with nothing converted.
    if (reads_stdin && !load_standard_input(s.convert.offset, s.convert.max_bytes, error)) {
        print_text(stderr, "gif2bmp: cannot read standard input: " + error + "\n");
        return exit_failed;
    }

    // The budget, the interrupt handler and the progress display are set up before a thread
    // starts, so that convert_file finds them in place.
    set_pixel_budget(s.convert.max_bytes);
    install_interrupt_handler();
    progress_setup(!s.quiet && !s.convert.info_only && stderr_is_terminal(),
                   unsigned(jobs.size()));

    // hardware_concurrency may answer 0 when the number is unknown; one thread is then used.
    unsigned threads = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    // More threads than files would have nothing to do: 8 processors and 3 files make 3 threads.
    threads = std::min<unsigned>(threads, unsigned(jobs.size()));

    // Workers take the next file; the main thread prints the results in the
    // order of the command line as they become complete.
    std::mutex lock;
    // Signalled each time a job is finished; lock guards the results and finished flags that the
    // main thread waits for.
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            // fetch_add hands every index to exactly one worker, so no two convert the same file.
            // An index past the end tells the worker to stop.
            size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            progress_begin(uint32_t(i), quote_name(jobs[i].input));
            convert_result r;
            // An input that failed in planning is not opened; its error becomes the text of the
            // result.
            if (jobs[i].error.empty())
                r = convert_file(p, jobs[i].input, jobs[i].output, s.convert, uint32_t(i));
            else
                r.text = jobs[i].error;
            progress_end(uint32_t(i));
            // The lock is held for storing the result only, not for the conversion, so the files
            // are converted side by side.
            std::lock_guard<std::mutex> guard(lock);
            jobs[i].result = r;
            // Set after result and under the same lock, so whoever sees it true also sees the
            // whole result.
            jobs[i].finished = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    size_t converted = 0, failed = 0, kept = 0, cancelled = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::unique_lock<std::mutex> guard(lock);
        // Waits for job i even when later ones are done, which keeps the output in order. The
        // condition is tested before sleeping, so a job that finished earlier does not block.
        changed.wait(guard, [&] { return jobs[i].finished; });
        const convert_result &r = jobs[i].result;
        // The reference stays good without the lock: jobs does not grow any more, and the worker
        // is through with this entry. Printing outside the lock does not hold up the others.
        guard.unlock();
        // Names as messages show them; the files keep theirs.
        const std::string input = quote_name(jobs[i].input), output = quote_name(jobs[i].output);
        // Prints nothing for the file; the cancelled ones are counted in the closing message.
        if (r.outcome == convert_result::cancelled) {
            ++cancelled;
            continue;
        }
        // Covers failed files as well, so every job that was not cancelled has its JSON line; a
        // failed one also gets its message below.
        if (s.json)
            print_text(stdout, describe_json(jobs[i].input, r) + "\n");
        if (r.outcome == convert_result::failed) {
            ++failed;
            print_error(input + ": " + r.text);
        } else if (r.outcome == convert_result::kept) {
            ++kept;
            // An empty first_output means that the planned name is the one to show. Differing
            // first and last names are a series of frames, shown as a range.
            if (r.first_output.empty() || r.first_output == r.last_output)
                print_error((r.first_output.empty() ? output : quote_name(r.first_output)) +
                            " exists; left alone (--no-clobber)");
            else
                print_error(quote_name(r.first_output) + " ... " + quote_name(r.last_output) +
                            " exist; left alone (--no-clobber)");
        } else {
            ++converted;
            const dib_layout &l = r.layout;
            // With --json the line has been printed above already.
            if (s.convert.info_only && !s.json)
                print_text(stdout, input + ": " + describe(r) + "\n");
            else if (s.verbose && !s.convert.info_only)
                progress_print_error(
                    input + " -> " +
                    (r.first_output.empty() ? output : quote_name(r.first_output)) +
                    (r.first_output != r.last_output
                         ? " ... " + quote_name(r.last_output) + " (" +
                               std::to_string(r.frames_written) +
                               (r.frames_written == 1 ? " frame" : " frames") + " written)"
                         : std::string()) +
                    ", " + std::to_string(l.width) + "x" + std::to_string(l.height) + ", " +
                    std::to_string(l.bits) + (l.bits == 1 ? " bit" : " bits") +
                    (r.damage.empty() ? std::string() : "; damaged: " + r.damage));
        }
    }
    // The threads must be joined before pool is destroyed, or the program would be terminated.
    for (std::thread &t : pool)
        t.join();
    progress_finish();

    // A line of --info that could not be written is a failure of the run,
    // said once: the lines after it were not written either.
    const bool output_lost = !write_failure(stdout).empty();
    if (output_lost)
        stdout_failed();

    // Ctrl-C after the last file was done still ends with status 130, though 0 files were left
    // out. This status goes before that of failed files.
    if (cancelled > 0 || cancel_requested()) {
        print_text(stderr, "gif2bmp: interrupted; " + std::to_string(cancelled) + " file" +
                               (cancelled == 1 ? "" : "s") + " not converted\n");
        return exit_interrupted;
    }
    // For a single file the line above says it all. With several the text reads, for example, "2
    // converted, 1 left alone, 0 failed".
    if (s.verbose && jobs.size() > 1) {
        std::string summary = std::to_string(converted) + " converted, ";
        if (kept > 0)
            summary += std::to_string(kept) + " left alone, ";
        print_text(stderr, summary + std::to_string(failed) + " failed\n");
    }
    // A message or a line of -v that standard error did not take fails the
    // run as well, though nothing can say so.
    const bool messages_lost = !write_failure(stderr).empty();
    // Files left alone by --no-clobber are not failures and do not change the status.
    return failed > 0 || output_lost || messages_lost ? exit_failed : exit_ok;
}

} // namespace gif2bmp
