// sha1_fused.h - what the hardware SHA-1 kernels share to detect collision
// attacks beside their own rounds.
//
// Internal to the library.  A fused kernel takes W[35..64] from its own
// vector message schedule (the words its rounds consume anyway), tests the
// generated conditions on them, and only for a block where some vector
// passes (about one in twenty on random content) falls back to software:
// the block's expansion and the shared recheck, with the chaining value that
// entered the block.
//
// The kernels written in assembly (sha1_armv8.cpp in AArch32 state,
// sha1_neon.cpp) compress several blocks per call and leave a record of
// each block behind: W[32..67] from the schedule, then the five state words
// after the block.  sha1_fused_chunks below runs such a kernel over the
// message in chunks, tests each record, and rechecks the rare block from the
// states on either side of it.
#ifndef PELIX_CRYPTO_SHA1_FUSED_H
#define PELIX_CRYPTO_SHA1_FUSED_H

#include "crypto/gen/sha1_dv_lanes.h"
#include "crypto/sha1.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace pelix {

// The fused detecting kernels (sha1.h's Sha1Blocks), each defined only where
// its file is built for it.
void sha1_detect_shani(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);
void sha1_detect_armv8(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);
void sha1_detect_neon(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);

// One group of four conditions of one pattern (gen/sha1_dv_lanes.h), as data
// for the kernels' templates: lane k fails when bit 31 of
// (W[i+k] << sa) ^ (W[i+d+k] << sb) differs from x, and then kills the
// vectors of m[k].  A kernel evaluates all groups without a branch; the
// vectors nothing killed are exactly those of sha1_dv_conditions.
struct Sha1Lanes {
    int i, d, sa, sb, x;
    uint32_t m[4];
};

#define PELIX_SHA1_LANES_ENTRY(i, d, sa, sb, x, m0, m1, m2, m3) {i, d, sa, sb, x, {m0, m1, m2, m3}},
constexpr Sha1Lanes k_sha1_lanes[] = {PELIX_SHA1_DV_LANES(PELIX_SHA1_LANES_ENTRY)};
#undef PELIX_SHA1_LANES_ENTRY
constexpr int k_sha1_lane_groups = static_cast<int>(sizeof k_sha1_lanes / sizeof k_sha1_lanes[0]);
// The groups' vector masks alone, one array, so a kernel reaches them all
// from one base address.
#define PELIX_SHA1_LANES_MASKS(i, d, sa, sb, x, m0, m1, m2, m3) {m0, m1, m2, m3},
alignas(16) constexpr uint32_t k_sha1_lane_masks[][4] = {
    PELIX_SHA1_DV_LANES(PELIX_SHA1_LANES_MASKS)};
#undef PELIX_SHA1_LANES_MASKS

// Where a kernel tests whether any vector is left (after so many groups),
// the last entry being all groups.
constexpr int k_sha1_lane_checks[] = {PELIX_SHA1_DV_LANES_CHECKS, k_sha1_lane_groups};
constexpr int k_sha1_lane_segments =
    static_cast<int>(sizeof k_sha1_lane_checks / sizeof k_sha1_lane_checks[0]);

// sha1_lane_masks - k_sha1_lane_masks as an address the compiler cannot see
// through: it then loads each mask from one base register, rather than
// making each a constant of its own with an address computation apiece.
inline const uint32_t (*sha1_lane_masks())[4] {
    const uint32_t(*masks)[4] = k_sha1_lane_masks;
    __asm__("" : "+r"(masks));
    return masks;
}

#if defined(__x86_64__)
// sha1_sse_conditions - sha1_dv_conditions in SSE2 (every x86-64 CPU has
// it), as a loop over the condition groups from group `from` on, with what
// the groups before it killed in `kill` (zero: from the start); stops at an
// early check where no vector is left.  Shared by SHA-NI and the portable
// kernel, so that the x86-64 library carries no scalar conditions.
uint32_t sha1_sse_conditions(const uint32_t w[80], int from, __m128i kill);
#endif

// sha1_fused_recheck - the rare path of a fused kernel: `block` (its 64
// bytes) went from `h_in` to `h` and the vectors of `mask` passed their
// conditions.  Expands the block, rechecks it (h becomes the safe hash on a
// detection) and records a detection as block `index` of the call.  Returns
// whether it detected one.
__attribute__((noinline, cold)) inline bool sha1_fused_recheck(uint32_t h[5],
                                                               const uint32_t h_in[5],
                                                               const uint8_t *block, uint32_t mask,
                                                               Sha1Hit *hit, size_t index) {
    uint32_t w[80];
    sha1_expand(w, block);
    const uint32_t found = sha1_dv_recheck(h, h_in, w, mask);
    if (found != 0 && hit->found == 0) {
        hit->found = 1;
        hit->vector = found - 1;
        hit->block = index;
    }
    return found != 0;
}

