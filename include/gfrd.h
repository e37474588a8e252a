/*
 * gfrd.h: the hosts' contract with the gfrd GIF reader plug-in.
 *
 * The plug-in reads an image of a GIF file (the first, or any other with
 * GFRDinit_frame and GFRDinit_next) and delivers it as a device-independent
 * bitmap: a BITMAPINFOHEADER followed by an RGBQUAD palette, and bottom-up
 * rows at 1, 4 or 8 bits per pixel. GFRDget_facts tells what the file and
 * the image's blocks say beyond that (screen, position, transparency,
 * timing, loop count) and what damage the reads met in its data.
 *
 * Calling convention: every entry point and every host callback uses
 * GFRD_CALL, which is __stdcall on 32-bit Windows and the platform default
 * elsewhere (64-bit Windows has only the one). Every argument and result is
 * 32 bits wide on 32-bit Windows.
 *
 * On 64-bit targets (64-bit Windows, x86-64 Linux) what is a pointer is
 * pointer-sized: the arguments that are pointers, GFRDget_ver's answer, and
 * in the records the function pointers (host_io's functions and its unused
 * slot, progress_info.notify) and dib_info.bitmap_info, with the padding
 * that the platform's layout puts before them. Everything else stays 32 bits
 * wide: the image handle, the host's file handle (a host whose own handles
 * are wider keeps a table of 32-bit ones), counts, offsets and results.
 *
 * Ownership: the host owns the file name text, the host_io table, the
 * progress_info and dib_info records and the row buffers. The plug-in owns
 * an image from GFRDinit_image to GFRDclose_image, and with it the host's
 * file handle, which it closes itself (also on every failure of
 * GFRDinit_image). The header-and-palette block of GFRDbuildDIBhead is the
 * host's once handed over: on Windows it is a locked movable global-memory
 * block (GlobalHandle, GlobalUnlock, GlobalFree); elsewhere it is released
 * with GFRDfree_dib.
 *
 * Messages: a failing entry point leaves a message id in the calling
 * thread's slot; GFRDerror_string turns it into text. Nothing clears it.
 *
 * Null pointers: each entry point says of each pointer argument whether it
 * may be null. A null pointer that a call needs is checked before anything
 * else and answered as a failure that touches nothing: 8 with message 4
 * from the entry points that take an image handle (as a handle that does
 * not resolve), 3 with message 2 from GFRDinit_image. Of the host_io table,
 * read, seek and close must be set (GFRDinit_image answers 3 with message 2
 * otherwise, closing the file when it has close); open may be null when the
 * host never releases a file, and a GFRDopen that needs it then answers 4
 * with message 1.
 *
 * File offsets are 32-bit and signed: start_offset, host_io.seek's distance
 * and answer. A GIF must begin, and end, within the first 2 GiB of its file.
 *
 * String 1000 of the plug-in's string table is no message: it is the format
 * description and the file pattern for a host's file dialogs, each ended by
 * '~': "CompuServe GIF~*.gif~". On Windows a host reads it from the DLL's
 * resources, LoadStringA(module, GFRD_STRING_FORMAT, buffer, size) with the
 * module that LoadLibrary answered; GFRDerror_string never gives it. The
 * Linux library has no resources: there the same text is GFRD_FORMAT_TEXT.
 *
 * This header is also read by the resource compiler (RC_INVOKED), which
 * takes the version numbers from it and nothing else.
 */
#ifndef GFRD_H
#define GFRD_H

/* The version of the library and of this header: the one source of the
   version of the build, the package and the DLL's version resource. The
   SONAME of the Linux library carries the major number (libgfrd.so.2). */
#define GFRD_VERSION_MAJOR 2
#define GFRD_VERSION_MINOR 0
#define GFRD_VERSION_PATCH 1
#define GFRD_VERSION "2.0.1"
#define GFRD_VERSION_NUMBER                                                                       \
    (GFRD_VERSION_MAJOR * 10000 + GFRD_VERSION_MINOR * 100 + GFRD_VERSION_PATCH)

/* String 1000 of the string table, the format description and file pattern. */
#define GFRD_FORMAT_TEXT "CompuServe GIF~*.gif~"

#ifndef RC_INVOKED

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define GFRD_CALL __stdcall
#else
#define GFRD_CALL
#endif

