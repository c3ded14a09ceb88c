// SHA-1 compression with the x86-64 SHA extensions (SHA-NI).
//
// Only reached when CPUID reports SHA, SSSE3 and SSE4.1; the instructions are
// enabled for this function alone, so the rest of the library keeps the
// baseline instruction set.

#include "crypto/sha1.h"
#include "crypto/sha1_fused.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <utility>

#define PELIX_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))
// The rounds and the condition groups are small pieces that must become one
// straight-line block; the compiler's size limits would stop short of that.
#define PELIX_SHANI_INLINE PELIX_SHANI_TARGET inline __attribute__((always_inline))

namespace pelix {
namespace {

// W[I..I+3], first word in lane 0, from the message groups kept in g
// (g[k] = W[4k..4k+3]).
template <int I>
PELIX_SHANI_INLINE __m128i words(const __m128i *g) {
    if constexpr (I % 4 == 0) {
        return g[I / 4];
    } else {
        return _mm_alignr_epi8(g[I / 4 + 1], g[I / 4], 4 * (I % 4));
    }
}

// Condition group C: its failing lanes add their vectors to `kill`.
template <int C>
PELIX_SHANI_INLINE void lanes(__m128i &kill, const __m128i *g) {
    constexpr Sha1Lanes l = k_sha1_lanes[C];
    const __m128i a = words<l.i>(g);
    const __m128i b = words<l.i + l.d>(g);
    // Bit q of b moved to bit p of a (p = 31 - sa, q = 31 - sb), by one
    // shift at most.
    __m128i t;
    if constexpr (l.sb > l.sa) {
        t = _mm_xor_si128(a, _mm_slli_epi32(b, l.sb - l.sa));
    } else if constexpr (l.sb < l.sa) {
        t = _mm_xor_si128(a, _mm_srli_epi32(b, l.sa - l.sb));
    } else {
        t = _mm_xor_si128(a, b);
    }
    // All ones in a lane where bit p of t, bit p ^ bit q, is 1.
    const __m128i bit = _mm_set1_epi32(static_cast<int>(1u << (31 - l.sa)));
    const __m128i ones = _mm_cmpeq_epi32(_mm_and_si128(t, bit), bit);
    const __m128i m = _mm_set_epi32(static_cast<int>(l.m[3]), static_cast<int>(l.m[2]),
                                    static_cast<int>(l.m[1]), static_cast<int>(l.m[0]));
    kill = _mm_or_si128(kill, l.x != 0 ? _mm_andnot_si128(ones, m) : _mm_and_si128(ones, m));
}

template <int From, int... C>
PELIX_SHANI_INLINE void lanes_from(__m128i &kill, const __m128i *g,
                                   std::integer_sequence<int, C...>) {
    (lanes<From + C>(kill, g), ...);
}

// The condition groups [From, To).
template <int From, int To>
PELIX_SHANI_INLINE void lanes_range(__m128i &kill, const __m128i *g) {
    lanes_from<From>(kill, g, std::make_integer_sequence<int, To - From>());
}

// The vectors nothing in `kill` killed.
PELIX_SHANI_INLINE uint32_t alive(__m128i kill) {
    kill = _mm_or_si128(kill, _mm_shuffle_epi32(kill, 0x4E));
    kill = _mm_or_si128(kill, _mm_shuffle_epi32(kill, 0xB1));
    return ~static_cast<uint32_t>(_mm_cvtsi128_si32(kill));
}

// Segment S of the groups, then the next ones unless no vector is left.
template <int S>
PELIX_SHANI_INLINE uint32_t segments(__m128i kill, const __m128i *g) {
    constexpr int from = S == 0 ? 0 : k_sha1_lane_checks[S == 0 ? 0 : S - 1];
    lanes_range<from, k_sha1_lane_checks[S]>(kill, g);
    const uint32_t mask = alive(kill);
    if constexpr (S + 1 < k_sha1_lane_segments) {
        if (mask != 0) {
            return segments<S + 1>(kill, g);
        }
    }
    return mask;
}

// The mask of the vectors whose conditions all hold, as sha1_dv_conditions
// gives it, stopping at a check where no vector is left.
PELIX_SHANI_INLINE uint32_t conditions(const __m128i *g) {
    return segments<0>(_mm_setzero_si128(), g);
}

// Four rounds of group G (0..19) and the message expansion that overlaps
// them.  m[G % 4] holds W[4G..4G+3] with the first word in the top lane.
// `e` is E for the group (before the message is added); `prev` is the ABCD
// that entered the previous group, from which SHA1NEXTE derives this
// group's E.  The schedule runs three groups ahead:
// W[g+4] = msg2(msg1(W[g], W[g+1]) ^ W[g+2], W[g+3]).
//
// Groups 8 to 16 also go to g, first word in lane 0, for the conditions.
template <int G>
PELIX_SHANI_INLINE void group(__m128i &abcd, __m128i &e, __m128i m[4], __m128i *g) {
    if (G >= 8 && G <= 16) {
        g[G] = _mm_shuffle_epi32(m[G % 4], 0x1B);
    }
    __m128i wk;
    if (G == 0) {
        wk = _mm_add_epi32(e, m[0]);
    } else {
        wk = _mm_sha1nexte_epu32(e, m[G % 4]);
    }
    e = abcd;  // the next group's sha1nexte input
    if (G >= 3 && G <= 18) {
        m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, wk, G / 5);
    if (G >= 1 && G <= 16) {
        m[(G - 1) % 4] = _mm_sha1msg1_epu32(m[(G - 1) % 4], m[G % 4]);
    }
    if (G >= 2 && G <= 17) {
        m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
    }
}

template <size_t... G>
PELIX_SHANI_INLINE void all_groups(__m128i &abcd, __m128i &e, __m128i m[4], __m128i *g,
                                   std::index_sequence<G...>) {
    (group<static_cast<int>(G)>(abcd, e, m, g), ...);
}

// The state as two registers: ABCD with A in the top lane, E in the top lane
// of the other.
PELIX_SHANI_TARGET inline void load_state(__m128i &abcd, __m128i &e0, const uint32_t h[5]) {
    abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
}

PELIX_SHANI_TARGET inline void store_state(uint32_t h[5], __m128i abcd, __m128i e0) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// One block (see group).
PELIX_SHANI_INLINE void block(__m128i &abcd, __m128i &e0, const uint8_t *data, __m128i *g) {
    // Byte order of a message quarter: all 16 bytes reversed, so the
    // big-endian words come out with W[0] in the top lane.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    const __m128i abcd_in = abcd;
    const __m128i e_in = e0;
    const __m128i *in = reinterpret_cast<const __m128i *>(data);
    __m128i m[4] = {
        _mm_shuffle_epi8(_mm_loadu_si128(in), swap),
        _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap),
        _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap),
        _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap),
    };
    __m128i e = e0;
    all_groups(abcd, e, m, g, std::make_index_sequence<20>());
    // E after the last group comes from the ABCD that entered it.
    e0 = _mm_sha1nexte_epu32(e, e_in);
    abcd = _mm_add_epi32(abcd, abcd_in);
}

