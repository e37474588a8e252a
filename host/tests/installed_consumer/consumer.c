/*
 * A small host linked against an installed gfrd: it writes a GIF of known
 * indices, reads it back through the plug-in's entry points and checks every
 * pixel. Prints "ok" and exits 0 when all is well.
 *
 *   gfrd_consumer FILE.gif
 */
#include <gfrd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives one image through the plug-in in the order its contract needs: verify, init, build the
   header, read the rows, close. index_at is the shared truth: write_gif encodes its values and
   main compares the decoded pixels with them, so both sides follow a change to the pattern. The
   io_ callbacks work on open_file, which main opens itself and the plug-in takes over at
   GFRDinit_image. The exit status is 2 when the argument is missing or the GIF cannot be written,
   and 1 when a later step fails. */
enum { width = 5, height = 3 };

/* host_io over stdio: one file at a time, handle 1. */
static FILE *open_file;

static int32_t GFRD_CALL io_open(const char *name, int32_t mode, uint32_t *file) {
    (void)mode;
    open_file = fopen(name, "rb");
    if (!open_file)
        return 0;
    *file = 1;
    return 1;
}
static int32_t GFRD_CALL io_close(uint32_t file) {
    (void)file;
    if (open_file)
        fclose(open_file);
    /* main tests this pointer at the end to learn whether the plug-in closed its file, so it has
       to go back to null here. */
    open_file = NULL;
    return 1;
}
static uint32_t GFRD_CALL io_read(uint32_t file, void *buffer, uint32_t count) {
    (void)file;
    return (uint32_t)fread(buffer, 1, count, open_file);
}
static int32_t GFRD_CALL io_seek(uint32_t file, int32_t distance, int32_t origin) {
    (void)file;
    fseek(open_file, distance, origin == GFRD_SEEK_CUR ? SEEK_CUR : SEEK_SET);
    return (int32_t)ftell(open_file);
}

/* Row 0 is 0 1 2 3 0 and row 1 is 2 3 0 1 2, so neighbouring rows differ and a shifted row shows
   up. */
static unsigned char index_at(int x, int y) { return (unsigned char)((x + 2 * y) % 4); }

/* A 5 x 3 GIF of 4 colours, LZW minimum code size 2: a Clear (4) before every
   index keeps each code at 3 bits; End is 5. */
static int write_gif(const char *path) {
    static const unsigned char head[] = {
        'G',  'I', 'F', '8', '9', 'a',   width, 0,      height, 0,
        0x91, 0,   0, /* 4-entry table, 2-bit resolution */
        0,    0,   0,   255, 0,   0,     0,     255,    0,      0,
        0,    255,                                                 /* black, red, green, blue */
        0x2C, 0,   0,   0,   0,   width, 0,     height, 0,      0, /* image descriptor */
        2};                                                        /* LZW minimum code size */
    /* PUT only ORs bits in, so the buffer has to start as zeros. The 31 codes take 93 bits, well
       within it. */
    unsigned char data[64] = {0};
    unsigned bits = 0;
    int x, y;
    FILE *f;
/* Packs a code lowest bit first, letting it run across bytes: the second Clear takes bits 6 to 8,
   so its one set bit lands in bit 0 of data[1]. */
#define PUT(code)                                                                                 \
    do {                                                                                          \
        unsigned c_ = (code), b_;                                                                 \
        for (b_ = 0; b_ < 3; ++b_, ++bits)                                                        \
            data[bits / 8] |= (unsigned char)(((c_ >> b_) & 1u) << (bits % 8));                   \
    } while (0)
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            PUT(4);
            PUT(index_at(x, y));
        }
    PUT(5);
#undef PUT
    f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(head, 1, sizeof head, f);
    /* Length of the only data sub-block: 93 bits round up to 12 bytes. One length byte can count
       no more than 255. */
    fputc((int)((bits + 7) / 8), f);
    fwrite(data, 1, (bits + 7) / 8, f);
    fputc(0, f);    /* block terminator */
    fputc(0x3B, f); /* trailer */
    return fclose(f) == 0;
}

/* The message text is the thread's last stored one, and nothing clears it, so it can stem from an
   earlier call than the one named. */
static int fail(const char *what, int32_t result) {
    char text[128] = "";
    GFRDerror_string(text, sizeof text);
    fprintf(stderr, "gfrd_consumer: %s answered %d: %s\n", what, (int)result, text);
    return 1;
}

int main(int argc, char **argv) {
    static const host_io io = {io_open, io_close, io_read, NULL, io_seek};
    unsigned char first[6], rows[height][4];
    uint32_t file = 0, image = 0;
    dib_info info;
    int32_t r;
    int x, y;
    const unsigned char *header;
    if (argc != 2 || !write_gif(argv[1])) {
        fprintf(stderr, "usage: gfrd_consumer FILE.gif (FILE.gif is written)\n");
        return 2;
    }
    if (io_open(argv[1], 0, &file) != 1 || io_read(file, first, 6) != 6)
        return fail("fopen", 0);
    if (GFRDverify_img(first, 0, 0) != 1)
        return fail("GFRDverify_img", 0);
    r = GFRDinit_image(argv[1], &image, file, 0, 0, &io);
    if (r != GFRD_OK)
        return fail("GFRDinit_image", r);
    memset(&info, 0, sizeof info);
    r = GFRDbuildDIBhead(image, &info);
    if (r != GFRD_OK)
        return fail("GFRDbuildDIBhead", r);
    /* Byte 14 of a BITMAPINFOHEADER is the low byte of biBitCount. Four colours need 2 bits, but
       rows come only at 1, 4 or 8, hence 4. */
    header = (const unsigned char *)info.bitmap_info;
    if (info.width != width || info.height != height || header[14] != 4) {
        fprintf(stderr, "gfrd_consumer: have %u x %u at %u bits, want 5 x 3 at 4\n",
                (unsigned)info.width, (unsigned)info.height, (unsigned)header[14]);
        return 1;
    }
    GFRDfree_dib(info.bitmap_info);
    /* Five pixels at 4 bits are 20 bits, padded to a 4-byte DIB row, which matches the second
       dimension of rows. */
    r = GFRDread_rows(image, rows, height, 4, 0, NULL);
    if (r != GFRD_OK)
        return fail("GFRDread_rows", r);
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            const unsigned char *row = rows[height - 1 - y]; /* bottom-up */
            /* The left pixel of each pair is in the high nibble: x = 2 is the top half of row[1],
               x = 3 its bottom half. */
            unsigned have = (x % 2 ? row[x / 2] : row[x / 2] >> 4) & 15u;
            if (have != index_at(x, y)) {
                fprintf(stderr, "gfrd_consumer: pixel (%d, %d): have %u, want %u\n", x, y, have,
                        (unsigned)index_at(x, y));
                return 1;
            }
        }
    r = GFRDclose_image(image);
    if (r != GFRD_OK)
        return fail("GFRDclose_image", r);
    if (open_file) {
        fprintf(stderr, "gfrd_consumer: the plug-in left the file open\n");
        return 1;
    }
    printf("ok\n");
    return 0;
}
