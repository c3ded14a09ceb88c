// The collision detection that every SHA-1 kernel shares (sha1.h): the
// software expansion, the recheck of a block for the vectors whose
// conditions held, and detection over any plain kernel.
//
// The recheck is rare (on random content about one block in twenty has a
// vector left after the conditions), so it is written for size, with the
// steps in a loop; the conditions themselves are generated straight-line
// code (gen/sha1_dv.cpp).

#include "crypto/sha1.h"

#include "crypto/be.h"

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

inline uint32_t rol(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// f_t + K_t of step t.
uint32_t f_plus_k(int t, uint32_t b, uint32_t c, uint32_t d) {
    if (t < 20) {
        return (d ^ (b & (c ^ d))) + 0x5A827999u;
    }
    if (t < 40) {
        return (b ^ c ^ d) + 0x6ED9EBA1u;
    }
    if (t < 60) {
        return ((b & c) | (d & (b | c))) + 0x8F1BBCDCu;
    }
    return (b ^ c ^ d) + 0xCA62C1D6u;
}

// Steps from-1 down to 0 undone: s is the state before step `from` and
// becomes the state before step 0.
void steps_backward(uint32_t s[5], const uint32_t w[80], int from) {
    PELIX_SMALL_LOOP
    for (int t = from - 1; t >= 0; --t) {
        const uint32_t a = s[1];
        const uint32_t b = rol(s[2], 2);
        const uint32_t c = s[3];
        const uint32_t d = s[4];
        s[4] = s[0] - rol(a, 5) - f_plus_k(t, b, c, d) - w[t];
        s[0] = a;
        s[1] = b;
        s[2] = c;
        s[3] = d;
    }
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
    // The block's own states before steps 58 and 65.
    uint32_t at58[5];
    uint32_t at65[5];
    memcpy(at58, h_in, sizeof at58);
    sha1_steps(at58, w, 0, 58);
    memcpy(at65, at58, sizeof at65);
    sha1_steps(at65, w, 58, 65);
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
        steps_backward(in2, w2, testt);
        sha1_steps(out2, w2, testt, 80);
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
        const uint32_t mask = sha1_dv_conditions(w);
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
