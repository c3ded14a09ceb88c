// SHA-1 compression with the ARMv8 cryptographic extension (SHA1C/P/M/H,
// SHA1SU0/SU1), in AArch32 and in AArch64 state.
//
// Only this file is compiled for ARMv8 with the extension (see
// cmake/crypto.cmake); the rest of a 32-bit build stays ARMv7.  It is reached
// only when the auxiliary vector reports SHA1.

#include "crypto/sha1.h"

#if (defined(__arm__) || defined(__aarch64__)) && defined(__ARM_FEATURE_CRYPTO)

#include <arm_neon.h>

#include <utility>

namespace pelix {
namespace {

// E stays in lane 0 of a vector register from block to block.  The
// intrinsics would take and give it as a core-register word, and in AArch32
// state the compiler then moves it out and back in every round group; the
// wrappers below name the instructions with E as a vector instead.  Each
// pairs SHA1H (next group's E, from the incoming A) with the four rounds, so
// the old ABCD need not be kept in a second register: op(abcd, e, wk) runs
// the four rounds on abcd and returns the next group's E.
#if defined(__aarch64__)
#define PELIX_SHA1_ASM(op) "sha1h %s1, %s0\n\t" #op " %q0, %s2, %3.4s"
#else
#define PELIX_SHA1_ASM(op) "sha1h.32 %q1, %q0\n\t" #op ".32 %q0, %q2, %q3"
#endif
#define PELIX_SHA1_ROUNDS(op)                                                      \
    inline uint32x4_t op(uint32x4_t &abcd, uint32x4_t e, uint32x4_t wk) {          \
        uint32x4_t e_next;                                                         \
        __asm__(PELIX_SHA1_ASM(op) : "+w"(abcd), "=&w"(e_next) : "w"(e), "w"(wk)); \
        return e_next;                                                             \
    }
PELIX_SHA1_ROUNDS(sha1c)
PELIX_SHA1_ROUNDS(sha1p)
PELIX_SHA1_ROUNDS(sha1m)
#undef PELIX_SHA1_ROUNDS
#undef PELIX_SHA1_ASM

// Four rounds of group G (0..19) and the message expansion that overlaps
// them.  m[G % 4] holds W[4G..4G+3], first word in lane 0.  The schedule
// runs two groups ahead: W[g+4] = su1(su0(W[g], W[g+1], W[g+2]), W[g+3]).
template <int G>
inline void group(uint32x4_t &abcd, uint32x4_t &e, uint32x4_t m[4], const uint32x4_t k[4]) {
    const uint32x4_t wk = vaddq_u32(m[G % 4], k[G / 5]);
    if (G < 5) {
        e = sha1c(abcd, e, wk);
    } else if (G >= 10 && G < 15) {
        e = sha1m(abcd, e, wk);
    } else {
        e = sha1p(abcd, e, wk);
    }
    if (G >= 3 && G <= 18) {
        m[(G + 1) % 4] = vsha1su1q_u32(m[(G + 1) % 4], m[G % 4]);
    }
    if (G >= 2 && G <= 17) {
        m[(G + 2) % 4] = vsha1su0q_u32(m[(G + 2) % 4], m[(G + 3) % 4], m[G % 4]);
    }
}

template <size_t... G>
inline void all_groups(uint32x4_t &abcd, uint32x4_t &e, uint32x4_t m[4], const uint32x4_t k[4],
                       std::index_sequence<G...>) {
    (group<static_cast<int>(G)>(abcd, e, m, k), ...);
}

}  // namespace

void sha1_blocks_armv8(uint32_t h[5], const uint8_t *data, size_t blocks) {
    const uint32x4_t k[4] = {vdupq_n_u32(0x5A827999u), vdupq_n_u32(0x6ED9EBA1u),
                             vdupq_n_u32(0x8F1BBCDCu), vdupq_n_u32(0xCA62C1D6u)};
    uint32x4_t abcd = vld1q_u32(h);
    uint32x4_t e0 = vsetq_lane_u32(h[4], vdupq_n_u32(0), 0);
    for (; blocks != 0; --blocks, data += 64) {
        const uint32x4_t abcd_in = abcd;
        uint32x4_t m[4] = {
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data))),
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16))),
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 32))),
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 48))),
        };
        uint32x4_t e = e0;
        all_groups(abcd, e, m, k, std::make_index_sequence<20>());
        // e is now rol(A, 30) of the last group's input: the block's E.
        e0 = vaddq_u32(e0, e);
        abcd = vaddq_u32(abcd, abcd_in);
    }
    vst1q_u32(h, abcd);
    h[4] = vgetq_lane_u32(e0, 0);
}

}  // namespace pelix

#endif
