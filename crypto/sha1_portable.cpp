// The portable SHA-1 compression (FIPS 180-4, 6.1.2) in plain C++: eighty
// rounds unrolled in groups of five, so the five working variables rotate
// through the macro arguments instead of being moved, and the message
// schedule kept as a ring of sixteen words.

#include "crypto/sha1.h"

#include "crypto/be.h"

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

// W[t] for t >= 16, in place in the ring.
inline uint32_t expand(uint32_t w[16], int t) {
    const uint32_t x = w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15];
    w[t & 15] = rol(x, 1);
    return w[t & 15];
}

// One round: e += rol(a, 5) + f(b, c, d) + K + W; b = rol(b, 30).  The
// caller names the variables in their rotated roles.
#define PELIX_SHA1_ROUND(f, k, wt, a, b, c, d, e) \
    do {                                          \
        e += rol(a, 5) + f(b, c, d) + (k) + (wt); \
        b = rol(b, 30);                           \
    } while (0)

#define PELIX_SHA1_FIVE(f, k, t, W)                      \
    do {                                                 \
        PELIX_SHA1_ROUND(f, k, W(t), a, b, c, d, e);     \
        PELIX_SHA1_ROUND(f, k, W(t + 1), e, a, b, c, d); \
        PELIX_SHA1_ROUND(f, k, W(t + 2), d, e, a, b, c); \
        PELIX_SHA1_ROUND(f, k, W(t + 3), c, d, e, a, b); \
        PELIX_SHA1_ROUND(f, k, W(t + 4), b, c, d, e, a); \
    } while (0)

void compress(uint32_t h[5], const uint8_t *p) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = be32(p + 4 * i);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define PELIX_W_LOAD(t) w[(t)]
#define PELIX_W_NEXT(t) expand(w, (t))
    PELIX_SHA1_FIVE(f_choose, 0x5A827999u, 0, PELIX_W_LOAD);
    PELIX_SHA1_FIVE(f_choose, 0x5A827999u, 5, PELIX_W_LOAD);
    PELIX_SHA1_FIVE(f_choose, 0x5A827999u, 10, PELIX_W_LOAD);
    PELIX_SHA1_ROUND(f_choose, 0x5A827999u, w[15], a, b, c, d, e);
    PELIX_SHA1_ROUND(f_choose, 0x5A827999u, expand(w, 16), e, a, b, c, d);
    PELIX_SHA1_ROUND(f_choose, 0x5A827999u, expand(w, 17), d, e, a, b, c);
    PELIX_SHA1_ROUND(f_choose, 0x5A827999u, expand(w, 18), c, d, e, a, b);
    PELIX_SHA1_ROUND(f_choose, 0x5A827999u, expand(w, 19), b, c, d, e, a);
#pragma GCC unroll 4
    for (int t = 20; t < 40; t += 5) {
        PELIX_SHA1_FIVE(f_parity, 0x6ED9EBA1u, t, PELIX_W_NEXT);
    }
#pragma GCC unroll 4
    for (int t = 40; t < 60; t += 5) {
        PELIX_SHA1_FIVE(f_majority, 0x8F1BBCDCu, t, PELIX_W_NEXT);
    }
#pragma GCC unroll 4
    for (int t = 60; t < 80; t += 5) {
        PELIX_SHA1_FIVE(f_parity, 0xCA62C1D6u, t, PELIX_W_NEXT);
    }
#undef PELIX_W_LOAD
#undef PELIX_W_NEXT
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#undef PELIX_SHA1_FIVE
#undef PELIX_SHA1_ROUND

}  // namespace

void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) {
        compress(h, data + 64 * i);
    }
}

}  // namespace pelix
