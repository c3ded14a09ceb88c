// The UMAAL Montgomery kernel (32-bit ARM; every ARMv6+ core has UMAAL:
// hi:lo = a * b + lo + hi, which never overflows).  Product rows two
// multiplier limbs at a time, a square as the triangle of distinct products
// doubled plus the diagonal, and a reduction that clears two low limbs per
// row with a two-limb quotient.  The carry out of each reduction row is
// parked in a limb the row has just cleared and all of them are added to
// the high half at the end, so no row ever propagates a carry beyond its
// own span.

#include "crypto/mont.h"

#if defined(__arm__)

#include <string.h>

namespace {

using pelix::dlimb_t;
using pelix::k_limb_bits;
using pelix::limb_t;
using pelix::MontModulus;

// t + sum of parked carries (t[0..nn)) at their places, less n if needed.
void finish_reduce(limb_t *out, const limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    const limb_t carry = pelix::limbs_add(out, t + nn, t, nn);
    if (carry != 0 || pelix::limbs_cmp(out, m.n, nn) >= 0) {
        pelix::limbs_sub(out, out, m.n, nn);
    }
}

// --- one shape over a row operation ---------------------------------------

// Row operations (n >= 1):
//   addmul_1(r, u, n, v):      {r, n} += {u, n} * v; returns the carry limb.
//   addmul_2(r, u, n, v0, v1): {r, n + 1} = {r, n} + {u, n} * (v0 + v1 B);
//                              returns the limb for place n + 1.  r[n] is
//                              written, not read: with it the sum could
//                              need n + 3 limbs.
typedef limb_t (*AddMul1)(limb_t *, const limb_t *, size_t, limb_t);
typedef limb_t (*AddMul2)(limb_t *, const limb_t *, size_t, limb_t, limb_t);

template <AddMul1 addmul_1, AddMul2 addmul_2>
void rows2_mul(limb_t *t, const limb_t *a, const limb_t *b, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(limb_t));
    size_t i = 0;
    for (; i + 1 < nn; i += 2) {
        t[i + nn + 1] = addmul_2(t + i, a, nn, b[i], b[i + 1]);
    }
    if (i < nn) {
        t[i + nn] = addmul_1(t + i, a, nn, b[i]);
    }
}

// addmul_2 with a carry into place 0 (below it, the carry limb's bound).
typedef limb_t (*AddMul2Carry)(limb_t *, const limb_t *, size_t, limb_t, limb_t, limb_t);

typedef void (*DoubleAddSquares)(limb_t *, const limb_t *, size_t);

template <AddMul1 addmul_1, AddMul2Carry addmul_2_carry, DoubleAddSquares double_add_squares>
void rows2_sqr(limb_t *t, const limb_t *a, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(limb_t));
    // Rows i and i + 1 together: a[i] * a[i+1] alone at place 2i + 1, its
    // high limb carried into (a[i] + a[i+1] B) * a[i+2..nn) at place 2i + 2.
    // Each pair row ends one place beyond the last, on a limb still zero.
    size_t i = 0;
    for (; i + 2 < nn; i += 2) {
        const dlimb_t p = static_cast<dlimb_t>(a[i]) * a[i + 1] + t[2 * i + 1];
        t[2 * i + 1] = static_cast<limb_t>(p);
        t[i + nn + 1] = addmul_2_carry(t + 2 * i + 2, a + i + 2, nn - i - 2, a[i], a[i + 1],
                                       static_cast<limb_t>(p >> k_limb_bits));
    }
    for (; i + 1 < nn; ++i) {
        t[i + nn] = addmul_1(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
    }
    double_add_squares(t, a, nn);
}

// Two limbs per row: q = -(t[i] + t[i+1] B) n^-1 mod B^2 clears both.  The
// row overwrites place i + nn, so the limb it held is parked at place i and
// the row's carry (place i + nn + 1) at place i + 1.
template <AddMul1 addmul_1, AddMul2 addmul_2>
void rows2_reduce(limb_t *out, limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    size_t i = 0;
    for (; i + 1 < nn; i += 2) {
        const dlimb_t p = static_cast<dlimb_t>(t[i]) * m.inv[0];
        const limb_t q0 = static_cast<limb_t>(p);
        const limb_t q1 =
            static_cast<limb_t>(p >> k_limb_bits) + t[i] * m.inv[1] + t[i + 1] * m.inv[0];
        const limb_t displaced = t[i + nn];
        t[i + 1] = addmul_2(t + i, m.n, nn, q0, q1);
        t[i] = displaced;
    }
    if (i < nn) {
        t[i] = addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    }
    finish_reduce(out, t, m);
}

