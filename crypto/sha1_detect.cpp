// The collision detection that every SHA-1 kernel shares (sha1.h): the
// software expansion, the recheck of a block for the vectors whose
// conditions held, and detection over any plain kernel.
//
// The recheck is rare (on random content about one block in twenty has a
// vector left after the conditions), so it is written for size, with the
// steps in a loop; the conditions themselves are generated straight-line
// code (gen/sha1_dv.cpp).

#include "crypto/sha1.h"
#include "crypto/sha1_rounds.h"

#include "base/be.h"
#if defined(__x86_64__)
#include "crypto/sha1_fused.h"
#endif

#include <string.h>

// The recheck's loops stay loops: unrolled or vectorised they cost code
// and gain nothing on a path this rare.
#if defined(__clang__)
#define PELIX_SMALL_LOOP _Pragma("clang loop unroll(disable) vectorize(disable)")
#else
#define PELIX_SMALL_LOOP _Pragma("GCC unroll 1")
#endif

namespace pelix {
namespace {

using namespace sha1_rounds;

// One step t undone: {a, b, c, d, e}, the state after it, becomes the
// state before it as {b, c, d, e, a}; the caller names the variables in
// their rotated roles.
#define PELIX_SHA1_BACK(R, t, a, b, c, d, e)          \
    do {                                              \
        c = rol(c, 2);                                \
        a -= rol(b, 5) + R::f(c, d, e) + R::k + w[t]; \
    } while (0)

// Steps t of [from, to) that fall in round R (steps first..first+19)
// undone, the last first: {a, b, c, d, e} goes from the state after the
// last of them to the state before the first.  Where the library has room
// (not on x86, where SHA-NI does the work and the Android library is at its
// size limit), five steps a loop turn, so that the variables rotate through
// the macro's arguments instead of being moved; the steps before and after
// such groups one at a time.
template <typename R>
inline void round_back(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e,
                       const uint32_t w[80], int first, int from, int to) {
    const int begin = from > first ? from : first;
    int t = (to < first + 20 ? to : first + 20) - 1;
#if !defined(__x86_64__) && !defined(__i386__)
    PELIX_SMALL_LOOP
    for (; t >= begin && (t + 1) % 5 != 0; --t) {
        PELIX_SHA1_BACK(R, t, a, b, c, d, e);
        const uint32_t x = a;
        a = b;
        b = c;
        c = d;
        d = e;
        e = x;
    }
    PELIX_SMALL_LOOP
    for (; t - 4 >= begin; t -= 5) {
        PELIX_SHA1_BACK(R, t, a, b, c, d, e);
        PELIX_SHA1_BACK(R, t - 1, b, c, d, e, a);
        PELIX_SHA1_BACK(R, t - 2, c, d, e, a, b);
        PELIX_SHA1_BACK(R, t - 3, d, e, a, b, c);
        PELIX_SHA1_BACK(R, t - 4, e, a, b, c, d);
    }
#endif
    PELIX_SMALL_LOOP
    for (; t >= begin; --t) {
        PELIX_SHA1_BACK(R, t, a, b, c, d, e);
        const uint32_t x = a;
        a = b;
        b = c;
        c = d;
        d = e;
        e = x;
    }
}

#undef PELIX_SHA1_BACK

// Steps from..to-1 undone (0 <= from <= to <= 80): s is the state before
// step `to` and becomes the state before step `from`.
__attribute__((noinline)) void steps_backward(uint32_t s[5], const uint32_t w[80], int from,
                                              int to) {
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    round_back<Parity2>(a, b, c, d, e, w, 60, from, to);
    round_back<Majority>(a, b, c, d, e, w, 40, from, to);
    round_back<Parity1>(a, b, c, d, e, w, 20, from, to);
    round_back<Choose>(a, b, c, d, e, w, 0, from, to);
    s[0] = a;
    s[1] = b;
    s[2] = c;
    s[3] = d;
    s[4] = e;
}

// The sister's steps from..79 (58 <= from <= 80), forward: s becomes the
// state after step 79.  Five steps a loop turn where the library has room,
// as round_back; on x86 the shared loops of sha1_steps.
void steps_to_end(uint32_t s[5], const uint32_t w[80], int from) {
#if !defined(__x86_64__) && !defined(__i386__)
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
    int t = from;
    PELIX_SMALL_LOOP
    for (; t < 60; ++t) {
        const uint32_t next = rol(a, 5) + Majority::f(b, c, d) + e + Majority::k + w[t];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = next;
    }
    PELIX_SMALL_LOOP
    for (; t % 5 != 0; ++t) {
        const uint32_t next = rol(a, 5) + Parity2::f(b, c, d) + e + Parity2::k + w[t];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = next;
    }
    // One step t: e += rol(a, 5) + f(b, c, d) + K + W[t], b = rol(b, 30);
    // the next step names the variables {e, a, b, c, d}.
#define PELIX_SHA1_STEP(t, a, b, c, d, e)                         \
    do {                                                          \
        e += rol(a, 5) + Parity2::f(b, c, d) + Parity2::k + w[t]; \
        b = rol(b, 30);                                           \
    } while (0)
    PELIX_SMALL_LOOP
    for (; t < 80; t += 5) {
        PELIX_SHA1_STEP(t, a, b, c, d, e);
        PELIX_SHA1_STEP(t + 1, e, a, b, c, d);
        PELIX_SHA1_STEP(t + 2, d, e, a, b, c);
        PELIX_SHA1_STEP(t + 3, c, d, e, a, b);
        PELIX_SHA1_STEP(t + 4, b, c, d, e, a);
    }
#undef PELIX_SHA1_STEP
    s[0] = a;
    s[1] = b;
    s[2] = c;
    s[3] = d;
    s[4] = e;
#else
    sha1_steps(s, w, from, 80);
#endif
}

// W[from..79] from the words before.  One word at a time: compilers pair
// the words into vector loads otherwise, and the load of W[t-3] and W[t-2]
// together then waits for the store of W[t-2] before it (a store-forwarding
// stall that made the expansion four times slower).  The empty asm keeps
// each word in a register of its own.
void expand_from(uint32_t w[80], int from) {
    for (int t = from; t < 80; ++t) {
        uint32_t x = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        __asm__("" : "+r"(x));
        w[t] = x;
    }
}

// The sister block of vector `v`: W' = W ^ dm.  The expansion is linear,
// so W' is the expansion of W[0..15] ^ dm[0..15].
void sister_of(uint32_t out[80], const uint32_t w[80], uint32_t v) {
    const uint32_t id = k_sha1_dv_id[v];
    const uint32_t seq = (id >> 7) * 2 + ((id >> 6) & 1);
    const uint32_t shift = k_sha1_dv_kmax[seq] - (id & 0x3F);
    // dm of K at step t is dm of K_max at step t + (K_max - K).
    uint32_t dm[32];
    PELIX_SMALL_LOOP
    for (int t = 0; t < 16; ++t) {
        const uint32_t x = k_sha1_dv_heads[seq][t];
        dm[t] = (x >> 7) | (x << 25);
    }
    PELIX_SMALL_LOOP
    for (uint32_t t = 16; t < 16 + shift; ++t) {
        dm[t] = rol(dm[t - 3] ^ dm[t - 8] ^ dm[t - 14] ^ dm[t - 16], 1);
    }
    PELIX_SMALL_LOOP
    for (int t = 0; t < 16; ++t) {
        out[t] = w[t] ^ dm[t + shift];
    }
    expand_from(out, 16);
}

}  // namespace

void sha1_expand(uint32_t w[80], const uint8_t block[64]) {
    for (int t = 0; t < 16; ++t) {
        w[t] = be32(block + 4 * t);
    }
    expand_from(w, 16);
}

uint32_t sha1_dv_recheck(uint32_t h[5], const uint32_t h_in[5], const uint32_t w[80],
                         uint32_t mask) {
    // The block's own states before steps 65 and 58, undone from its end:
    // the state after step 79 is h - h_in, and 22 steps back are a third of
    // the 65 steps forward from h_in.
    uint32_t at65[5];
    uint32_t at58[5];
    PELIX_SMALL_LOOP
    for (int i = 0; i < 5; ++i) {
        at65[i] = h[i] - h_in[i];
    }
    steps_backward(at65, w, 65, 80);
    memcpy(at58, at65, sizeof at58);
    steps_backward(at58, w, 58, 65);
    PELIX_SMALL_LOOP
    for (uint32_t v = 0; v < 32; ++v) {
        if ((mask >> v & 1) == 0) {
            continue;
        }
        uint32_t w2[80];
        sister_of(w2, w, v);
        const int testt = (k_sha1_dv_late >> v & 1) != 0 ? 65 : 58;
        // No difference in the state at testt: run the sister from there to
        // its input and to its output.
        uint32_t in2[5];
        uint32_t out2[5];
        memcpy(in2, testt == 65 ? at65 : at58, sizeof in2);
        memcpy(out2, in2, sizeof out2);
        steps_backward(in2, w2, 0, testt);
        steps_to_end(out2, w2, testt);
        uint32_t differ = 0;
        PELIX_SMALL_LOOP
        for (int i = 0; i < 5; ++i) {
            differ |= (in2[i] + out2[i]) ^ h[i];
        }
        if (differ == 0) {
            sha1_compress_expanded(h, w);
            sha1_compress_expanded(h, w);
            return 1 + v;
        }
    }
    return 0;
}

void sha1_detect_over(Sha1Plain plain, uint32_t h[5], const uint8_t *data, size_t blocks,
                      Sha1Hit *hit) {
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        uint32_t w[80];
        sha1_expand(w, data);
#if defined(__x86_64__)
        const uint32_t mask = sha1_sse_conditions(w, 0, _mm_setzero_si128());
#else
        const uint32_t mask = sha1_dv_conditions(w);
#endif
        uint32_t h_in[5];
        memcpy(h_in, h, sizeof h_in);
        if (plain != nullptr) {
            plain(h, data, 1);
        } else {
            sha1_compress_expanded(h, w);
        }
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