// The recheck of block `index` of the call, which went from (abcd_in,
// e_in) to (abcd, e0), for the vectors of `mask`; on a detection the state
// becomes the safe hash.
PELIX_SHANI_TARGET inline void recheck(__m128i &abcd, __m128i &e0, __m128i abcd_in, __m128i e_in,
                                       const uint8_t *data, uint32_t mask, Sha1Hit *hit,
                                       size_t index) {
    uint32_t h_in[5];
    uint32_t h_out[5];
    store_state(h_in, abcd_in, e_in);
    store_state(h_out, abcd, e0);
    sha1_fused_recheck(h_out, h_in, data, mask, hit, index);
    load_state(abcd, e0, h_out);
}

// The block loop of both entry points, one copy of the code.  With `hit`,
// detection beside the rounds: the schedule's own words W[35..64] meet the
// conditions in the vector registers, without a branch; the state leaves
// the registers only for a block where some vector passed them.  Without,
// plain compression.
PELIX_SHANI_TARGET
void run(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    __m128i abcd;
    __m128i e0;
    load_state(abcd, e0, h);
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        const __m128i abcd_in = abcd;
        const __m128i e_in = e0;
        __m128i g[17];
        block(abcd, e0, data, g);
        if (hit == nullptr) {
            continue;
        }
        const uint32_t mask = conditions(g);
        if (mask != 0) {
            recheck(abcd, e0, abcd_in, e_in, data, mask, hit, i);
        }
    }
    store_state(h, abcd, e0);
}

}  // namespace

void sha1_blocks_shani(uint32_t h[5], const uint8_t *data, size_t blocks) {
    run(h, data, blocks, nullptr);
}

void sha1_detect_shani(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    run(h, data, blocks, hit);
}

}  // namespace pelix

#endif
