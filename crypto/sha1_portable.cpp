// The portable SHA-1 compression (FIPS 180-4, 6.1.2) in plain C++, over the
// whole expanded message, which the detection reads too.  The steps are
// four loops, one per round function, moving the five working variables
// along: small (unrolled, the rounds took 4.3 KB of x86-64 code, and the
// library has a size limit), and the recheck of the collision detection
// runs the same loops over any range of steps.

#include "crypto/sha1.h"

namespace pelix {
namespace {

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

// Steps t of [from, to) that fall in round R (steps 20R..20R+19).
template <typename R>
inline void round_steps(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e,
                        const uint32_t w[80], int first, int from, int to) {
    const int begin = from > first ? from : first;
    const int end = to < first + 20 ? to : first + 20;
#pragma GCC unroll 1
    for (int t = begin; t < end; ++t) {
        const uint32_t next = rol(a, 5) + R::f(b, c, d) + e + R::k + w[t];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = next;
    }
}

}  // namespace

// Out of line, so that the compression and the recheck share one copy.
__attribute__((noinline)) void sha1_steps(uint32_t s[5], const uint32_t w[80], int from, int to) {
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    round_steps<Choose>(a, b, c, d, e, w, 0, from, to);
    round_steps<Parity1>(a, b, c, d, e, w, 20, from, to);
    round_steps<Majority>(a, b, c, d, e, w, 40, from, to);
    round_steps<Parity2>(a, b, c, d, e, w, 60, from, to);
    s[0] = a;
    s[1] = b;
    s[2] = c;
    s[3] = d;
    s[4] = e;
}

void sha1_compress_expanded(uint32_t h[5], const uint32_t w[80]) {
    uint32_t s[5] = {h[0], h[1], h[2], h[3], h[4]};
    sha1_steps(s, w, 0, 80);
    for (int i = 0; i < 5; ++i) {
        h[i] += s[i];
    }
}

void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        uint32_t w[80];
        sha1_expand(w, data);
        sha1_compress_expanded(h, w);
    }
}

void sha1_detect_portable(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    sha1_detect_over(nullptr, h, data, blocks, hit);
}

}  // namespace pelix
