// sha1.h - the toolkit's SHA-1 with collision detection: one buffering
// layer over exchangeable compression kernels.
//
// Internal to the library.  A kernel compresses whole 64-byte blocks into
// the five state words; each one is built only where it can run and is used
// only when pelix::cpu_features() reports its instructions.  The portable
// kernel (sha1_portable.cpp, plain C++) is present everywhere; each other
// one is in the file named after it, and the table in select.cpp lists them
// all with what they need.  The detection they share is in sha1_detect.cpp,
// its generated conditions and data in gen/sha1_dv.cpp.  The selector
// (select.h) picks one; the
// kernel is chosen once per state, when it is begun, so feeding bytes costs
// no test of the CPU.
#ifndef PELIX_CRYPTO_SHA1_H
#define PELIX_CRYPTO_SHA1_H

#include <stddef.h>
#include <stdint.h>

namespace pelix {

// Collision detection.  Every SHA-1 of the toolkit detects cryptanalytic
// collision attacks (counter-cryptanalysis, Stevens 2013; Stevens and Shumow
// 2017): each block's expanded message is tested against the unavoidable
// bit conditions of 32 disturbance vectors, and for each vector that passes
// them (rare on any content but an attack) the block is recomputed in
// software, the "sister" block that the vector's message difference gives is
// run backwards and forwards from the state where the attack has no
// difference, and if the sister ends in the same chaining value, the block
// completes a collision.  Such a block is then compressed twice more (the
// safe hash), so an attack file's digest differs from its SHA-1 and from its
// twin's; every other input keeps its plain SHA-1.

// Sha1Hit - the first block that a call found to complete an attack.
// `found` is 0 while none was found (the other fields are then unset); the
// caller clears it before the call and a kernel writes the record only while
// it is 0.  `vector` is the disturbance vector's mask bit (0..31, see
// sha1_dv_describe); `block` counts the call's blocks from 0.
struct Sha1Hit {
    uint32_t found;
    uint32_t vector;
    uint64_t block;
};

// Sha1Blocks - a kernel's entry point: compresses `blocks` 64-byte blocks at
// `data` (any alignment) into `h` with detection, each detected block
// already followed by its safe-hash compressions, and records the first
// detected block in *hit (see Sha1Hit).  `blocks` may be 0.
typedef void (*Sha1Blocks)(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);
// Sha1Plain - plain SHA-1 compression of `blocks` blocks, no detection: the
// building block of a kernel, and the reference of benchmarks.
typedef void (*Sha1Plain)(uint32_t h[5], const uint8_t *data, size_t blocks);

// Sha1Kernel - one compression kernel: its name (see select.h), the CPU_ bits it needs (0: none),
// its detecting entry point and the plain compression it is built on.
struct Sha1Kernel {
    const char *name;
    uint32_t needs;
    Sha1Blocks blocks;
    Sha1Plain plain;
};

// Sha1State - a running digest.  Plain data with no pointer, so it lives
// wherever its owner's record does; the kernel is kept as its place in the
// table, and a value out of range means the portable kernel.  `hit` is 0
// while no block of the message completed an attack, else 1 + the first
// such block's vector; `hit_block` is that block's number from 0 (its byte
// offset is 64 times that), held at 2^32 - 1 beyond.  104 bytes, as before
// the detection, so that a hash context takes no more room in an arena.
struct Sha1State {
    uint32_t h[5];
    uint32_t index;   // bytes waiting in `block`, 0..63
    uint64_t blocks;  // whole blocks compressed so far
    uint16_t kernel;  // place in sha1_kernels()
    uint16_t hit;
    uint32_t hit_block;
    uint8_t block[64];
};

// sha1_begin - the starting state, compressing with `k` (an entry of
// sha1_kernels()).
void sha1_begin(Sha1State *s, const Sha1Kernel *k);
// sha1_absorb - feeds `len` bytes (NULL allowed for 0).
void sha1_absorb(Sha1State *s, const uint8_t *data, size_t len);
// sha1_finish - pads, writes the 20-byte digest to `out` (the safe hash if
// some block completed an attack), and begins again with the same kernel.
// With `out_hit`, also writes what the message's detection found: `found`
// and `vector` as in Sha1Hit, and `block` the block's number in the
// message, counted from 0 (the padding blocks included; at most 2^32 - 1).
void sha1_finish(Sha1State *s, uint8_t out[20], Sha1Hit *out_hit = nullptr);

// The plain kernels, each defined only where its file is built for it.
void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks);
void sha1_blocks_shani(uint32_t h[5], const uint8_t *data, size_t blocks);
void sha1_blocks_armv8(uint32_t h[5], const uint8_t *data, size_t blocks);
void sha1_blocks_neon(uint32_t h[5], const uint8_t *data, size_t blocks);

