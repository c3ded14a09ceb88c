// SHA-1 compression with the x86 SHA extensions (SHA-NI), in 64-bit and 32-bit mode.
//
// Only reached when CPUID reports SHA, SSSE3 and SSE4.1; the instructions are
// enabled for this function alone, so the rest of the library keeps the
// baseline instruction set.

#include "crypto/sha1.h"
#include "crypto/sha1_fused.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#define PELIX_SSE2_TARGET __attribute__((target("sse2")))
#define PELIX_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))
// The rounds are small pieces that must become one straight-line block.
#define PELIX_SHANI_INLINE PELIX_SHANI_TARGET inline __attribute__((always_inline))

namespace pelix {
namespace {

// The condition groups as data for the SSE2 loop of sha1_sse_conditions:
// per group the first word's place, the second's, and the two left shifts,
// with x in the top bit.
struct LaneCode {
    uint8_t i, j, sa, sb_x;
};
struct LaneCodes {
    LaneCode c[k_sha1_lane_groups];
};
constexpr LaneCodes lane_codes() {
    LaneCodes out{};
    for (int g = 0; g < k_sha1_lane_groups; ++g) {
        const Sha1Lanes &l = k_sha1_lanes[g];
        out.c[g] = LaneCode{static_cast<uint8_t>(l.i), static_cast<uint8_t>(l.i + l.d),
                            static_cast<uint8_t>(l.sa), static_cast<uint8_t>(l.sb | l.x << 7)};
    }
    return out;
}
constexpr LaneCodes k_lane_codes = lane_codes();
// Bit g set: an early check after group g.
constexpr uint64_t lane_check_bits() {
    uint64_t bits = 0;
    for (int s = 0; s < k_sha1_lane_segments; ++s) {
        bits |= uint64_t{1} << (k_sha1_lane_checks[s] - 1);
    }
    return bits;
}
constexpr uint64_t k_lane_check_bits = lane_check_bits();

// The vectors nothing in `kill` killed.
PELIX_SSE2_TARGET inline uint32_t alive(__m128i kill) {
    kill = _mm_or_si128(kill, _mm_shuffle_epi32(kill, 0x4E));
    kill = _mm_or_si128(kill, _mm_shuffle_epi32(kill, 0xB1));
    return ~static_cast<uint32_t>(_mm_cvtsi128_si32(kill));
}

// How many of the condition groups (gen/sha1_dv_lanes.h, in the order that
// kills most vectors first) run as straight-line SSE beside the rounds: up
// to the second early check.  Most random blocks have no vector left there;
// the others go on to sha1_sse_conditions' loop over the rest.  More groups
// inline gain nothing measurable and cost about 65 bytes each, which the
// stripped x86-64 Android library cannot spare within its 64 KiB.
constexpr int k_sse_groups = k_sha1_lane_checks[1];

// W[I..I+3], first word in lane 0, from w (w[t] = W[t], 16-byte aligned):
// aligned loads of the words the rounds just stored, which the compiler
// takes from the registers where it still has them, and one ALIGNR for a
// start that is not a multiple of four.
template <int I>
PELIX_SHANI_INLINE __m128i words(const uint32_t *w) {
    const __m128i *g = reinterpret_cast<const __m128i *>(w);
    if constexpr (I % 4 == 0) {
        return _mm_load_si128(g + I / 4);
    } else {
        return _mm_alignr_epi8(_mm_load_si128(g + I / 4 + 1), _mm_load_si128(g + I / 4),
                               4 * (I % 4));
    }
}

// Condition group C: its failing lanes add their vectors to `kill`.
template <int C>
PELIX_SHANI_INLINE void lanes(__m128i &kill, const uint32_t *g, const uint32_t (*masks)[4]) {
    constexpr Sha1Lanes l = k_sha1_lanes[C];
    const __m128i a = words<l.i>(g);
    const __m128i b = words<l.i + l.d>(g);
    // Bit q of b moved to bit p of a (p = 31 - sa, q = 31 - sb), by one
    // shift at most.
    __m128i t;
    if constexpr (l.sb > l.sa) {
        t = _mm_xor_si128(a, _mm_slli_epi32(b, l.sb > l.sa ? l.sb - l.sa : 1));
    } else if constexpr (l.sb < l.sa) {
        t = _mm_xor_si128(a, _mm_srli_epi32(b, l.sa > l.sb ? l.sa - l.sb : 1));
    } else {
        t = _mm_xor_si128(a, b);
    }
    // All ones in a lane where bit p of t, bit p ^ bit q, is 1.
    const __m128i bit = _mm_set1_epi32(static_cast<int>(1u << (31 - l.sa)));
    const __m128i ones = _mm_cmpeq_epi32(_mm_and_si128(t, bit), bit);
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(masks[C]));
    kill = _mm_or_si128(kill, l.x != 0 ? _mm_andnot_si128(ones, m) : _mm_and_si128(ones, m));
}

template <int... C>
PELIX_SHANI_INLINE void lanes_all(__m128i &kill, const uint32_t *g, const uint32_t (*masks)[4],
                                  std::integer_sequence<int, C...>) {
    (lanes<C>(kill, g, masks), ...);
}

// What the first k_sse_groups groups kill.
PELIX_SHANI_INLINE __m128i first_groups(const uint32_t *g, const uint32_t (*masks)[4]) {
    __m128i kill = _mm_setzero_si128();
    lanes_all(kill, g, masks, std::make_integer_sequence<int, k_sse_groups>());
    return kill;
}

// Four rounds of group G (0..19) and the message expansion that overlaps
// them.  m[G % 4] holds W[4G..4G+3] with the first word in the top lane.
// `e` is E for the group (before the message is added); `prev` is the ABCD
// that entered the previous group, from which SHA1NEXTE derives this
// group's E.  The schedule runs three groups ahead:
// W[g+4] = msg2(msg1(W[g], W[g+1]) ^ W[g+2], W[g+3]).
//
// Groups 8 to 16 also go to w in the standard order (w[t] = W[t]) for the
// conditions.
template <int G>
PELIX_SHANI_INLINE void group(__m128i &abcd, __m128i &e, __m128i m[4], uint32_t *w) {
    if (G >= 8 && G <= 16) {
        _mm_store_si128(reinterpret_cast<__m128i *>(w + 4 * G), _mm_shuffle_epi32(m[G % 4], 0x1B));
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
PELIX_SHANI_INLINE void all_groups(__m128i &abcd, __m128i &e, __m128i m[4], uint32_t *w,
                                   std::index_sequence<G...>) {
    (group<static_cast<int>(G)>(abcd, e, m, w), ...);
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
PELIX_SHANI_INLINE void block(__m128i &abcd, __m128i &e0, const uint8_t *data, uint32_t *w) {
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
    all_groups(abcd, e, m, w, std::make_index_sequence<20>());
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

// The loop of sha1_sse_conditions; SSE2 is the x86-64 baseline, and 32-bit
// x86 reaches this only from the SHA-NI kernel, whose CPUs have it.
PELIX_SSE2_TARGET
uint32_t conditions_from(const uint32_t w[80], int from, __m128i kill) {
    const uint32_t(*masks)[4] = sha1_lane_masks();
    for (int g = from; g < k_sha1_lane_groups; ++g) {
        const LaneCode c = k_lane_codes.c[g];
        const __m128i a = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + c.i)),
                                        _mm_cvtsi32_si128(c.sa));
        const __m128i b = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + c.j)),
                                        _mm_cvtsi32_si128(c.sb_x & 31));
        // All ones in a lane whose condition fails: bit p ^ bit q, now the
        // top bit, differs from x.
        const __m128i x = _mm_set1_epi32(-static_cast<int>(c.sb_x >> 7));
        const __m128i fails = _mm_xor_si128(_mm_srai_epi32(_mm_xor_si128(a, b), 31), x);
        kill = _mm_or_si128(
            kill,
            _mm_and_si128(fails, _mm_load_si128(reinterpret_cast<const __m128i *>(masks[g]))));
        if ((k_lane_check_bits >> g & 1) != 0 && alive(kill) == 0) {
            return 0;
        }
    }
    return alive(kill);
}