#if defined(_WIN32)
/* Windows exports come from the module definition file. */
#define GFRD_API
#elif defined(__GNUC__)
#define GFRD_API __attribute__((visibility("default")))
#else
#define GFRD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define GFRD_RENDER_DONE 0   /* GFRDrender's answer; it does no work */
#define GFRD_OK 1            /* success */
#define GFRD_NOT_GIF 3       /* not a GIF, or its header is cut short */
#define GFRD_CANNOT_REOPEN 4 /* the image's file cannot be reopened */
#define GFRD_NO_PRINT 5      /* printing is not done by this module */
#define GFRD_NO_MEMORY 6     /* memory cannot be had */
#define GFRD_BAD_HANDLE 8    /* the image handle does not resolve */
#define GFRD_ESCAPE_DONE 9   /* GFRDescape's answer, whatever it is asked */
#define GFRD_BAD_DATA 10     /* the compressed data of a row cannot be decoded */
#define GFRD_CANCELLED 23    /* the host's progress function asked to stop */
#define GFRD_NO_IMAGE 11     /* the file has no image of the number asked for */

/* Message ids, as GFRDerror_string reads them from the string table. */
#define GFRD_MSG_NONE 0
#define GFRD_MSG_CANNOT_OPEN 1
#define GFRD_MSG_READ_ERROR 2
#define GFRD_MSG_NO_MEMORY 3
#define GFRD_MSG_BAD_HANDLE 4
#define GFRD_MSG_UNEXPECTED_EOF 5 /* in the table, never stored */
#define GFRD_MSG_PRINT 6
#define GFRD_MSG_BAD_SIGNATURE 7
#define GFRD_MSG_INTERLACED 9 /* in the table, never stored */
#define GFRD_MSG_BAD_LINES 10
#define GFRD_MSG_NO_IMAGE 11
#define GFRD_STRING_FORMAT 1000 /* "CompuServe GIF~*.gif~", for the host */

/* Origins of host_io.seek. */
#define GFRD_SEEK_SET 0
#define GFRD_SEEK_CUR 1

/* The host's file functions. A file handle is the host's own non-zero value. */
typedef struct host_io {
    /* Opens file_name (the pointer given to GFRDinit_image); mode is 0.
       Answers 1 with the new handle in *file_out; anything else fails. */
    int32_t(GFRD_CALL *open)(const char *file_name, int32_t mode, uint32_t *file_out);
    /* Closes file; the answer is not looked at. Called once per handle. */
    int32_t(GFRD_CALL *close)(uint32_t file);
    /* Answers the number of bytes placed, 0 to count, never negative. */
    uint32_t(GFRD_CALL *read)(uint32_t file, void *buffer, uint32_t count);
    void *unused; /* never called */
    /* Answers the new position from the start of the file, or a negative
       value when it fails. A negative answer, or from the start of the
       file (origin 0) another position than asked, is a failure: the
       plug-in then reads nothing at an unknown position. GFRDinit_image
       answers 3 with message 2; GFRDopen answers 4 with message 2 (the
       file it took back stays open); a GFRDset_row answers 1 all the same,
       and so does an interlaced read that has delivered every row when the
       seek that sets it back fails. Until a later GFRDset_row or GFRDopen
       sets the file right, the image has no data: a read answers 10 with
       message 2 (an interlaced read sets itself again first). */
    int32_t(GFRD_CALL *seek)(uint32_t file, int32_t distance, int32_t origin);
} host_io;

/* The host's progress record; done and since_last are updated in place.
   Every count is of output bytes, bytes_per_row per delivered row. */
typedef struct progress_info {
    /* Called between rows; answer 0 to cancel the read. May be null. */
    int32_t(GFRD_CALL *notify)(uint32_t first_arg, uint32_t percent, uint32_t third_arg);
    uint32_t interval;   /* output bytes after which a report is due */
    uint32_t total;      /* output bytes that make 100 percent */
    uint32_t done;       /* output bytes counted as done, never above total */
    uint32_t since_last; /* output bytes since the last report */
    uint32_t third_arg;  /* passed back to notify unchanged */
    uint32_t first_arg;  /* passed back to notify unchanged */
} progress_info;

