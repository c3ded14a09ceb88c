// SHA-1 compression for 32-bit ARM cores with NEON but without the SHA-1
// instructions (ARMv7-A: Cortex-A7, A9, A15 and the like).
//
// The message schedule runs in NEON, four words at a time, and the rounds in
// the core registers; the two are interleaved so that each unit has work
// while the other waits.  Per block:
//
//   - W[0..15] is loaded and byte-swapped into q0-q3; W[16..31] follows from
//     W[i] = rol1(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16]), four words a time:
//     the fourth word needs the first word of its own group, so it is
//     computed without it and corrected by rol2 of the first word's
//     pre-rotation value; W[32..79] from the equivalent
//     W[i] = rol2(W[i-6] ^ W[i-16] ^ W[i-28] ^ W[i-32]), which needs nothing
//     of its own group.  Group g (words 4g..4g+3) lives in q(g mod 8), over
//     group g-8, which it is the last to use.
//   - W+K for all 80 rounds goes to a 320-byte area on the stack, two groups
//     per store; each group of four rounds takes its four words with one
//     LDM.
//   - The rounds keep B rotated lazily: the rotation by 30 that the standard
//     applies to B each round is left undone, and every later use of that
//     word (as C, D, then E) folds a rotation by 2 into its shifted operand.
//     C, D and E are therefore held rotated left by 2 at the start of a
//     block, and added back with the rotation at its end.
//
//   - For the collision detection, each block leaves its record
//     (sha1_fused.h) behind: W[32..67] as the schedule completes each pair
//     of groups, and the state after the block, through r3.
//
// Registers: r0 is free after entry (the state pointer is kept on the
// stack), r1 the data, r2 the blocks left, r3 the record pointer, r9 the
// load pointer into the W+K area (stores into it are at offsets from sp,
// through r12), r4-r8 the five working words (their roles
// move by one each round and come back after 80), r0, r10, r11 and lr the
// four W+K words of a round group, r12 the one temporary.  q0-q7 hold the
// schedule, q8-q10 its temporaries, q11 zero, q12 and q13 two groups of
// W+K, q14 the four round constants and q15 the current one.  r4-r11 and
// d8-d15 are saved and restored, as the procedure call standard asks.
//
// Only this file is built with NEON (see cmake/crypto.cmake); it is reached
// only when the auxiliary vector reports NEON.  The code assembles in ARM
// and in Thumb-2 state, whichever the rest of the build uses.

#include "crypto/sha1.h"
#include "crypto/sha1_fused.h"

#if defined(__arm__) && !defined(__aarch64__) && defined(__ARM_NEON)

// pelix_sha1_neon_compress - the kernel: `blocks` (at least 1) 64-byte
// blocks at `data` into `h`, each block's record written from `records` on.
// Hidden: the library's exports are its public interface alone.
extern "C" __attribute__((visibility("hidden"))) void pelix_sha1_neon_compress(uint32_t h[5],
                                                                               const uint8_t *data,
                                                                               size_t blocks,
                                                                               uint32_t *records);

#if defined(__thumb__)
#define PELIX_SHA1_NEON_STATE ".thumb\n.thumb_func\n"
#else
#define PELIX_SHA1_NEON_STATE ".arm\n"
#endif