inline void umaal(limb_t &lo, limb_t &hi, limb_t a, limb_t b) {
    __asm__("umaal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
}

limb_t addmul_1_umaal(limb_t *r, const limb_t *u, size_t n, limb_t v) {
    limb_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
        limb_t x = r[j];
        umaal(x, carry, u[j], v);
        r[j] = x;
    }
    return carry;
}

// Place j takes u[j] v0 on one carry chain and u[j-1] v1 on the other;
// `carry` enters the first chain (place 0).  In assembly: LDM and STM move
// two limbs per instruction, and the limb u[j-1] is the register the
// previous pass loaded, so four places cost sixteen instructions.
extern "C" limb_t pelix_mont_addmul_2_umaal(limb_t *r, const limb_t *u, size_t n, limb_t v0,
                                            limb_t v1, limb_t carry);

#if defined(__thumb__)
#define PELIX_ARM_MODE ".thumb\n\t.thumb_func\n"
#else
#define PELIX_ARM_MODE ".arm\n"
#endif

// r0 r, r1 u, r2 n (>= 1), r3 v0; v1 and carry on the stack.  r4 v1, r5
// and r6 the two carries, r7-r10 u limbs (r10 also u[j-1]), r11 r12 the
// places, lr the count of four-place passes.
__asm__(
    ".pushsection .text\n\t"
    ".syntax unified\n\t"
    ".p2align 2\n\t"
    ".global pelix_mont_addmul_2_umaal\n\t"
    ".hidden pelix_mont_addmul_2_umaal\n\t"
    ".type pelix_mont_addmul_2_umaal, %function\n\t" PELIX_ARM_MODE
    "pelix_mont_addmul_2_umaal:\n\t"
    "push {r4-r11, lr}\n\t"
    "ldr r4, [sp, #36]\n\t"
    "ldr r5, [sp, #40]\n\t"
    "mov r6, #0\n\t"
    "mov r10, #0\n\t"
    "lsrs lr, r2, #2\n\t"
    "beq 2f\n"
    "1:\n\t"
    "ldm r1!, {r7, r8}\n\t"
    "ldm r0, {r11, r12}\n\t"
    "umaal r11, r5, r7, r3\n\t"
    "umaal r11, r6, r10, r4\n\t"
    "umaal r12, r5, r8, r3\n\t"
    "umaal r12, r6, r7, r4\n\t"
    "stm r0!, {r11, r12}\n\t"
    "ldm r1!, {r9, r10}\n\t"
    "ldm r0, {r11, r12}\n\t"
    "umaal r11, r5, r9, r3\n\t"
    "umaal r11, r6, r8, r4\n\t"
    "umaal r12, r5, r10, r3\n\t"
    "umaal r12, r6, r9, r4\n\t"
    "stm r0!, {r11, r12}\n\t"
    "subs lr, lr, #1\n\t"
    "bne 1b\n"
    "2:\n\t"
    "ands r2, r2, #3\n\t"
    "beq 4f\n"
    "3:\n\t"
    "ldr r7, [r1], #4\n\t"
    "ldr r11, [r0]\n\t"
    "umaal r11, r5, r7, r3\n\t"
    "umaal r11, r6, r10, r4\n\t"
    "str r11, [r0], #4\n\t"
    "mov r10, r7\n\t"
    "subs r2, r2, #1\n\t"
    "bne 3b\n"
    "4:\n\t"
    // Place n: c0 + u[n-1] v1 + c1.
    "umaal r5, r6, r10, r4\n\t"
    "str r5, [r0]\n\t"
    "mov r0, r6\n\t"
    "pop {r4-r11, pc}\n\t"
    ".size pelix_mont_addmul_2_umaal, .-pelix_mont_addmul_2_umaal\n\t"
    ".popsection\n");