/* The host's bitmap record, filled by GFRDbuildDIBhead.

   bitmap_info is a Windows BITMAPINFOHEADER, 40 bytes, little-endian,
   followed by the palette. A host without the Windows headers reads it at
   these byte offsets: 0 biSize (40: also where the palette starts), 4
   biWidth, 8 biHeight (positive: rows bottom-up), 12 biPlanes (1, 16-bit),
   14 biBitCount (1, 4 or 8, 16-bit: the form the rows come in), 16
   biCompression (0, BI_RGB), 20 biSizeImage (the pixel array's bytes), 32
   biClrUsed (2^biBitCount: the palette's entries), 24, 28 and 36 are 0.
   Each palette entry is 4 bytes: blue, green, red, 0. */
typedef struct dib_info {
    uint32_t host_word; /* the host's; never touched */
    void *bitmap_info;  /* BITMAPINFOHEADER followed by the RGBQUAD palette */
    uint32_t reserved;  /* 0 */
    uint32_t width;     /* image width in pixels */
    uint32_t height;    /* image height in pixels */
} dib_info;

/* What GFRDget_facts tells of the file and of one image. A record that
   crosses the boundary starts with its own size: the host sets size to
   sizeof(gfrd_facts) as it was compiled, and the module fills the fields
   that lie wholly inside that size (at least size and request must), so
   that the record can grow without breaking older hosts. Fields the module
   does not know (a newer host's) are left as the host set them. */
typedef struct gfrd_facts {
    uint32_t size;    /* in: sizeof(gfrd_facts) */
    uint32_t request; /* in: GFRD_FACTS_COUNT to have image_count counted */

    /* The file: its logical screen descriptor and global colour table. */
    uint32_t screen_width;
    uint32_t screen_height;
    uint32_t background;     /* the background colour index */
    uint32_t aspect;         /* the pixel aspect ratio byte as stored; 0: none given */
    uint32_t global_entries; /* entries of the global colour table; 0: there is none */
    /* The loop count of the last NETSCAPE2.0 or ANIMEXTS1.0 application
       extension before this image (the file's last once counted), as the
       file has it: repetitions after the first play, 0 for ever; -1: there
       is none. */
    int32_t loop_count;
    /* The images in the file, each one that GFRDinit_frame can open; 0 when
       not counted (request without GFRD_FACTS_COUNT, or the file released
       before any count). */
    uint32_t image_count;

    /* The image: its number (0 = the first) and its image descriptor. */
    uint32_t index;
    uint32_t left; /* its place on the logical screen, as stored (it may */
    uint32_t top;  /* leave the screen; nothing is clipped) */
    uint32_t width;
    uint32_t height;
    uint32_t interlaced;    /* 1 when the interlace flag is set */
    uint32_t local_entries; /* entries of its local colour table; 0: there is none */

    /* Its graphic control extension: the last one between the image before
       it (or the screen) and its descriptor whose block is 4 bytes long. */
    uint32_t has_control; /* 1 when there is one; else the next four are 0 and -1 */
    int32_t transparent;  /* the transparent colour index; -1: none */
    uint32_t delay;       /* in hundredths of a second */
    uint32_t disposal;    /* the disposal method, 0 to 7 as stored */
    uint32_t user_input;  /* 1 when the user input flag is set */

    /* What the reads so far met in the image's compressed data: the first
       damage, by the pixel it touches (GFRD_DAMAGE_*), and whether decoding
       has reached the image's last pixel (after which damage says all). */
    uint32_t damage;
    uint32_t damage_pixel; /* row * width + column, in decoding order; width * height
                              for damage after the last pixel */
    uint32_t read_to_end;  /* 1 once some read has decoded the last pixel's row */
} gfrd_facts;

/* gfrd_facts.request */
#define GFRD_FACTS_COUNT 1 /* count the images (scans the file; the position is kept) */

/* gfrd_facts.damage */
#define GFRD_DAMAGE_NONE 0
#define GFRD_DAMAGE_END_EARLY 1  /* the End code came before the last pixel (the rest is 0) */
#define GFRD_DAMAGE_DATA_ENDED 2 /* the data ended before the End code */
#define GFRD_DAMAGE_BAD_CODE 3   /* a code that cannot be decoded ended decoding */
#define GFRD_DAMAGE_TRAILING 4   /* codes other than the End code followed the last pixel */

