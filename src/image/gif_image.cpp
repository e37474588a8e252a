// Opening an image: the GIF header is read up to the first byte of an
// image's compressed data (the first image, image N, or the image after an
// open one). Also releasing and reopening the host's file, the restart of
// decoding, and closing.
#include "image/gif_image.h"

#include <cstddef>
#include <cstring>

#include "boundary/last_message.h"
#include "common/bytes.h"
#include "decode/checkpoints.h"
#include "decode/lzw.h"
#include "decode/pixels.h"
#include "platform/platform.h"

namespace gfrd {
namespace {

constexpr uint32_t largest_min_code_size = 11;   // codes must fit the 12-bit tables
constexpr uint32_t largest_offset = 0x7FFFFFFFu; // file offsets are 32-bit and signed

uint32_t read_byte(const host_io &io, uint32_t file, uint8_t &byte) {
    return io.read(file, &byte, 1) == 1 ? 1 : 0;
}

// The host's file read straight through io, a block's pieces as they come
// (the first image's header is read so by GFRDinit_image).
struct host_in {
    const host_io &io;
    uint32_t file;
    bool byte(uint8_t &b) { return read_byte(io, file, b) != 0; }
    bool read(uint8_t *out, uint32_t count) {
        return host_read_fully(io, file, out, count) == count;
    }
};

// Scans from the end of the screen descriptor (or global colour table) to
// the image separator. Extension blocks are passed over by their structure:
// their data may hold any byte, a ',' included (a transparent colour index
// or delay of 44, a comment, ICC or XMP data), so a byte scan would stop
// inside them. Any other byte is passed over one at a time. What the
// extensions say is noted in found. False when the file ends before a
// separator.
bool find_image_separator(const host_io &io, uint32_t file, gif_extensions &found) {
    host_in in{io, file};
    for (;;) {
        uint8_t byte = 0;
        if (!read_byte(io, file, byte))
            return false;
        if (byte == image_separator)
            return true;
        if (byte == extension_introducer && !pass_extension(in, found))
            return false;
    }
}

// Reads the colour table whose size the packed byte gives into the image's
// palette (a local table replaces the global one), through in (byte and
// read, false when the file ends first).
template <typename In> bool read_colour_table(In &in, gif_image &image, uint8_t packed) {
    image.palette_entries = colour_table_entries(packed);
    return in.read(image.palette, 3 * image.palette_entries);
}

// A new record, locked, its fields 0 (its data buffer is only read where a
// refill has written it, so its 4 KB are not zero-filled); null when the
// block cannot be had (a block that cannot be locked is as good as none).
// The record of an image closed before serves when one is kept.
gif_image *new_record(mem_handle &handle) {
    auto *image = static_cast<gif_image *>(
        plat_alloc_record(mem_moveable | mem_ddeshare, sizeof(gif_image), &handle));
    if (!image)
        return nullptr;
    constexpr size_t fields = offsetof(gif_image, reader) + offsetof(sub_block_reader, buffer);
    static_assert(sizeof(gif_image) - fields < data_buffer_size + alignof(gif_image),
                  "only the data buffer follows the fields that start at 0");
    std::memset(image, 0, fields);
    image->found.loop_count = -1;
    return image;
}

// The start of an opening at the file's start, once the file stands there:
// the signature, read through in (host_in or block_scanner, as the opening
// reads the header), then the new record (new_record). GFRD_OK with image
// the record and handle its handle; else the failure's answer, with file
// closed and the message stored.
template <typename In>
int32_t open_record(In &in, const host_io &io, uint32_t file, mem_handle &handle,
                    gif_image *&image) {
    auto fail = [&](uint32_t message, int32_t result) {
        io.close(file);
        store_message(message);
        return result;
    };
    uint8_t signature[6];
    if (!in.read(signature, 6))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    if (signature[0] != 'G' || signature[1] != 'I' || signature[2] != 'F')
        return fail(GFRD_MSG_BAD_SIGNATURE, GFRD_NOT_GIF);
    image = new_record(handle);
    if (!image)
        return fail(GFRD_MSG_NO_MEMORY, GFRD_NO_MEMORY);
    return GFRD_OK;
}

void take_screen(gif_image &image, const uint8_t (&screen)[7], uint32_t start_offset) {
    image.start_offset = start_offset;
    image.screen_width = load_le16(screen + 0);
    image.screen_height = load_le16(screen + 2);
    image.screen_packed = screen[4];
    image.background = screen[5];
    image.aspect = screen[6];
}

void take_descriptor(gif_image &image, const uint8_t (&descriptor)[9]) {
    image.left = load_le16(descriptor + 0);
    image.top = load_le16(descriptor + 2);
    image.width = load_le16(descriptor + 4);
    image.height = load_le16(descriptor + 6);
    image.flags = descriptor[8];
    if (image.flags & 0x40)
        image.interlaced = 1;
}

// The rest of the record once the code size byte is read and the file
// stands at data_offset: false when the decoder cannot be had.
bool finish_record(gif_image &image, const char *file_name, uint32_t file, const host_io *io) {
    image.file_name = file_name;
    image.current_row = 0;
    image.window_row = 0;
    image.position = position_at_start;

    // The pixel depth follows the screen's colour resolution, not the size
    // of the colour table; ties give the resolution.
    const int32_t resolution_depth = ((image.screen_packed >> 4) & 7) + 1;
    const int32_t min_code_size = int32_t(image.min_code_size);
    image.bits =
        uint32_t(output_bits(min_code_size > resolution_depth ? min_code_size : resolution_depth));

    image.decoder = lzw_create(min_code_size + 1, image.width, true);
    if (!image.decoder)
        return false;
    image.decoder->image_rows = image.height;
    gif_take_file(image.reader, io, file);
    gif_start_data(image.reader, image.data_offset);
    image.tag = image_tag;
    return true;
}

// Opens an image from a walk over the blocks that stands where a block
// begins: after the logical screen (and global table), or after the data
// of the image before. It passes over `pass` images to the next one's
// descriptor, reads its local table's place and its code size byte, sets
// the file at its data and makes the decoder. image is the new record,
// locked, handle its handle; every failure frees it, closes file and
// stores the message.
int32_t open_from_walk(gif_image &image, mem_handle handle, block_scanner &in, uint32_t pass,
                       const char *file_name, uint32_t *handle_out, uint32_t file,
                       const host_io *io) {
    auto fail = [&](uint32_t message, int32_t result) {
        plat_free(handle);
        io->close(file);
        store_message(message);
        return result;
    };
    uint8_t descriptor[9];
    switch (walk_to_image(in, pass, descriptor, image.found, nullptr)) {
    case walk_end::found: break;
    case walk_end::no_image: return fail(GFRD_MSG_NO_IMAGE, GFRD_NO_IMAGE);
    case walk_end::cut_short: return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    }
    take_descriptor(image, descriptor);
    if ((image.flags & 0x80) && !read_colour_table(in, image, image.flags))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    // A code size whose codes would not fit the 12-bit tables is refused
    // as GFRDinit_image refuses it.
    uint8_t min_code_size = 0;
    if (!in.byte(min_code_size) || min_code_size > largest_min_code_size)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    image.min_code_size = min_code_size;
    image.data_offset = in.offset();
    // The scanner has read ahead: the data is read on from data_offset.
    if (image.data_offset > largest_offset || !in.settle())
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    if (!finish_record(image, file_name, file, io))
        return fail(GFRD_MSG_NO_MEMORY, GFRD_NO_MEMORY);
    plat_unlock(handle);
    *handle_out = handle;
    return GFRD_OK;
}

// Seeks file to offset; true when the seek answers that it got there.
bool seek_to(const host_io &io, uint32_t file, uint32_t offset) {
    return offset <= largest_offset &&
           io.seek(file, int32_t(offset), GFRD_SEEK_SET) == int32_t(offset);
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

    // A seek whose answer is not the position asked for has failed: the
    // bytes read next would not be the GIF's.
    if (!seek_to(io, file, start_offset))
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    host_in in{io, file};
    mem_handle handle = 0;
    gif_image *image = nullptr;
    if (const int32_t result = open_record(in, io, file, handle, image); result != GFRD_OK)
        return result;

    // Every later failure also frees the record (locked or not).
    auto fail = [&](uint32_t message, int32_t result) {
        plat_free(handle);
        return fail_early(message, result);
    };

    uint8_t screen[7];
    if (host_read_fully(io, file, screen, 7) < 7)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    take_screen(*image, screen, start_offset);
    if ((image->screen_packed & 0x80) && !read_colour_table(in, *image, image->screen_packed))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    if (!find_image_separator(io, file, image->found))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    uint8_t descriptor[9];
    if (host_read_fully(io, file, descriptor, 9) < 9)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    take_descriptor(*image, descriptor);
    if ((image->flags & 0x80) && !read_colour_table(in, *image, image->flags))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);

