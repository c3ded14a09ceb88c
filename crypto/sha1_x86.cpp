// SHA-1 compression with the x86 SHA extensions (SHA-NI), in 64-bit and 32-bit mode.
//
// Only reached when CPUID reports SHA, SSSE3 and SSE4.1; the instructions are
// enabled for this function alone, so the rest of the library keeps the
// baseline instruction set.

#include "crypto/sha1.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#define PELIX_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace pelix {
namespace {

// Four rounds of group G (0..19) and the message expansion that overlaps
// them.  m[G % 4] holds W[4G..4G+3] with the first word in the top lane.
// `e` is E for the group (before the message is added); `prev` is the ABCD
// that entered the previous group, from which SHA1NEXTE derives this
// group's E.  The schedule runs three groups ahead:
// W[g+4] = msg2(msg1(W[g], W[g+1]) ^ W[g+2], W[g+3]).
template <int G>
PELIX_SHANI_TARGET inline void group(__m128i &abcd, __m128i &e, __m128i m[4]) {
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
PELIX_SHANI_TARGET inline void all_groups(__m128i &abcd, __m128i &e, __m128i m[4],
                                          std::index_sequence<G...>) {
    (group<static_cast<int>(G)>(abcd, e, m), ...);
}

}  // namespace

PELIX_SHANI_TARGET
void sha1_blocks_shani(uint32_t h[5], const uint8_t *data, size_t blocks) {
    // Byte order of a message quarter: all 16 bytes reversed, so the
    // big-endian words come out with W[0] in the top lane.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, data += 64) {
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
        all_groups(abcd, e, m, std::make_index_sequence<20>());
        // E after the last group comes from the ABCD that entered it.
        e0 = _mm_sha1nexte_epu32(e, e_in);
        abcd = _mm_add_epi32(abcd, abcd_in);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace pelix

#endif