// The block loop of both entry points, one copy of the code.  With `hit`,
// detection beside the rounds: the schedule's own words W[35..64] meet the
// generated conditions, and the state leaves the registers only for a block
// where some vector passed them.  Without, plain compression.
//
// The first condition groups run in SSE from the schedule's words
// (k_sse_groups), and only a block that some vector survives them goes on
// to the loop of sha1_sse_conditions.
PELIX_SHANI_TARGET
void run(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    const uint32_t(*masks)[4] = sha1_lane_masks();
    __m128i abcd;
    __m128i e0;
    load_state(abcd, e0, h);
    for (size_t i = 0; i < blocks; ++i, data += 64) {
        const __m128i abcd_in = abcd;
        const __m128i e_in = e0;
        alignas(16) uint32_t w[80];
        block(abcd, e0, data, w);
        if (hit == nullptr) {
            continue;
        }
        const __m128i kill = first_groups(w, masks);
        if (alive(kill) == 0) {
            continue;
        }
        const uint32_t mask = conditions_from(w, k_sse_groups, kill);
        if (mask != 0) {
            recheck(abcd, e0, abcd_in, e_in, data, mask, hit, i);
        }
    }
    store_state(h, abcd, e0);
}

}  // namespace

#if defined(__x86_64__)
uint32_t sha1_sse_conditions(const uint32_t w[80], int from, __m128i kill) {
    return conditions_from(w, from, kill);
}
#endif

void sha1_blocks_shani(uint32_t h[5], const uint8_t *data, size_t blocks) {
    run(h, data, blocks, nullptr);
}

void sha1_detect_shani(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    run(h, data, blocks, hit);
}

}  // namespace pelix

#endif
