// SHA-256 (FIPS 180-4), small and self-contained, for comparing decoded
// indices with the corpus manifest.
#ifndef GFRD_TEST_SHA256_H
#define GFRD_TEST_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace gfrd_test {

class sha256 {
public:
    sha256();
    void update(const void *data, size_t size);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string hex();

private:
    void block(const uint8_t *p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t buf_len_ = 0;
    uint64_t total_ = 0;
};

std::string sha256_hex(const void *data, size_t size);

} // namespace gfrd_test

#endif