    uint8_t min_code_size = 0;
    if (!read_byte(io, file, min_code_size))
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    // Codes of a larger minimum size would not fit the decoder's 12-bit
    // tables; such a file is refused like one cut short.
    if (min_code_size > largest_min_code_size)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    image->min_code_size = min_code_size;
    // Every file offset of the data (the sub-block reader's, the
    // checkpoints') counts from this one: a query that fails leaves none.
    const int32_t data_offset = io.seek(file, 0, GFRD_SEEK_CUR);
    if (data_offset < 0)
        return fail(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    image->data_offset = uint32_t(data_offset);

    if (!finish_record(*image, file_name, file, io_table))
        return fail(GFRD_MSG_NO_MEMORY, GFRD_NO_MEMORY);
    plat_unlock(handle);
    *handle_out = handle;
    return GFRD_OK;
}

int32_t gif_open_frame(const char *file_name, uint32_t *handle_out, uint32_t file,
                       uint32_t start_offset, uint32_t frame, const host_io *io) {
    // The checks of GFRDinit_image.
    if (handle_out)
        *handle_out = 0;
    if (!io || !io->close) { // without the host's file functions the file cannot be closed
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_NOT_GIF;
    }
    // Every failure from here on closes the host's file, once.
    auto fail_early = [&](uint32_t message, int32_t result) {
        io->close(file);
        store_message(message);
        return result;
    };
    if (!handle_out || !io->read || !io->seek)
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    if (!seek_to(*io, file, start_offset))
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    block_scanner in(*io, file, start_offset);
    mem_handle handle = 0;
    gif_image *image = nullptr;
    if (const int32_t result = open_record(in, *io, file, handle, image); result != GFRD_OK)
        return result;
    uint8_t screen[7];
    const bool have_screen = in.read(screen, 7);
    if (have_screen)
        take_screen(*image, screen, start_offset);
    if (!have_screen ||
        (image->screen_packed & 0x80 && !read_colour_table(in, *image, image->screen_packed))) {
        plat_free(handle);
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    }
    image->index = frame;
    return open_from_walk(*image, handle, in, frame, file_name, handle_out, file, io);
}

int32_t gif_open_next(const char *file_name, uint32_t *handle_out, uint32_t file,
                      const gif_image &previous, const host_io *io) {
    // The caller has checked handle_out and io and resolved previous.
    *handle_out = 0;
    auto fail_early = [&](uint32_t message, int32_t result) {
        io->close(file);
        store_message(message);
        return result;
    };
    // The global table, the palette of an image without a table of its
    // own: previous's palette when it was that, else read from the file.
    const bool global = (previous.screen_packed & 0x80) != 0;
    const uint32_t global_entries = global ? colour_table_entries(previous.screen_packed) : 0;
    uint8_t global_table[3 * 256];
    if (global && (previous.flags & 0x80)) {
        const uint32_t size = 3 * global_entries;
        if (!seek_to(*io, file, previous.start_offset + 13) ||
            host_read_fully(*io, file, global_table, size) != size)
            return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    } else if (global) {
        std::memcpy(global_table, previous.palette, 3 * global_entries);
    }
    // The walk starts after previous's data: its sub-blocks are skipped.
    if (previous.index == 0xFFFFFFFFu || !seek_to(*io, file, previous.data_offset))
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    block_scanner in(*io, file, previous.data_offset);
    if (!in.skip_sub_blocks())
        return fail_early(GFRD_MSG_READ_ERROR, GFRD_NOT_GIF);
    mem_handle handle = 0;
    gif_image *const image = new_record(handle);
    if (!image)
        return fail_early(GFRD_MSG_NO_MEMORY, GFRD_NO_MEMORY);
    // The file's facts are previous's; the loop extension met so far too.
    const uint8_t screen[7] = {uint8_t(previous.screen_width),
                               uint8_t(previous.screen_width >> 8),
                               uint8_t(previous.screen_height),
                               uint8_t(previous.screen_height >> 8),
                               previous.screen_packed,
                               previous.background,
                               previous.aspect};
    take_screen(*image, screen, previous.start_offset);
    image->palette_entries = global_entries;
    std::memcpy(image->palette, global_table, 3 * global_entries);
    image->index = previous.index + 1;
    image->image_count = previous.image_count;
    image->found.loop_count = previous.found.loop_count;
    return open_from_walk(*image, handle, in, 0, file_name, handle_out, file, io);
}

int32_t gif_get_facts(gif_image &image, gfrd_facts &facts, uint32_t facts_size) {
    gfrd_facts out;
    std::memset(&out, 0, sizeof out);
    out.size = facts.size;
    out.request = facts.request;
    int32_t result = GFRD_OK;
    if ((facts.request & GFRD_FACTS_COUNT) && image.image_count == 0 && gif_has_file(image.reader))
        result = gif_count_images(image);
    out.screen_width = image.screen_width;
    out.screen_height = image.screen_height;
    out.background = image.background;
    out.aspect = image.aspect;
    out.global_entries =
        image.screen_packed & 0x80 ? colour_table_entries(image.screen_packed) : 0;
    out.loop_count = image.found.loop_count;
    out.image_count = image.image_count;
    out.index = image.index;
    out.left = image.left;
    out.top = image.top;
    out.width = image.width;
    out.height = image.height;
    out.interlaced = image.interlaced;
    out.local_entries = image.flags & 0x80 ? colour_table_entries(image.flags) : 0;
    out.has_control = image.found.control;
    out.transparent = -1;
    if (image.found.control) {
        const uint8_t packed = image.found.control_packed;
        if (packed & 1)
            out.transparent = image.found.transparent;
        out.delay = image.found.delay;
        out.disposal = (packed >> 2) & 7;
        out.user_input = (packed >> 1) & 1;
    }
    const lzw_decoder &decoder = *image.decoder;
    out.damage = uint32_t(decoder.damage);
    out.damage_pixel = decoder.damage_pixel;
    out.read_to_end = uint32_t(decoder.read_to_end);
    // The fields that lie wholly inside the host's record.
    const uint32_t known = facts_size < sizeof out ? facts_size : uint32_t(sizeof out);
    std::memcpy(&facts, &out, known / 4 * 4);
    return result;
}

int32_t gif_count_images(gif_image &image) {
    const host_io &io = *image.reader.io;
    const uint32_t file = image.reader.file;
    // Decoding reads on from where the file stands: it is put back.
    const int32_t at = io.seek(file, 0, GFRD_SEEK_CUR);
    auto fail = [&] {
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_NOT_GIF;
    };
    if (at < 0)
        return fail();
    // A seek to the table that fails may have moved the file all the same:
    // its position is put back below whatever the walk did.
    bool read = seek_to(io, file, image.start_offset + 13);
    block_scanner in(io, file, image.start_offset + 13);
    gif_extensions found;
    std::memset(&found, 0, sizeof found);
    found.loop_count = -1;
    uint8_t descriptor[9];
    uint32_t count = 0;
    read = read &&
           (!(image.screen_packed & 0x80) || in.skip(colour_table_bytes(image.screen_packed)));
    if (read)
        walk_to_image(in, 0xFFFFFFFFu, descriptor, found, &count);
    if (!seek_to(io, file, uint32_t(at))) {
        // Where the data stood is lost: decoding starts again from row 0.
        gif_restart(image);
        return fail();
    }
    if (!read)
        return fail();
    image.image_count = count;
    if (found.loop_count >= 0) // the last one in the file
        image.found.loop_count = found.loop_count;
    return GFRD_OK;
}

bool gif_restart(gif_image &image) {
    sub_block_reader &reader = image.reader;
    const bool failed =
        gif_has_file(reader) && !seek_to(*reader.io, reader.file, image.data_offset);
    lzw_reset(*image.decoder);
    // A file that could not be set at the data gives the reader nothing: no
    // byte from an unknown place is decoded, and no checkpoint is recorded
    // from it. (A released file gives nothing either: the reader has none.)
    if (failed)
        gif_start_no_data(reader);
    else
        gif_start_data(reader, image.data_offset);
    image.current_row = 0;
    image.position = failed ? position_lost : position_at_start;
    image.seek_failed = failed ? 1 : 0;
    return !failed;
}

void gif_resume(gif_image &image, const lzw_checkpoint &point) {
    // A file that is released, or that cannot be set to the checkpoint's
    // sub-block, is read from the start as before.
    sub_block_reader &reader = image.reader;
    if (!gif_has_file(reader) || !seek_to(*reader.io, reader.file, point.block_offset)) {
        gif_restart(image);
        return;
    }
    lzw_resume(*image.decoder, point);
    gif_start_data(reader, point.block_offset, point.in_block);
    image.current_row = uint16_t(lzw_next_row(*image.decoder));
    image.position = position_counted;
    image.seek_failed = 0;
}

uint32_t gif_row_failure_message(const gif_image &image) {
    return image.seek_failed ? GFRD_MSG_READ_ERROR : GFRD_MSG_BAD_LINES;
}

int32_t gif_reopen(gif_image &image) {
    if (!gif_has_file(image.reader) && !gif_open_file(image.reader, image.file_name)) {
        // Whatever the host left in the handle, the image stays released.
        store_message(GFRD_MSG_CANNOT_OPEN);
        return GFRD_CANNOT_REOPEN;
    }
    // The file is open, but decoding cannot be set at its data: a read
    // error. The next GFRDopen or positioning tries again.
    if (!gif_restart(image)) {
        store_message(GFRD_MSG_READ_ERROR);
        return GFRD_CANNOT_REOPEN;
    }
    return GFRD_OK;
}

void gif_release_file(gif_image &image) { gif_close_file(image.reader); }

void gif_close(gif_image &image) {
    gif_close_file(image.reader);
    lzw_destroy(image.decoder);
    image.decoder = nullptr;
}

} // namespace gfrd