/* Ordinal 2. Answers 1; keeps nothing. extension may be null. */
GFRD_API int32_t GFRD_CALL GFRDset_ext(uint32_t image, const char *extension);
/* Ordinal 3. Opens the first image of the GIF at start_offset of file (an
   offset below 2 GiB): the plug-in seeks there itself, wherever the host
   left the file, so the file must be one that seeks (a pipe is read into
   memory or a file first). Answers 1 (handle in *handle_out), 3 or 6; on
   failure file is closed. file_name is kept, unread, for GFRDopen: it may
   be null if the host's open takes null. handle_out and io must not be
   null (3 with message 2; with io null the file is not closed, as there is
   no close to call). */
GFRD_API int32_t GFRD_CALL GFRDinit_image(const char *file_name, uint32_t *handle_out,
                                          uint32_t file, uint32_t start_offset, uint32_t ignored,
                                          const host_io *io);
/* Ordinal 10. Opens image number frame of the GIF (0 = the first), as
   GFRDinit_image opens the first: the images before it are passed over by
   their blocks, their data skipped undecoded. Every other entry point works
   on the handle as on a first image: the DIB header has this image's own
   palette (its local colour table, else the global one) and its size. Each
   call scans from the start of the file: to open the images one after
   another, use GFRDinit_next. Answers 1 (handle in *handle_out); 3 not a
   GIF (message 7), or the file ends inside a block before the image's data
   (message 2); 11 the file has no image frame (message 11: the trailer, or
   the end of the file, comes first); 6 no memory. file_name, handle_out
   and io as for GFRDinit_image (3 with message 2 for a null handle_out or
   io, or an io without read, seek or close). On every failure file is
   closed (unless io has no close) and *handle_out is 0. */
GFRD_API int32_t GFRD_CALL GFRDinit_frame(const char *file_name, uint32_t *handle_out,
                                          uint32_t file, uint32_t start_offset, uint32_t frame,
                                          const host_io *io);
/* Ordinal 12. Opens the image that follows the image previous in its GIF,
   on file, the host's new handle of the same file (io its functions): only
   previous's data is skipped, so opening every image in turn reads the
   file about twice, whatever the number of images. previous is not
   changed, and may be closed before or after; the new image keeps
   file_name for GFRDopen. Answers as GFRDinit_frame, and 8 when previous
   does not resolve (message 4; file is closed). */
GFRD_API int32_t GFRD_CALL GFRDinit_next(const char *file_name, uint32_t *handle_out,
                                         uint32_t file, uint32_t previous, const host_io *io);
/* Ordinal 17. Fills *facts (see gfrd_facts). Answers 1; 8 (message 4) when
   the handle does not resolve, or facts is null or facts->size below 8, as
   GFRDbuildDIBhead answers a null record; 3 counting could not read the
   file or put its position back (message 2; decoding then restarts at row
   0). Counting an image whose file is released answers 1 with image_count
   0, unless it was counted before. */
GFRD_API int32_t GFRD_CALL GFRDget_facts(uint32_t image, gfrd_facts *facts);
/* Ordinal 4. Closes the file if open and frees the image. Answers 1 or 8.
   The handle is then no image's; a host forgets it, as its value may name
   a later image (the 32-bit DLL's handles come from the system, which gives
   a freed one out again at once; elsewhere after 2^32 blocks). */
GFRD_API int32_t GFRD_CALL GFRDclose_image(uint32_t image);
/* Ordinal 5. Reopens the file if released and restarts decoding at row 0;
   the window an interlaced image's GFRDset_row set stays. Answers 1, 4 or
   8; 4 with message 1 when the host's open fails (or io.open is null), 4
   with message 2 when the seek to the data fails (see host_io.seek). */
GFRD_API int32_t GFRD_CALL GFRDopen(uint32_t image, uint32_t ignored);
/* Ordinal 6. Releases the image's file, keeping the image. Answers 1 or 8.
   A released image makes no host call until GFRDopen takes its file back:
   GFRDbuildDIBhead answers as while the file was held (the palette is kept
   from the opening), GFRDread_rows answers 10 with message 2 and touches
   nothing, GFRDset_row answers 1 (an interlaced image's window is set; a
   non-interlaced image starts at row 0 after GFRDopen in any case). */