#if defined(__ARM_NEON)

// The condition groups in NEON, in the files built with it.  `Words` gives
// W[I..I+3], first word in lane 0, as words.template at<I>(): from the
// schedule's registers or from a record.
#define PELIX_SHA1_NEON_INLINE inline __attribute__((always_inline))

template <int C, typename Words>
PELIX_SHA1_NEON_INLINE void sha1_neon_lanes(uint32x4_t &kill, const Words &w,
                                            const uint32_t *&masks) {
    constexpr Sha1Lanes l = k_sha1_lanes[C];
    const uint32x4_t a = w.template at<l.i>();
    const uint32x4_t b = w.template at<l.i + l.d>();
    // Bit q of b moved to bit p of a (p = 31 - sa, q = 31 - sb).
    uint32x4_t t;
    if constexpr (l.sb > l.sa) {
        t = veorq_u32(a, vshlq_n_u32(b, l.sb > l.sa ? l.sb - l.sa : 1));
    } else if constexpr (l.sb < l.sa) {
        t = veorq_u32(a, vshrq_n_u32(b, l.sa > l.sb ? l.sa - l.sb : 1));
    } else {
        t = veorq_u32(a, b);
    }
    // All ones in a lane where bit p of t, bit p ^ bit q, is 1.  On AArch32
    // that bit shifted to the top and copied down, with no constant to hold
    // in one of its 16 registers (9 instructions a block fewer); AArch64 has
    // the registers, and a TST against the constant is shorter there.
#if defined(__aarch64__)
    const uint32x4_t ones = vtstq_u32(t, vdupq_n_u32(1u << (31 - l.sa)));
#else
    uint32x4_t top = t;
    if constexpr (l.sa > 0) {
        top = vshlq_n_u32(t, l.sa > 0 ? l.sa : 1);
    }
    const uint32x4_t ones = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(top), 31));
#endif
    // The masks in order, through one pointer that steps on.
    const uint32x4_t m = vld1q_u32(masks);
    masks += 4;
    kill = vorrq_u32(kill, l.x != 0 ? vbicq_u32(m, ones) : vandq_u32(m, ones));
}

template <typename Words, int From, int... C>
PELIX_SHA1_NEON_INLINE void sha1_neon_lanes_from(uint32x4_t &kill, const Words &w,
                                                 const uint32_t *&masks,
                                                 std::integer_sequence<int, C...>) {
    (sha1_neon_lanes<From + C>(kill, w, masks), ...);
}

PELIX_SHA1_NEON_INLINE uint32_t sha1_neon_alive(uint32x4_t kill) {
    const uint32x2_t half = vorr_u32(vget_low_u32(kill), vget_high_u32(kill));
    return ~(vget_lane_u32(half, 0) | vget_lane_u32(half, 1));
}

// Segment S of the groups, then the next ones unless no vector is left.
template <int S, typename Words>
PELIX_SHA1_NEON_INLINE uint32_t sha1_neon_segments(uint32x4_t kill, const Words &w,
                                                   const uint32_t *masks) {
    constexpr int from = S == 0 ? 0 : k_sha1_lane_checks[S == 0 ? 0 : S - 1];
    constexpr int to = k_sha1_lane_checks[S];
    sha1_neon_lanes_from<Words, from>(kill, w, masks, std::make_integer_sequence<int, to - from>());
    const uint32_t alive = sha1_neon_alive(kill);
    if constexpr (S + 1 < k_sha1_lane_segments) {
        if (alive != 0) {
            return sha1_neon_segments<S + 1>(kill, w, masks);
        }
    }
    return alive;
}

// sha1_neon_conditions - the mask of sha1_dv_conditions, four conditions a
// step, stopping at a check where no vector is left; `masks` is
// sha1_lane_masks().
template <typename Words>
PELIX_SHA1_NEON_INLINE uint32_t sha1_neon_conditions(const Words &w, const uint32_t (*masks)[4]) {
    return sha1_neon_segments<0>(vdupq_n_u32(0), w, masks[0]);
}

// W[I..I+3] from message groups in registers (g[k] = W[4k..4k+3], k = 8..16):
// one EXT for a start that is not a group's.
struct Sha1RegisterWords {
    const uint32x4_t *g;
    template <int I>
    PELIX_SHA1_NEON_INLINE uint32x4_t at() const {
        if constexpr (I % 4 == 0) {
            return g[I / 4];
        } else {
            return vextq_u32(g[I / 4], g[I / 4 + 1], I % 4);
        }
    }
};

