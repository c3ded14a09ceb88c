// be.h - unsigned big-endian integers read from and written to bytes.
// Internal; not exported.  The library's readers, the tool, the tests,
// benchmarks and fuzz targets read and write big-endian fields through
// these; only the RSA code's conversion between byte strings and limbs
// works on its own.
#ifndef PELIX_BASE_BE_H
#define PELIX_BASE_BE_H

#include <stddef.h>
#include <stdint.h>

namespace pelix {

// be16 - the value of the two bytes at `p`.
inline uint32_t be16(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

// be32 - the value of the four bytes at `p`.
inline uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// be64 - the value of the eight bytes at `p`.
inline uint64_t be64(const unsigned char *p) {
    return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4);
}

// be_value - the value of the `count` bytes at `p`, `count` from 0 to 4.
inline uint32_t be_value(const unsigned char *p, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; i++) {
        value = (value << 8) | p[i];
    }
    return value;
}

// put_be16 - writes the low 16 bits of `value` as two bytes at `p`.
inline void put_be16(unsigned char *p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// put_be32 - writes `value` as four bytes at `p`.
inline void put_be32(unsigned char *p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// put_be64 - writes `value` as eight bytes at `p`.
inline void put_be64(unsigned char *p, uint64_t value) {
    put_be32(p, static_cast<uint32_t>(value >> 32));
    put_be32(p + 4, static_cast<uint32_t>(value));
}

// append_be16 - appends the low 16 bits of `value` as two bytes to `out`, a
// byte container with push_back (the block writers' buffers).
template <typename Buffer>
void append_be16(Buffer *out, size_t value) {
    unsigned char bytes[2];
    put_be16(bytes, static_cast<uint32_t>(value));
    out->push_back(bytes[0]);
    out->push_back(bytes[1]);
}

}  // namespace pelix

#endif