GFRD_API int32_t GFRD_CALL GFRDclose_keep(uint32_t image);
/* Ordinal 7. Delivers the next strip of rows, bottom-up: the strip's first
   row at dest + (rows - 1) * bytes_per_row, its last at dest. Answers 1, 6,
   8, 10 or 23. dest may be null only when rows is 0 (otherwise 8 with
   message 4, nothing touched); progress may be null (no reports).

   bytes_per_row is both the distance from one row of dest to the next and
   the number of output bytes delivered per row, in the form the DIB header
   declares (biBitCount 1, 4 or 8); normally the DIB row size,
   (width * bits + 31) / 32 * 4. x_offset is the first output byte of each
   row that is delivered, counted in output bytes: pixels at 8 bits, pairs
   of pixels at 4 bits, groups of eight at 1 bit. A narrower row is a window
   of the image row from x_offset on; output bytes past the image's width
   (the DIB row's padding, or a window beyond the width) are index 0.
   The one exception: at 8 bits with bytes_per_row of at least the width,
   the rows are decoded straight into dest, x_offset is not used, and the
   bytes after the first width bytes of each row keep what they held.

   A non-interlaced image is read from its current row on, one strip after
   another or after GFRDset_row; a row asked for past the last one answers
   10. An interlaced image is read whole (rows at least the height), or one
   strip at a time with GFRDset_row before each.

   What dest holds afterwards. 1: every row of the strip. 10: the rows
   before the failed one; the failed row as far as the data went (the rest
   of it is not defined); later rows untouched. 23 (progress->notify
   answered 0): every row delivered up to and including the one just
   reported; later rows untouched. 6 and 8: untouched. On a released image
   (GFRDclose_keep): 10 with message 2, dest and progress untouched. */
GFRD_API int32_t GFRD_CALL GFRDread_rows(uint32_t image, void *dest, uint32_t rows,
                                         uint32_t bytes_per_row, uint32_t x_offset,
                                         progress_info *progress);
/* Ordinal 8. Positions the next read on row, counted from the top of the
   image as the GIF stores it (row 0 is the GIF's first, top row, which a
   whole read delivers at the end of dest), interlaced or not. Answers 1, 6
   or 8. A row at or past the height answers 1 too and stores no message.
   A non-interlaced image is then positioned at its end (every row decoded
   on the way, so GFRDget_facts sees all damage) and its next read answers
   10, as for any row past the last; an interlaced image's next read has
   no row in its window, delivers nothing and answers 1. */
GFRD_API int32_t GFRD_CALL GFRDset_row(uint32_t image, uint32_t row);
/* Ordinal 9. Describes the image as a DIB. Answers 1, 6 or 8. info must
   not be null (8 with message 4, nothing touched). Makes no host call: the
   palette is the colour table read when the image was opened, also on a
   released image. */
GFRD_API int32_t GFRD_CALL GFRDbuildDIBhead(uint32_t image, dib_info *info);
/* Ordinal 11. Answers 5 with message 6. */
GFRD_API int32_t GFRD_CALL GFRDprint(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* Ordinal 13. Answers 0. */
GFRD_API int32_t GFRD_CALL GFRDrender(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* Ordinal 14. Copies the calling thread's last message text, cut to
   text_size - 1 characters. Answers 1. text_buffer may be null (or
   text_size 0): nothing is copied, and the message stays. */
GFRD_API int32_t GFRD_CALL GFRDerror_string(char *text_buffer, uint32_t text_size);
/* Ordinal 15. The module's version text. */
GFRD_API const char *GFRD_CALL GFRDget_ver(void);
/* Ordinal 16. Answers 1 or 8; writes nothing. */
GFRD_API int32_t GFRD_CALL GFRDimg_name(uint32_t image, uint32_t ignored);
/* Ordinal 18. Answers 9. */
GFRD_API int32_t GFRD_CALL GFRDescape(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* Ordinal 22. Answers 1 when first_bytes begin with "GIF", else 0. Reads at
   most 3 bytes, one by one, and stops at the first that differs: the host
   passes at least 3 bytes (a shorter file padded with zeros). first_bytes
   may be null: 0. */
GFRD_API int32_t GFRD_CALL GFRDverify_img(const unsigned char *first_bytes, uint32_t a,
                                          uint32_t b);
/* Ordinal 100. Does nothing. */
GFRD_API void GFRD_CALL WEP(uint32_t ignored);

#if !defined(_WIN32)
/* Releases a header-and-palette block handed over by GFRDbuildDIBhead.
   bitmap_info may be null: nothing is done. */
GFRD_API void GFRD_CALL GFRDfree_dib(void *bitmap_info);
#endif

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif /* GFRD_H */
