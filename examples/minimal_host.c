/* A complete gfrd host: converts the first image of a GIF to a BMP.
 *   cc minimal_host.c $(pkg-config --cflags --libs gfrd) -o minimal_host
 *   ./minimal_host IN.gif OUT.bmp
 * host_io is over stdio. The plug-in knows files by 32-bit handles, so the
 * host keeps its own table of FILE pointers: handle h is files[h - 1]. */
#include <gfrd.h>
#include <stdio.h>
#include <stdlib.h>

static FILE *files[16];

static int32_t GFRD_CALL io_open(const char *name, int32_t mode, uint32_t *handle) {
    uint32_t h = 0;
    (void)mode;
    while (h < 16 && files[h]) ++h;
    if (h == 16 || !(files[h] = fopen(name, "rb"))) return 0;
    *handle = h + 1;
    return 1;
}
static int32_t GFRD_CALL io_close(uint32_t h) { fclose(files[h - 1]); files[h - 1] = NULL; return 1; }
static uint32_t GFRD_CALL io_read(uint32_t h, void *buffer, uint32_t count) {
    return (uint32_t)fread(buffer, 1, count, files[h - 1]);
}
static int32_t GFRD_CALL io_seek(uint32_t h, int32_t distance, int32_t origin) {
    fseek(files[h - 1], distance, origin == GFRD_SEEK_CUR ? SEEK_CUR : SEEK_SET);
    return (int32_t)ftell(files[h - 1]);
}
static int32_t GFRD_CALL on_progress(uint32_t first_arg, uint32_t percent, uint32_t third_arg) {
    (void)first_arg, (void)third_arg;
    fprintf(stderr, "\r%3u%%", (unsigned)percent);
    return 1; /* 0 would cancel the read */
}
static void put32(unsigned char *p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
static int fail(const char *what) {
    char text[128] = "";
    GFRDerror_string(text, sizeof text);
    fprintf(stderr, "minimal_host: %s: %s\n", what, text);
    return 1;
}

int main(int argc, char **argv) {
    static const host_io io = {io_open, io_close, io_read, NULL, io_seek};
    unsigned char first[3] = {0}, file_header[14] = {'B', 'M'}, *header, *pixels;
    uint32_t file, image, bits, block, row, size;
    dib_info info = {0};
    progress_info progress = {0};
    FILE *out;
    if (argc != 3) return fprintf(stderr, "usage: minimal_host IN.gif OUT.bmp\n"), 2;
    if (!io_open(argv[1], 0, &file)) return perror(argv[1]), 1;
    io_read(file, first, 3);
    if (!GFRDverify_img(first, 0, 0)) return io_close(file), fprintf(stderr, "not a GIF\n"), 1;
    io_seek(file, 0, GFRD_SEEK_SET);
    /* From here on the plug-in owns the file and closes it, also on failure. */
    if (GFRDinit_image(argv[1], &image, file, 0, 0, &io) != GFRD_OK) return fail(argv[1]);
    if (GFRDbuildDIBhead(image, &info) != GFRD_OK) return fail("GFRDbuildDIBhead");
    header = info.bitmap_info; /* BITMAPINFOHEADER, then the palette */
    bits = header[14];          /* biBitCount: 1, 4 or 8 */
    block = 40 + 4 * (1u << bits); /* a palette of 2^bits entries */
    row = (info.width * bits + 31) / 32 * 4;
    size = row * info.height;
    if (!(pixels = calloc(size ? size : 1, 1))) return fprintf(stderr, "no memory\n"), 1;
    progress.notify = on_progress, progress.interval = row, progress.total = size;
    if (GFRDread_rows(image, pixels, info.height, row, 0, &progress) != GFRD_OK)
        return fail("GFRDread_rows");
    fprintf(stderr, "\n");
    put32(file_header + 2, 14 + block + size);
    put32(file_header + 10, 14 + block);
    if (!(out = fopen(argv[2], "wb"))) return perror(argv[2]), 1;
    fwrite(file_header, 1, 14, out), fwrite(header, 1, block, out), fwrite(pixels, 1, size, out);
    GFRDfree_dib(info.bitmap_info); /* on Windows: GlobalUnlock and GlobalFree */
    free(pixels);
    return (GFRDclose_image(image) != GFRD_OK) | (fclose(out) != 0);
}
