// The portable SHA-1 compression (FIPS 180-4, 6.1.2) in plain C++, over the
// whole expanded message, which the detection reads too.  sha1_steps runs
// any range of steps (the recheck of the collision detection needs that) in
// four loops, one per round function, moving the five working variables
// along.  The compression itself runs in groups of five steps, so that the
// variables rotate through the macro arguments instead of being moved, at
// a third more speed; except on x86, where the stripped Android library
// has no room for those 0.9 KB and most CPUs of recent years have SHA-NI,
// so the compression runs sha1_steps too.

#include "crypto/sha1.h"
#include "crypto/sha1_rounds.h"

namespace pelix {
namespace {

using namespace sha1_rounds;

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

#if defined(__x86_64__) || defined(__i386__)

void sha1_compress_expanded(uint32_t h[5], const uint32_t w[80]) {
    uint32_t s[5] = {h[0], h[1], h[2], h[3], h[4]};
    sha1_steps(s, w, 0, 80);
    for (int i = 0; i < 5; ++i) {
        h[i] += s[i];
    }
}

#else

// One step: e += rol(a, 5) + f(b, c, d) + K + W; b = rol(b, 30).  The
// caller names the variables in their rotated roles.
#define PELIX_SHA1_STEP(R, t, a, b, c, d, e)          \
    do {                                              \
        e += rol(a, 5) + R::f(b, c, d) + R::k + w[t]; \
        b = rol(b, 30);                               \
    } while (0)

#define PELIX_SHA1_FIVE(R, t)                       \
    do {                                            \
        PELIX_SHA1_STEP(R, t, a, b, c, d, e);       \
        PELIX_SHA1_STEP(R, (t) + 1, e, a, b, c, d); \
        PELIX_SHA1_STEP(R, (t) + 2, d, e, a, b, c); \
        PELIX_SHA1_STEP(R, (t) + 3, c, d, e, a, b); \
        PELIX_SHA1_STEP(R, (t) + 4, b, c, d, e, a); \
    } while (0)

void sha1_compress_expanded(uint32_t h[5], const uint32_t w[80]) {
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 1
    for (int t = 0; t < 20; t += 5) {
        PELIX_SHA1_FIVE(Choose, t);
    }
#pragma GCC unroll 1
    for (int t = 20; t < 40; t += 5) {
        PELIX_SHA1_FIVE(Parity1, t);
    }
#pragma GCC unroll 1
    for (int t = 40; t < 60; t += 5) {
        PELIX_SHA1_FIVE(Majority, t);
    }
#pragma GCC unroll 1
    for (int t = 60; t < 80; t += 5) {
        PELIX_SHA1_FIVE(Parity2, t);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#undef PELIX_SHA1_FIVE
#undef PELIX_SHA1_STEP

#endif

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