// sha1_detect_portable - the portable detecting kernel: one expansion of
// each block serves the conditions, the rounds and the recheck
// (sha1_detect_over without a plain kernel).
void sha1_detect_portable(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit);
// sha1_detect_over - detection for any plain kernel: per block the
// expansion in software, sha1_dv_conditions, `plain` for the block (NULL:
// the portable rounds over the same expansion) and sha1_dv_recheck when
// some vector passed.  Correct on every kernel, but it pays the software
// expansion beside the kernel's own; a kernel that expands the message
// itself calls the pieces below instead.
void sha1_detect_over(Sha1Plain plain, uint32_t h[5], const uint8_t *data, size_t blocks,
                      Sha1Hit *hit);

// What a detecting kernel calls.  Per block: W[0..79] (at least W[35..64]
// for the conditions), then
//   mask = sha1_dv_conditions(w);      // usually 0
//   ...the block's rounds: h_in -> h...
//   if (mask != 0) {
//       found = sha1_dv_recheck(h, h_in, w, mask);   // needs all of W
//       if (found != 0 && hit->found == 0) { record block, found - 1 }
//   }

// sha1_expand - W[0..79] of a 64-byte block (big-endian words, any
// alignment).
void sha1_expand(uint32_t w[80], const uint8_t block[64]);
// sha1_dv_conditions - the mask of the disturbance vectors whose unavoidable
// conditions all hold on the expanded message; reads w[35..64] only.
// Generated (crypto/gen/sha1_dv.cpp).
uint32_t sha1_dv_conditions(const uint32_t w[80]);
// sha1_dv_recheck - the recheck of one block for the vectors of `mask`:
// `h_in` is the chaining value before the block, `h` the one after it, `w`
// its whole expanded message.  Returns 0 if no vector's sister block ends
// in `h`; otherwise 1 + the first such vector's mask bit, with `h` replaced
// by the safe hash (two further compressions of the block).
uint32_t sha1_dv_recheck(uint32_t h[5], const uint32_t h_in[5], const uint32_t w[80],
                         uint32_t mask);
// sha1_compress_expanded - plain compression of one block given as its
// expanded message.
void sha1_compress_expanded(uint32_t h[5], const uint32_t w[80]);
// sha1_steps - steps from..to-1 (0 <= from <= to <= 80) of the compression
// on the working state s = {a, b, c, d, e}, with the expanded message `w`.
void sha1_steps(uint32_t s[5], const uint32_t w[80], int from, int to);

// The generated data behind the recheck (crypto/gen/sha1_dv.cpp): the four
// message-difference sequences (the first 16 words of each one's largest
// K, rotated left by 7 into 16 bits), their largest K, each vector's class,
// K and b in a byte (K, plus 0x40 for b = 2, plus 0x80 for class II), and
// the vectors whose recompression starts at step 65 rather than 58.
extern const uint16_t k_sha1_dv_heads[4][16];
extern const uint8_t k_sha1_dv_kmax[4];
extern const uint8_t k_sha1_dv_id[32];
extern const uint32_t k_sha1_dv_late;

// sha1_dv_describe - disturbance vector `vector` (a mask bit, 0..31): its
// class (1 for I, 2 for II), K and b, as in the name "I(K,b)".
inline void sha1_dv_describe(uint32_t vector, uint32_t *out_class, uint32_t *out_k,
                             uint32_t *out_b) {
    const uint32_t id = k_sha1_dv_id[vector & 31];
    *out_class = 1 + (id >> 7);
    *out_k = id & 0x3F;
    *out_b = (id >> 5) & 2;
}

}  // namespace pelix

#endif
