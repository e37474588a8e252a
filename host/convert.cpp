#include "convert.h"

#include "bmp.h"
#include "console.h"
#include "host_files.h"
#include "host_platform.h"
#include "picture.h"
#include "progress.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace gif2bmp {

namespace {

// Results after which the plug-in has stored a message for this thread.
bool result_has_message(int32_t result) {
    switch (result) {
    case GFRD_NOT_GIF:
    case GFRD_CANNOT_REOPEN:
    case GFRD_NO_MEMORY:
    case GFRD_BAD_HANDLE:
    case GFRD_BAD_DATA: return true;
    default: return false;
    }
}

// The plug-in's own text for a failure it has just answered.
std::string plugin_failure(const plugin &p, int32_t result) {
    if (result_has_message(result)) {
        std::string text = p.message();
        if (!text.empty())
            return text;
    }
    return "the plug-in answered " + std::to_string(result);
}

// Gives back the image and the header-and-palette block on every way out.
struct image_guard {
    const plugin &p;
    uint32_t handle = 0;
    uint32_t file = 0; // the host's handle of the file the image reads, which it owns
    void *dib = nullptr;
    explicit image_guard(const plugin &pl) : p(pl) {}
    ~image_guard() {
        release_dib();
        if (handle)
            p.close_image(handle);
    }
    void release_dib() {
        p.release_dib(dib);
        dib = nullptr;
    }
};

// Pixel memory shared by the threads: a buffer is taken only when it fits
// beside the others, or when it is the only one.
struct pixel_budget {
    std::mutex lock;
    std::condition_variable freed;
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    uint64_t in_use = 0;
};

pixel_budget budget;

class budget_share {
public:
    explicit budget_share(uint64_t bytes) : bytes_(bytes) {
        std::unique_lock<std::mutex> guard(budget.lock);
        budget.freed.wait(guard, [&] {
            return budget.in_use == 0 || budget.in_use + bytes_ <= budget.limit;
        });
        budget.in_use += bytes_;
    }
    ~budget_share() {
        {
            std::lock_guard<std::mutex> guard(budget.lock);
            budget.in_use -= bytes_;
        }
        budget.freed.notify_all();
    }
    budget_share(const budget_share &) = delete;
    budget_share &operator=(const budget_share &) = delete;

private:
    uint64_t bytes_;
};

// The pixel array, taken from the system as pages that it fills with zeros
// on first touch: only the rows that the plug-in actually writes cost
// memory, whatever size the image declares, and the rows it leaves unwritten
// read as index 0 without a pass that clears them.
class pixel_memory {
public:
    explicit pixel_memory(size_t bytes) : bytes_(bytes) {
        if (bytes_ == 0)
            return;
        data_ = static_cast<unsigned char *>(host_zeroed_pages(bytes_));
    }
    ~pixel_memory() {
        if (!data_)
            return;
        host_free_pages(data_, bytes_);
    }
    pixel_memory(const pixel_memory &) = delete;
    pixel_memory &operator=(const pixel_memory &) = delete;
    unsigned char *data() const { return data_; }

private:
    size_t bytes_;
    unsigned char *data_ = nullptr;
};

convert_result fail(std::string text) {
    convert_result r;
    r.outcome = convert_result::failed;
    r.text = std::move(text);
    return r;
}

convert_result cancel() {
    convert_result r;
    r.outcome = convert_result::cancelled;
    r.text = "cancelled";
    return r;
}

// The text of the plug-in's message 2, as its string table has it.
const char read_error_text[] = "Error reading from file.";

// GFRDinit_image answers 3 with message 2 ("Error reading from file."),
// which reads like a fault of the disk, when the header is cut short: when
// the file has fewer than 6 bytes at the offset, or when it begins with
// "GIF" (else the answer is message 7, the signature's). What that means is
// said after the plug-in's text: after that message only, and only when got
// and is_gif tell of the bytes that the plug-in read (first_known).
std::string header_failure(const plugin &p, int32_t result, bool first_known, uint32_t got,
                           bool is_gif, uint32_t offset) {
    std::string text = plugin_failure(p, result);
    if (result != GFRD_NOT_GIF || text != read_error_text || !first_known || (got >= 6 && !is_gif))
        return text;
    if (got == 0)
        return text + (offset == 0
                           ? " (the file is empty)"
                           : " (the file ends before byte " + std::to_string(offset) + ")");
    if (is_gif)
        return text + " (the GIF header is cut short)";
    return text + " (the file is too short for a GIF header)";
}

// Reads rows first_row to first_row + rows - 1 into dest, bottom-up.
int32_t read_strip(const plugin &p, uint32_t image, unsigned char *dest, uint32_t first_row,
                   uint32_t rows, uint32_t row_bytes, bool position, progress_info *progress) {
    // Positioning is free when the image already stands on first_row; it is
    // what makes strips of an interlaced image possible at all (each such
    // strip decodes the image from its start again).
    if (position) {
        int32_t r = p.set_row(image, first_row);
        if (r != GFRD_OK)
            return r;
    }
    return p.read_rows(image, dest, rows, row_bytes, 0, progress);
}

// What the plug-in tells of an image, when it has GFRDget_facts.
bool image_facts(const plugin &p, uint32_t image, bool count, gfrd_facts &facts,
                 std::string &error) {
    std::memset(&facts, 0, sizeof facts);
    facts.size = sizeof facts;
    facts.request = count ? GFRD_FACTS_COUNT : 0;
    int32_t r = p.get_facts(image, &facts);
    if (r != GFRD_OK) {
        error = plugin_failure(p, r);
        return false;
    }
    return true;
}

// What the damage that the reads met means, in words; "" for none. The
// pixels not decoded are counted from the first pixel the damage touches.
std::string damage_text(const gfrd_facts &f, bool decoded = true) {
    // What the rest of the image holds, where a read delivered it.
    const std::string rest = decoded ? "; the rest is index 0" : "";
    const uint64_t pixels = uint64_t(f.width) * f.height;
    const uint64_t missing = f.damage_pixel < pixels ? pixels - f.damage_pixel : 0;
    std::string early;
    if (missing < f.width || f.width == 0)
        early = std::to_string(missing) + (missing == 1 ? " pixel early" : " pixels early");
    else
        early = std::to_string((missing + f.width - 1) / f.width) + " rows early";
    switch (f.damage) {
    case GFRD_DAMAGE_END_EARLY: return "the End code comes " + early + rest;
    case GFRD_DAMAGE_DATA_ENDED:
        return missing == 0 ? "the data ends without an End code"
                            : "the data ends " + early + rest;
    case GFRD_DAMAGE_BAD_CODE: return "a code that cannot be decoded, " + early;
    case GFRD_DAMAGE_TRAILING: return "data follows the last pixel";
    default: return std::string();
    }
}

// Unpacks bottom-up DIB rows of 1, 4 or 8 bits into top-down indices, one
// byte each.
void unpack_rows(const unsigned char *rows, const dib_layout &l, uint8_t *out) {
    for (uint32_t y = 0; y < l.height; ++y) {
        const unsigned char *in = rows + uint64_t(l.height - 1 - y) * l.row_bytes;
        uint8_t *o = out + uint64_t(y) * l.width;
        if (l.bits == 8) {
            std::memcpy(o, in, l.width);
        } else if (l.bits == 4) {
            for (uint32_t x = 0; x < l.width; ++x)
                o[x] = (in[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
        } else {
            for (uint32_t x = 0; x < l.width; ++x)
                o[x] = (in[x / 8] >> (7 - x % 8)) & 1;
        }
    }
}

// The palette of a DIB block in colour, every entry opaque.
std::vector<argb> dib_palette(const void *block, const dib_layout &l) {
    const unsigned char *q = static_cast<const unsigned char *>(block) + bitmap_info_header_bytes;
    std::vector<argb> palette(l.colours);
    for (uint32_t c = 0; c < l.colours; ++c, q += 4)
        palette[c] = opaque(q[2], q[1], q[0]);
    return palette;
}

// One image of a GIF, opened on its own handle and decoded whole: its
// facts, its palette in colour and its indices, top-down.
struct decoded_image {
    gfrd_facts facts = {};
    dib_layout layout;
    std::vector<argb> palette;
    std::vector<uint8_t> indices;
};

// Decodes the image open on handle. Answers converted, failed with the
// reason, or cancelled.
convert_result::status decode_image(const plugin &p, uint32_t handle, uint64_t max_bytes,
                                    progress_info *progress, decoded_image &out,
                                    std::string &error) {
    dib_info info = {};
    int32_t r = p.build_dib_head(handle, &info);
    if (r != GFRD_OK) {
        error = plugin_failure(p, r);
        return convert_result::failed;
    }
    struct dib_owner {
        const plugin &p;
        void *block;
        ~dib_owner() { p.release_dib(block); }
    } dib{p, info.bitmap_info};
    if (!read_dib_layout(info.bitmap_info, info, out.layout, error))
        return convert_result::failed;
    const dib_layout &l = out.layout;
    out.palette = dib_palette(info.bitmap_info, l);
    const uint64_t pixels = uint64_t(l.width) * l.height;
    if (l.image_bytes + pixels > max_bytes) {
        error = "an image needs " + std::to_string(l.image_bytes + pixels) +
                " bytes, more than the limit of " + std::to_string(max_bytes) + " (--max-bytes)";
        return convert_result::failed;
    }
    if (pixels > 0) {
        pixel_memory rows(static_cast<size_t>(l.image_bytes));
        if (!rows.data()) {
            error = "no memory for " + std::to_string(l.image_bytes) + " bytes of pixels";
            return convert_result::failed;
        }
        progress->total = static_cast<uint32_t>(l.image_bytes);
        progress->done = 0;
        progress->since_last = 0;
        progress->interval = static_cast<uint32_t>(l.row_bytes);
        r = p.read_rows(handle, rows.data(), l.height, static_cast<uint32_t>(l.row_bytes), 0,
                        progress);
        if (r == GFRD_CANCELLED)
            return convert_result::cancelled;
        if (r != GFRD_OK) {
            error = plugin_failure(p, r);
            return convert_result::failed;
        }
        out.indices.resize(static_cast<size_t>(pixels));
        unpack_rows(rows.data(), l, out.indices.data());
    }
    if (!image_facts(p, handle, false, out.facts, error))
        return convert_result::failed;
    return convert_result::converted;
}

// The name of frame k's BMP for --all-frames: the output's name with
// "-0001" (k + 1, at least four digits, more when the file has more
// frames, so that the names sort) before its .bmp.
std::string frame_output_name(const std::string &output, uint32_t k, uint32_t frames) {
    std::string number = std::to_string(k + 1);
    const size_t digits = std::max<size_t>(4, std::to_string(frames).size());
    number.insert(0, digits - number.size(), '0');
    size_t dot = output.size() - 4; // planned outputs end in .bmp
    return output.substr(0, dot) + "-" + number + output.substr(dot);
}

// Writes the screen as a BMP of 24 bits, or 32 with alpha, to output ("-"
// standard output).
bool write_screen(const compositor &screen, const std::string &output, const convert_options &o,
                  bool no_clobber, bool *kept, std::string &error) {
    *kept = false;
    std::string header;
    if (!colour_bmp_headers(screen.width(), screen.height(), o.alpha, header)) {
        error = "the picture is too large for a BMP file";
        return false;
    }
    const uint64_t row_bytes = colour_row_bytes(screen.width(), o.alpha);
    const bool to_stdout = output == standard_stream;
    output_file out;
    if (!to_stdout && !out.create(output, error))
        return false;
    // Rows go out bottom-up, a piece of about 1 MiB at a time.
    const uint32_t rows_per_piece =
        std::max<uint32_t>(1, uint32_t((uint64_t(1) << 20) / std::max<uint64_t>(row_bytes, 1)));
    std::vector<unsigned char> piece(static_cast<size_t>(row_bytes * rows_per_piece));
    uint64_t at = 0;
    auto put = [&](const void *data, size_t size) {
        bool ok = to_stdout ? write_standard_output(data, size, error)
                            : out.write_at(at, data, size, error);
        at += size;
        return ok;
    };
    if (!put(header.data(), header.size()))
        return false;
    uint32_t y = screen.height();
    while (y > 0) {
        uint32_t n = std::min(y, rows_per_piece);
        for (uint32_t k = 0; k < n; ++k) {
            --y;
            pack_colour_row(screen.pixels().data() + size_t(y) * screen.width(), screen.width(),
                            o.alpha, o.background, piece.data() + size_t(k) * row_bytes);
        }
        if (!put(piece.data(), size_t(n) * row_bytes))
            return false;
    }
    if (to_stdout)
        return true;
    bool existed = false;
    if (!out.commit(no_clobber, &existed, error)) {
        *kept = existed;
        return existed;
    }
    return true;
}

// Opens the image after the one on current, on a handle of its own, and
// closes current's. False with the reason.
bool open_next_image(const plugin &p, const std::string &input, image_guard &current,
                     std::string &error) {
    uint32_t file = 0;
    if (!open_input_again(input, current.file, &file, error))
        return false;
    uint32_t next = 0;
    int32_t r = p.init_next(input.c_str(), &next, file, current.handle, file_table());
    p.close_image(current.handle);
    current.handle = 0;
    if (r != GFRD_OK) {
        error = plugin_failure(p, r);
        return false;
    }
    current.handle = next;
    current.file = file;
    return true;
}

// Writes the frames asked for (--frame N: the screen after frames 0 to N;
// --all-frames: the screen after each frame), or with only_image the
// first image alone on a screen of its own size (--alpha without a frame
// option). image is the first image, open; facts its facts, counted.
convert_result compose(const plugin &p, const std::string &input, const std::string &output,
                       const convert_options &o, uint32_t job, image_guard &image,
                       const gfrd_facts &facts, bool only_image) {
    convert_result result;
    const uint32_t count = only_image ? 1 : facts.image_count;
    uint32_t last = 0;
    if (!only_image) {
        if (count == 0)
            return fail("the GIF has no image");
        if (o.all_frames) {
            last = count - 1;
        } else if (o.frame >= count) {
            return fail("there is no frame " + std::to_string(o.frame) + ": the GIF has " +
                        std::to_string(count) + (count == 1 ? " image" : " images") +
                        ", frames 0 to " + std::to_string(count - 1));
        } else {
            last = static_cast<uint32_t>(o.frame);
        }
    }
    // The logical screen, made larger where the first image goes past it,
    // as browsers, ImageMagick and Pillow do.
    uint32_t width = facts.width, height = facts.height;
    if (!only_image) {
        width = std::max(facts.screen_width, facts.left + facts.width);
        height = std::max(facts.screen_height, facts.top + facts.height);
    }
    if (width == 0 || height == 0)
        return fail("the picture has no pixels (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")");
    const uint64_t screen_bytes = compositor::bytes_needed(width, height);
    if (screen_bytes > o.max_bytes)
        return fail("the picture needs " + std::to_string(screen_bytes) +
                    " bytes, more than the limit of " + std::to_string(o.max_bytes) +
                    " (--max-bytes)");
    budget_share share(screen_bytes);
    compositor screen(width, height);

    progress_info progress = {};
    progress.notify = progress_notify;
    progress.first_arg = job;
    std::vector<std::string> damages;
    uint32_t written = 0, kept = 0;
    for (uint32_t k = 0; k <= last; ++k) {
        std::string error;
        const std::string which = count > 1 ? "frame " + std::to_string(k) + ": " : "";
        if (k > 0 && !open_next_image(p, input, image, error))
            return fail(which + error);
        progress_frames(job, k, last + 1);
        decoded_image frame;
        convert_result::status s =
            decode_image(p, image.handle, o.max_bytes - screen_bytes, &progress, frame, error);
        if (s == convert_result::cancelled)
            return cancel();
        if (s == convert_result::failed)
            return fail(which + error);
        std::string damage = damage_text(frame.facts);
        if (!damage.empty()) {
            if (o.strict)
                return fail(which + damage + " (--strict)");
            damages.push_back(which + damage);
        }
        frame_layer layer;
        layer.left = only_image ? 0 : frame.facts.left;
        layer.top = only_image ? 0 : frame.facts.top;
        layer.width = frame.layout.width;
        layer.height = frame.layout.height;
        layer.indices = frame.indices.data();
        layer.palette = frame.palette.data();
        layer.palette_entries = frame.palette.size();
        layer.transparent = frame.facts.transparent;
        layer.disposal = frame.facts.disposal;
        screen.draw(layer);
        if (o.all_frames || k == last) {
            const std::string name = o.all_frames ? frame_output_name(output, k, count) : output;
            bool was_there = false;
            if (!write_screen(screen, name, o, o.no_clobber, &was_there, error))
                return fail("cannot write " + quote_name(name) + ": " + error);
            if (was_there)
                ++kept;
            else
                ++written;
            if (o.all_frames) {
                if (result.first_output.empty())
                    result.first_output = name;
                result.last_output = name;
            }
        }
    }
    result.outcome = written == 0 && kept > 0 ? convert_result::kept : convert_result::converted;
    result.layout.width = width;
    result.layout.height = height;
    result.layout.bits = o.alpha ? 32 : 24;
    result.frames_written = written;
    for (const std::string &d : damages)
        result.damage += (result.damage.empty() ? "" : "; ") + d;
    return result;
}

// The facts that --info shows beyond the bitmap header: of the file and the
// first image (the images counted), every image's delay, and the damage
// that decoding the first image meets.
convert_result::status gather_info(const plugin &p, const std::string &input,
                                   const convert_options &o, uint32_t job, image_guard &image,
                                   convert_result &result, std::string &error) {
    gif_info &info = result.info;
    if (!image_facts(p, image.handle, true, info.facts, error))
        return convert_result::failed;
    info.known = true;
    // The damage: the first image decoded, its pixels thrown away, where
    // --max-bytes lets it be.
    const gfrd_facts &f = info.facts;
    const uint64_t need = uint64_t(f.width) * f.height * 2;
    if (f.width > 0 && f.height > 0 && need > o.max_bytes) {
        info.unchecked = "decoding it needs " + std::to_string(need) +
                         " bytes, more than the limit of " + std::to_string(o.max_bytes) +
                         " (--max-bytes)";
    } else if (f.width > 0 && f.height > 0) {
        decoded_image first;
        progress_info progress = {};
        progress.notify = progress_notify;
        progress.first_arg = job;
        std::string why;
        convert_result::status s =
            decode_image(p, image.handle, o.max_bytes, &progress, first, why);
        if (s == convert_result::cancelled)
            return s;
        if (s == convert_result::failed) {
            info.failure = why;
            gfrd_facts after;
            if (image_facts(p, image.handle, false, after, why))
                info.damage = damage_text(after, false);
        } else {
            info.damage = damage_text(first.facts);
        }
    }
    info.delays.push_back(f.delay);
    for (uint32_t k = 1; k < f.image_count; ++k) {
        gfrd_facts next;
        if (!open_next_image(p, input, image, error) ||
            !image_facts(p, image.handle, false, next, error))
            return convert_result::failed;
        info.delays.push_back(next.delay);
    }
    return convert_result::converted;
}

} // namespace

void set_pixel_budget(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(budget.lock);
    budget.limit = bytes;
}

convert_result convert_file(const plugin &p, const std::string &input, const std::string &output,
                            const convert_options &options, uint32_t job) {
    if (cancel_requested())
        return cancel();
    const bool to_stdout = output == standard_stream;
    // Two names of one file that the plan could not tell apart (a short
    // name, a second drive or mount of one folder): the second never
    // replaces the first's BMP. commit() checks again, at the rename.
    if (!options.info_only && !to_stdout && written_by_this_run(output))
        return fail("cannot write " + quote_name(output) +
                    ": this run has written that file already, from another input");
    // --all-frames writes NAME-0001.bmp and on, never output itself: each
    // frame's file is left alone as it is committed.
    if (options.no_clobber && !options.info_only && !options.all_frames && !to_stdout &&
        host_path_exists(output)) {
        convert_result kept;
        kept.outcome = convert_result::kept;
        return kept;
    }

    uint32_t file = 0;
    std::string error;
    if (!open_input(input, options.offset, options.max_bytes, &file, error))
        return fail(error);

    // The first bytes decide whether the file is a GIF at all. They are
    // the bytes the plug-in reads only where both seeks went where asked.
    unsigned char first[16] = {0};
    const int32_t offset = static_cast<int32_t>(options.offset);
    bool first_known = seek_input(file, offset, GFRD_SEEK_SET) == offset;
    uint32_t got = read_input(file, first, sizeof first);
    first_known = seek_input(file, 0, GFRD_SEEK_SET) == 0 && first_known;
    bool is_gif = p.verify_img(first, 0, 0) == 1;

    // From here on the file belongs to the plug-in, which closes it itself
    // when it fails. A file that is no GIF is handed over all the same: the
    // plug-in refuses it with its own message, which is the one to show.
    image_guard image(p);
    image.file = file;
    int32_t r = p.init_image(input.c_str(), &image.handle, file, options.offset, 0, file_table());
    if (r != GFRD_OK) {
        image.handle = 0;
        return fail(header_failure(p, r, first_known, got, is_gif, options.offset));
    }
    if (!is_gif)
        return fail("not a GIF file");

    // The facts of the file and the image, where something needs them.
    const bool colour_options = options.alpha || options.has_background;
    gfrd_facts facts = {};
    if (options.composed() || colour_options || options.info_only) {
        if (!p.get_facts) {
            if (!options.info_only)
                return fail("the plug-in " + quote_name(p.path) +
                            " tells no transparent colour or frames (it has no GFRDget_facts)");
        } else if (!image_facts(p, image.handle, options.composed(), facts, error)) {
            return fail(error);
        }
    }
    if (options.composed() || (options.alpha && facts.size && facts.transparent >= 0)) {
        if (options.composed() && !p.init_next)
            return fail("the plug-in " + quote_name(p.path) +
                        " opens the first image only (it has no GFRDinit_next)");
        try {
            return compose(p, input, output, options, job, image, facts, !options.composed());
        } catch (const std::bad_alloc &) {
            return fail("no memory for the picture");
        }
    }

    dib_info info = {};
    r = p.build_dib_head(image.handle, &info);
    if (r != GFRD_OK)
        return fail(plugin_failure(p, r));
    image.dib = info.bitmap_info;

    convert_result result;
    dib_layout &layout = result.layout;
    if (!read_dib_layout(info.bitmap_info, info, layout, error))
        return fail(error);

    if (options.info_only) {
        image.release_dib();
        if (p.get_facts && p.init_next) {
            try {
                convert_result::status s =
                    gather_info(p, input, options, job, image, result, error);
                if (s == convert_result::cancelled)
                    return cancel();
                if (s == convert_result::failed)
                    return fail(error);
            } catch (const std::bad_alloc &) {
                return fail("no memory for the image");
            }
        }
        result.outcome = convert_result::converted;
        return result;
    }

    // Every size is known before anything is allocated for the pixels.
    if (layout.width == 0 || layout.height == 0)
        return fail("the image has no pixels (" + std::to_string(layout.width) + " x " +
                    std::to_string(layout.height) + ")");
    if (layout.image_bytes > options.max_bytes)
        return fail("the image needs " + std::to_string(layout.image_bytes) +
                    " bytes of pixels, more than the limit of " +
                    std::to_string(options.max_bytes) + " (--max-bytes)");
    unsigned char file_header[bmp_file_header_bytes];
    if (!make_file_header(layout, file_header) ||
        layout.image_bytes > std::numeric_limits<size_t>::max())
        return fail("the image is too large for a BMP file (" +
                    std::to_string(layout.image_bytes) + " bytes of pixels)");
    const uint32_t row_bytes = static_cast<uint32_t>(layout.row_bytes);
    const uint64_t pixels_at = bmp_file_header_bytes + uint64_t(layout.block_bytes);

    uint32_t strip = options.strip_rows == 0 || options.strip_rows >= layout.height
                         ? layout.height
                         : options.strip_rows;
    // Standard output is written from start to end, and the first strip of
    // rows is the end of a BMP: there the strips are read into one array of
    // the whole image, each at its place.
    bool whole_array = to_stdout || strip == layout.height;
    size_t buffer_bytes =
        static_cast<size_t>(whole_array ? layout.image_bytes : uint64_t(strip) * row_bytes);
    budget_share share(buffer_bytes);
    std::unique_ptr<pixel_memory> buffer(new pixel_memory(buffer_bytes));
    if (!buffer->data() && whole_array && !to_stdout) {
        // No room for the whole array in one piece (a 32-bit process has
        // no gigabyte of addresses in a row): strips of at most 64 MiB
        // instead, each written at its place. The file is the same.
        strip = std::max<uint32_t>(1, uint32_t((uint64_t(64) << 20) / row_bytes));
        whole_array = false;
        buffer_bytes = static_cast<size_t>(uint64_t(strip) * row_bytes);
        buffer.reset(new pixel_memory(buffer_bytes));
    }
    if (!buffer->data())
        return fail("no memory for " + std::to_string(buffer_bytes) + " bytes of pixels");

    output_file out;
    std::string header(reinterpret_cast<const char *>(file_header), sizeof file_header);
    header.append(static_cast<const char *>(info.bitmap_info), layout.block_bytes);
    // --background on an image of its own: the transparent index's palette
    // entry takes the colour, and the BMP stays as it is otherwise.
    if (options.has_background && !options.alpha && facts.size && facts.transparent >= 0 &&
        uint32_t(facts.transparent) < layout.colours) {
        const size_t entry = sizeof file_header + bitmap_info_header_bytes +
                             4 * static_cast<size_t>(facts.transparent);
        header[entry] = char(options.background & 0xFF);
        header[entry + 1] = char(options.background >> 8 & 0xFF);
        header[entry + 2] = char(options.background >> 16 & 0xFF);
    }
    if (!to_stdout &&
        (!out.create(output, error) || !out.write_at(0, header.data(), header.size(), error)))
        return fail("cannot write " + quote_name(output) + ": " + error);
    image.release_dib();

    progress_info progress = {};
    progress.notify = progress_notify;
    progress.total = static_cast<uint32_t>(layout.image_bytes);
    // A report after every row or two: cheap beside decoding a row, and it
    // lets Ctrl-C stop even an image of a few very long rows quickly.
    progress.interval = row_bytes;
    progress.first_arg = job;

    // Rows come in strips from the top of the image; each strip lands
    // bottom-up in the buffer, which is the BMP's own row order, so a strip
    // is written as one piece at its place in the file.
    for (uint32_t first_row = 0; first_row < layout.height; first_row += strip) {
        uint32_t rows = layout.height - first_row < strip ? layout.height - first_row : strip;
        uint64_t from_bottom = uint64_t(layout.height - first_row - rows) * row_bytes;
        unsigned char *dest = buffer->data() + (whole_array ? from_bottom : 0);
        // What the plug-in leaves unwritten (the padding at the end of an
        // 8-bit row, the rest of a row whose data ended early) is 0 in every
        // strip, as in a whole read: fresh pages are, a strip buffer used
        // again is cleared.
        if (!whole_array && first_row > 0)
            std::memset(dest, 0, buffer_bytes);
        r = read_strip(p, image.handle, dest, first_row, rows, row_bytes, strip < layout.height,
                       &progress);
        if (r == GFRD_CANCELLED)
            return cancel();
        if (r != GFRD_OK)
            return fail(plugin_failure(p, r));
        if (!whole_array &&
            !out.write_at(pixels_at + from_bottom, dest, size_t(rows) * row_bytes, error))
            return fail("cannot write " + quote_name(output) + ": " + error);
    }

    // Data that was damaged but decoded: said with -v, refused with --strict.
    if (p.get_facts) {
        gfrd_facts after;
        if (!image_facts(p, image.handle, false, after, error))
            return fail(error);
        result.damage = damage_text(after);
        if (options.strict && !result.damage.empty())
            return fail(result.damage + " (--strict)");
    }

    int32_t closed = p.close_image(image.handle);
    image.handle = 0;
    if (closed != GFRD_OK)
        return fail(plugin_failure(p, closed));
    if (to_stdout) {
        if (!write_standard_output(header.data(), header.size(), error) ||
            !write_standard_output(buffer->data(), buffer_bytes, error))
            return fail("cannot write to standard output: " + error);
    } else {
        if (whole_array && !out.write_at(pixels_at, buffer->data(), buffer_bytes, error))
            return fail("cannot write " + quote_name(output) + ": " + error);
        bool existed = false;
        if (!out.commit(options.no_clobber, &existed, error)) {
            if (existed) {
                result.outcome = convert_result::kept;
                return result;
            }
            return fail("cannot write " + quote_name(output) + ": " + error);
        }
    }
    result.outcome = convert_result::converted;
    return result;
}

} // namespace gif2bmp