__asm__(
    ".pushsection .text.pelix_sha1_neon_compress,\"ax\",%progbits\n"
    ".syntax unified\n"
    ".fpu neon\n"
    // One round of each kind: e += W+K + rol5(a) + f(b, c, d), with c, d and
    // e held rotated left by 2 (so their uses carry "ror #2"), b not (so it
    // is rotated left by 2 to meet c and d, and the result rotated back).
    // f1 = d ^ (b & (c ^ d)), choose.
    ".macro pelix_sha1_f1 a, b, c, d, e, wk\n"
    "add \\e, \\wk, \\e, ror #2\n"
    "add \\e, \\e, \\a, ror #27\n"
    "eor r12, \\c, \\d\n"
    "and r12, r12, \\b, ror #30\n"
    "eor r12, r12, \\d\n"
    "add \\e, \\e, r12, ror #2\n"
    ".endm\n"
    // f2 = b ^ c ^ d, parity.
    ".macro pelix_sha1_f2 a, b, c, d, e, wk\n"
    "add \\e, \\wk, \\e, ror #2\n"
    "add \\e, \\e, \\a, ror #27\n"
    "eor r12, \\c, \\d\n"
    "eor r12, r12, \\b, ror #30\n"
    "add \\e, \\e, r12, ror #2\n"
    ".endm\n"
    // f3 = (b & (c ^ d)) + (c & d), majority: the two terms share no bit.
    ".macro pelix_sha1_f3 a, b, c, d, e, wk\n"
    "add \\e, \\wk, \\e, ror #2\n"
    "add \\e, \\e, \\a, ror #27\n"
    "eor r12, \\c, \\d\n"
    "and r12, r12, \\b, ror #30\n"
    "add \\e, \\e, r12, ror #2\n"
    "and r12, \\c, \\d\n"
    "add \\e, \\e, r12, ror #2\n"
    ".endm\n"
    ".p2align 3\n"
    ".global pelix_sha1_neon_compress\n"
    ".hidden pelix_sha1_neon_compress\n"
    ".type pelix_sha1_neon_compress, %function\n" PELIX_SHA1_NEON_STATE
    "pelix_sha1_neon_compress:\n"
    "push {r4-r11, lr}\n"
    "vpush {d8-d15}\n"
    // 320 bytes of W+K, the state pointer, and 8-byte alignment.
    "sub sp, sp, #324\n"
    "str r0, [sp, #320]\n"
    "ldm r0, {r4-r8}\n"
    "movw r10, #0x7999\n"
    "movt r10, #0x5a82\n"
    "movw r11, #0xeba1\n"
    "movt r11, #0x6ed9\n"
    "vmov d28, r10, r11\n"
    "movw r10, #0xbcdc\n"
    "movt r10, #0x8f1b\n"
    "movw r11, #0xc1d6\n"
    "movt r11, #0xca62\n"
    "vmov d29, r10, r11\n"
    "vmov.i32 q11, #0\n"
    "1:\n"
    "ror r6, r6, #30\n"
    "ror r7, r7, #30\n"
    "ror r8, r8, #30\n"
    "mov r9, sp\n"
    "vdup.32 q15, d28[0]\n"
    "vld1.8 {d0-d3}, [r1]!\n"
    "vld1.8 {d4-d7}, [r1]!\n"
    "vrev32.8 q0, q0\n"
    "vrev32.8 q1, q1\n"
    "vrev32.8 q2, q2\n"
    "vrev32.8 q3, q3\n"
    "vadd.i32 q12, q0, q15\n"
    "vadd.i32 q13, q1, q15\n"
    "vst1.32 {d24-d27}, [sp]\n"
    "vadd.i32 q12, q2, q15\n"
    "vadd.i32 q13, q3, q15\n"
    "add r12, sp, #32\n"
    "vst1.32 {d24-d27}, [r12]\n"
    // Rounds 0-3; beside them W[16..19] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f1 r4, r5, r6, r7, r8, r0\n"
    "vext.8 q8, q0, q1, #8\n"
    "veor q8, q8, q0\n"
    "veor q8, q8, q2\n"
    "pelix_sha1_f1 r8, r4, r5, r6, r7, r10\n"
    "vext.8 q9, q3, q11, #4\n"
    "veor q8, q8, q9\n"
    "vshl.i32 q4, q8, #1\n"
    "pelix_sha1_f1 r7, r8, r4, r5, r6, r11\n"
    "vsri.32 q4, q8, #31\n"
    "vext.8 q9, q11, q8, #4\n"
    "vshl.i32 q10, q9, #2\n"
    "pelix_sha1_f1 r6, r7, r8, r4, r5, lr\n"
    "vsri.32 q10, q9, #30\n"
    "veor q4, q4, q10\n"
    "vadd.i32 q12, q4, q15\n"
    // Rounds 4-7; beside them W[20..23] and its W+K, stored with W+K[16..19].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f1 r5, r6, r7, r8, r4, r0\n"
    "vext.8 q8, q1, q2, #8\n"
    "veor q8, q8, q1\n"
    "veor q8, q8, q3\n"
    "pelix_sha1_f1 r4, r5, r6, r7, r8, r10\n"
    "vext.8 q9, q4, q11, #4\n"
    "veor q8, q8, q9\n"
    "vshl.i32 q5, q8, #1\n"
    "vsri.32 q5, q8, #31\n"
    "pelix_sha1_f1 r8, r4, r5, r6, r7, r11\n"
    "vext.8 q9, q11, q8, #4\n"
    "vshl.i32 q10, q9, #2\n"
    "vsri.32 q10, q9, #30\n"
    "pelix_sha1_f1 r7, r8, r4, r5, r6, lr\n"
    "veor q5, q5, q10\n"
    "vdup.32 q15, d28[1]\n"
    "vadd.i32 q13, q5, q15\n"
    "add r12, sp, #64\n"
    "vst1.32 {d24-d27}, [r12]\n"
    // Rounds 8-11; beside them W[24..27] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f1 r6, r7, r8, r4, r5, r0\n"
    "vext.8 q8, q2, q3, #8\n"
    "veor q8, q8, q2\n"
    "veor q8, q8, q4\n"
    "pelix_sha1_f1 r5, r6, r7, r8, r4, r10\n"
    "vext.8 q9, q5, q11, #4\n"
    "veor q8, q8, q9\n"
    "vshl.i32 q6, q8, #1\n"
    "pelix_sha1_f1 r4, r5, r6, r7, r8, r11\n"
    "vsri.32 q6, q8, #31\n"
    "vext.8 q9, q11, q8, #4\n"
    "vshl.i32 q10, q9, #2\n"
    "pelix_sha1_f1 r8, r4, r5, r6, r7, lr\n"
    "vsri.32 q10, q9, #30\n"
    "veor q6, q6, q10\n"
    "vadd.i32 q12, q6, q15\n"
    // Rounds 12-15; beside them W[28..31] and its W+K, stored with W+K[24..27].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f1 r7, r8, r4, r5, r6, r0\n"
    "vext.8 q8, q3, q4, #8\n"
    "veor q8, q8, q3\n"
    "veor q8, q8, q5\n"
    "pelix_sha1_f1 r6, r7, r8, r4, r5, r10\n"
    "vext.8 q9, q6, q11, #4\n"
    "veor q8, q8, q9\n"
    "vshl.i32 q7, q8, #1\n"
    "pelix_sha1_f1 r5, r6, r7, r8, r4, r11\n"
    "vsri.32 q7, q8, #31\n"
    "vext.8 q9, q11, q8, #4\n"
    "vshl.i32 q10, q9, #2\n"
    "pelix_sha1_f1 r4, r5, r6, r7, r8, lr\n"
    "vsri.32 q10, q9, #30\n"
    "veor q7, q7, q10\n"
    "vadd.i32 q13, q7, q15\n"
    "add r12, sp, #96\n"
    "vst1.32 {d24-d27}, [r12]\n"
    // Rounds 16-19; beside them W[32..35] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f1 r8, r4, r5, r6, r7, r0\n"
    "vext.8 q8, q6, q7, #8\n"
    "pelix_sha1_f1 r7, r8, r4, r5, r6, r10\n"
    "veor q8, q8, q4\n"
    "veor q8, q8, q1\n"
    "pelix_sha1_f1 r6, r7, r8, r4, r5, r11\n"
    "veor q8, q8, q0\n"
    "vshl.i32 q0, q8, #2\n"
    "pelix_sha1_f1 r5, r6, r7, r8, r4, lr\n"
    "vsri.32 q0, q8, #30\n"
    "vadd.i32 q12, q0, q15\n"
    // Rounds 20-23; beside them W[36..39] and its W+K, stored with W+K[32..35].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, r0\n"
    "vext.8 q8, q7, q0, #8\n"
    "veor q8, q8, q5\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, r10\n"
    "veor q8, q8, q2\n"
    "veor q8, q8, q1\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, r11\n"
    "vshl.i32 q1, q8, #2\n"
    "vsri.32 q1, q8, #30\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, lr\n"
    "vadd.i32 q13, q1, q15\n"
    "vst1.32 {d0-d3}, [r3]!\n"
    "add r12, sp, #128\n"
    "vst1.32 {d24-d27}, [r12]\n"
    // Rounds 24-27; beside them W[40..43] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, r0\n"
    "vext.8 q8, q0, q1, #8\n"
    "veor q8, q8, q6\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, r10\n"
    "veor q8, q8, q3\n"
    "veor q8, q8, q2\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, r11\n"
    "vshl.i32 q2, q8, #2\n"
    "vsri.32 q2, q8, #30\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, lr\n"
    "vdup.32 q15, d29[0]\n"
    "vadd.i32 q12, q2, q15\n"
    // Rounds 28-31; beside them W[44..47] and its W+K, stored with W+K[40..43].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, r0\n"
    "vext.8 q8, q1, q2, #8\n"
    "veor q8, q8, q7\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, r10\n"
    "veor q8, q8, q4\n"
    "veor q8, q8, q3\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, r11\n"
    "vshl.i32 q3, q8, #2\n"
    "vsri.32 q3, q8, #30\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, lr\n"
    "vadd.i32 q13, q3, q15\n"
    "add r12, sp, #160\n"
    "vst1.32 {d24-d27}, [r12]\n"
    "vst1.32 {d4-d7}, [r3]!\n"
    // Rounds 32-35; beside them W[48..51] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, r0\n"
    "vext.8 q8, q2, q3, #8\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, r10\n"
    "veor q8, q8, q0\n"
    "veor q8, q8, q5\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, r11\n"
    "veor q8, q8, q4\n"
    "vshl.i32 q4, q8, #2\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, lr\n"
    "vsri.32 q4, q8, #30\n"
    "vadd.i32 q12, q4, q15\n"
    // Rounds 36-39; beside them W[52..55] and its W+K, stored with W+K[48..51].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, r0\n"
    "vext.8 q8, q3, q4, #8\n"
    "veor q8, q8, q1\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, r10\n"
    "veor q8, q8, q6\n"
    "veor q8, q8, q5\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, r11\n"
    "vshl.i32 q5, q8, #2\n"
    "vsri.32 q5, q8, #30\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, lr\n"
    "vadd.i32 q13, q5, q15\n"
    "add r12, sp, #192\n"
    "vst1.32 {d24-d27}, [r12]\n"
    "vst1.32 {d8-d11}, [r3]!\n"
    // Rounds 40-43; beside them W[56..59] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f3 r4, r5, r6, r7, r8, r0\n"
    "vext.8 q8, q4, q5, #8\n"
    "pelix_sha1_f3 r8, r4, r5, r6, r7, r10\n"
    "veor q8, q8, q2\n"
    "veor q8, q8, q7\n"
    "pelix_sha1_f3 r7, r8, r4, r5, r6, r11\n"
    "veor q8, q8, q6\n"
    "vshl.i32 q6, q8, #2\n"
    "pelix_sha1_f3 r6, r7, r8, r4, r5, lr\n"
    "vsri.32 q6, q8, #30\n"
    "vadd.i32 q12, q6, q15\n"
    // Rounds 44-47; beside them W[60..63] and its W+K, stored with W+K[56..59].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f3 r5, r6, r7, r8, r4, r0\n"
    "vext.8 q8, q5, q6, #8\n"
    "veor q8, q8, q3\n"
    "pelix_sha1_f3 r4, r5, r6, r7, r8, r10\n"
    "veor q8, q8, q0\n"
    "veor q8, q8, q7\n"
    "pelix_sha1_f3 r8, r4, r5, r6, r7, r11\n"
    "vshl.i32 q7, q8, #2\n"
    "vsri.32 q7, q8, #30\n"
    "pelix_sha1_f3 r7, r8, r4, r5, r6, lr\n"
    "vdup.32 q15, d29[1]\n"
    "vadd.i32 q13, q7, q15\n"
    "add r12, sp, #224\n"
    "vst1.32 {d24-d27}, [r12]\n"
    "vst1.32 {d12-d15}, [r3]!\n"
    // Rounds 48-51; beside them W[64..67] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f3 r6, r7, r8, r4, r5, r0\n"
    "vext.8 q8, q6, q7, #8\n"
    "pelix_sha1_f3 r5, r6, r7, r8, r4, r10\n"
    "veor q8, q8, q4\n"
    "veor q8, q8, q1\n"
    "pelix_sha1_f3 r4, r5, r6, r7, r8, r11\n"
    "veor q8, q8, q0\n"
    "vshl.i32 q0, q8, #2\n"
    "pelix_sha1_f3 r8, r4, r5, r6, r7, lr\n"
    "vsri.32 q0, q8, #30\n"
    "vadd.i32 q12, q0, q15\n"
    "vst1.32 {d0-d1}, [r3]!\n"
    // Rounds 52-55; beside them W[68..71] and its W+K, stored with W+K[64..67].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f3 r7, r8, r4, r5, r6, r0\n"
    "vext.8 q8, q7, q0, #8\n"
    "veor q8, q8, q5\n"
    "pelix_sha1_f3 r6, r7, r8, r4, r5, r10\n"
    "veor q8, q8, q2\n"
    "veor q8, q8, q1\n"
    "pelix_sha1_f3 r5, r6, r7, r8, r4, r11\n"
    "vshl.i32 q1, q8, #2\n"
    "vsri.32 q1, q8, #30\n"
    "pelix_sha1_f3 r4, r5, r6, r7, r8, lr\n"
    "vadd.i32 q13, q1, q15\n"
    "add r12, sp, #256\n"
    "vst1.32 {d24-d27}, [r12]\n"
    // Rounds 56-59; beside them W[72..75] and its W+K.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f3 r8, r4, r5, r6, r7, r0\n"
    "vext.8 q8, q0, q1, #8\n"
    "pelix_sha1_f3 r7, r8, r4, r5, r6, r10\n"
    "veor q8, q8, q6\n"
    "veor q8, q8, q3\n"
    "pelix_sha1_f3 r6, r7, r8, r4, r5, r11\n"
    "veor q8, q8, q2\n"
    "vshl.i32 q2, q8, #2\n"
    "pelix_sha1_f3 r5, r6, r7, r8, r4, lr\n"
    "vsri.32 q2, q8, #30\n"
    "vadd.i32 q12, q2, q15\n"
    // Rounds 60-63; beside them W[76..79] and its W+K, stored with W+K[72..75].
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, r0\n"
    "vext.8 q8, q1, q2, #8\n"
    "veor q8, q8, q7\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, r10\n"
    "veor q8, q8, q4\n"
    "veor q8, q8, q3\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, r11\n"
    "vshl.i32 q3, q8, #2\n"
    "vsri.32 q3, q8, #30\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, lr\n"
    "vadd.i32 q13, q3, q15\n"
    "add r12, sp, #288\n"
    "vst1.32 {d24-d27}, [r12]\n"
    // Rounds 64-67.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, r0\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, r10\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, r11\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, lr\n"
    // Rounds 68-71.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, r0\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, r10\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, r11\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, lr\n"
    // Rounds 72-75.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, r0\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, r10\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, r11\n"
    "pelix_sha1_f2 r4, r5, r6, r7, r8, lr\n"
    // Rounds 76-79.
    "ldm r9!, {r0, r10, r11, lr}\n"
    "pelix_sha1_f2 r8, r4, r5, r6, r7, r0\n"
    "pelix_sha1_f2 r7, r8, r4, r5, r6, r10\n"
    "pelix_sha1_f2 r6, r7, r8, r4, r5, r11\n"
    "pelix_sha1_f2 r5, r6, r7, r8, r4, lr\n"
    // The block into the state: a and b as they are, c, d and e rotated
    // back.
    "ldr r0, [sp, #320]\n"
    "ldm r0, {r9, r10, r11, r12, lr}\n"
    "add r4, r4, r9\n"
    "add r5, r5, r10\n"
    "add r6, r11, r6, ror #2\n"
    "add r7, r12, r7, ror #2\n"
    "add r8, lr, r8, ror #2\n"
    "stm r0, {r4-r8}\n"
    "stm r3!, {r4-r8}\n"
    "subs r2, r2, #1\n"
    "bne 1b\n"
    "add sp, sp, #324\n"
    "vpop {d8-d15}\n"
    "pop {r4-r11, pc}\n"
    ".size pelix_sha1_neon_compress, . - pelix_sha1_neon_compress\n"
    ".purgem pelix_sha1_f1\n"
    ".purgem pelix_sha1_f2\n"
    ".purgem pelix_sha1_f3\n"
    ".popsection\n");

#undef PELIX_SHA1_NEON_STATE

namespace pelix {

// The plain compression is the same loop, its records dropped: one copy of
// the code.
void sha1_blocks_neon(uint32_t h[5], const uint8_t *data, size_t blocks) {
    sha1_plain_chunks<pelix_sha1_neon_compress>(h, data, blocks);
}

void sha1_detect_neon(uint32_t h[5], const uint8_t *data, size_t blocks, Sha1Hit *hit) {
    sha1_fused_chunks<pelix_sha1_neon_compress>(h, data, blocks, hit);
}

}  // namespace pelix

#endif
