// The portable SHA-1 compression (FIPS 180-4, 6.1.2) in plain C++: eighty
// rounds in loops over groups of five, so the five working variables rotate
// through the macro arguments instead of being moved, over the whole
// expanded message, which the detection reads too.  The loops stay loops:
// unrolled, they cost 2.3 KB more on x86-64 for a few per cent of speed.

#include "crypto/sha1.h"

namespace pelix {
namespace {

inline uint32_t rol(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

inline uint32_t f_choose(uint32_t b, uint32_t c, uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline uint32_t f_parity(uint32_t b, uint32_t c, uint32_t d) {
    return b ^ c ^ d;
}
inline uint32_t f_majority(uint32_t b, uint32_t c, uint32_t d) {
    return (b & c) | (d & (b | c));
}

// One round: e += rol(a, 5) + f(b, c, d) + K + W; b = rol(b, 30).  The
// caller names the variables in their rotated roles.
#define PELIX_SHA1_ROUND(f, k, wt, a, b, c, d, e) \
    do {                                          \
        e += rol(a, 5) + f(b, c, d) + (k) + (wt); \
        b = rol(b, 30);                           \
    } while (0)

#define PELIX_SHA1_FIVE(f, k, t)                         \
    do {                                                 \
        PELIX_SHA1_ROUND(f, k, w[t], a, b, c, d, e);     \
        PELIX_SHA1_ROUND(f, k, w[t + 1], e, a, b, c, d); \
        PELIX_SHA1_ROUND(f, k, w[t + 2], d, e, a, b, c); \
        PELIX_SHA1_ROUND(f, k, w[t + 3], c, d, e, a, b); \
        PELIX_SHA1_ROUND(f, k, w[t + 4], b, c, d, e, a); \
    } while (0)

}  // namespace

void sha1_compress_expanded(uint32_t h[5], const uint32_t w[80]) {
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 1
    for (int t = 0; t < 20; t += 5) {
        PELIX_SHA1_FIVE(f_choose, 0x5A827999u, t);
    }
#pragma GCC unroll 1
    for (int t = 20; t < 40; t += 5) {
        PELIX_SHA1_FIVE(f_parity, 0x6ED9EBA1u, t);
    }
#pragma GCC unroll 1
    for (int t = 40; t < 60; t += 5) {
        PELIX_SHA1_FIVE(f_majority, 0x8F1BBCDCu, t);
    }
#pragma GCC unroll 1
    for (int t = 60; t < 80; t += 5) {
        PELIX_SHA1_FIVE(f_parity, 0xCA62C1D6u, t);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#undef PELIX_SHA1_FIVE
#undef PELIX_SHA1_ROUND

void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        uint32_t w[80];
        sha1_expand(w, data);
        sha1_compress_expanded(h, w);
    }
}

void sha1_detect_portable(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        uint32_t w[80];
        sha1_expand(w, data);
        const uint32_t mask = sha1_dv_conditions(w);
        uint32_t h_in[5] = {h[0], h[1], h[2], h[3], h[4]};
        sha1_compress_expanded(h, w);
        if (mask != 0) {
            const uint32_t found = sha1_dv_recheck(h, h_in, w, mask);
            if (found != 0 && hit->found == 0) {
                hit->found = 1;
                hit->vector = found - 1;
                hit->block = i;
            }
        }
    }
}

}  // namespace pelix
