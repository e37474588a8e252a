/* Wuffs' GIF decoder as a benchmark peer, behind a small C interface (its
 * release C file is compiled into wuffs_gif.c when the build is given it).
 */
#ifndef GFRD_BENCH_WUFFS_GIF_H
#define GFRD_BENCH_WUFFS_GIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Answers a buffer of at least size bytes, kept by the caller from one call
 * to the next; null when there is no memory. */
typedef uint8_t *(*gfrd_bench_reserve)(void *context, size_t size);

/* Decodes the first frame of the GIF at data as a host of Wuffs would: the
 * decoder allocated for the file (malloc, its internal buffers left
 * uninitialised, as Wuffs allows) and freed after it; indexed output, one
 * byte per pixel of the logical screen after Wuffs' 1024-byte palette, into
 * the caller's buffer. Answers 1 when Wuffs decoded the frame, else 0;
 * *pixels (when not null) receives the frame's pixels within the screen. */
int gfrd_bench_wuffs_decode(const uint8_t *data, size_t size, gfrd_bench_reserve reserve,
                            void *context, uint64_t *pixels);

/* What Wuffs holds per open image: its decoder and its work buffer for this
 * file, in bytes (0 when it does not take the file's header). */
size_t gfrd_bench_wuffs_memory(const uint8_t *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
