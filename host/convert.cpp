#include "convert.h"

#include "bmp.h"
#include "console.h"
#include "host_files.h"
#include "progress.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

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
#if defined(_WIN32)
        data_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
#endif
    }
    ~pixel_memory() {
        if (!data_)
            return;
#if defined(_WIN32)
        VirtualFree(data_, 0, MEM_RELEASE);
#else
        munmap(data_, bytes_);
#endif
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
    if (options.no_clobber && !options.info_only && !to_stdout && path_exists(output)) {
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
    int32_t r = p.init_image(input.c_str(), &image.handle, file, options.offset, 0, file_table());
    if (r != GFRD_OK) {
        image.handle = 0;
        return fail(header_failure(p, r, first_known, got, is_gif, options.offset));
    }
    if (!is_gif)
        return fail("not a GIF file");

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