// r0 t, r1 a, r2 nn (>= 1): t = 2 t + sum a[i]^2 B^2i over 2 nn limbs, in
// two carry-chained passes.  Only ADCS writes the flags inside a pass: the
// loops step with SUB and TEQ, which leave the carry alone.
extern "C" void pelix_mont_double_add_squares(limb_t *t, const limb_t *a, size_t nn);

__asm__(
    ".pushsection .text\n\t"
    ".syntax unified\n\t"
    ".p2align 2\n\t"
    ".global pelix_mont_double_add_squares\n\t"
    ".hidden pelix_mont_double_add_squares\n\t"
    ".type pelix_mont_double_add_squares, %function\n\t" PELIX_ARM_MODE
    "pelix_mont_double_add_squares:\n\t"
    "push {r4-r11, lr}\n\t"
    // Doubling, four limbs per step, then two when nn is odd.
    "lsr lr, r2, #1\n\t"
    "mov r3, r0\n\t"
    "cmn r0, #0\n\t"  // C = 0
    "teq lr, #0\n\t"
    "beq 11f\n"
    "10:\n\t"
    "ldm r3, {r4, r5, r6, r7}\n\t"
    "adcs r4, r4, r4\n\t"
    "adcs r5, r5, r5\n\t"
    "adcs r6, r6, r6\n\t"
    "adcs r7, r7, r7\n\t"
    "stm r3!, {r4, r5, r6, r7}\n\t"
    "sub lr, lr, #1\n\t"
    "teq lr, #0\n\t"
    "bne 10b\n"
    "11:\n\t"
    "tst r2, #1\n\t"
    "beq 12f\n\t"
    "ldm r3, {r4, r5}\n\t"
    "adcs r4, r4, r4\n\t"
    "adcs r5, r5, r5\n\t"
    "stm r3, {r4, r5}\n"
    "12:\n\t"
    // The squares, two per step, then one when nn is odd.
    "lsr lr, r2, #1\n\t"
    "cmn r0, #0\n\t"
    "teq lr, #0\n\t"
    "beq 21f\n"
    "20:\n\t"
    "ldm r1!, {r8, r9}\n\t"
    "umull r4, r5, r8, r8\n\t"
    "umull r6, r7, r9, r9\n\t"
    "ldm r0, {r8, r9, r10, r11}\n\t"
    "adcs r8, r8, r4\n\t"
    "adcs r9, r9, r5\n\t"
    "adcs r10, r10, r6\n\t"
    "adcs r11, r11, r7\n\t"
    "stm r0!, {r8, r9, r10, r11}\n\t"
    "sub lr, lr, #1\n\t"
    "teq lr, #0\n\t"
    "bne 20b\n"
    "21:\n\t"
    "tst r2, #1\n\t"
    "beq 22f\n\t"
    "ldr r8, [r1]\n\t"
    "umull r4, r5, r8, r8\n\t"
    "ldm r0, {r8, r9}\n\t"
    "adcs r8, r8, r4\n\t"
    "adcs r9, r9, r5\n\t"
    "stm r0, {r8, r9}\n"
    "22:\n\t"
    "pop {r4-r11, pc}\n\t"
    ".size pelix_mont_double_add_squares, .-pelix_mont_double_add_squares\n\t"
    ".popsection\n");

#undef PELIX_ARM_MODE

limb_t addmul_2_umaal_carry(limb_t *r, const limb_t *u, size_t n, limb_t v0, limb_t v1,
                            limb_t carry) {
    return pelix_mont_addmul_2_umaal(r, u, n, v0, v1, carry);
}

limb_t addmul_2_umaal(limb_t *r, const limb_t *u, size_t n, limb_t v0, limb_t v1) {
    return addmul_2_umaal_carry(r, u, n, v0, v1, 0);
}

}  // namespace

void pelix::mont_mul_umaal(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                           limb_t *scratch) {
    rows2_mul<addmul_1_umaal, addmul_2_umaal>(scratch, a, b, m.nn);
    rows2_reduce<addmul_1_umaal, addmul_2_umaal>(r, scratch, m);
}

void pelix::mont_sqr_umaal(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch) {
    rows2_sqr<addmul_1_umaal, addmul_2_umaal_carry, pelix_mont_double_add_squares>(scratch, a,
                                                                                   m.nn);
    rows2_reduce<addmul_1_umaal, addmul_2_umaal>(r, scratch, m);
}

#endif
