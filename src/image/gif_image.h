// The per-image record and its lifecycle: opening an image by parsing the
// GIF header up to its first data sub-block, releasing and reopening its
// file, restarting decoding, and closing it.
#ifndef GFRD_GIF_IMAGE_H
#define GFRD_GIF_IMAGE_H

#include <cstdint>

#include "decode/lzw.h"
#include "decode/sub_blocks.h"
#include "gfrd.h"
#include "image/gif_blocks.h"

namespace gfrd {

// Where decoding stands, as the reads and positionings that follow need to
// know it. The zero fill of a new record gives position_at_start.
enum decode_position : uint32_t {
    position_at_start = 0, // at the first data sub-block: nothing decoded since the restart
    position_counted = 1,  // rows decoded since then (or since a checkpoint), counted in
                           // current_row: the decoder's next row (lzw_next_row)
    position_lost = 2,     // a row failed to decode: it took data that no counter holds, or
                           // the file could not be set at the data (seek_failed)
};

// The tag of a record that GFRDinit_image has made and GFRDclose_image has
// not yet freed: with the block's size it tells an image handle from any
// other block's handle, such as a freed handle the platform has given out
// again.
constexpr uint32_t image_tag = 0x64726667; // "gfrd"

// One movable block per image; its handle is the image handle.
struct gif_image {
    uint32_t tag;             // image_tag while the record is a live image
    const char *file_name;    // the host's pointer, handed back to its open
    uint32_t palette_entries; // entries of the colour table that gives the palette, 2 to 256;
                              // 0 with none
    uint32_t data_offset;     // file offset of the first data sub-block
    uint32_t interlaced;      // 1 when the image descriptor's interlace flag is set
    uint16_t current_row;     // the row reader's row counter
    uint16_t window_row;      // first row of the window that positioning sets
    decode_position position; // what current_row tells of the decoder's place
    // The last restart (or resume) could not set the file at the data: the
    // host's seek answered a failure. Decoding has no data until a restart
    // or resume sets the file right; the rows it fails answer as a read error.
    uint32_t seek_failed;
    uint16_t left; // image descriptor, in file order
    uint16_t top;
    uint16_t width;
    uint16_t height;
    uint8_t flags;
    lzw_decoder *decoder;   // owned
    uint32_t min_code_size; // the LZW minimum code size byte
    // The output form, decided once at open: the bits per pixel of the rows
    // and of the DIB header (1, 4 or 8), output_bits of the pixel depth,
    // max(min_code_size, colour resolution + 1).
    uint32_t bits;
    // That colour table as the file has it, red, green and blue per entry,
    // read while the header is parsed: the DIB header needs no file, and a
    // released image's palette is the image's own.
    uint8_t palette[3 * 256];
    // What GFRDget_facts tells beyond the fields above: the GIF's place in
    // the file, the image's number, the logical screen, the extensions.
    uint32_t start_offset; // the GIF's first byte in the file
    uint32_t index;        // the image's number in the file, 0 = the first
    uint32_t image_count;  // the images in the file once counted; 0 before
    uint16_t screen_width; // the logical screen descriptor
    uint16_t screen_height;
    uint8_t screen_packed;
    uint8_t background;
    uint8_t aspect;
    gif_extensions found; // the extensions before the image
    // The compressed data, and the host's file it is drawn from: the reader
    // owns the file (its functions and handle) from the opening to the close.
    sub_block_reader reader;
};

// Opens the first image of the GIF at start_offset (GFRDinit_image).
int32_t gif_open_image(const char *file_name, uint32_t *handle_out, uint32_t file,
                       uint32_t start_offset, const host_io *io);
// Opens image number frame of the GIF at start_offset (GFRDinit_frame), and
// the image after previous on a new handle of its file (GFRDinit_next).
int32_t gif_open_frame(const char *file_name, uint32_t *handle_out, uint32_t file,
                       uint32_t start_offset, uint32_t frame, const host_io *io);
int32_t gif_open_next(const char *file_name, uint32_t *handle_out, uint32_t file,
                      const gif_image &previous, const host_io *io);
// GFRDget_facts on a resolved record; facts is the host's, of facts_size
// bytes (8 or more), request its request field.
int32_t gif_get_facts(gif_image &image, gfrd_facts &facts, uint32_t facts_size);
// Counts the images of the file (into image_count), and takes the loop
// count of the file's last loop extension, wherever it is;
// the file's position is put back. Answers 1, or 3 when the file cannot be
// read or its position put back (then decoding is restarted at row 0).
int32_t gif_count_images(gif_image &image);
// Sets decoding back to the first data sub-block. False when the host's
// seek there failed: then decoding has no data (every row fails), the
// position is lost and seek_failed is set, so that the next positioning or
// GFRDopen tries again.
bool gif_restart(gif_image &image);
// Sets decoding to go on from a checkpoint of the image's data: the row it
// lies in is the next one decoded (current_row), and its pixels before the
// checkpoint are not decoded. Without the file, or when the host's seek does
// not reach the checkpoint, it restarts instead.
void gif_resume(gif_image &image, const lzw_checkpoint &point);
// The message of a row that failed to decode: a read error when the file
// could not be set at the data, else a failure of the data.
uint32_t gif_row_failure_message(const gif_image &image);
// GFRDopen, GFRDclose_keep, GFRDclose_image on a resolved record.
int32_t gif_reopen(gif_image &image);
void gif_release_file(gif_image &image);
void gif_close(gif_image &image);

} // namespace gfrd

#endif
