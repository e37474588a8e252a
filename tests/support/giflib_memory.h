// giflib reading a GIF held in memory: DGifOpen(&r, read_from_vector, &error)
// with r a vector_reader over the file's bytes, read from the start. Header
// only, so that the support library needs no giflib: a test that includes it
// links giflib itself.
#ifndef GFRD_TEST_GIFLIB_MEMORY_H
#define GFRD_TEST_GIFLIB_MEMORY_H

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gif_writer.h"

namespace gfrd_test {

struct vector_reader {
    const bytes *data;
    size_t pos;
};

// giflib's read function: as many of the size bytes asked for as are left.
inline int read_from_vector(GifFileType *gif, GifByteType *buffer, int size) {
    auto *r = static_cast<vector_reader *>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(size), r->data->size() - r->pos);
    std::memcpy(buffer, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

} // namespace gfrd_test

#endif
