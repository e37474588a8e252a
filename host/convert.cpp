#include "convert.h"

#include "bmp.h"
#include "host_files.h"
#include "progress.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace gif2bmp {

namespace {

// Results after which the plug-in has stored a message for this thread.
bool result_has_message(int32_t result) {
    switch (result) {
    case GFRD_NOT_GIF:
    case GFRD_CANNOT_REOPEN:
    case GFRD_NO_MEMORY:
    case GFRD_BAD_HANDLE:
    case GFRD_BAD_DATA:
        return true;
    default:
        return false;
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

std::string describe(const dib_layout &l) {
    return std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels, " +
           std::to_string(l.bits) + (l.bits == 1 ? " bit" : " bits") + " per pixel, " +
           std::to_string(l.colours) + " colours, image size " + std::to_string(l.size_image) +
           " bytes";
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

    uint32_t file = 0;
    std::string error;
    if (!open_input(input, &file, error))
        return fail(error);

    // The first bytes decide whether the file is a GIF at all.
    unsigned char first[16] = {0};
    seek_input(file, static_cast<int32_t>(options.offset), GFRD_SEEK_SET);
    read_input(file, first, sizeof first);
    seek_input(file, 0, GFRD_SEEK_SET);
    bool is_gif = p.verify_img(first, 0, 0) == 1;

    // From here on the file belongs to the plug-in, which closes it itself
    // when it fails. A file that is no GIF is handed over all the same: the
    // plug-in refuses it with its own message, which is the one to show.
    image_guard image(p);
    int32_t r = p.init_image(input.c_str(), &image.handle, file, options.offset, 0, file_table());
    if (r != GFRD_OK) {
        image.handle = 0;
        return fail(plugin_failure(p, r));
    }
    if (!is_gif)
        return fail("not a GIF file");

    dib_info info = {};
    r = p.build_dib_head(image.handle, &info);
    if (r != GFRD_OK)
        return fail(plugin_failure(p, r));
    image.dib = info.bitmap_info;

    dib_layout layout;
    if (!read_dib_layout(info.bitmap_info, info, layout, error))
        return fail(error);

    if (options.info_only) {
        convert_result result;
        result.outcome = convert_result::converted;
        result.text = describe(layout);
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
    size_t buffer_bytes = static_cast<size_t>(uint64_t(strip) * row_bytes);
    budget_share share(buffer_bytes);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[buffer_bytes]);
    if (!buffer)
        return fail("no memory for " + std::to_string(buffer_bytes) + " bytes of pixels");

    output_file out;
    if (!out.create(output, error))
        return fail("cannot write " + output + ": " + error);
    if (!out.write_at(0, file_header, sizeof file_header, error) ||
        !out.write_at(sizeof file_header, info.bitmap_info, layout.block_bytes, error))
        return fail("cannot write " + output + ": " + error);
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
        // What the plug-in leaves unwritten (the padding at the end of an
        // 8-bit row, the rest of a row whose data ended early) is 0 in every
        // strip, as in a whole read.
        std::memset(buffer.get(), 0, buffer_bytes);
        r = read_strip(p, image.handle, buffer.get(), first_row, rows, row_bytes,
                       strip < layout.height, &progress);
        if (r == GFRD_CANCELLED)
            return cancel();
        if (r != GFRD_OK)
            return fail(plugin_failure(p, r));
        uint64_t at = pixels_at + uint64_t(layout.height - first_row - rows) * row_bytes;
        if (!out.write_at(at, buffer.get(), size_t(rows) * row_bytes, error))
            return fail("cannot write " + output + ": " + error);
    }

    int32_t closed = p.close_image(image.handle);
    image.handle = 0;
    if (closed != GFRD_OK)
        return fail(plugin_failure(p, closed));
    if (!out.commit(error))
        return fail("cannot write " + output + ": " + error);

    convert_result result;
    result.outcome = convert_result::converted;
    return result;
}

} // namespace gif2bmp
