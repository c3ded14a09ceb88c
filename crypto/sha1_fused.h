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

#include "crypto/sha1.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace pelix {

// The fused detecting kernels (sha1.h's Sha1Blocks), each defined only where
// its file is built for it.
void sha1_detect_shani(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);
void sha1_detect_armv8(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);
void sha1_detect_neon(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);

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
    size_t done = 0;
    while (done < blocks) {
        const size_t n = blocks - done < k_sha1_chunk ? blocks - done : k_sha1_chunk;
        uint32_t h_start[5];
        memcpy(h_start, h, sizeof h_start);
        chunk(h, data + 64 * done, n, area + 32);
        size_t j = 0;
        for (; j < n; ++j) {
            const uint32_t *w = area + j * k_sha1_record_words;
            const uint32_t mask = sha1_dv_conditions(w);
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
