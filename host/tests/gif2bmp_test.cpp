// End-to-end tests of gif2bmp: the real executable is run on sample,
// generated and corpus GIFs, and every BMP it writes is parsed here and
// compared, index by index and colour by colour, with giflib's decoding of
// the same GIF. ImageMagick, where installed, reads the BMPs as a second,
// independent reader.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode.h"
#include "gif_writer.h"
#include "sha256.h"

namespace fs = std::filesystem;
using gfrd_test::bytes;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const bool built_with_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool built_with_address_sanitizer = true;
#else
const bool built_with_address_sanitizer = false;
#endif
#else
const bool built_with_address_sanitizer = false;
#endif

// ---------------------------------------------------------------- running

struct run_result {
    int status = -1;      // exit status, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, if any
    std::string out, err; // standard output and standard error
    long max_rss_kb = 0;  // the most memory it held at one time
};

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bytes slurp_bytes(const fs::path &path) {
    std::string s = slurp(path);
    return bytes(s.begin(), s.end());
}

bytes bytes_of(const std::string &text) { return bytes(text.begin(), text.end()); }

void write_file(const fs::path &path, const bytes &content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
}

// In a child process: becomes gif2bmp with args. Ctrl-C reaches it as a
// terminal would deliver it, even where this test runs with SIGINT ignored
// (a background job).
[[noreturn]] void exec_gif2bmp(const std::vector<std::string> &args) {
    signal(SIGINT, SIG_DFL);
    std::vector<char *> argv = {const_cast<char *>(GIF2BMP_EXE)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(GIF2BMP_EXE, argv.data());
    _exit(127);
}

// Where standard output or standard error of a run goes: caught in a file
// and handed back in run_result (""), closed ("closed"), or the file named
// (such as /dev/full).
const char caught[] = "";
const char closed[] = "closed";

// Runs gif2bmp with args in folder cwd, standard input from stdin_from and
// its output sent as out_to and err_to say; address_space, when not 0, is
// the most memory it may map, in bytes.
run_result run_gif2bmp_to(const std::vector<std::string> &args, const fs::path &cwd,
                          const fs::path &stdin_from, const std::string &out_to,
                          const std::string &err_to, rlim_t address_space = 0) {
    fs::path out_file = cwd / ".stdout", err_file = cwd / ".stderr";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        struct rlimit limit = {address_space, address_space};
        if (address_space != 0 && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(125);
        int in = open(stdin_from.c_str(), O_RDONLY);
        dup2(in, 0);
        const std::pair<int, std::string> streams[] = {
            {1, out_to.empty() ? out_file.string() : out_to},
            {2, err_to.empty() ? err_file.string() : err_to}};
        for (const auto &[fd, to] : streams) {
            if (to == closed) {
                close(fd);
                continue;
            }
            int f = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(f, fd);
            close(f);
        }
        exec_gif2bmp(args);
    }
    run_result r;
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    if (out_to.empty())
        r.out = slurp(out_file);
    if (err_to.empty())
        r.err = slurp(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return r;
}

// Runs gif2bmp with args in folder cwd, standard input from stdin_from
// (/dev/null unless given) and its output caught in files.
run_result run_gif2bmp(const std::vector<std::string> &args, const fs::path &cwd,
                       const fs::path &stdin_from = "/dev/null", rlim_t address_space = 0) {
    return run_gif2bmp_to(args, cwd, stdin_from, caught, caught, address_space);
}

std::string describe(const run_result &r) {
    std::string s = "exit " + std::to_string(r.status);
    if (r.signal)
        s += " (signal " + std::to_string(r.signal) + ")";
    return s + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// A fresh folder for one test, removed again at its end.
class work_dir {
public:
    work_dir() {
        std::string pattern = (fs::temp_directory_path() / "gif2bmp-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            std::abort();
        path_ = name.data();
    }
    ~work_dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(path_))
            if (e.is_regular_file())
                names.push_back(fs::relative(e.path(), path_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

std::string join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

std::string sha256_of(const std::string &data) {
    return gfrd_test::sha256_hex(reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

// ------------------------------------------------------------ terminals

struct terminal_run {
    int status = -1;    // exit status, or -1 when killed by a signal
    std::string screen; // everything written to the terminal, echoes included
};

// Runs gif2bmp in cwd on a new pseudo-terminal of the given width, which is
// its standard input, output and error. watch, when given, sees the
// terminal's master side and the output so far after every read.
terminal_run run_on_terminal(const std::vector<std::string> &args, const fs::path &cwd,
                             unsigned short columns,
                             const std::function<void(int, const std::string &)> &watch = {}) {
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        exec_gif2bmp(args);
    }
    terminal_run run;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.screen.append(buffer, size_t(n));
            if (watch)
                watch(master, run.screen);
        } else if (!(n < 0 && errno == EINTR)) {
            break; // EIO once the program has ended
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// What a terminal of a fixed width shows after some output: carriage
// return, line feed, "erase to the end of the line", and characters that
// wrap onto a new line when written past the last column (counted).
struct screen_model {
    size_t width;
    std::vector<std::string> lines{std::string()};
    size_t column = 0;
    int wraps = 0;
    size_t widest = 0; // the most columns a line had

    explicit screen_model(size_t w) : width(w) {}
    void feed(const std::string &out) {
        for (size_t i = 0; i < out.size(); ++i) {
            char c = out[i];
            if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                lines.emplace_back();
                column = 0;
            } else if (c == '\x1b' && i + 2 < out.size() && out[i + 1] == '[') {
                size_t end = out.find_first_of("ABCDHJKm", i + 2);
                if (end != std::string::npos && out[end] == 'K')
                    lines.back().resize(std::min(lines.back().size(), column));
                i = end == std::string::npos ? out.size() : end;
            } else if (static_cast<unsigned char>(c) >= 0x20) {
                if (column == width) {
                    ++wraps;
                    lines.emplace_back();
                    column = 0;
                }
                std::string &line = lines.back();
                if (line.size() <= column)
                    line.resize(column + 1, ' ');
                line[column++] = c;
                widest = std::max(widest, line.size());
            }
        }
    }
    // The lines that hold more than spaces, trailing spaces removed.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (std::string line : lines) {
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty())
                out.push_back(line);
        }
        return out;
    }
};

// The most columns that one drawing of the progress bar takes: each drawing
// begins with a carriage return and a '['.
size_t widest_drawing(const std::string &screen) {
    size_t widest = 0;
    for (size_t at = screen.find("\r["); at != std::string::npos;
         at = screen.find("\r[", at + 1)) {
        size_t end = screen.find_first_of("\r\n", at + 1);
        widest = std::max(widest, (end == std::string::npos ? screen.size() : end) - at - 1);
    }
    return widest;
}

// ------------------------------------------------------------ the readers

// A BMP as this test reads it, checked field by field on the way.
struct bmp_image {
    std::string error; // "" when the file is a well-formed BMP
    uint32_t width = 0, height = 0, bits = 0, colours = 0;
    bytes palette; // RGB triples
    bytes indices; // top-down, one byte per pixel
};

bmp_image read_bmp(const fs::path &path) {
    bmp_image b;
    bytes f = slurp_bytes(path);
    auto fail = [&](const std::string &why) {
        b.error = path.filename().string() + ": " + why;
        return b;
    };
    if (f.size() < 54)
        return fail("only " + std::to_string(f.size()) + " bytes");
    const uint8_t *h = f.data();
    if (h[0] != 'B' || h[1] != 'M')
        return fail("no 'BM' signature");
    if (gfrd_test::le32(h + 2) != f.size())
        return fail("bfSize " + std::to_string(gfrd_test::le32(h + 2)) + ", file size " +
                    std::to_string(f.size()));
    if (gfrd_test::le32(h + 6) != 0)
        return fail("reserved words not 0");
    const uint8_t *i = h + 14;
    b.width = gfrd_test::le32(i + 4);
    b.height = gfrd_test::le32(i + 8);
    b.bits = gfrd_test::le16(i + 14);
    b.colours = gfrd_test::le32(i + 32);
    if (gfrd_test::le32(i) != 40 || gfrd_test::le16(i + 12) != 1 || gfrd_test::le32(i + 16) != 0)
        return fail("not a 40-byte uncompressed one-plane header");
    if (b.bits != 1 && b.bits != 4 && b.bits != 8)
        return fail("bit count " + std::to_string(b.bits));
    if (b.colours != (1u << b.bits))
        return fail("biClrUsed " + std::to_string(b.colours) + " at " + std::to_string(b.bits) +
                    " bits");
    uint32_t offset = gfrd_test::le32(h + 10);
    if (offset != 14 + 40 + 4 * b.colours)
        return fail("bfOffBits " + std::to_string(offset));
    uint32_t row = gfrd_test::dib_row_bytes(b.width, b.bits);
    if (gfrd_test::le32(i + 20) != uint64_t(row) * b.height)
        return fail("biSizeImage " + std::to_string(gfrd_test::le32(i + 20)));
    if (f.size() != offset + uint64_t(row) * b.height)
        return fail("file size " + std::to_string(f.size()) + " for " + std::to_string(row) +
                    "-byte rows");
    for (uint32_t c = 0; c < b.colours; ++c) {
        const uint8_t *q = i + 40 + 4 * c; // blue, green, red, reserved
        b.palette.insert(b.palette.end(), {q[2], q[1], q[0]});
    }
    for (uint32_t y = 0; y < b.height; ++y) {
        const uint8_t *r = h + offset + uint64_t(b.height - 1 - y) * row; // bottom-up
        bytes unpacked = gfrd_test::unpack_row(r, b.bits, b.width);
        b.indices.insert(b.indices.end(), unpacked.begin(), unpacked.end());
    }
    return b;
}

// giflib's decoding of the first image of a GIF.
struct gif_reference {
    std::string error;
    uint32_t width = 0, height = 0;
    bytes indices; // top-down
    bytes colours; // RGB triples of the table that applies, if any
};

gif_reference giflib_decode(const fs::path &path) {
    gif_reference g;
    int code = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &code);
    if (!gif) {
        g.error = std::string("giflib: ") + GifErrorString(code);
        return g;
    }
    GifRecordType type;
    bool done = false;
    while (!done) {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            g.error = "giflib: record type";
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int ext_code;
            GifByteType *ext;
            if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR)
                break;
            while (ext && DGifGetExtensionNext(gif, &ext) != GIF_ERROR) {
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                g.error = "giflib: image descriptor";
                break;
            }
            g.width = uint32_t(gif->Image.Width);
            g.height = uint32_t(gif->Image.Height);
            g.indices.assign(size_t(g.width) * g.height, 0);
            std::vector<uint32_t> order;
            if (gif->Image.Interlace)
                order = gfrd_test::interlace_order(g.height);
            for (uint32_t k = 0; k < g.height; ++k) {
                uint32_t y = gif->Image.Interlace ? order[k] : k;
                if (DGifGetLine(gif, g.indices.data() + size_t(y) * g.width, int(g.width)) ==
                    GIF_ERROR) {
                    g.error = "giflib: line " + std::to_string(k);
                    break;
                }
            }
            ColorMapObject *map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
            for (int c = 0; map && c < map->ColorCount; ++c)
                g.colours.insert(g.colours.end(),
                                 {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
            done = true;
        } else {
            g.error = "giflib: no image";
            break;
        }
    }
    DGifCloseFile(gif, &code);
    return g;
}

// The BMP shows what giflib decodes from the GIF: the same size, the same
// index at every pixel, and the GIF's colour table at the front of the
// palette. want_bits, when not 0, is the bit count the BMP must have.
void expect_bmp_shows(const fs::path &bmp_path, const gif_reference &g, uint32_t want_bits) {
    bmp_image b = read_bmp(bmp_path);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(g.error, "");
    ASSERT_EQ(b.width, g.width) << "have width " << b.width << ", want " << g.width;
    ASSERT_EQ(b.height, g.height) << "have height " << b.height << ", want " << g.height;
    if (want_bits) {
        EXPECT_EQ(b.bits, want_bits) << "have " << b.bits << " bits, want " << want_bits;
    }
    for (size_t p = 0; p < g.indices.size(); ++p) {
        if (b.indices[p] != g.indices[p]) {
            ADD_FAILURE() << "pixel (" << p % g.width << ", " << p / g.width << "): have index "
                          << int(b.indices[p]) << ", want " << int(g.indices[p]);
            break;
        }
    }
    size_t shared = std::min(b.palette.size(), g.colours.size());
    for (size_t c = 0; c < shared; ++c) {
        if (b.palette[c] != g.colours[c]) {
            ADD_FAILURE() << "palette entry " << c / 3 << ", component " << c % 3 << ": have "
                          << int(b.palette[c]) << ", want " << int(g.colours[c]);
            break;
        }
    }
}

void expect_bmp_shows_gif(const fs::path &bmp_path, const fs::path &gif_path,
                          uint32_t want_bits = 0) {
    SCOPED_TRACE(bmp_path.filename().string() + " from " + gif_path.filename().string());
    expect_bmp_shows(bmp_path, giflib_decode(gif_path), want_bits);
}

// ImageMagick's reading of a picture as 8-bit RGB, or "" without ImageMagick.
std::string imagemagick_rgb(const fs::path &picture) {
    std::string convert = IMAGEMAGICK_CONVERT;
    if (convert.empty())
        return std::string();
    // The RGB goes to a folder of the test's own, never beside the picture:
    // the pictures may lie in a read-only corpus or the source tree.
    static std::atomic<unsigned> serial{0};
    const fs::path rgb =
        fs::temp_directory_path() /
        ("gif2bmp-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".rgb");
    std::string command = "'" + convert + "' '" + picture.string() +
                          "[0]' -depth 8 'rgb:" + rgb.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return "convert failed on " + picture.string();
    std::string s = slurp(rgb);
    fs::remove(rgb);
    return s;
}

// A BMP of 24 or 32 bits per pixel as this test reads it, checked field by
// field: a BITMAPINFOHEADER at 24 bits, a BITMAPV5HEADER with the masks of
// red, green, blue and alpha at 32.
struct colour_bmp {
    std::string error; // "" when well-formed
    uint32_t width = 0, height = 0, bits = 0;
    std::string rgba; // top-down; alpha 255 at 24 bits
};

colour_bmp read_colour_bmp(const fs::path &path) {
    colour_bmp b;
    bytes f = slurp_bytes(path);
    auto fail = [&](const std::string &why) {
        b.error = path.filename().string() + ": " + why;
        return b;
    };
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M')
        return fail("no BMP");
    const uint8_t *i = f.data() + 14;
    const uint32_t header = gfrd_test::le32(i);
    b.width = gfrd_test::le32(i + 4);
    b.height = gfrd_test::le32(i + 8);
    b.bits = gfrd_test::le16(i + 14);
    const uint32_t compression = gfrd_test::le32(i + 16);
    if (b.bits == 24 && (header != 40 || compression != 0))
        return fail("24 bits without a plain 40-byte header");
    if (b.bits == 32 &&
        (header != 124 || compression != 3 || gfrd_test::le32(i + 40) != 0x00FF0000 ||
         gfrd_test::le32(i + 44) != 0x0000FF00 || gfrd_test::le32(i + 48) != 0x000000FF ||
         gfrd_test::le32(i + 52) != 0xFF000000 || gfrd_test::le32(i + 56) != 0x73524742))
        return fail("32 bits without a V5 header of RGBA masks in sRGB");
    if (b.bits != 24 && b.bits != 32)
        return fail("bit count " + std::to_string(b.bits));
    const uint32_t offset = gfrd_test::le32(f.data() + 10);
    const uint64_t row =
        b.bits == 32 ? uint64_t(b.width) * 4 : (uint64_t(b.width) * 3 + 3) / 4 * 4;
    if (offset != 14 + header || gfrd_test::le32(f.data() + 2) != f.size() ||
        f.size() != offset + row * b.height || gfrd_test::le32(i + 20) != row * b.height)
        return fail("sizes that do not add up");
    for (uint32_t y = 0; y < b.height; ++y) {
        const uint8_t *r = f.data() + offset + uint64_t(b.height - 1 - y) * row;
        for (uint32_t x = 0; x < b.width; ++x, r += b.bits / 8)
            b.rgba += {char(r[2]), char(r[1]), char(r[0]), char(b.bits == 32 ? r[3] : 0xFF)};
    }
    return b;
}

// ImageMagick's screens of an animation as -coalesce gives them, RGBA one
// after another, with the screen's size; false without ImageMagick or when
// it refuses the file.
bool imagemagick_coalesce(const fs::path &gif, uint32_t &width, uint32_t &height,
                          std::string &rgba) {
    std::string convert = IMAGEMAGICK_CONVERT;
    if (convert.empty())
        return false;
    work_dir dir;
    std::string size_command = "'" + convert + "' '" + gif.string() +
                               "' -coalesce -format '%w %h\\n' info: 2>/dev/null >'" +
                               (dir / "size").string() + "'";
    std::string raw_command = "'" + convert + "' '" + gif.string() +
                              "' -coalesce -depth 8 'rgba:" + (dir / "rgba").string() +
                              "' 2>/dev/null";
    if (std::system(size_command.c_str()) != 0 || std::system(raw_command.c_str()) != 0)
        return false;
    std::istringstream size(slurp(dir / "size"));
    if (!(size >> width >> height))
        return false;
    rgba = slurp(dir / "rgba");
    return true;
}

// Pixels of two RGBA pictures that differ, a fully transparent pixel
// equal to every other whatever its colour.
size_t rgba_differences(const std::string &a, const std::string &b) {
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        n += !(a[i + 3] == 0 && b[i + 3] == 0) && a.compare(i, 4, b, i, 4) != 0;
    return n + (a.size() != b.size());
}

// Pillow's reading of each picture as RGBA, by the sha256 of its bytes (""
// for one it cannot open); empty without Pillow.
std::vector<std::string> pillow_rgba_sums(const std::vector<fs::path> &pictures) {
    std::string python = GIF2BMP_PYTHON;
    if (python.empty() ||
        std::system(("'" + python + "' -c 'import PIL' 2>/dev/null").c_str()) != 0)
        return {};
    work_dir dir;
    std::string script = "import sys, hashlib\n"
                         "from PIL import Image\n"
                         "for p in sys.argv[1:]:\n"
                         "    try:\n"
                         "        print(hashlib.sha256(Image.open(p).convert('RGBA').tobytes())"
                         ".hexdigest())\n"
                         "    except Exception:\n"
                         "        print('-')\n";
    write_file(dir / "read.py", bytes_of(script));
    std::string command = "'" + python + "' '" + (dir / "read.py").string() + "'";
    for (const fs::path &p : pictures)
        command += " '" + p.string() + "'";
    command += " >'" + (dir / "sums").string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::vector<std::string> sums;
    std::istringstream lines(slurp(dir / "sums"));
    for (std::string line; std::getline(lines, line);)
        sums.push_back(line == "-" ? std::string() : line);
    return sums;
}

// ---------------------------------------------------------------- fixtures

const fs::path examples = GIF2BMP_EXAMPLES_DIR;

// A GIF at 1 bit per pixel in the bitmap: LZW minimum code size 1 on a
// screen of 1-bit colour resolution. No common encoder writes code size 1,
// so the code stream is written here: a Clear before every index keeps all
// codes at the root width of 2 bits. (giflib reads code size 1 with widths
// that grow one code early, so it is no reference here: the indices are.)
bytes one_bit_indices(uint16_t width, uint16_t height) {
    return gfrd_test::pattern_indices(width, height, 2, 5);
}

bytes one_bit_gif(uint16_t width, uint16_t height) {
    std::vector<std::pair<uint32_t, int>> codes;
    for (uint8_t index : one_bit_indices(width, height)) {
        codes.push_back({2, 2}); // Clear
        codes.push_back({index, 2});
    }
    codes.push_back({3, 2}); // End
    return gfrd_test::gif_writer()
        .header()
        .screen(width, height, gfrd_test::screen_packed(true, 0, 0))
        .colour_table(2)
        .image(0, 0, width, height, gfrd_test::image_packed(false, false))
        .min_code_size(1)
        .data(gfrd_test::lzw_pack(codes))
        .trailer()
        .build();
}

// What one_bit_gif holds, as giflib_decode would answer for other GIFs.
gif_reference one_bit_reference(uint16_t width, uint16_t height) {
    gif_reference g;
    g.width = width;
    g.height = height;
    g.indices = one_bit_indices(width, height);
    for (unsigned c = 0; c < 2; ++c) {
        uint8_t r, gr, b;
        gfrd_test::test_colour(c, r, gr, b);
        g.colours.insert(g.colours.end(), {r, gr, b});
    }
    return g;
}

bytes plain_gif(uint16_t width, uint16_t height, unsigned colours, bool interlaced = false,
                int resolution_bits = -1, bool local_table = false) {
    gfrd_test::gif_options o;
    o.width = width;
    o.height = height;
    o.interlaced = interlaced;
    o.resolution_bits = resolution_bits;
    if (local_table)
        o.local_entries = colours;
    else
        o.global_entries = colours;
    return gfrd_test::make_gif(o, gfrd_test::pattern_indices(width, height, colours, width));
}

// A GIF whose LZW data holds a code far beyond the table: min code size 8,
// Clear, index 0, then code 300 while the next free code is 258.
bytes bad_data_gif() {
    return gfrd_test::gif_writer()
        .header()
        .screen(8, 4, gfrd_test::screen_packed(true, 7, 7))
        .colour_table(256)
        .image(0, 0, 8, 4, gfrd_test::image_packed(false, false))
        .min_code_size(8)
        .data(gfrd_test::lzw_pack({{256, 9}, {0, 9}, {300, 9}, {257, 9}}))
        .trailer()
        .build();
}

const char msg_signature[] = "Invalid Signature Information in GIF header.";
const char msg_read[] = "Error reading from file.";
const char msg_lines[] = "Error processing GIF Image Lines.";

// -------------------------------------------------------------- the tests

TEST(Gif2bmp, ConvertsEachSampleToTheBmpGiflibAndImageMagickSee) {
    // The samples and the bit count their screens lead to.
    const std::map<std::string, uint32_t> samples = {
        {"plasma", 8}, {"interlaced", 8}, {"checkerboard", 4}, {"plasma12", 4}, {"animated", 8}};
    work_dir dir;
    for (const auto &[name, bits] : samples) {
        fs::path gif = examples / (name + ".gif");
        fs::path bmp = dir / (name + ".bmp");
        run_result r = run_gif2bmp({gif.string(), bmp.string()}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out + r.err, "") << "a quiet success, off a terminal";
        expect_bmp_shows_gif(bmp, gif, bits);
        std::string want = imagemagick_rgb(gif);
        if (!want.empty()) {
            std::string have = imagemagick_rgb(bmp);
            EXPECT_TRUE(have == want)
                << name << ": ImageMagick reads " << have.size()
                << " bytes of RGB from the BMP, want the GIF's " << want.size()
                << (have.size() == want.size() ? " with the same values" : "");
        }
    }
}

TEST(Gif2bmp, SamplesGiveTheBmpsOfTheChecksumList) {
    // The list is what the Win32 build is held to under Wine as well, so
    // both builds write the same files.
    std::ifstream list(examples / "expected-bmp.sha256");
    ASSERT_TRUE(list) << "no examples/expected-bmp.sha256";
    work_dir dir;
    std::string sum, name;
    int checked = 0;
    while (list >> sum >> name) {
        fs::path gif = examples / (fs::path(name).stem().string() + ".gif");
        run_result r = run_gif2bmp({gif.string(), (dir / name).string()}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        bytes bmp = slurp_bytes(dir / name);
        EXPECT_EQ(gfrd_test::sha256_hex(bmp.data(), bmp.size()), sum) << name;
        ++checked;
    }
    int samples = 0;
    for (const auto &e : fs::directory_iterator(examples))
        samples += e.path().extension() == ".gif";
    EXPECT_EQ(checked, samples) << "have a checksum for " << checked << " samples, want one for "
                                << "each of the " << samples << " sample GIFs";
}

TEST(Gif2bmp, ConvertsGeneratedImagesOfEveryBitCount) {
    work_dir dir;
    struct fixture {
        const char *name;
        bytes gif;
        uint32_t bits;
    };
    for (auto [width, height] : {std::pair<uint16_t, uint16_t>{13, 5}, {32, 3}, {1, 2}}) {
        // Rows that end inside a byte, rows of exactly 4 bytes, one pixel.
        SCOPED_TRACE("one bit, " + std::to_string(width) + " x " + std::to_string(height));
        write_file(dir / "one.gif", one_bit_gif(width, height));
        run_result r = run_gif2bmp({"one.gif"}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        expect_bmp_shows(dir / "one.bmp", one_bit_reference(width, height), 1);
    }
    const fixture fixtures[] = {
        {"four-bit-1x1", plain_gif(1, 1, 4), 4},
        {"four-bit-7x9", plain_gif(7, 9, 16), 4},
        {"eight-bit-33x17", plain_gif(33, 17, 256), 8},
        {"resolution-8-colours-4", plain_gif(9, 6, 4, false, 7), 8},
        {"local-table", plain_gif(10, 10, 64, false, -1, true), 8},
        {"interlaced-1", plain_gif(5, 1, 16, true), 4},
        {"interlaced-3", plain_gif(5, 3, 16, true), 4},
        {"interlaced-10", plain_gif(11, 10, 256, true), 8},
        {"interlaced-37", plain_gif(40, 37, 128, true), 8},
    };
    for (const fixture &f : fixtures) {
        fs::path gif = dir / (std::string(f.name) + ".gif");
        write_file(gif, f.gif);
        run_result r = run_gif2bmp({gif.filename().string()}, dir.path());
        ASSERT_EQ(r.status, 0) << f.name << ": " << describe(r);
        expect_bmp_shows_gif(dir / (std::string(f.name) + ".bmp"), gif, f.bits);
    }
}

// A 10 x 6 image at 8 bits whose data ends row 4 after its fifth pixel with
// an end code, then goes on with a Clear for row 5: the plug-in delivers
// row 4 with its last five pixels unwritten (other decoders stop there). Every code is a literal
// at the root width of 9 bits (no literal run here grows the table to 512).
bytes early_end_gif() {
    std::vector<std::pair<uint32_t, int>> codes = {{256, 9}};
    for (uint32_t i = 0; i < 45; ++i)
        codes.push_back({1 + i % 200, 9});
    codes.push_back({257, 9}); // End, in the middle of row 4, at bit 423
    // After an end code the decoder starts again on the next 32-bit word of
    // the data: 25 bits of padding reach bit 448.
    codes.push_back({0, 16});
    codes.push_back({0, 9});
    codes.push_back({256, 9});
    for (uint32_t i = 0; i < 10; ++i)
        codes.push_back({100 + i, 9});
    codes.push_back({257, 9});
    return gfrd_test::gif_writer()
        .header()
        .screen(10, 6, gfrd_test::screen_packed(true, 7, 7))
        .colour_table(256)
        .image(0, 0, 10, 6, gfrd_test::image_packed(false, false))
        .min_code_size(8)
        .data(gfrd_test::lzw_pack(codes))
        .trailer()
        .build();
}

TEST(Gif2bmp, StripsGiveTheSameFileAsWholeReads) {
    work_dir dir;
    std::vector<fs::path> gifs = {examples / "plasma.gif",   examples / "interlaced.gif",
                                  examples / "plasma12.gif", dir / "one-bit.gif",
                                  dir / "interlaced-37.gif", dir / "early-end.gif"};
    write_file(dir / "one-bit.gif", one_bit_gif(21, 11));
    write_file(dir / "interlaced-37.gif", plain_gif(40, 37, 128, true));
    // Row 4 is short; in strips of 3 it lands where row 1 stood in the
    // strip before.
    write_file(dir / "early-end.gif", early_end_gif());
    for (const fs::path &gif : gifs) {
        fs::path whole = dir / "whole.bmp";
        run_result r = run_gif2bmp({gif.string(), whole.string()}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        bytes want = slurp_bytes(whole);
        for (const char *strip : {"1", "3", "8", "100000"}) {
            fs::path strips = dir / "strips.bmp";
            r = run_gif2bmp({"--strip", strip, gif.string(), strips.string()}, dir.path());
            ASSERT_EQ(r.status, 0) << describe(r);
            EXPECT_TRUE(slurp_bytes(strips) == want)
                << gif.filename() << " in strips of " << strip
                << " rows: have a file other than the whole read's";
        }
    }
    // What the short row leaves unwritten is index 0.
    run_result r = run_gif2bmp({"early-end.gif"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    bmp_image b = read_bmp(dir / "early-end.bmp");
    ASSERT_EQ(b.error, "");
    bytes row4(b.indices.begin() + 40, b.indices.begin() + 50);
    EXPECT_TRUE(row4 == bytes({41, 42, 43, 44, 45, 0, 0, 0, 0, 0}))
        << "row 4: have " << int(row4[4]) << " " << int(row4[5]) << " ..., want 45 0 ...";
}

TEST(Gif2bmp, ReadsAGifAtAnOffsetInsideALargerFile) {
    work_dir dir;
    bytes inner = plain_gif(12, 7, 16);
    bytes outer(777, 0xEE);
    outer.insert(outer.end(), inner.begin(), inner.end());
    write_file(dir / "inner.gif", inner);
    write_file(dir / "outer.bin", outer);
    run_result r = run_gif2bmp({"--offset", "777", "outer.bin", "outer.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    expect_bmp_shows_gif(dir / "outer.bmp", dir / "inner.gif");
    r = run_gif2bmp({"outer.bin", "outer.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, std::string("gif2bmp: outer.bin: ") + msg_signature + "\n");
}

TEST(Gif2bmp, ReportsEachFailureInOneLineWithThePluginsText) {
    work_dir dir;
    bytes good = plain_gif(16, 16, 16);
    bytes cut_in_data(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    write_file(dir / "cat.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
    write_file(dir / "empty.gif", {});
    write_file(dir / "cut-header.gif", bytes(good.begin(), good.begin() + 9));
    write_file(dir / "short.txt", {'P', 'K'});
    write_file(dir / "cut-data.gif", cut_in_data);
    write_file(dir / "bad-code.gif", bad_data_gif());
    struct failure_case {
        const char *file;
        std::string line;
    };
    const failure_case cases[] = {
        {"cat.jpg", msg_signature},
        // Message 2 reads like a fault of the disk: gif2bmp says after it
        // what it means here, and leaves the plug-in's text as it is.
        {"empty.gif", msg_read + std::string(" (the file is empty)")},
        {"cut-header.gif", msg_read + std::string(" (the GIF header is cut short)")},
        {"short.txt", msg_read + std::string(" (the file is too short for a GIF header)")},
        {"cut-data.gif", msg_lines},
        {"bad-code.gif", msg_lines},
        {"missing.gif", "No such file or directory"},
    };
    for (const failure_case &c : cases) {
        run_result r = run_gif2bmp({c.file}, dir.path());
        EXPECT_EQ(r.status, 1) << c.file << ": " << describe(r);
        EXPECT_EQ(r.err, "gif2bmp: " + std::string(c.file) + ": " + c.line + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(join(dir.files()),
              "bad-code.gif cat.jpg cut-data.gif cut-header.gif empty.gif short.txt")
        << "no BMP, partial or whole, may be left by a failure";
}

TEST(Gif2bmp, AFailedConversionLeavesTheOldBmpAlone) {
    work_dir dir;
    write_file(dir / "bad.gif", bad_data_gif());
    const bytes old_bmp = {'B', 'M', 'o', 'l', 'd'};
    write_file(dir / "bad.bmp", old_bmp);
    run_result r = run_gif2bmp({"bad.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(slurp_bytes(dir / "bad.bmp") == old_bmp) << "have the old BMP changed";
    EXPECT_EQ(join(dir.files()), "bad.bmp bad.gif");
}

TEST(Gif2bmp, ConvertsManyFilesOnManyThreadsAndReportsTheBrokenOne) {
    work_dir dir;
    // The pixel budget lets only two or three of these images be in memory
    // at a time, so threads also wait for each other's buffers.
    std::vector<std::string> args = {"-o", "out", "-j", "4", "--max-bytes", "1500"};
    std::vector<std::string> good;
    for (int i = 0; i < 12; ++i) {
        std::string name = "g" + std::to_string(i) + ".gif";
        write_file(dir / name, i % 3 == 0 ? plain_gif(uint16_t(20 + i), 9, 16, true)
                                          : plain_gif(uint16_t(30 + i), uint16_t(5 + i), 256));
        good.push_back(name);
        args.push_back(name);
        if (i == 5) {
            write_file(dir / "broken.gif", bad_data_gif());
            args.push_back("broken.gif");
            write_file(dir / "notes.txt",
                       {'n', 'o', 't', 'e', 's', ':', ' ', 'n', 'o', 'n', 'e', '\n'});
            args.push_back("notes.txt");
        }
    }
    run_result r = run_gif2bmp(args, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, std::string("gif2bmp: broken.gif: ") + msg_lines + "\n" +
                         "gif2bmp: notes.txt: " + msg_signature + "\n");
    for (const std::string &name : good)
        expect_bmp_shows_gif(dir / "out" / (fs::path(name).stem().string() + ".bmp"), dir / name);
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.bmp"));
    EXPECT_FALSE(fs::exists(dir / "out" / "notes.bmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 12)
        << "have other files in out/ than the 12 BMPs";
}

TEST(Gif2bmp, EachThreadReportsItsOwnFailures) {
    // Three kinds of failure with three messages, interleaved with good
    // files on eight threads: a message read from another thread's slot, or
    // one left over from an earlier file, would put a wrong text on a line.
    work_dir dir;
    bytes good = plain_gif(40, 30, 256);
    const std::pair<bytes, std::string> kinds[] = {
        {bad_data_gif(), msg_lines},
        {{'P', 'K', 3, 4, 0, 0, 0, 0}, msg_signature},
        {bytes(good.begin(), good.begin() + 10),
         msg_read + std::string(" (the GIF header is cut short)")},
        {good, ""},
    };
    std::vector<std::string> args = {"-q", "-j8", "-oout"};
    std::string want_err;
    for (int i = 0; i < 48; ++i) {
        const auto &[content, message] = kinds[i % 4];
        std::string name = "f" + std::to_string(i) + ".gif";
        write_file(dir / name, content);
        args.push_back(name);
        if (!message.empty())
            want_err += "gif2bmp: " + name + ": " + message + "\n";
    }
    run_result r = run_gif2bmp(args, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, want_err);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 12);
}

// The sha256 of a sample's BMP from the checksum list.
std::string listed_sha256(const std::string &bmp_name) {
    std::ifstream list(examples / "expected-bmp.sha256");
    std::string sum, name;
    while (list >> sum >> name)
        if (name == bmp_name)
            return sum;
    return "no checksum for " + bmp_name;
}

TEST(Gif2bmp, MinusReadsStandardInputAndWritesStandardOutput) {
    work_dir dir;
    const fs::path plasma = examples / "plasma.gif";
    const std::string want = listed_sha256("plasma.bmp");
    struct filter_case {
        std::vector<std::string> args;
        bool from_stdin;
        std::string bmp_file; // "" when the BMP goes to standard output
    };
    const filter_case cases[] = {
        {{"-", "-"}, true, ""},
        {{"-"}, true, ""}, // standard input goes to standard output by default
        {{"-", "out.bmp"}, true, "out.bmp"},
        {{plasma.string(), "-"}, false, ""},
        {{"--strip", "7", "-", "-"}, true, ""}, // strips land in place before writing
        {{"-v", "-", "-"}, true, ""},
    };
    for (const filter_case &c : cases) {
        SCOPED_TRACE(join(c.args));
        run_result r = run_gif2bmp(c.args, dir.path(), c.from_stdin ? plasma : "/dev/null");
        ASSERT_EQ(r.status, 0) << describe(r);
        if (c.bmp_file.empty()) {
            EXPECT_EQ(sha256_of(r.out), want) << r.out.size() << " bytes on standard output";
        } else {
            EXPECT_EQ(r.out, "");
            bytes bmp = slurp_bytes(dir / c.bmp_file);
            EXPECT_EQ(gfrd_test::sha256_hex(bmp.data(), bmp.size()), want);
            fs::remove(dir / c.bmp_file);
        }
        if (c.args[0] == "-v")
            EXPECT_EQ(r.err, "- -> -, 120x80, 8 bits\n");
        else
            EXPECT_EQ(r.err, "");
    }
    // A GIF that fails on standard input writes nothing to standard output.
    write_file(dir / "bad.gif", bad_data_gif());
    run_result r = run_gif2bmp({"-", "-"}, dir.path(), dir / "bad.gif");
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("gif2bmp: -: ") + msg_lines + "\n");
    // Standard input is read once only, and has no name to write into DIR.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-", "-", "-"}, {"-o", "out", "-"}}) {
        r = run_gif2bmp(args, dir.path(), plasma);
        EXPECT_EQ(r.status, 2) << join(args) << ": " << describe(r);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(join(dir.files()), "bad.gif");
}

// Runs a shell command; answers its exit status, with its standard output
// and standard error in out and err.
int run_shell(const std::string &command, std::string &out, std::string &err) {
    work_dir dir;
    std::string full =
        "(" + command + ") >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    int status = std::system(full.c_str());
    out = slurp(dir / "out");
    err = slurp(dir / "err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a bash script in cwd with the path of gif2bmp as $G; answers its
// exit status, with its standard output and standard error in out and err.
int run_bash(const fs::path &cwd, const std::string &script, std::string &out, std::string &err) {
    write_file(cwd / ".script", bytes(script.begin(), script.end()));
    int status =
        run_shell("cd '" + cwd.string() + "' && G='" + GIF2BMP_EXE + "' bash .script", out, err);
    fs::remove(cwd / ".script");
    return status;
}

TEST(Gif2bmp, AnInputThatCannotSeekIsReadWholeFirst) {
    // A pipe given by name cannot go back, which the plug-in does (to the
    // header after the first bytes, to the data for each strip of an
    // interlaced image): it is read whole first, as standard input is.
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "plasma.gif");
    fs::copy_file(examples / "interlaced.gif", dir / "interlaced.gif");
    bytes outer(777, 0xEE);
    bytes inner = slurp_bytes(examples / "plasma.gif");
    outer.insert(outer.end(), inner.begin(), inner.end());
    write_file(dir / "outer.bin", outer);
    struct pipe_case {
        std::string script, want_bmp;
    };
    const pipe_case cases[] = {
        {"cat plasma.gif | \"$G\" /dev/stdin out.bmp", "plasma.bmp"},
        {"\"$G\" <(cat plasma.gif) out.bmp", "plasma.bmp"},
        {"mkfifo fifo && { cat plasma.gif > fifo & } && \"$G\" fifo out.bmp; s=$?; rm fifo; "
         "exit $s",
         "plasma.bmp"},
        {"\"$G\" --strip 3 <(cat interlaced.gif) out.bmp", "interlaced.bmp"},
        {"cat outer.bin | \"$G\" --offset 777 /dev/stdin out.bmp", "plasma.bmp"},
    };
    for (const pipe_case &c : cases) {
        std::string out, err;
        int status = run_bash(dir.path(), c.script, out, err);
        EXPECT_EQ(status, 0) << c.script << ": " << err;
        EXPECT_EQ(out + err, "") << c.script;
        bytes bmp = slurp_bytes(dir / "out.bmp");
        EXPECT_EQ(gfrd_test::sha256_hex(bmp.data(), bmp.size()), listed_sha256(c.want_bmp))
            << c.script;
        fs::remove(dir / "out.bmp");
    }
    // The reasons stay those of the file's own bytes, each note after its
    // own message only.
    write_file(dir / "cat.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
    const std::pair<std::string, std::string> failures[] = {
        {"head -c 9 plasma.gif | \"$G\" /dev/stdin",
         std::string("/dev/stdin: ") + msg_read + " (the GIF header is cut short)"},
        {"\"$G\" <(cat cat.jpg)", std::string("/dev/fd/63: ") + msg_signature},
        {"\"$G\" /dev/stdin < /dev/null",
         std::string("/dev/stdin: ") + msg_read + " (the file is empty)"},
    };
    for (const auto &[script, line] : failures) {
        std::string out, err;
        int status = run_bash(dir.path(), script, out, err);
        EXPECT_EQ(status, 1) << script << ": " << err;
        EXPECT_EQ(err, "gif2bmp: " + line + "\n") << script;
    }
    EXPECT_EQ(join(dir.files()), "cat.jpg interlaced.gif outer.bin plasma.gif");
}

TEST(Gif2bmp, AnInputReadIntoMemoryIsBoundedByMaxBytes) {
    // Standard input and pipes are held in memory whole: no more of them
    // than --max-bytes allows, and of a stream that is no GIF no more than
    // its first bytes, however long it runs.
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "plasma.gif");
    const std::string over = "more than 100000 bytes, the limit of --max-bytes for an input "
                             "read into memory";
    const std::pair<std::string, std::string> cases[] = {
        {"{ cat plasma.gif; head -c 200000 /dev/zero; } | \"$G\" --max-bytes 100000 - x.bmp",
         "cannot read standard input: " + over},
        {"{ cat plasma.gif; head -c 200000 /dev/zero; } | \"$G\" --max-bytes 100000 "
         "/dev/stdin x.bmp",
         "/dev/stdin: " + over},
        {"yes | \"$G\" - x.bmp", std::string("-: ") + msg_signature},
        {"yes | \"$G\" /dev/stdin x.bmp", std::string("/dev/stdin: ") + msg_signature},
        {"yes | \"$G\" --offset 100000 - x.bmp", std::string("-: ") + msg_signature},
    };
    for (const auto &[script, line] : cases) {
        std::string out, err;
        int status = run_bash(dir.path(), script, out, err);
        EXPECT_EQ(status, 1) << script << ": " << err;
        EXPECT_EQ(err, "gif2bmp: " + line + "\n") << script;
    }
    // Within the limit it converts (9207 bytes of GIF, 9600 of pixels).
    std::string out, err;
    int status =
        run_bash(dir.path(), "cat plasma.gif | \"$G\" --max-bytes 9600 - x.bmp", out, err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(join(dir.files()), "plasma.gif x.bmp");
}

TEST(Gif2bmp, NeverWritesABmpToATerminal) {
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "a.gif");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"a.gif", "-"}, {"-"}, {"-", "-"}}) {
        terminal_run run = run_on_terminal(args, dir.path(), 80);
        EXPECT_EQ(run.status, 2) << join(args) << ": " << run.screen;
        EXPECT_EQ(run.screen.rfind("gif2bmp: a ", 0), 0u) << run.screen;
        EXPECT_EQ(std::count(run.screen.begin(), run.screen.end(), '\n'), 1) << run.screen;
        EXPECT_LT(run.screen.size(), 200u) << "have more than the line: " << run.screen;
    }
    EXPECT_EQ(join(dir.files()), "a.gif");
}

TEST(Gif2bmp, WritesNamesOfAnyLegalLength) {
    // The longest names a folder takes (255 bytes here), also of UTF-8
    // characters of two and three bytes: the temporary name beside them
    // must fit as well.
    work_dir dir;
    const std::string stems[] = {std::string(251, 'n'), std::string(249, 'n') + "\xC3\xA9",
                                 "\xE6\x97\xA5" + std::string(248, 'n')};
    for (const std::string &stem : stems) {
        SCOPED_TRACE(std::to_string(stem.size() + 4) + "-byte names");
        fs::copy_file(examples / "plasma.gif", dir / (stem + ".gif"));
        run_result r = run_gif2bmp({stem + ".gif"}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        bytes bmp = slurp_bytes(dir / (stem + ".bmp"));
        EXPECT_EQ(gfrd_test::sha256_hex(bmp.data(), bmp.size()), listed_sha256("plasma.bmp"));
        r = run_gif2bmp({"-o", "out", stem + ".gif"}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(fs::exists(dir / "out" / (stem + ".bmp")));
    }
    EXPECT_EQ(dir.files().size(), 9u) << join(dir.files());
}

TEST(Gif2bmp, AReplacedBmpKeepsItsPermissionBits) {
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "a.gif");
    for (mode_t mode : {0444, 0640, 0600, 0755}) {
        write_file(dir / "a.bmp", {'B', 'M', 'o', 'l', 'd'});
        ASSERT_EQ(chmod((dir / "a.bmp").c_str(), mode), 0);
        run_result r = run_gif2bmp({"a.gif"}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        struct stat st;
        ASSERT_EQ(stat((dir / "a.bmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode)
            << std::oct << "have mode " << (st.st_mode & 07777) << ", want " << mode;
        EXPECT_EQ(slurp_bytes(dir / "a.bmp").size(), 10678u);
        fs::remove(dir / "a.bmp");
    }
}

TEST(Gif2bmp, NoClobberLeavesAnExistingBmpAlone) {
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "a.gif");
    fs::copy_file(examples / "checkerboard.gif", dir / "b.gif");
    const bytes old_bmp = {'B', 'M', 'o', 'l', 'd'};
    write_file(dir / "a.bmp", old_bmp);
    for (const char *option : {"-n", "--no-clobber"}) {
        run_result r = run_gif2bmp({option, "a.gif", "b.gif"}, dir.path());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, "gif2bmp: a.bmp exists; left alone (--no-clobber)\n");
        EXPECT_TRUE(slurp_bytes(dir / "a.bmp") == old_bmp) << "the old BMP was changed";
        EXPECT_EQ(slurp_bytes(dir / "b.bmp").size(), 1398u) << "b.gif is converted";
        fs::remove(dir / "b.bmp");
    }
    run_result r = run_gif2bmp({"-v", "-n", "a.gif", "b.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: a.bmp exists; left alone (--no-clobber)\n"
                     "b.gif -> b.bmp, 64x40, 4 bits\n"
                     "1 converted, 1 left alone, 0 failed\n");
    // Without it the BMP is replaced.
    r = run_gif2bmp({"a.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(slurp_bytes(dir / "a.bmp").size(), 10678u);
}

TEST(Gif2bmp, AFolderThatCannotBeMadeIsReportedWithItsReason) {
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "a.gif");
    write_file(dir / "afile", {'x'});
    const std::pair<std::string, std::string> cases[] = {
        {"afile", "File exists"},
        {"missing/sub", "No such file or directory"},
        {"afile/sub", "Not a directory"},
    };
    for (const auto &[folder, reason] : cases) {
        run_result r = run_gif2bmp({"-o", folder, "a.gif"}, dir.path());
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, "gif2bmp: cannot make the folder " + folder + ": " + reason + "\n");
    }
    EXPECT_EQ(join(dir.files()), "a.gif afile");
}

TEST(Gif2bmp, VerboseNamesEachFileAndSumsUp) {
    work_dir dir;
    fs::copy_file(examples / "plasma.gif", dir / "a.gif");
    fs::copy_file(examples / "checkerboard.gif", dir / "b.gif");
    write_file(dir / "one.gif", one_bit_gif(13, 5));
    write_file(dir / "bad.gif", bad_data_gif());
    run_result r = run_gif2bmp(
        {"-v", "-j", "3", "-o", "out", "a.gif", "bad.gif", "b.gif", "one.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "a.gif -> out/a.bmp, 120x80, 8 bits\n"
                     "gif2bmp: bad.gif: " +
                         std::string(msg_lines) +
                         "\n"
                         "b.gif -> out/b.bmp, 64x40, 4 bits\n"
                         "one.gif -> out/one.bmp, 13x5, 1 bit\n"
                         "3 converted, 1 failed\n");
    // One file: its line, no summary. Without -v: silence.
    r = run_gif2bmp({"--verbose", "a.gif", "x.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "a.gif -> x.bmp, 120x80, 8 bits\n");
    r = run_gif2bmp({"a.gif", "b.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out + r.err, "");
}

// A strict reader of one JSON object of strings, numbers and nothing else,
// as --info --json writes it: false with the reason for anything that is no
// valid JSON (strings must be valid UTF-8 without raw control characters).
bool parse_json_object(const std::string &text, std::map<std::string, std::string> &out,
                       std::string &why) {
    size_t i = 0;
    auto fail = [&](const std::string &what) {
        why = what + " at byte " + std::to_string(i);
        return false;
    };
    auto space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    auto string = [&](std::string &value) {
        if (text[i] != '"')
            return fail("no string");
        for (++i; i < text.size() && text[i] != '"';) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x20)
                return fail("a raw control character");
            if (c == '\\') {
                char e = i + 1 < text.size() ? text[i + 1] : 0;
                if (e == 'u') {
                    if (i + 6 > text.size())
                        return fail("a cut \\u escape");
                    unsigned long cp = std::stoul(text.substr(i + 2, 4), nullptr, 16);
                    if (cp >= 0x800)
                        return fail("an escape this reader does not decode");
                    if (cp < 0x80) {
                        value += char(cp);
                    } else {
                        value += char(0xC0 | (cp >> 6));
                        value += char(0x80 | (cp & 0x3F));
                    }
                    i += 6;
                } else if (std::strchr("\"\\/bfnrt", e) && e) {
                    const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
                    value += to[std::strchr(from, e) - from];
                    i += 2;
                } else {
                    return fail("a bad escape");
                }
                continue;
            }
            size_t length = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
            if (length == 0 || i + length > text.size())
                return fail("invalid UTF-8");
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    return fail("invalid UTF-8");
            value.append(text, i, length);
            i += length;
        }
        if (i >= text.size())
            return fail("an unended string");
        ++i;
        return true;
    };
    space();
    if (i >= text.size() || text[i++] != '{')
        return fail("no object");
    for (bool first = true;; first = false) {
        space();
        if (i < text.size() && text[i] == '}' && first)
            break;
        std::string key, value;
        if (i >= text.size() || !string(key))
            return false;
        space();
        if (i >= text.size() || text[i++] != ':')
            return fail("no ':'");
        space();
        if (i < text.size() && text[i] == '"') {
            if (!string(value))
                return false;
        } else if (text.compare(i, 4, "true") == 0 || text.compare(i, 4, "null") == 0) {
            value = text.substr(i, 4);
            i += 4;
        } else if (text.compare(i, 5, "false") == 0) {
            value = "false";
            i += 5;
        } else {
            // A number, marked with '#', or an array of numbers, as it stands.
            auto number = [&]() {
                size_t start = i;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                    ++i;
                return i != start && !(text[start] == '0' && i - start > 1);
            };
            size_t start = i;
            if (i < text.size() && text[i] == '[') {
                ++i;
                while (i < text.size() && text[i] != ']') {
                    if (!number())
                        return fail("no number in an array");
                    if (i < text.size() && text[i] == ',' && i + 1 < text.size() &&
                        text[i + 1] != ']')
                        ++i;
                }
                if (i >= text.size())
                    return fail("an unended array");
                value = text.substr(start, ++i - start);
            } else {
                if (!number())
                    return fail("no number");
                value = "#" + text.substr(start, i - start);
            }
        }
        if (!out.emplace(key, value).second)
            return fail("a repeated key");
        space();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size() && text[i] == '}')
            break;
        return fail("no ',' or '}'");
    }
    ++i;
    space();
    if (i != text.size())
        return fail("text after the object");
    return true;
}

TEST(Gif2bmp, InfoJsonIsOneValidObjectPerFile) {
    work_dir dir;
    write_file(dir / "one.gif", one_bit_gif(13, 5));
    // Names that JSON must escape: quotes, a backslash, a line feed, and a
    // byte that is no UTF-8.
    const std::string odd = "q\"uo\\te\nline\xFF.gif";
    fs::copy_file(examples / "plasma12.gif", dir / odd);
    write_file(dir / "cut.gif", bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0}));
    run_result r =
        run_gif2bmp({"--info", "--json", "one.gif", odd, "cut.gif", "missing.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    std::vector<std::map<std::string, std::string>> objects;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> object;
        std::string why;
        EXPECT_TRUE(parse_json_object(line, object, why)) << why << ": " << line;
        objects.push_back(object);
    }
    ASSERT_EQ(objects.size(), 4u) << r.out;
    using object = std::map<std::string, std::string>;
    // The bitmap header, then the GIF's facts.
    const object gif_facts = {{"converts", "true"},    {"frames", "#1"},
                              {"left", "#0"},          {"top", "#0"},
                              {"interlaced", "false"}, {"transparent", "null"},
                              {"disposal", "#0"},      {"loop_count", "null"},
                              {"delays", "[0]"},       {"damage_checked", "true"},
                              {"damage", "null"}};
    object one = {{"file", "one.gif"},      {"width", "#13"},        {"height", "#5"},
                  {"bits_per_pixel", "#1"}, {"colours", "#2"},       {"image_size", "#20"},
                  {"table_colours", "#2"},  {"screen_width", "#13"}, {"screen_height", "#5"}};
    one.insert(gif_facts.begin(), gif_facts.end());
    EXPECT_EQ(objects[0], one);
    // plasma12: 16 colours in the bitmap, 12 in the GIF's table (the
    // encoder's, rounded up to 16 by its size field).
    object twelve = {{"file", "q\"uo\\te\nline\xEF\xBF\xBD.gif"},
                     {"width", "#45"},
                     {"height", "#33"},
                     {"bits_per_pixel", "#4"},
                     {"colours", "#16"},
                     {"image_size", "#792"},
                     {"table_colours", "#16"},
                     {"screen_width", "#45"},
                     {"screen_height", "#33"}};
    twelve.insert(gif_facts.begin(), gif_facts.end());
    EXPECT_EQ(objects[1], twelve);
    EXPECT_EQ(objects[2],
              (object{{"file", "cut.gif"},
                      {"error", std::string(msg_read) + " (the GIF header is cut short)"}}));
    EXPECT_EQ(objects[3],
              (object{{"file", "missing.gif"}, {"error", "No such file or directory"}}));
    // --json describes; alone it is a usage error.
    r = run_gif2bmp({"--json", "one.gif"}, dir.path());
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(join(dir.files()), "cut.gif one.gif " + odd);
}

TEST(Gif2bmp, ControlCharactersInNamesAreShownQuotedAndTheFilesKeepTheirNames) {
    // An escape sequence, a line feed or a byte that is no UTF-8 in a name
    // would reach the terminal raw: messages and -v lines show such a name
    // quoted as a shell reads it back (as GNU tools do); the BMP written
    // keeps the exact name, and JSON keeps it exact as well.
    work_dir dir;
    struct name_case {
        std::string stem, shown_gif, shown_bmp; // how <stem>.gif and <stem>.bmp are shown
    };
    const name_case cases[] = {
        {"a\x1b[31mred", "'a'$'\\033''[31mred.gif'", "'a'$'\\033''[31mred.bmp'"},
        {"line\nfeed", "'line'$'\\n''feed.gif'", "'line'$'\\n''feed.bmp'"},
        {"\x1b]0;title\x07", "$'\\033'']0;title'$'\\a''.gif'", "$'\\033'']0;title'$'\\a''.bmp'"},
        {"tab\tcr\r", "'tab'$'\\t''cr'$'\\r''.gif'", "'tab'$'\\t''cr'$'\\r''.bmp'"},
        {"del\x7f", "'del'$'\\177''.gif'", "'del'$'\\177''.bmp'"},
        // U+009B, a C1 control (CSI), and a byte that begins no character
        {"csi\xc2\x9b", "'csi'$'\\302\\233''.gif'", "'csi'$'\\302\\233''.bmp'"},
        {"no\xffutf8", "'no'$'\\377''utf8.gif'", "'no'$'\\377''utf8.bmp'"},
        {"it's\x1b", "'it'\\''s'$'\\033''.gif'", "'it'\\''s'$'\\033''.bmp'"},
        // Printable throughout: as given.
        {"caf\xc3\xa9 it's", "caf\xc3\xa9 it's.gif", "caf\xc3\xa9 it's.bmp"},
    };
    for (const name_case &c : cases) {
        const std::string gif = c.stem + ".gif", bmp = c.stem + ".bmp";
        SCOPED_TRACE(c.shown_gif);
        fs::copy_file(examples / "plasma.gif", dir / gif);
        run_result r = run_gif2bmp({"-v", gif}, dir.path());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, c.shown_gif + " -> " + c.shown_bmp + ", 120x80, 8 bits\n");
        bytes written = slurp_bytes(dir / bmp);
        EXPECT_EQ(gfrd_test::sha256_hex(written.data(), written.size()),
                  listed_sha256("plasma.bmp"))
            << "the BMP keeps the exact name";
        // What is shown quoted is the name again, read back by a shell.
        if (c.shown_gif != gif) {
            std::string out, err;
            EXPECT_EQ(run_bash(dir.path(), "printf %s " + c.shown_gif, out, err), 0) << err;
            EXPECT_TRUE(out == gif) << "a shell reads back '" << out << "'";
        }
        // --info shows it the same way; --json keeps it exact, with no raw
        // control character on the line.
        r = run_gif2bmp({"--info", gif}, dir.path());
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                  c.shown_gif + ": 120 x 80 pixels, 8 bits per pixel, 256 colours (256 in the "
                                "GIF's table), image size 9600 bytes\n");
        r = run_gif2bmp({"--info", "--json", gif}, dir.path());
        ASSERT_FALSE(r.out.empty());
        std::map<std::string, std::string> object;
        std::string why;
        EXPECT_TRUE(parse_json_object(r.out.substr(0, r.out.size() - 1), object, why))
            << why << ": " << r.out;
        if (c.stem.find('\xff') == std::string::npos) {
            EXPECT_TRUE(object["file"] == gif) << "JSON names " << object["file"];
        }
        auto raw_control = [](char ch) {
            unsigned char u = static_cast<unsigned char>(ch);
            return u < 0x20 || u == 0x7F;
        };
        EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(), raw_control), 1) << r.out;
        fs::remove(dir / gif);
        fs::remove(dir / bmp);
        // A failure's line names it so as well.
        r = run_gif2bmp({gif}, dir.path());
        EXPECT_EQ(r.err, "gif2bmp: " + c.shown_gif + ": No such file or directory\n");
    }
    // In the usage errors and the other messages too.
    write_file(dir / "a.gif", plain_gif(4, 4, 4));
    fs::create_directory(dir / "b\x1b");
    fs::copy_file(dir / "a.gif", dir / "b\x1b" / "a.gif");
    const std::pair<std::vector<std::string>, std::string> usage[] = {
        {{"--x\x1b[2J", "a.gif"}, "gif2bmp: unknown option '--x'$'\\033''[2J'\n"},
        {{"--jobs", "4\n2", "a.gif"},
         "gif2bmp: option --jobs needs a whole number from 1 to 1024, not '4'$'\\n''2'\n"},
        {{"--background", "\x1b[31mred", "a.gif"},
         "gif2bmp: option --background needs a colour, #RRGGBB or a name such as white or "
         "black, not $'\\033''[31mred'\n"},
        {{"-o", "o\tut", "a.gif", "b\x1b/a.gif"},
         "gif2bmp: two inputs would both be written to 'o'$'\\t''ut/a.bmp'\n"},
        {{"b\x1b/a.gif", "b\x1b/a.gif"},
         "gif2bmp: two inputs would both be written to 'b'$'\\033''/a.bmp'\n"},
    };
    for (const auto &[args, want] : usage) {
        run_result r = run_gif2bmp(args, dir.path());
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(r.err.substr(0, r.err.find("Try")), want);
    }
    write_file(dir / "file\x1b", {'x'});
    run_result r = run_gif2bmp({"-o", "file\x1b", "a.gif"}, dir.path());
    EXPECT_EQ(r.err, "gif2bmp: cannot make the folder 'file'$'\\033': File exists\n");
    r = run_gif2bmp({"--plugin", "lib\x1b.so", "a.gif"}, dir.path());
    EXPECT_EQ(r.err, "gif2bmp: cannot load the plug-in 'lib'$'\\033''.so': cannot open shared "
                     "object file: No such file or directory\n");
}

TEST(Gif2bmp, MemoryFollowsTheRowsWrittenNotTheDeclaredSize) {
    // 65535 x 32767 at 4 bits declares 1073709056 bytes of pixels, just
    // under the default limit; its data fills the first row (a run of index
    // 0, each code one pixel longer than the one before) and then gives a
    // code beyond the table. Only the pages of the rows written may cost
    // memory: allocating and clearing the whole array would hold 1 GiB.
    std::vector<uint32_t> codes = {16, 0}; // Clear, index 0
    uint32_t pixels = 1;
    for (uint32_t code = 18; pixels <= 65535; ++code) {
        codes.push_back(code); // the previous string and its first index
        pixels += code - 16;
    }
    codes.push_back(uint32_t(codes.back() + 50)); // far beyond the next free code
    codes.push_back(17);                          // End
    bytes gif = gfrd_test::gif_writer()
                    .header()
                    .screen(65535, 32767, gfrd_test::screen_packed(true, 3, 3))
                    .colour_table(16)
                    .image(0, 0, 65535, 32767, gfrd_test::image_packed(false, false))
                    .min_code_size(4)
                    .data(gfrd_test::lzw_pack_auto(4, codes))
                    .trailer()
                    .build();
    work_dir dir;
    write_file(dir / "tall.gif", gif);
    run_result r = run_gif2bmp({"tall.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, std::string("gif2bmp: tall.gif: ") + msg_lines + "\n");
    EXPECT_LT(r.max_rss_kb, 64 * 1024) << "have " << r.max_rss_kb << " KiB at most";
    // Where the whole array cannot be had in one piece (as in a 32-bit
    // process), the image is read in strips instead: the file's own fault
    // is reported, not a lack of memory. (AddressSanitizer's shadow memory
    // does not fit under such a limit.)
    if (!built_with_address_sanitizer) {
        r = run_gif2bmp({"tall.gif"}, dir.path(), "/dev/null", rlim_t(768) << 20);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, std::string("gif2bmp: tall.gif: ") + msg_lines + "\n");
    }
    EXPECT_EQ(join(dir.files()), "tall.gif");
}

TEST(Gif2bmp, UnwritableOutputIsAFailureOfThatFile) {
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(4, 4, 4));
    run_result r = run_gif2bmp({"a.gif", "no-such-folder/a.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: a.gif: cannot write no-such-folder/a.bmp: No such file or "
                     "directory\n");
}

TEST(Gif2bmp, OutputThatCannotBeWrittenFailsTheRunInOneLine) {
    // What goes to standard output is checked like a BMP is: a full disk or
    // a closed stream is one line with the system's reason and exit 1, said
    // once however many lines were lost.
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(4, 4, 4));
    write_file(dir / "b.gif", plain_gif(5, 3, 16));
    const std::string full = "cannot write to standard output: No space left on device\n";
    const std::string shut = "cannot write to standard output: Bad file descriptor\n";
    struct output_case {
        std::vector<std::string> args;
        std::string out_to, want_err;
    };
    const output_case cases[] = {
        {{"--info", "--json", "a.gif"}, "/dev/full", full},
        {{"--info", "--json", "a.gif", "b.gif", "a.gif"}, "/dev/full", full},
        {{"--info", "a.gif", "b.gif"}, "/dev/full", full},
        {{"--info", "a.gif", "b.gif"}, closed, shut},
        {{"--help"}, "/dev/full", full},
        {{"--help"}, closed, shut},
        {{"--version"}, "/dev/full", full},
        {{"a.gif", "-"}, "/dev/full", "a.gif: " + full},
        {{"a.gif", "-"}, closed, "a.gif: " + shut},
    };
    for (const output_case &c : cases) {
        run_result r = run_gif2bmp_to(c.args, dir.path(), "/dev/null", c.out_to, caught);
        EXPECT_EQ(r.status, 1) << join(c.args) << " > " << c.out_to << ": " << describe(r);
        EXPECT_EQ(r.err, "gif2bmp: " + c.want_err) << join(c.args) << " > " << c.out_to;
    }
    // Standard error: the lines of -v and the summary that it did not take
    // fail the run too, though nothing can say so. The BMPs are whole: no
    // line meant for a closed standard error lands in one of them.
    for (const char *err_to : {"/dev/full", closed}) {
        run_result r = run_gif2bmp_to({"-v", "-j", "3", "-o", "out", "a.gif", "b.gif"}, dir.path(),
                                      "/dev/null", caught, err_to);
        EXPECT_EQ(r.status, 1) << "2> " << err_to << ": " << describe(r);
        expect_bmp_shows_gif(dir / "out" / "a.bmp", dir / "a.gif");
        expect_bmp_shows_gif(dir / "out" / "b.bmp", dir / "b.gif");
        fs::remove_all(dir / "out");
        // Without -v a success has nothing to say.
        r = run_gif2bmp_to({"a.gif", "b.gif"}, dir.path(), "/dev/null", caught, err_to);
        EXPECT_EQ(r.status, 0) << "2> " << err_to << ": " << describe(r);
    }
    // A usage error is still one.
    run_result r = run_gif2bmp_to({"--frobnicate"}, dir.path(), "/dev/null", caught, "/dev/full");
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(join(dir.files()), "a.bmp a.gif b.bmp b.gif");
}

TEST(Gif2bmp, UsageErrorsExitWithTwo) {
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(4, 4, 4));
    write_file(dir / "b.gif", plain_gif(4, 4, 4));
    fs::create_directory(dir / "x");
    write_file(dir / "x" / "a.gif", plain_gif(4, 4, 4));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--frobnicate", "a.gif"},
        {"-j", "0", "a.gif"},
        {"--strip", "x", "a.gif"},
        {"--strip", "0", "a.gif"},
        {"--offset", "-1", "a.gif"},
        {"--max-bytes", "99999999999999999999", "a.gif"},
        {"a.gif", "-o"},
        {"--quiet=yes", "a.gif"},
        {"-o", "out", "a.gif", "x/a.gif"}, // both would be out/a.bmp
        {"a.gif", "a.gif.bmp", "--plugin"},
        {"-vx", "a.gif"},                         // x is no option, bundled or not
        {"-vq=1", "a.gif"},                       // nor is '=', after a bundle
        {"--max-bytes", "1T", "a.gif"},           // K, M and G only
        {"--max-bytes", "G", "a.gif"},            // a number before the suffix
        {"--max-bytes", "17179869184G", "a.gif"}, // 2^64 bytes
        {"a.gif", "out.png"},                     // an output in another format
        {"a.gif", "b.JPEG"},
        {"@missing.txt"},                    // a list that is not there
        {"--background", "#12345", "a.gif"}, // 5 digits
        {"--background", "bluish", "a.gif"},
        {"--frame", "1", "--all-frames", "a.gif"},
        {"--all-frames", "a.gif", "-"}, // one BMP a frame, not one stream
        {"--info", "--alpha", "a.gif"},
        {"--frame", "-1", "a.gif"},
    };
    for (const auto &args : cases) {
        run_result r = run_gif2bmp(args, dir.path());
        EXPECT_EQ(r.status, 2) << join(args) << ": " << describe(r);
        EXPECT_EQ(r.err.compare(0, 9, "gif2bmp: "), 0) << join(args) << ": " << r.err;
    }
    EXPECT_EQ(join(dir.files()), "a.gif b.gif x/a.gif") << "a usage error writes nothing";
}

TEST(Gif2bmp, BundledFlagsAndSizeSuffixes) {
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(64, 40, 256)); // 2560 bytes of pixels
    write_file(dir / "a.bmp", bytes{'o', 'l', 'd'});
    // -vn: -v and -n, so the BMP there is left alone and the line says so.
    run_result r = run_gif2bmp({"-vn", "a.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: a.bmp exists; left alone (--no-clobber)\n");
    EXPECT_EQ(slurp(dir / "a.bmp"), "old");
    // A value-taking option ends a bundle: its value is the rest, or the
    // next argument.
    r = run_gif2bmp({"-qvj2", "-vo", "out", "a.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "a.gif -> out/a.bmp, 64x40, 8 bits\n");

    // --max-bytes in powers of 1024: 2K is 2048 bytes, less than the
    // image's 2560; 3k and 1M hold it.
    const struct {
        const char *limit;
        int status;
        const char *err;
    } sizes[] = {
        {"2K", 1, "a.gif: the image needs 2560 bytes of pixels, more than the limit of 2048 "},
        {"0G", 1, "more than the limit of 0 "},
        {"3k", 0, ""},
        {"1M", 0, ""},
        {"2560", 0, ""},
    };
    for (const auto &c : sizes) {
        r = run_gif2bmp({"-q", "--max-bytes", c.limit, "-o", "sized", "a.gif"}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.limit << ": " << describe(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.limit << ": " << r.err;
    }
    // An output named for another format is refused in one line that says
    // what to do; nothing is read or written.
    r = run_gif2bmp({"a.gif", "out.png"}, dir.path());
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: out.png: gif2bmp writes BMP files only; name the output "
                     "out.bmp, or give -o DIR to convert both files\n");
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

TEST(Gif2bmp, ListsNameTheInputsOneALine) {
    work_dir dir;
    for (const char *name : {"a.gif", "b c.gif", "@at.gif", " lead.gif", "d.bmp.gif"})
        write_file(dir / name, plain_gif(3, 2, 4));
    // A byte-order mark, CR LF and LF, empty lines, spaces kept, an '@'
    // that is part of a name, and no newline at the end.
    write_file(dir / "list.txt", bytes_of("\xEF\xBB\xBF"
                                          "a.gif\r\n\r\nb c.gif\n\n\n@at.gif\r\n lead.gif"));
    run_result r = run_gif2bmp({"-v", "-o", "out", "@list.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "a.gif -> out/a.bmp, 3x2, 4 bits\n"
                     "b c.gif -> out/b c.bmp, 3x2, 4 bits\n"
                     "@at.gif -> out/@at.bmp, 3x2, 4 bits\n"
                     " lead.gif -> out/ lead.bmp, 3x2, 4 bits\n"
                     "4 converted, 0 failed\n");

    // Two names from a list are two inputs even when the second ends in
    // .bmp; a list adds to the names around it.
    write_file(dir / "two.txt", bytes_of("a.gif\nmissing.bmp\n"));
    r = run_gif2bmp({"-o", "two", "d.bmp.gif", "@two.txt"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: missing.bmp: No such file or directory\n");
    EXPECT_TRUE(fs::exists(dir / "two" / "a.bmp"));
    EXPECT_TRUE(fs::exists(dir / "two" / "d.bmp.bmp"));

    // A name of its own that begins with '@': after --, or as ./@NAME.
    r = run_gif2bmp({"-o", "lit", "--", "@at.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    r = run_gif2bmp({"./@at.gif", "lit2.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(fs::exists(dir / "lit" / "@at.bmp"));
    EXPECT_TRUE(fs::exists(dir / "lit2.bmp"));

    // Lists that cannot be lists of names: each a usage error in one line.
    const struct {
        const char *name;
        bytes content;
        const char *reason;
    } bad[] = {
        {"utf16.txt",
         bytes_of(std::string("\xFF\xFE"
                              "a\0.\0g\0i\0f\0",
                              12)),
         "it is UTF-16 text"},
        {"nul.txt", bytes_of(std::string("a.gif\0b.gif", 11)), "it holds a NUL byte"},
    };
    for (const auto &c : bad) {
        write_file(dir / c.name, c.content);
        r = run_gif2bmp({"-o", "bad", std::string("@") + c.name}, dir.path());
        EXPECT_EQ(r.status, 2) << c.name << ": " << describe(r);
        EXPECT_EQ(
            r.err.find("gif2bmp: cannot read the list " + std::string(c.name) + ": " + c.reason),
            0u)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "bad"));
    }
    // Outside Windows a '*' that reaches the program is part of a name.
    write_file(dir / "star*.gif", plain_gif(3, 2, 4));
    r = run_gif2bmp({"-o", "stars", "star*.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(fs::exists(dir / "stars" / "star*.bmp"));
}

TEST(Gif2bmp, NamesOfOneFileClashLikeEqualNames) {
    // Two inputs whose BMPs would be one file, under any two names of it,
    // are refused before anything is written: no run replaces a BMP it
    // wrote itself, nor a GIF that it reads.
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(4, 4, 4));
    write_file(dir / "c.bmp", plain_gif(5, 3, 16)); // a GIF under a BMP's name
    write_file(dir / "c.gif", plain_gif(6, 2, 16));
    fs::create_directories(dir / "d" / "sub");
    write_file(dir / "d" / "b.gif", plain_gif(4, 4, 4));
    fs::create_directory_symlink("d", dir / "link");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"a.gif", "./a.gif"},
         "two inputs would both be written to a.bmp (as ./a.bmp, the same "
         "file here)"},
        {{"a.gif", "d/sub/../../a.gif"},
         "two inputs would both be written to a.bmp (as d/sub/../../a.bmp, the same file here)"},
        {{"d/b.gif", "link/b.gif"},
         "two inputs would both be written to d/b.bmp (as link/b.bmp, the same file here)"},
        {{"a.gif", "a.gif"}, "two inputs would both be written to a.bmp"},
        {{"c.gif", "a.gif", "c.bmp"}, "c.bmp would be overwritten by the BMP of c.gif"},
    };
    for (const auto &[args, want] : cases) {
        run_result r = run_gif2bmp(args, dir.path());
        EXPECT_EQ(r.status, 2) << join(args) << ": " << describe(r);
        EXPECT_EQ(r.err, "gif2bmp: " + want + "\n") << join(args);
    }
    EXPECT_EQ(join(dir.files()), "a.gif c.bmp c.gif d/b.gif");
}

TEST(Gif2bmp, NamesOutputsAsDocumented) {
    work_dir dir;
    for (const char *name : {"a.gif", "b.GIF", "c", "d.gif"})
        write_file(dir / name, plain_gif(3, 2, 4));
    // One input and a .bmp name; then several inputs, each beside itself.
    run_result r = run_gif2bmp({"a.gif", "picked.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    r = run_gif2bmp({"b.GIF", "c", "d.gif"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(join(dir.files()), "a.gif b.GIF b.bmp c c.bmp d.bmp d.gif picked.bmp");
    // With -o, into DIR, whatever its name ends with: a backslash is a
    // character of the folder's name here, not a separator after it.
    r = run_gif2bmp({"-o", "out\\", "d.gif"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(fs::exists(dir / "out\\" / "d.bmp"));
    EXPECT_FALSE(fs::exists(dir / "out\\d.bmp"));
}

TEST(Gif2bmp, InfoPrintsTheBitmapHeaderAndWritesNothing) {
    work_dir dir;
    write_file(dir / "one.gif", one_bit_gif(13, 5));
    run_result r = run_gif2bmp(
        {"--info", (examples / "plasma.gif").string(), "one.gif", "missing.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    // The bitmap header, the colours of the GIF's table beside its own, and
    // the GIF's facts.
    EXPECT_EQ(r.out, (examples / "plasma.gif").string() +
                         ": 120 x 80 pixels, 8 bits per pixel, 256 colours (256 in the GIF's "
                         "table), image size 9600 bytes\n"
                         "  1 image, screen 120 x 80, at 0,0, not interlaced, no transparent "
                         "colour, no loop count, delay 0 (1/100 s), data sound\n"
                         "one.gif: 13 x 5 pixels, 1 bit per pixel, 2 colours (2 in the GIF's "
                         "table), image size 20 bytes\n"
                         "  1 image, screen 13 x 5, at 0,0, not interlaced, no transparent "
                         "colour, no loop count, delay 0 (1/100 s), data sound\n");
    EXPECT_EQ(r.err, "gif2bmp: missing.gif: No such file or directory\n");
    EXPECT_EQ(join(dir.files()), "one.gif");
    // An animation, and a GIF whose image has no pixels, which is said as
    // the conversion would refuse it.
    write_file(dir / "zero.gif", gfrd_test::gif_writer()
                                     .header()
                                     .screen(0, 0, gfrd_test::screen_packed(true, 0, 0))
                                     .colour_table(2)
                                     .image(0, 0, 0, 0, gfrd_test::image_packed(false, false))
                                     .min_code_size(2)
                                     .data(gfrd_test::lzw_pack_auto(2, {4, 5}))
                                     .trailer()
                                     .build());
    r = run_gif2bmp({"--info", (examples / "animated.gif").string(), "zero.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, (examples / "animated.gif").string() +
                         ": 40 x 30 pixels, 8 bits per pixel, 256 colours (32 in the GIF's "
                         "table), image size 1200 bytes\n"
                         "  4 images, screen 60 x 40, at 0,0, not interlaced, transparent index "
                         "30, loops for ever, delays 20 20 20 20 (1/100 s), data sound\n"
                         "zero.gif: 0 x 0 pixels, 4 bits per pixel, 16 colours (2 in the GIF's "
                         "table), image size 0 bytes; not converted: the image has no pixels "
                         "(0 x 0)\n"
                         "  1 image, screen 0 x 0, at 0,0, not interlaced, no transparent "
                         "colour, no loop count, delay 0 (1/100 s), data sound\n");
    r = run_gif2bmp({"zero.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: zero.gif: the image has no pixels (0 x 0)\n");
}

TEST(Gif2bmp, VersionAndHelp) {
    work_dir dir;
    run_result r = run_gif2bmp({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("\nGIF File Reader V1.0 ("), std::string::npos) << r.out;
    r = run_gif2bmp({"--help"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    for (const char *option :
         {"--output-dir", "--jobs", "--plugin", "--offset", "--strip", "--max-bytes", "--info",
          "--json", "--no-clobber", "--verbose", "--quiet", "--version", "--frame", "--all-frames",
          "--alpha", "--background", "--strict"})
        EXPECT_NE(r.out.find(option), std::string::npos) << "--help does not name " << option;
}

TEST(Gif2bmp, TheManualPageRendersCleanlyAndNamesEveryOption) {
    const std::string page = GIF2BMP_MANUAL;
    ASSERT_TRUE(fs::exists(page)) << page;
    std::string text, warnings;
    int status =
        run_shell("MANWIDTH=100 man --warnings=all -E UTF-8 -l '" + page + "'", text, warnings);
    ASSERT_EQ(status, 0) << warnings;
    EXPECT_EQ(warnings, "") << "man -l " << page << " warns";
    // Every option that --help lists, as a word of the rendered page.
    work_dir dir;
    run_result help = run_gif2bmp({"--help"}, dir.path());
    ASSERT_EQ(help.status, 0) << describe(help);
    std::vector<std::string> options;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || start == 0 || line[start] != '-')
            continue;
        std::istringstream words(line.substr(start));
        for (std::string word; words >> word && word[0] == '-';) {
            if (word.back() == ',')
                word.pop_back();
            options.push_back(word);
        }
    }
    EXPECT_GE(options.size(), 19u) << help.out;
    for (const std::string &option : options) {
        bool found = false;
        for (size_t at = text.find(option); at != std::string::npos && !found;
             at = text.find(option, at + 1)) {
            char before = at ? text[at - 1] : ' ', after = text[at + option.size()];
            found = !std::isalnum(static_cast<unsigned char>(before)) && before != '-' &&
                    !std::isalnum(static_cast<unsigned char>(after)) && after != '-';
        }
        EXPECT_TRUE(found) << "the manual page does not name " << option;
    }
    for (const char *section : {"EXIT STATUS", "EXAMPLES", "OPTIONS"})
        EXPECT_NE(text.find(section), std::string::npos) << "no " << section << " section";
    for (const char *status_text : {"0", "1", "2", "130"})
        EXPECT_NE(text.find("\n       " + std::string(status_text) + "  "), std::string::npos)
            << "exit status " << status_text << " is not described";
}

TEST(Gif2bmp, MaxBytesRefusesLargerImagesBeforeReading) {
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(100, 100, 256)); // rows of 100 bytes
    run_result r = run_gif2bmp({"--max-bytes", "9999", "a.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: a.gif: the image needs 10000 bytes of pixels, more than the "
                     "limit of 9999 (--max-bytes)\n");
    EXPECT_FALSE(fs::exists(dir / "a.bmp"));
    r = run_gif2bmp({"--max-bytes=10000", "a.gif"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    // The largest image a GIF can declare, 65535 x 65535 at 8 bits, is
    // refused by the default limit of 1 GiB without a byte of its data.
    bytes huge = gfrd_test::gif_writer()
                     .header()
                     .screen(65535, 65535, gfrd_test::screen_packed(true, 7, 7))
                     .colour_table(256)
                     .image(0, 0, 65535, 65535, 0)
                     .min_code_size(8)
                     .trailer()
                     .build();
    write_file(dir / "huge.gif", huge);
    r = run_gif2bmp({"huge.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: huge.gif: the image needs 4294901760 bytes of pixels, more than "
                     "the limit of 1073741824 (--max-bytes)\n");
}

TEST(Gif2bmp, MissingPluginOrEntryPointIsReported) {
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(4, 4, 4));
    run_result r =
        run_gif2bmp({"--plugin", (dir / "libnothing.so").string(), "a.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(
        r.err.rfind("gif2bmp: cannot load the plug-in " + (dir / "libnothing.so").string(), 0), 0u)
        << r.err;
    r = run_gif2bmp({"--plugin", GIF2BMP_PARTIAL_PLUGIN, "a.gif"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, std::string("gif2bmp: the plug-in ") + GIF2BMP_PARTIAL_PLUGIN +
                         " has no entry point GFRDread_rows\n");
    EXPECT_EQ(join(dir.files()), "a.gif");
}

TEST(Gif2bmp, CtrlCCancelsTheReadAndLeavesNoFile) {
    // The relay plug-in raises SIGINT as the read starts; the real library's
    // first progress report then gets 0 and the read answers 23.
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(64, 64, 256));
    write_file(dir / "b.gif", plain_gif(8, 8, 16));
    const bytes old_bmp = {'B', 'M', 'o', 'l', 'd'};
    write_file(dir / "a.bmp", old_bmp);
    run_result r = run_gif2bmp(
        {"--plugin", GIF2BMP_INTERRUPTING_PLUGIN, "-j", "1", "a.gif", "b.gif"}, dir.path());
    EXPECT_EQ(r.status, 130) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: interrupted; 2 files not converted\n");
    EXPECT_TRUE(slurp_bytes(dir / "a.bmp") == old_bmp) << "have the old BMP changed";
    EXPECT_EQ(join(dir.files()), "a.bmp a.gif b.gif");
}

TEST(Gif2bmp, ShowsAProgressBarOnATerminalOnly) {
    work_dir dir;
    write_file(dir / "big.gif", plain_gif(600, 400, 256));
    terminal_run run = run_on_terminal({"big.gif"}, dir.path(), 80);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find("] 100%  big.gif"), std::string::npos) << "have: " << run.screen;
    EXPECT_NE(run.screen.find("[##############################]"), std::string::npos)
        << run.screen;
    bmp_image b = read_bmp(dir / "big.bmp");
    EXPECT_EQ(b.error, "");
    run = run_on_terminal({"--quiet", "big.gif"}, dir.path(), 80);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(run.screen, "");
}

TEST(Gif2bmp, WithSeveralFilesTheBarShowsTheWholeBatch) {
    // Two threads on files of different heights, reports slowed down: each
    // drawing's percentage and count of files done never go back, whichever
    // thread reported last, and the name shown changes only when its file
    // is done. The last drawing is the whole batch.
    work_dir dir;
    const std::vector<std::string> names = {"a.gif", "b.gif", "c.gif", "d.gif", "e.gif"};
    const uint16_t heights[] = {60, 10, 40, 25, 15};
    for (size_t k = 0; k < names.size(); ++k)
        write_file(dir / names[k], plain_gif(200, heights[k], 256));
    std::vector<std::string> args = {"--plugin", GIF2BMP_SLOW_PLUGIN, "-j", "2"};
    args.insert(args.end(), names.begin(), names.end());
    terminal_run run = run_on_terminal(args, dir.path(), 100);
    ASSERT_EQ(run.status, 0) << run.screen;
    unsigned last_percent = 0, last_done = 0, drawings = 0;
    std::vector<std::string> shown_names;
    for (size_t at = run.screen.find("\r["); at != std::string::npos;
         at = run.screen.find("\r[", at + 1)) {
        std::string drawing =
            run.screen.substr(at + 1, run.screen.find_first_of("\r\n", at + 1) - at - 1);
        unsigned percent = 0, done = 0, total = 0;
        char name[64] = {0};
        size_t close = drawing.find("] ");
        ASSERT_NE(close, std::string::npos) << drawing;
        int fields = std::sscanf(drawing.c_str() + close + 2, "%u%% %u/%u %63s", &percent, &done,
                                 &total, name);
        ASSERT_GE(fields, 3) << drawing;
        EXPECT_EQ(total, names.size()) << drawing;
        EXPECT_GE(percent, last_percent) << "the batch went back: " << drawing;
        EXPECT_GE(done, last_done) << drawing;
        last_percent = percent;
        last_done = done;
        if (fields == 4 && (shown_names.empty() || shown_names.back() != name))
            shown_names.push_back(name);
        ++drawings;
    }
    EXPECT_GT(drawings, 5u) << run.screen;
    EXPECT_EQ(last_percent, 100u);
    EXPECT_EQ(last_done, names.size());
    // Each name comes once, in the order of the command line.
    for (size_t k = 1; k < shown_names.size(); ++k)
        EXPECT_LT(shown_names[k - 1], shown_names[k]) << join(shown_names);
}

TEST(Gif2bmp, TheProgressBarFitsTheTerminalAndItsResize) {
    // On a narrow terminal no drawing wraps, and after a resize the bar
    // takes the new width. The slow relay keeps the read running meanwhile.
    work_dir dir;
    write_file(dir / "a-long-name-for-a-picture.gif", plain_gif(600, 200, 256));
    const std::vector<std::string> args = {"--plugin", GIF2BMP_SLOW_PLUGIN,
                                           "a-long-name-for-a-picture.gif"};
    for (unsigned short columns : {40, 20}) {
        terminal_run run = run_on_terminal(args, dir.path(), columns);
        EXPECT_EQ(run.status, 0) << run.screen;
        screen_model screen(columns);
        screen.feed(run.screen);
        EXPECT_EQ(screen.wraps, 0) << columns << " columns: " << run.screen;
        EXPECT_LE(widest_drawing(run.screen), size_t(columns - 3)) << run.screen;
        EXPECT_NE(run.screen.find("100%"), std::string::npos) << "the percentage is shown";
        EXPECT_EQ(screen.shown(), std::vector<std::string>()) << "the bar is erased at the end";
    }
    size_t resized_at = std::string::npos;
    terminal_run run =
        run_on_terminal(args, dir.path(), 100, [&](int master, const std::string &out) {
            if (resized_at == std::string::npos && out.find('[') != std::string::npos) {
                struct winsize size = {};
                size.ws_row = 24;
                size.ws_col = 30;
                ioctl(master, TIOCSWINSZ, &size);
                resized_at = out.size();
            }
        });
    EXPECT_EQ(run.status, 0) << run.screen;
    ASSERT_NE(resized_at, std::string::npos) << "no bar was drawn: " << run.screen;
    // The last drawing (after the resize, which came while the read ran)
    // fits 30 columns.
    size_t last = run.screen.rfind("\r[");
    ASSERT_NE(last, std::string::npos) << run.screen;
    ASSERT_GT(last, resized_at) << run.screen;
    EXPECT_LE(widest_drawing(run.screen.substr(last)), 27u) << run.screen.substr(last);
}

TEST(Gif2bmp, CtrlCOnATerminalLeavesOnlyTheMessage) {
    // A real Ctrl-C through the terminal, which echoes "^C" after the bar:
    // the line is erased whole, and nothing of the bar or the echo is left.
    work_dir dir;
    write_file(dir / "a.gif", plain_gif(600, 200, 256));
    for (unsigned short columns : {80, 50}) {
        bool pressed = false;
        terminal_run run =
            run_on_terminal({"--plugin", GIF2BMP_SLOW_PLUGIN, "a.gif"}, dir.path(), columns,
                            [&](int master, const std::string &out) {
                                if (!pressed && out.find('[') != std::string::npos) {
                                    pressed = true;
                                    (void)!write(master, "\x03", 1);
                                }
                            });
        EXPECT_EQ(run.status, 130) << run.screen;
        EXPECT_NE(run.screen.find("^C"), std::string::npos) << "the terminal echoed no ^C";
        screen_model screen(columns);
        screen.feed(run.screen);
        EXPECT_EQ(screen.wraps, 0) << run.screen;
        EXPECT_EQ(screen.shown(),
                  std::vector<std::string>({"gif2bmp: interrupted; 1 file not converted"}))
            << run.screen;
        EXPECT_EQ(join(dir.files()), "a.gif");
    }
}

// The corpus of real-world files: every valid one whose first image giflib
// decodes converts to a BMP with giflib's indices (and the manifest's
// checksum of them); every broken one either converts or fails with a
// message, and never leaves a partial file.
// ------------------------------------------------------- frames and colour

// The frames of examples/animated.gif (none, background, previous and
// none disposal; a first image with a transparent hole that covers part of
// the screen; local tables), each as ImageMagick's -coalesce gives it.
TEST(Gif2bmpFrames, TheSampleAnimationIsComposedAsImageMagickShowsIt) {
    work_dir dir;
    const fs::path gif = examples / "animated.gif";
    run_result r = run_gif2bmp({"-v", "--all-frames", "-o", "24", gif.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, gif.string() + " -> 24/animated-0001.bmp ... 24/animated-0004.bmp (4 "
                                    "frames written), 60x40, 24 bits\n");
    r = run_gif2bmp({"--all-frames", "--alpha", "-o", "32", gif.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);

    // The files of the checksum list, which the Windows builds are held to.
    std::ifstream list(examples / "expected-frames.sha256");
    ASSERT_TRUE(list) << "no examples/expected-frames.sha256";
    std::string sum, name;
    std::vector<fs::path> written;
    while (list >> sum >> name) {
        bytes bmp = slurp_bytes(dir / name);
        EXPECT_EQ(gfrd_test::sha256_hex(bmp.data(), bmp.size()), sum) << name;
        written.push_back(dir / name);
    }
    ASSERT_EQ(written.size(), 8u);

    uint32_t width = 0, height = 0;
    std::string coalesced;
    const bool magick = imagemagick_coalesce(gif, width, height, coalesced);
    std::vector<std::string> pillow = pillow_rgba_sums(written);
    for (unsigned k = 0; k < 4; ++k) {
        const std::string number = "animated-000" + std::to_string(k + 1) + ".bmp";
        SCOPED_TRACE("frame " + std::to_string(k));
        colour_bmp rgb = read_colour_bmp(dir / "24" / number);
        colour_bmp rgba = read_colour_bmp(dir / "32" / number);
        ASSERT_EQ(rgb.error, "");
        ASSERT_EQ(rgba.error, "");
        EXPECT_EQ(rgba.bits, 32u);
        EXPECT_EQ(rgb.bits, 24u);
        ASSERT_EQ(rgba.width, 60u);
        ASSERT_EQ(rgba.height, 40u);
        // 24 bits: the same picture over white.
        std::string over_white = rgba.rgba;
        for (size_t i = 0; i < over_white.size(); i += 4)
            if (over_white[i + 3] == 0)
                over_white.replace(i, 4, "\xFF\xFF\xFF\xFF");
        EXPECT_TRUE(rgb.rgba == over_white) << "the 24-bit frame is not the 32-bit one over white";
        if (magick) {
            ASSERT_EQ(width, 60u);
            ASSERT_EQ(height, 40u);
            EXPECT_EQ(rgba_differences(rgba.rgba,
                                       coalesced.substr(size_t(k) * 60 * 40 * 4, 60 * 40 * 4)),
                      0u)
                << "pixels that differ from ImageMagick's -coalesce";
            // ImageMagick reads back what was written, alpha included.
            std::string have;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(imagemagick_coalesce(dir / "32" / number, w, h, have));
            EXPECT_TRUE(have == rgba.rgba) << "ImageMagick reads the 32-bit BMP otherwise";
            ASSERT_TRUE(imagemagick_coalesce(dir / "24" / number, w, h, have));
            EXPECT_TRUE(have == rgb.rgba) << "ImageMagick reads the 24-bit BMP otherwise";
        }
        if (!pillow.empty()) {
            EXPECT_EQ(pillow[k], sha256_of(rgb.rgba)) << "Pillow reads the 24-bit BMP otherwise";
            EXPECT_EQ(pillow[4 + k], sha256_of(rgba.rgba))
                << "Pillow reads the 32-bit BMP otherwise";
        }
        // --frame N alone writes the same file as the N-th of --all-frames.
        for (bool alpha : {false, true}) {
            std::vector<std::string> args = {"--frame", std::to_string(k), gif.string(),
                                             "one.bmp"};
            if (alpha)
                args.insert(args.begin(), "--alpha");
            r = run_gif2bmp(args, dir.path());
            ASSERT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(slurp(dir / "one.bmp"), slurp(dir / (alpha ? "32" : "24") / number))
                << "--frame " << k << (alpha ? " --alpha" : "");
        }
    }
    EXPECT_TRUE(magick || std::string(IMAGEMAGICK_CONVERT).empty());

    // From standard input, which is read once into memory: every image
    // after the first is opened on the same bytes.
    r = run_gif2bmp({"--frame", "3", "-", "piped.bmp"}, dir.path(), gif);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(slurp(dir / "piped.bmp"), slurp(dir / "24" / "animated-0004.bmp"));
    // -n leaves the frames there alone, and says so in one line.
    r = run_gif2bmp({"-n", "--all-frames", "-o", "24", gif.string()}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: 24/animated-0001.bmp ... 24/animated-0004.bmp exist; left alone "
                     "(--no-clobber)\n");
    // A BMP of the first image under the plain name is no frame's file: the
    // frames are written beside it, and it is left as it was.
    const bytes old_bmp = {'B', 'M', 'o', 'l', 'd'};
    fs::create_directory(dir / "n");
    write_file(dir / "n" / "animated.bmp", old_bmp);
    r = run_gif2bmp({"-v", "-n", "--all-frames", "-o", "n", gif.string()}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, gif.string() + " -> n/animated-0001.bmp ... n/animated-0004.bmp (4 "
                                    "frames written), 60x40, 24 bits\n");
    EXPECT_EQ(slurp(dir / "n" / "animated-0004.bmp"), slurp(dir / "24" / "animated-0004.bmp"));
    EXPECT_TRUE(slurp_bytes(dir / "n" / "animated.bmp") == old_bmp);
    r = run_gif2bmp({"--frame", "4", gif.string(), "five.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "gif2bmp: " + gif.string() +
                         ": there is no frame 4: the GIF has 4 images, frames 0 to 3\n");
    EXPECT_FALSE(fs::exists(dir / "five.bmp"));
}

TEST(Gif2bmpFrames, AlphaAndBackgroundOnTheFirstImage) {
    work_dir dir;
    const fs::path gif = examples / "animated.gif", plasma = examples / "plasma.gif";
    ASSERT_EQ(run_gif2bmp({gif.string(), "plain.bmp"}, dir.path()).status, 0);
    // --alpha: the first image alone, 32 bits, its transparent index at
    // alpha 0; ImageMagick's reading of that image alone.
    run_result r = run_gif2bmp({"--alpha", gif.string(), "alpha.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    colour_bmp alpha = read_colour_bmp(dir / "alpha.bmp");
    ASSERT_EQ(alpha.error, "");
    EXPECT_EQ(alpha.width, 40u);
    EXPECT_EQ(alpha.height, 30u);
    size_t transparent = 0;
    for (size_t i = 3; i < alpha.rgba.size(); i += 4)
        transparent += alpha.rgba[i] == 0;
    EXPECT_EQ(transparent, 100u) << "the 10 x 10 hole";
    uint32_t w = 0, h = 0;
    std::string first;
    if (imagemagick_coalesce(gif.string() + "[0]", w, h, first)) {
        // The first frame alone, at 0,0 of ImageMagick's screen.
        std::string cropped;
        for (uint32_t y = 0; y < 30 && y < h; ++y)
            cropped += first.substr(size_t(y) * w * 4, 40 * 4);
        EXPECT_EQ(rgba_differences(alpha.rgba, cropped), 0u);
    }
    // --background alone keeps the bitmap as it is: only the transparent
    // index's palette entry takes the colour.
    r = run_gif2bmp({"--background", "#102030", gif.string(), "painted.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    bmp_image plain = read_bmp(dir / "plain.bmp"), painted = read_bmp(dir / "painted.bmp");
    ASSERT_EQ(painted.error, "");
    EXPECT_EQ(painted.indices, plain.indices);
    ASSERT_EQ(painted.palette.size(), plain.palette.size());
    for (size_t c = 0; c < plain.palette.size(); c += 3) {
        bytes want(plain.palette.begin() + long(c), plain.palette.begin() + long(c) + 3);
        if (c / 3 == 30)
            want = {0x10, 0x20, 0x30};
        EXPECT_EQ(bytes(painted.palette.begin() + long(c), painted.palette.begin() + long(c) + 3),
                  want)
            << "palette entry " << c / 3;
    }
    // A composed frame with --background: the 32-bit frame with that colour
    // where it is transparent.
    ASSERT_EQ(run_gif2bmp({"--frame", "1", "--alpha", gif.string(), "f32.bmp"}, dir.path()).status,
              0);
    ASSERT_EQ(run_gif2bmp({"--frame", "1", "--background", "Teal", gif.string(), "f24.bmp"},
                          dir.path())
                  .status,
              0);
    std::string want = read_colour_bmp(dir / "f32.bmp").rgba;
    for (size_t i = 0; i < want.size(); i += 4)
        if (want[i + 3] == 0)
            want.replace(i, 4, std::string("\x00\x80\x80\xFF", 4));
    EXPECT_TRUE(read_colour_bmp(dir / "f24.bmp").rgba == want);
    // An image without a transparent colour is written as without them.
    ASSERT_EQ(run_gif2bmp({plasma.string(), "p.bmp"}, dir.path()).status, 0);
    for (const char *option : {"--alpha", "--background=red"}) {
        r = run_gif2bmp({option, plasma.string(), "q.bmp"}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(slurp(dir / "q.bmp"), slurp(dir / "p.bmp")) << option;
    }
}

// The rules of composition, on a 4x2 screen of four colours A B C D
// (indices 0 to 3), one frame after another, by hand:
//   0: the whole screen, A B C D / D C B A, kept;
//   1: at 1,0, 2x2, index 3 transparent: D B / C D, then put back (previous);
//   2: at 3,1, 2x2, past the screen's corner: only 3,1 is drawn, B, then
//      cleared (background), which is transparent, not the GIF's colour;
//   3: at 0,0, 1x1, index 5, past the four-entry table: black.
TEST(Gif2bmpFrames, DisposalTransparencyAndClippingByHand) {
    gfrd_test::gif_writer w;
    w.header().screen(4, 2, gfrd_test::screen_packed(true, 1, 1)).colour_table(4);
    auto frame = [&](uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                     unsigned disposal, int transparent, const std::vector<uint32_t> &indices,
                     int code_size = 2) {
        w.graphic_control(uint8_t(disposal << 2 | (transparent >= 0 ? 1 : 0)), 10,
                          uint8_t(transparent >= 0 ? transparent : 0));
        w.image(left, top, width, height, gfrd_test::image_packed(false, false));
        // A Clear before every index keeps every code at the root width.
        const uint32_t clear = 1u << code_size;
        std::vector<uint32_t> codes;
        for (uint32_t index : indices)
            codes.insert(codes.end(), {clear, index});
        codes.push_back(clear + 1);
        w.min_code_size(uint8_t(code_size)).data(gfrd_test::lzw_pack_auto(code_size, codes));
    };
    frame(0, 0, 4, 2, 1, -1, {0, 1, 2, 3, 3, 2, 1, 0});
    frame(1, 0, 2, 2, 3, 3, {3, 1, 2, 3});
    frame(3, 1, 2, 2, 2, -1, {1, 1, 1, 1});
    frame(0, 0, 1, 1, 1, -1, {5}, 3); // code size 3, for an index past the table
    work_dir dir;
    write_file(dir / "rules.gif", w.trailer().build());
    run_result r = run_gif2bmp({"--all-frames", "--alpha", "-o", "out", "rules.gif"}, dir.path());
    ASSERT_EQ(r.status, 0) << describe(r);
    auto colour = [](int index) {
        if (index < 0)
            return std::string(4, '\0'); // transparent
        if (index > 3)
            return std::string("\0\0\0\xFF", 4); // black
        uint8_t red, green, blue;
        gfrd_test::test_colour(unsigned(index), red, green, blue);
        return std::string({char(red), char(green), char(blue), '\xFF'});
    };
    const std::vector<std::vector<int>> screens = {
        {0, 1, 2, 3, 3, 2, 1, 0},  // 0
        {0, 1, 1, 3, 3, 2, 1, 0},  // 1: B over C; C over C; the two D's leave B and B
        {0, 1, 2, 3, 3, 2, 1, 1},  // 2: 1 put back; B at 3,1
        {5, 1, 2, 3, 3, 2, 1, -1}, // 3: 3,1 cleared; black at 0,0
    };
    for (size_t k = 0; k < screens.size(); ++k) {
        colour_bmp b =
            read_colour_bmp(dir / "out" / ("rules-000" + std::to_string(k + 1) + ".bmp"));
        ASSERT_EQ(b.error, "");
        ASSERT_EQ(b.width, 4u);
        ASSERT_EQ(b.height, 2u);
        std::string want;
        for (int index : screens[k])
            want += colour(index);
        EXPECT_EQ(rgba_differences(b.rgba, want), 0u) << "frame " << k;
    }
}

// Data that decodes but is damaged: -v says what was wrong, --strict
// refuses it, --info tells it; a plain run converts as ever.
TEST(Gif2bmp, DamagedDataIsSaidAndRefusedWithStrict) {
    // A 3x2 image, min code size 2: Clear 4, End 5, the first free code 6.
    auto gif = [](const std::vector<uint32_t> &codes) {
        return gfrd_test::gif_writer()
            .header()
            .screen(3, 2, gfrd_test::screen_packed(true, 1, 1))
            .colour_table(4)
            .image(0, 0, 3, 2, gfrd_test::image_packed(false, false))
            .min_code_size(2)
            .data(gfrd_test::lzw_pack_auto(2, codes))
            .trailer()
            .build();
    };
    const struct {
        const char *name;
        bytes gif;
        const char *damage;
    } cases[] = {
        {"end-early.gif", gif({4, 0, 1, 2, 3, 5}),
         "the End code comes 2 pixels early; the rest is index 0"},
        {"no-end.gif", gif({4, 0, 1, 2, 3, 0, 1}), "the data ends without an End code"},
        {"trailing.gif", gif({4, 0, 1, 2, 3, 0, 1, 2, 5}), "data follows the last pixel"},
    };
    work_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.gif);
        const std::string bmp = fs::path(c.name).stem().string() + ".bmp";
        run_result r = run_gif2bmp({c.name}, dir.path());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, "");
        const std::string converted = slurp(dir / bmp);
        fs::remove(dir / bmp);
        r = run_gif2bmp({"-v", c.name}, dir.path());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_NE(r.err.find(std::string("; damaged: ") + c.damage + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir / bmp), converted) << "-v converts as a plain run does";
        fs::remove(dir / bmp);
        r = run_gif2bmp({"--strict", c.name}, dir.path());
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, "gif2bmp: " + std::string(c.name) + ": " + c.damage + " (--strict)\n");
        EXPECT_FALSE(fs::exists(dir / bmp)) << "--strict leaves no BMP";
        r = run_gif2bmp({"--info", c.name}, dir.path());
        EXPECT_NE(r.out.find(std::string(", data damaged: ") + c.damage + "\n"), std::string::npos)
            << r.out;
    }
    // A sound file says nothing of damage, and --strict converts it.
    run_result r =
        run_gif2bmp({"-v", "--strict", (examples / "plasma.gif").string(), "p.bmp"}, dir.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
}

struct corpus_file {
    std::string file, raw_sha256;
    bool comma_in_ext = false;
    bool empty = false;     // width or height 0
    bool has_table = false; // a global or local colour table
};

std::vector<corpus_file> read_corpus_manifest(const std::string &dir) {
    std::vector<corpus_file> out;
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    std::vector<std::string> columns;
    auto split = [](const std::string &s) {
        std::vector<std::string> cells(1);
        for (char c : s) {
            if (c == '\t')
                cells.emplace_back();
            else if (c != '\r')
                cells.back() += c;
        }
        return cells;
    };
    if (!std::getline(in, line))
        return out;
    columns = split(line);
    auto at = [&](const std::vector<std::string> &cells, const char *name) -> std::string {
        for (size_t i = 0; i < columns.size() && i < cells.size(); ++i)
            if (columns[i] == name)
                return cells[i];
        return std::string();
    };
    while (std::getline(in, line)) {
        std::vector<std::string> cells = split(line);
        corpus_file f;
        f.file = at(cells, "file");
        f.raw_sha256 = at(cells, "raw_sha256");
        f.comma_in_ext = at(cells, "comma_in_ext") == "1";
        f.empty = at(cells, "width") == "0" || at(cells, "height") == "0";
        f.has_table = at(cells, "ncolors_global") != "0" || at(cells, "ncolors_local") != "0";
        if (!f.file.empty())
            out.push_back(f);
    }
    return out;
}

TEST(Gif2bmpCorpus, ValidFilesConvertToGiflibsIndices) {
    std::string corpus = gfrd_test::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus (GFRD_CORPUS_DIR names no folder with a MANIFEST.tsv)";
    work_dir dir;
    std::vector<corpus_file> files;
    std::vector<std::string> args = {"-q", "-o", "out"};
    std::string want_err;
    size_t empty = 0;
    for (const corpus_file &f : read_corpus_manifest(corpus)) {
        // A 0x2C inside an extension ends the plug-in's scan for the image
        // there, by design; giflib's image is another one for those files.
        if (f.file.rfind("valid/", 0) != 0 || f.comma_in_ext)
            continue;
        args.push_back(corpus + "/" + f.file);
        if (f.empty) {
            // An image without pixels makes no BMP; it is refused by name.
            want_err += "gif2bmp: " + corpus + "/" + f.file + ": the image has no pixels (";
            ++empty;
            continue;
        }
        files.push_back(f);
    }
    ASSERT_GT(files.size(), 100u) << "have " << files.size() << " valid corpus files";
    run_result r = run_gif2bmp(args, dir.path());
    EXPECT_EQ(r.status, empty ? 1 : 0) << describe(r);
    std::string have_err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        have_err += line.substr(0, line.find(" (") + 2);
    EXPECT_EQ(have_err, want_err);
    for (const corpus_file &f : files) {
        fs::path bmp = dir / "out" / (fs::path(f.file).stem().string() + ".bmp");
        if (!fs::exists(bmp)) {
            ADD_FAILURE() << f.file << ": no BMP";
            continue;
        }
        expect_bmp_shows_gif(bmp, corpus + "/" + f.file);
        bmp_image b = read_bmp(bmp);
        EXPECT_EQ(gfrd_test::sha256_hex(b.indices.data(), b.indices.size()), f.raw_sha256)
            << f.file << ": the manifest's checksum of the indices";
    }
    // Some through ImageMagick as well. Without a colour table the palette
    // is black, white and then 0, where ImageMagick would show grey levels:
    // those are left out.
    int looked = 0;
    for (size_t i = 0; i < files.size() && looked < 12; i += 7) {
        if (!files[i].has_table)
            continue;
        ++looked;
        fs::path gif = corpus + "/" + files[i].file;
        std::string want = imagemagick_rgb(gif);
        if (want.empty())
            break;
        fs::path bmp = dir / "out" / (gif.stem().string() + ".bmp");
        EXPECT_TRUE(imagemagick_rgb(bmp) == want)
            << files[i].file << ": ImageMagick sees other colours in the BMP than in the GIF";
    }
}

TEST(Gif2bmpCorpus, BrokenFilesFailCleanlyOrConvert) {
    std::string corpus = gfrd_test::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus (GFRD_CORPUS_DIR names no folder with a MANIFEST.tsv)";
    work_dir dir;
    std::vector<std::string> args = {"-q", "-o", "out"};
    std::vector<std::string> names;
    for (const corpus_file &f : read_corpus_manifest(corpus)) {
        if (f.file.rfind("broken/", 0) != 0)
            continue;
        args.push_back(corpus + "/" + f.file);
        names.push_back(fs::path(f.file).stem().string());
    }
    ASSERT_FALSE(names.empty());
    run_result r = run_gif2bmp(args, dir.path());
    EXPECT_TRUE(r.status == 0 || r.status == 1) << describe(r);
    std::istringstream lines(r.err);
    std::string line;
    size_t failures = 0;
    while (std::getline(lines, line)) {
        ++failures;
        EXPECT_EQ(line.rfind("gif2bmp: " + corpus + "/broken/", 0), 0u) << line;
        EXPECT_NE(line.find(".gif: "), std::string::npos) << line;
    }
    size_t converted = 0;
    for (const std::string &name : names) {
        fs::path bmp = dir / "out" / (name + ".bmp");
        if (fs::exists(bmp)) {
            ++converted;
            EXPECT_EQ(read_bmp(bmp).error, "");
        }
    }
    EXPECT_EQ(converted + failures, names.size())
        << "have " << converted << " BMPs and " << failures << " failure lines for "
        << names.size() << " files";
    for (const auto &e : fs::directory_iterator(dir / "out"))
        EXPECT_EQ(e.path().extension(), ".bmp") << "a partial file is left: " << e.path();
}

// Every valid corpus file that is animated or has a transparent colour,
// each frame composed with --all-frames --alpha, against ImageMagick's
// -coalesce. Two differences are by design. When the first image has no
// transparent colour, ImageMagick paints the screen's uncovered and
// disposed parts opaque in the GIF's background colour (white without a
// global table); browsers leave them transparent, and so does gif2bmp.
// And where the first image goes past the logical screen, the screen here
// grows to hold it, as Pillow's does, where ImageMagick's stays: only
// ImageMagick's part is compared.
TEST(Gif2bmpCorpus, FramesComposeAsImageMagickCoalescesThem) {
    std::string corpus = gfrd_test::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus (GFRD_CORPUS_DIR names no folder with a MANIFEST.tsv)";
    if (std::string(IMAGEMAGICK_CONVERT).empty())
        GTEST_SKIP() << "no ImageMagick";
    struct picked {
        fs::path gif;
        int frames = 0;
        bool first_transparent = false;
        int background = 0xFFFFFF; // the screen's background colour; white without a table
    };
    std::vector<picked> files;
    for (const corpus_file &f : read_corpus_manifest(corpus)) {
        if (f.file.rfind("valid/", 0) != 0 || f.comma_in_ext || f.empty)
            continue;
        picked p;
        p.gif = corpus + "/" + f.file;
        int code = 0;
        GifFileType *gif = DGifOpenFileName(p.gif.c_str(), &code);
        if (!gif)
            continue;
        if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
            GraphicsControlBlock gcb;
            p.frames = gif->ImageCount;
            p.first_transparent = DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK &&
                                  gcb.TransparentColor != NO_TRANSPARENT_COLOR;
            if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
                const GifColorType &c = gif->SColorMap->Colors[gif->SBackGroundColor];
                p.background = c.Red << 16 | c.Green << 8 | c.Blue;
            }
        }
        DGifCloseFile(gif, &code);
        if (p.frames > 1 || p.first_transparent)
            files.push_back(p);
    }
    ASSERT_GT(files.size(), 40u);
    work_dir dir;
    size_t compared = 0, refused_by_magick = 0, frames = 0, painted = 0;
    for (const picked &p : files) {
        SCOPED_TRACE(p.gif.filename().string());
        uint32_t width = 0, height = 0;
        std::string coalesced;
        if (!imagemagick_coalesce(p.gif, width, height, coalesced)) {
            ++refused_by_magick;
            continue;
        }
        const fs::path out = dir / p.gif.stem().string();
        run_result r = run_gif2bmp(
            {"-q", "--all-frames", "--alpha", "-o", out.string(), p.gif.string()}, dir.path());
        ASSERT_EQ(r.status, 0) << describe(r);
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        const size_t screen = size_t(width) * height * 4;
        ASSERT_EQ(names.size(), coalesced.size() / std::max<size_t>(screen, 1)) << "frames";
        ++compared;
        for (size_t k = 0; k < names.size(); ++k) {
            colour_bmp b = read_colour_bmp(out / names[k]);
            ASSERT_EQ(b.error, "");
            ASSERT_GE(b.width, width);
            ASSERT_GE(b.height, height);
            size_t wrong = 0;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const char *have = &b.rgba[(size_t(y) * b.width + x) * 4];
                    const char *want = &coalesced[k * screen + (size_t(y) * width + x) * 4];
                    if ((have[3] == 0 && want[3] == 0) || std::memcmp(have, want, 4) == 0)
                        continue;
                    const int colour =
                        uint8_t(want[0]) << 16 | uint8_t(want[1]) << 8 | uint8_t(want[2]);
                    if (have[3] == 0 && uint8_t(want[3]) == 255 && !p.first_transparent &&
                        colour == p.background) {
                        ++painted;
                        continue;
                    }
                    ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0u) << names[k] << ": pixels unlike ImageMagick's";
            ++frames;
        }
    }
    EXPECT_GT(compared, 40u);
    std::printf("%zu files (%zu frames) as ImageMagick composes them, %zu pixels it paints in the "
                "background colour; %zu files it refuses\n",
                compared, frames, painted, refused_by_magick);
}

// Every corpus file, valid or broken, through the options that read every
// image and its facts: no crash, and a BMP series or one failure line for
// each file; --info --json gives one valid object a file.
TEST(Gif2bmpCorpus, EveryFileGivesItsFramesAndFactsOrFailsCleanly) {
    std::string corpus = gfrd_test::corpus_dir();
    if (corpus.empty())
        GTEST_SKIP() << "no corpus (GFRD_CORPUS_DIR names no folder with a MANIFEST.tsv)";
    work_dir dir;
    for (const char *part : {"valid", "broken"}) {
        SCOPED_TRACE(part);
        std::vector<std::string> names;
        for (const corpus_file &f : read_corpus_manifest(corpus))
            if (f.file.rfind(std::string(part) + "/", 0) == 0)
                names.push_back(corpus + "/" + f.file);
        ASSERT_GT(names.size(), 100u);
        std::vector<std::string> args = {"-q", "--all-frames", "--alpha", "-o", part};
        args.insert(args.end(), names.begin(), names.end());
        run_result r = run_gif2bmp(args, dir.path());
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << describe(r);
        size_t failures = size_t(std::count(r.err.begin(), r.err.end(), '\n'));
        std::set<std::string> converted;
        for (const auto &e : fs::directory_iterator(dir / part)) {
            const std::string stem = e.path().stem().string();
            EXPECT_EQ(e.path().extension(), ".bmp") << "a partial file is left: " << e.path();
            converted.insert(stem.substr(0, stem.rfind('-')));
        }
        // A file that fails at a later frame keeps the frames before it.
        EXPECT_GE(converted.size() + failures, names.size()) << r.err;

        args = {"--info", "--json"};
        args.insert(args.end(), names.begin(), names.end());
        r = run_gif2bmp(args, dir.path());
        EXPECT_EQ(r.signal, 0) << describe(r);
        std::istringstream lines(r.out);
        size_t objects = 0;
        for (std::string line; std::getline(lines, line); ++objects) {
            std::map<std::string, std::string> object;
            std::string why;
            EXPECT_TRUE(parse_json_object(line, object, why)) << why << ": " << line;
        }
        EXPECT_EQ(objects, names.size());
    }
}

} // namespace
