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
// The rounds are small pieces that must become one straight-line block.
#define PELIX_SHANI_INLINE PELIX_SHANI_TARGET inline __attribute__((always_inline))

namespace pelix {
namespace {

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

// The block loop of both entry points, one copy of the code.  With `hit`,
// detection beside the rounds: the schedule's own words W[35..64] meet the
// generated conditions, and the state leaves the registers only for a block
// where some vector passed them.  Without, plain compression.
//
// The conditions are the library's scalar ones here, not the four-lane
// groups of the ARM kernels: as straight-line SSE code the groups took the
// 256 MiB run from about 560 to 300 ms, but cost 4 KiB, and the x86-64
// Android library has no room for them within its 64 KiB (a loop over the
// groups as a table is 2 KiB and reaches only 460 ms).
PELIX_SHANI_TARGET
void run(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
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
        const uint32_t mask = sha1_dv_conditions(w);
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
