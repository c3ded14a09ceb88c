// sha1_rounds.h - SHA-1's rotation and its four round functions with their
// constants, for the software steps (sha1_portable.cpp, sha1_detect.cpp).
//
// Internal to the library.  One type per round, so that each round's steps
// are a loop or a run of their own with no test of the step.
#ifndef PELIX_CRYPTO_SHA1_ROUNDS_H
#define PELIX_CRYPTO_SHA1_ROUNDS_H

#include <stdint.h>

namespace pelix {
namespace sha1_rounds {

inline uint32_t rol(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

struct Choose {
    static uint32_t f(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
    static constexpr uint32_t k = 0x5A827999u;
};
struct Parity1 {
    static uint32_t f(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
    static constexpr uint32_t k = 0x6ED9EBA1u;
};
struct Majority {
    static uint32_t f(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }
    static constexpr uint32_t k = 0x8F1BBCDCu;
};
struct Parity2 {
    static uint32_t f(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
    static constexpr uint32_t k = 0xCA62C1D6u;
};

}  // namespace sha1_rounds
}  // namespace pelix

#endif
