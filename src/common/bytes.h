// Byte helpers: little-endian 16- and 32-bit fields as GIF and the DIB
// header store them, read and written a byte at a time so that they hold on
// any host byte order and alignment, and 4 bytes moved in one load or
// store, or 8 in one load, in the machine's own order (the whole-block
// paths of decoding and packing).
#ifndef GFRD_BYTES_H
#define GFRD_BYTES_H

#include <cstdint>
#include <cstring>

namespace gfrd {

inline uint16_t load_le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }

inline uint32_t load_le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

inline void store_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void store_le32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t load32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint64_t load64(const void *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace gfrd

#endif
