// Opening an image: the GIF header is read up to the first byte of the first
// image's compressed data. Also releasing and reopening the host's file, the
// restart of decoding, and closing.
#include "image/gif_image.h"

#include <cstddef>
#include <cstring>

#include "boundary/last_message.h"
#include "common/bytes.h"
#include "decode/checkpoints.h"
#include "decode/lzw.h"
#include "platform/platform.h"

namespace gfrd {
namespace {

constexpr uint8_t image_separator = 0x2C;      // ','
constexpr uint8_t extension_introducer = 0x21; // '!'
constexpr uint32_t largest_min_code_size = 11; // codes must fit the 12-bit tables

// 2^(n+1) entries of 3 bytes: a colour table whose packed size field is n.
uint32_t colour_table_entries(uint8_t packed) { return 2u << (packed & 7); }

uint32_t read_byte(const host_io &io, uint32_t file, uint8_t &byte) {
    return io.read(file, &byte, 1) == 1 ? 1 : 0;
}

// Passes over the data sub-blocks of an extension up to its terminator.
// False when the file ends first.
bool skip_sub_blocks(const host_io &io, uint32_t file) {
    for (;;) {
        uint8_t length = 0;
        if (!read_byte(io, file, length))
            return false;
        if (length == 0)
            return true;
        // Reading rather than seeking tells the end of the file.
        uint8_t skipped[255];
        if (host_read_fully(io, file, skipped, length) != length)
            return false;
    }
}

// Scans from the end of the screen descriptor (or global colour table) to
// the image separator. Extension blocks are passed over by their structure:
// their data may hold any byte, a ',' included (a transparent colour index
// or delay of 44, a comment, ICC or XMP data), so a byte scan would stop
// inside them. Any other byte is passed over one at a time. False when the
// file ends before a separator.
bool find_image_separator(const host_io &io, uint32_t file) {
    for (;;) {
        uint8_t byte = 0;
        if (!read_byte(io, file, byte))
            return false;
        if (byte == image_separator)
            return true;
        if (byte == extension_introducer) {
            uint8_t label = 0;
            if (!read_byte(io, file, label) || !skip_sub_blocks(io, file))
                return false;
        }
    }
}

// Reads the colour table whose size the packed byte gives into the image's
// palette (a local table replaces the global one). False when the file
// ends first.
bool read_colour_table(const host_io &io, uint32_t file, gif_image &image, uint8_t packed) {
    image.palette_entries = colour_table_entries(packed);
    const uint32_t size = 3 * image.palette_entries;
    return host_read_fully(io, file, image.palette, size) == size;
}

} // namespace

int32_t gif_open_image(const char *file_name, uint32_t *handle_out, uint32_t file,
                       uint32_t start_offset, const host_io *io_table) {
    // The host's variable holds 0 after every failure, the image handle
    // only once the image is ready.
    if (handle_out)
        *handle_out = 0;
    if (!io_table || !io_table->close) {
        // Without the host's file functions the file cannot even be closed.
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_NOT_GIF;
    }
    const host_io &io = *io_table;
    // Every failure from here on closes the host's file, once.
    auto fail_early = [&](uint32_t message, int32_t result) {
        io.close(file);
        store_message(message);
        return result;
    };
    // Nowhere to hand the image to, or no way to read the file. (open is
    // asked for only when GFRDopen takes a released file back.)
    if (!handle_out || !io.read || !io.seek)
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    io.seek(file, int32_t(start_offset), GFRD_SEEK_SET);
    uint8_t signature[6];
    if (host_read_fully(io, file, signature, 6) < 6)
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    if (signature[0] != 'G' || signature[1] != 'I' || signature[2] != 'F')
        return fail_early(GFRD_MSG_BAD_SIGNATURE, GFRD_NOT_GIF);

    // The record's fields start at 0; its data buffer is only read where a
    // refill has written it, so its 4 KB are not zero-filled.
    // A block that cannot be locked is as good as none.
    mem_handle handle = 0;
    auto *image = static_cast<gif_image *>(
        plat_alloc_locked(mem_moveable | mem_ddeshare, sizeof(gif_image), &handle));
    if (!image)
        return fail_early(GFRD_MSG_NO_MEMORY, GFRD_NO_MEMORY);
    constexpr size_t fields = offsetof(gif_image, reader) + offsetof(sub_block_reader, buffer);
    static_assert(sizeof(gif_image) - fields < data_buffer_size + alignof(gif_image),
                  "only the data buffer follows the fields that start at 0");
    std::memset(image, 0, fields);

    // Every later failure also frees the record (locked or not).
    auto fail = [&](uint32_t message, int32_t result) {
        plat_free(handle);
        return fail_early(message, result);
    };

    uint8_t screen[7];
    if (host_read_fully(io, file, screen, 7) < 7)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    const uint8_t screen_packed = screen[4];
    if ((screen_packed & 0x80) && !read_colour_table(io, file, *image, screen_packed))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    if (!find_image_separator(io, file))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    uint8_t descriptor[9];
    if (host_read_fully(io, file, descriptor, 9) < 9)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    image->left = load_le16(descriptor + 0);
    image->top = load_le16(descriptor + 2);
    image->width = load_le16(descriptor + 4);
    image->height = load_le16(descriptor + 6);
    image->flags = descriptor[8];
    if (image->flags & 0x40)
        image->interlaced = 1;
    if ((image->flags & 0x80) && !read_colour_table(io, file, *image, image->flags))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    uint8_t min_code_size = 0;
    if (!read_byte(io, file, min_code_size))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    // Codes of a larger minimum size would not fit the decoder's 12-bit
    // tables; such a file is refused like one cut short.
    if (min_code_size > largest_min_code_size)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    image->min_code_size = min_code_size;
    image->data_offset = uint32_t(io.seek(file, 0, GFRD_SEEK_CUR));

    image->file_name = file_name;
    image->file = file;
    image->io = io_table;
    image->current_row = 0;
    image->window_row = 0;
    image->position = position_at_start;

    // The pixel depth follows the screen's colour resolution, not the size
    // of the colour table; ties give the resolution.
    const int32_t resolution_depth = ((screen_packed >> 4) & 7) + 1;
    image->depth =
        int32_t(min_code_size) > resolution_depth ? int32_t(min_code_size) : resolution_depth;

    image->decoder = lzw_create(int32_t(min_code_size) + 1, image->width, true);
    if (!image->decoder)
        return fail(GFRD_MSG_NO_MEMORY, GFRD_NO_MEMORY);

    gif_start_data(image->reader, io_table, file, image->data_offset);
    image->tag = image_tag;
    plat_unlock(handle);
    *handle_out = handle;
    return GFRD_OK;
}

void gif_restart(gif_image &image) {
    if (image.file != 0)
        image.io->seek(image.file, int32_t(image.data_offset), GFRD_SEEK_SET);
    lzw_reset(*image.decoder);
    gif_start_data(image.reader, image.io, image.file, image.data_offset);
    image.current_row = 0;
    image.position = position_at_start;
}

void gif_resume(gif_image &image, const lzw_checkpoint &point) {
    // A file that is released, or that cannot be set to the checkpoint's
    // sub-block, is read from the start as before.
    if (image.file == 0 || image.io->seek(image.file, int32_t(point.block_offset),
                                          GFRD_SEEK_SET) != int32_t(point.block_offset)) {
        gif_restart(image);
        return;
    }
    lzw_resume(*image.decoder, point);
    gif_start_data(image.reader, image.io, image.file, point.block_offset, point.in_block);
    image.current_row = uint16_t(lzw_next_row(*image.decoder));
    image.position = position_counted;
}

int32_t gif_reopen(gif_image &image) {
    if (image.file == 0) {
        const int32_t opened =
            image.io->open ? image.io->open(image.file_name, 0, &image.file) : 0;
        if (opened != 1) {
            // Whatever the host left there, the image stays released.
            image.file = 0;
            store_message(GFRD_MSG_CANNOT_OPEN);
            return GFRD_CANNOT_REOPEN;
        }
    }
    gif_restart(image);
    return GFRD_OK;
}

void gif_release_file(gif_image &image) {
    if (image.file != 0) {
        image.io->close(image.file);
        image.file = 0;
        gif_drop_file(image.reader);
    }
}

void gif_close(gif_image &image) {
    if (image.file != 0)
        image.io->close(image.file);
    lzw_destroy(image.decoder);
    image.decoder = nullptr;
}

} // namespace gfrd