// W[I..I+3] from a record's nine groups W[32..67], each a variable of its
// own: GCC keeps an array of vectors in memory on AArch32, copies the
// record into it and spills around it, where nine values stay in registers.
struct Sha1RecordWords {
    uint32x4_t g8, g9, g10, g11, g12, g13, g14, g15, g16;
    template <int K>
    PELIX_SHA1_NEON_INLINE uint32x4_t group() const {
        static_assert(K >= 8 && K <= 16, "a record holds W[32..67]");
        if constexpr (K == 8) {
            return g8;
        } else if constexpr (K == 9) {
            return g9;
        } else if constexpr (K == 10) {
            return g10;
        } else if constexpr (K == 11) {
            return g11;
        } else if constexpr (K == 12) {
            return g12;
        } else if constexpr (K == 13) {
            return g13;
        } else if constexpr (K == 14) {
            return g14;
        } else if constexpr (K == 15) {
            return g15;
        } else {
            return g16;
        }
    }
    template <int I>
    PELIX_SHA1_NEON_INLINE uint32x4_t at() const {
        if constexpr (I % 4 == 0) {
            return group<I / 4>();
        } else {
            return vextq_u32(group<I / 4>(), group<I / 4 + 1>(), I % 4);
        }
    }
};

// sha1_neon_record_conditions - sha1_neon_conditions on a record (w[t] =
// W[t]): its nine groups loaded once, the other starts made by EXT.
PELIX_SHA1_NEON_INLINE uint32_t sha1_neon_record_conditions(const uint32_t *w,
                                                            const uint32_t (*masks)[4]) {
    const Sha1RecordWords r{vld1q_u32(w + 32), vld1q_u32(w + 36), vld1q_u32(w + 40),
                            vld1q_u32(w + 44), vld1q_u32(w + 48), vld1q_u32(w + 52),
                            vld1q_u32(w + 56), vld1q_u32(w + 60), vld1q_u32(w + 64)};
    return sha1_neon_conditions(r, masks);
}

#endif

// One block's record as a chunk kernel writes it: W[32..67], then the state
// after the block.
constexpr size_t k_sha1_record_words = 36 + 5;
// Blocks per chunk kernel call.
constexpr size_t k_sha1_chunk = 16;

// Sha1Chunk - a kernel that compresses `blocks` (1..k_sha1_chunk) blocks and
// writes their records one after the other from `records`.
typedef void (*Sha1Chunk)(uint32_t h[5], const uint8_t *data, size_t blocks, uint32_t *records);

// sha1_fused_chunks - detection over a chunk kernel (sha1.h's Sha1Blocks
// contract).  A record's words sit so that record j, seen as an expanded
// message w, has W[t] at w[t]: w = area + j * k_sha1_record_words.
template <Sha1Chunk chunk>
void sha1_fused_chunks(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    uint32_t area[32 + k_sha1_chunk * k_sha1_record_words];
#if defined(__ARM_NEON)
    const uint32_t(*masks)[4] = sha1_lane_masks();
#endif
    size_t done = 0;
    while (done < blocks) {
        const size_t n = blocks - done < k_sha1_chunk ? blocks - done : k_sha1_chunk;
        uint32_t h_start[5];
        memcpy(h_start, h, sizeof h_start);
        chunk(h, data + 64 * done, n, area + 32);
        size_t j = 0;
        for (; j < n; ++j) {
            const uint32_t *w = area + j * k_sha1_record_words;
#if defined(__ARM_NEON)
            const uint32_t mask = sha1_neon_record_conditions(w, masks);
#else
            const uint32_t mask = sha1_dv_conditions(w);
#endif
            if (mask == 0) {
                continue;
            }
            uint32_t h_out[5];
            memcpy(h_out, w + 68, sizeof h_out);
            const uint32_t *h_in = j == 0 ? h_start : w + 68 - k_sha1_record_words;
            if (sha1_fused_recheck(h_out, h_in, data + 64 * (done + j), mask, hit, done + j)) {
                // A detection: the blocks after this one ran from the wrong
                // state, so the message goes on from the safe hash.
                memcpy(h, h_out, sizeof h_out);
                break;
            }
        }
        done += j < n ? j + 1 : n;
    }
}

// sha1_plain_chunks - plain compression over a chunk kernel, the records
// dropped.
template <Sha1Chunk chunk>
void sha1_plain_chunks(uint32_t h[5], const uint8_t *data, size_t blocks) {
    uint32_t area[k_sha1_chunk * k_sha1_record_words];
    while (blocks != 0) {
        const size_t n = blocks < k_sha1_chunk ? blocks : k_sha1_chunk;
        chunk(h, data, n, area);
        data += 64 * n;
        blocks -= n;
    }
}

}  // namespace pelix

#endif
