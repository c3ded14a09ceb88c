// SHA-1 compression with the ARMv8 cryptographic extension (SHA1C/P/M/H,
// SHA1SU0/SU1), in AArch32 and in AArch64 state.
//
// Only this file is compiled for ARMv8 with the extension (see
// cmake/crypto.cmake); the rest of a 32-bit build stays ARMv7.  It is reached
// only when the auxiliary vector reports SHA1.

#include "crypto/sha1.h"
#include "crypto/sha1_fused.h"

#if (defined(__arm__) || defined(__aarch64__)) && defined(__ARM_FEATURE_CRYPTO)

#include <arm_neon.h>

#include <utility>

namespace pelix {

#if defined(__arm__)

// AArch32: one block of straight-line assembly, 103 instructions, and 11
// more that store its record for the detection (sha1_fused.h): W[32..67] as
// SHA1SU1 completes each group of four, and the state after the block.  The
// compiler's code for the intrinsics took about 110, spent on register
// copies and on round constants it reloaded; here everything stays in
// registers for the whole call:
//   q0 ABCD              q1 ABCD at the start of the block
//   q2 E (lane 0)        q3, q8 the next group's E, in turn
//   q4-q7 K1..K4         q9, q10 W + K, one group ahead
//   q11-q14 W, four words a register, as the schedule rewrites them
// The schedule runs two groups ahead: W[g+4] = su1(su0(W[g], W[g+1],
// W[g+2]), W[g+3]).  SHA1H makes the next group's E from the incoming A
// before the four rounds overwrite it.
//
// R4(op, e_next, e, wk): four rounds of SHA1C/P/M; SU0, SU1: the schedule;
// WK(t, w, k): t = w + k; ST(lo, hi): W of the group in d<lo>-d<hi> (one q
// register) to the record.  The other arguments are q register numbers.
// clang-format off
#define R4(op, e_next, e, wk) \
    "sha1h.32 q" #e_next ", q0\n\t" "sha1" #op ".32 q0, q" #e ", q" #wk "\n\t"
#define SU0(d, n, m) "sha1su0.32 q" #d ", q" #n ", q" #m "\n\t"
#define SU1(d, m) "sha1su1.32 q" #d ", q" #m "\n\t"
#define WK(t, w, k) "vadd.i32 q" #t ", q" #w ", q" #k "\n\t"
#define ST(lo, hi) "vst1.32 {d" #lo "-d" #hi "}, [%[rec]]!\n\t"
// clang-format on

namespace {

const uint32_t k_round_constants[16] = {
    0x5A827999u, 0x5A827999u, 0x5A827999u, 0x5A827999u, 0x6ED9EBA1u, 0x6ED9EBA1u,
    0x6ED9EBA1u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0x8F1BBCDCu, 0x8F1BBCDCu, 0x8F1BBCDCu,
    0xCA62C1D6u, 0xCA62C1D6u, 0xCA62C1D6u, 0xCA62C1D6u,
};

// blocks_records - `blocks` (1..k_sha1_chunk) blocks into `h`, each block's
// record (sha1_fused.h) written from `rec` on.
void blocks_records(uint32_t h[5], const uint8_t *data, size_t blocks, uint32_t *rec) {
    const uint32_t *k = k_round_constants;
// STATE: the state after the block, A-D and E, to the record.
#define STATE                        \
    "vst1.32 {d0-d1}, [%[rec]]!\n\t" \
    "vst1.32 {d4[0]}, [%[rec]]!\n\t"
    // clang-format off
    __asm__ volatile(
        "vld1.32 {d8-d11}, [%[k]]!\n\t"
        "vld1.32 {d12-d15}, [%[k]]\n\t"
        "vld1.32 {d0-d1}, [%[h]]\n\t"
        "vldr s8, [%[h], #16]\n"
        "1:\n\t"
        // The block, big-endian words, at any alignment.
        "vld1.8 {d22-d25}, [%[data]]!\n\t"
        "vld1.8 {d26-d29}, [%[data]]!\n\t"
        "vrev32.8 q11, q11\n\t"
        "vrev32.8 q12, q12\n\t"
        "vrev32.8 q13, q13\n\t"
        "vrev32.8 q14, q14\n\t"
        WK(9, 11, 4)
        "vmov q1, q0\n\t"
        R4(c, 3, 2, 9) WK(10, 12, 4)  // 0-3
        R4(c, 8, 3, 10) WK(9, 13, 4)  // 4-7
        R4(c, 3, 8, 9) WK(10, 14, 4) SU0(11, 12, 13)  // 8-11
        R4(c, 8, 3, 10) SU1(11, 14) WK(9, 11, 4) SU0(12, 13, 14)  // 12-15
        R4(c, 3, 8, 9) SU1(12, 11) WK(10, 12, 5) SU0(13, 14, 11)  // 16-19
        R4(p, 8, 3, 10) SU1(13, 12) WK(9, 13, 5) SU0(14, 11, 12)  // 20-23
        R4(p, 3, 8, 9) SU1(14, 13) WK(10, 14, 5) SU0(11, 12, 13)  // 24-27
        R4(p, 8, 3, 10) SU1(11, 14) ST(22, 23) WK(9, 11, 5) SU0(12, 13, 14)  // 28-31
        R4(p, 3, 8, 9) SU1(12, 11) ST(24, 25) WK(10, 12, 5) SU0(13, 14, 11)  // 32-35
        R4(p, 8, 3, 10) SU1(13, 12) ST(26, 27) WK(9, 13, 6) SU0(14, 11, 12)  // 36-39
        R4(m, 3, 8, 9) SU1(14, 13) ST(28, 29) WK(10, 14, 6) SU0(11, 12, 13)  // 40-43
        R4(m, 8, 3, 10) SU1(11, 14) ST(22, 23) WK(9, 11, 6) SU0(12, 13, 14)  // 44-47
        R4(m, 3, 8, 9) SU1(12, 11) ST(24, 25) WK(10, 12, 6) SU0(13, 14, 11)  // 48-51
        R4(m, 8, 3, 10) SU1(13, 12) ST(26, 27) WK(9, 13, 6) SU0(14, 11, 12)  // 52-55
        R4(m, 3, 8, 9) SU1(14, 13) ST(28, 29) WK(10, 14, 7) SU0(11, 12, 13)  // 56-59
        R4(p, 8, 3, 10) SU1(11, 14) ST(22, 23) WK(9, 11, 7) SU0(12, 13, 14)  // 60-63
        R4(p, 3, 8, 9) SU1(12, 11) WK(10, 12, 7) SU0(13, 14, 11)  // 64-67
        R4(p, 8, 3, 10) SU1(13, 12) WK(9, 13, 7) SU0(14, 11, 12)  // 68-71
        R4(p, 3, 8, 9) SU1(14, 13) WK(10, 14, 7)  // 72-75
        R4(p, 8, 3, 10)  // 76-79
        // q8 is rol(A, 30) of the last group's input: the block's E.
        "vadd.i32 q0, q0, q1\n\t"
        "vadd.i32 q2, q2, q8\n\t"
        STATE
        "subs %[blocks], %[blocks], #1\n\t"
        "bne 1b\n\t"
        "vst1.32 {d0-d1}, [%[h]]\n\t"
        "vstr s8, [%[h], #16]\n\t"
        : [data] "+r"(data), [blocks] "+r"(blocks), [k] "+r"(k), [rec] "+r"(rec)
        : [h] "r"(h)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10",
          "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22",
          "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31");
    // clang-format on
#undef STATE
}

}  // namespace

// The plain compression is the same loop, its records dropped: one copy of
// the code.
void sha1_blocks_armv8(uint32_t h[5], const uint8_t *data, size_t blocks) {
    sha1_plain_chunks<blocks_records>(h, data, blocks);
}

void sha1_detect_armv8(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    sha1_fused_chunks<blocks_records>(h, data, blocks, hit);
}

#undef R4
#undef SU0
#undef SU1
#undef WK
#undef ST

#else  // AArch64

namespace {

// E stays in lane 0 of a vector register from block to block.  The
// intrinsics would take and give it as a core-register word; the wrappers
// below name the instructions with E as a vector instead.  Each
// pairs SHA1H (next group's E, from the incoming A) with the four rounds, so
// the old ABCD need not be kept in a second register: op(abcd, e, wk) runs
// the four rounds on abcd and returns the next group's E.
#define PELIX_SHA1_ASM(op) "sha1h %s1, %s0\n\t" #op " %q0, %s2, %3.4s"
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
// Groups 8 to 16 are also kept in g for the detection.
template <int G>
PELIX_SHA1_NEON_INLINE void group(uint32x4_t &abcd, uint32x4_t &e, uint32x4_t m[4],
                                  const uint32x4_t k[4], uint32x4_t g[17]) {
    if (G >= 8 && G <= 16) {
        g[G] = m[G % 4];
    }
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
PELIX_SHA1_NEON_INLINE void all_groups(uint32x4_t &abcd, uint32x4_t &e, uint32x4_t m[4],
                                       const uint32x4_t k[4], uint32x4_t g[17],
                                       std::index_sequence<G...>) {
    (group<static_cast<int>(G)>(abcd, e, m, k, g), ...);
}

// The block loop of both entry points, one copy of the code: with `hit`,
// detection (the schedule's W[35..64] meet the conditions in the vector
// registers, without a branch, and the state leaves them only for a block
// where some vector passed); without, plain compression.
void run(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    const uint32x4_t k[4] = {vdupq_n_u32(0x5A827999u), vdupq_n_u32(0x6ED9EBA1u),
                             vdupq_n_u32(0x8F1BBCDCu), vdupq_n_u32(0xCA62C1D6u)};
    uint32x4_t abcd = vld1q_u32(h);
    uint32x4_t e0 = vsetq_lane_u32(h[4], vdupq_n_u32(0), 0);
    const uint32_t(*masks)[4] = sha1_lane_masks();
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        const uint32x4_t abcd_in = abcd;
        const uint32x4_t e_in = e0;
        uint32x4_t m[4] = {
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data))),
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16))),
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 32))),
            vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 48))),
        };
        uint32x4_t e = e0;
        uint32x4_t g[17];
        all_groups(abcd, e, m, k, g, std::make_index_sequence<20>());
        // e is now rol(A, 30) of the last group's input: the block's E.
        e0 = vaddq_u32(e0, e);
        abcd = vaddq_u32(abcd, abcd_in);
        if (hit == nullptr) {
            continue;
        }
        const uint32_t mask = sha1_neon_conditions(Sha1RegisterWords{g}, masks);
        if (mask != 0) {
            uint32_t h_in[5];
            uint32_t h_out[5];
            vst1q_u32(h_in, abcd_in);
            h_in[4] = vgetq_lane_u32(e_in, 0);
            vst1q_u32(h_out, abcd);
            h_out[4] = vgetq_lane_u32(e0, 0);
            sha1_fused_recheck(h_out, h_in, data, mask, hit, i);
            abcd = vld1q_u32(h_out);
            e0 = vsetq_lane_u32(h_out[4], vdupq_n_u32(0), 0);
        }
    }
    vst1q_u32(h, abcd);
    h[4] = vgetq_lane_u32(e0, 0);
}

}  // namespace

void sha1_blocks_armv8(uint32_t h[5], const uint8_t *data, size_t blocks) {
    run(h, data, blocks, nullptr);
}

void sha1_detect_armv8(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    run(h, data, blocks, hit);
}

#endif

}  // namespace pelix

#endif
