// The MULX Montgomery kernel (x86-64 with BMI2 and ADX): product rows on
// MULX with two carry chains (ADCX for the low halves, ADOX for the high
// halves of the previous place), then a reduction that clears one low limb
// per row.  A square adds the triangle of distinct products a_i a_j (i < j)
// once, doubles it and adds the squares a_i^2.
//
// All the assembly is in mont_mulx_64.S; this file chooses it by size.  For
// 1024-bit moduli (16 limbs) the square and the reduction keep the
// accumulator in registers, and a product's unrolled rows feed that
// reduction.  Every other size runs rows with the accumulator in memory:
// the carry out of each reduction row is parked in the limb the row has
// just cleared and all of them are added to the high half at the end, so no
// row ever propagates a carry beyond its own span; the unrolled rows for
// 2048-bit moduli add it above the row instead.

#include "crypto/mont.h"

#if defined(__x86_64__)

#include <string.h>

extern "C" {
// In mont_mulx_64.S.  For 16 limbs: t (32 limbs) = a * a; r = t B^-16 mod n,
// fully reduced, for t < n B^16 (inv = -n^-1 mod B), r written last.
void pelix_mont_sqr_mulx_16(pelix::limb_t *t, const pelix::limb_t *a);
void pelix_mont_redc_mulx_16(pelix::limb_t *r, const pelix::limb_t *t, const pelix::limb_t *n,
                             pelix::limb_t inv);
// {r, n} += {u, n} * v for n >= 1; returns the carry limb.
pelix::limb_t pelix_mont_addmul_1_mulx(pelix::limb_t *r, const pelix::limb_t *u, size_t n,
                                       pelix::limb_t v);
// The reduction's rows over t (2 nn limbs, nn a multiple of four), each
// parking its carry in the limb it clears.
void pelix_mont_redc_rows_mulx(pelix::limb_t *t, const pelix::limb_t *n, size_t nn,
                               pelix::limb_t inv);
// Unrolled rows for 32 limbs: t (64 limbs) += q n with q clearing t's low
// half; returns the carry above t.
pelix::limb_t pelix_mont_redc_rows_mulx_32(pelix::limb_t *t, const pelix::limb_t *n,
                                           pelix::limb_t inv);
// Unrolled rows for 16 and 32 limbs: t (2 nn limbs, zero on entry) += a * b.
void pelix_mont_mul_rows_mulx_16(pelix::limb_t *t, const pelix::limb_t *a, const pelix::limb_t *b);
void pelix_mont_mul_rows_mulx_32(pelix::limb_t *t, const pelix::limb_t *a, const pelix::limb_t *b);
}

namespace {

using pelix::limb_t;
using pelix::MontModulus;

// The rows with the accumulator in memory, one multiplier limb each: the
// product, and the reduction parking each row's carry in the limb it clears.
void rows_mul(limb_t *t, const limb_t *a, const limb_t *b, size_t nn) {
    memset(t, 0, nn * sizeof(limb_t));
    for (size_t i = 0; i < nn; ++i) {
        t[i + nn] = pelix_mont_addmul_1_mulx(t + i, a, nn, b[i]);
    }
}

void rows_reduce(limb_t *out, limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    if (nn % 4 == 0) {
        pelix_mont_redc_rows_mulx(t, m.n, nn, m.inv[0]);
    } else {
        for (size_t i = 0; i < nn; ++i) {
            t[i] = pelix_mont_addmul_1_mulx(t + i, m.n, nn, t[i] * m.inv[0]);
        }
    }
    pelix::mont_finish_reduce(out, t, m);
}

// 2048-bit moduli on the unrolled rows: the high half is the result less
// at most one n.  Other sizes on the rows in memory (1024-bit ones reduce
// in pelix_mont_redc_mulx_16).
void reduce_adx(limb_t *out, limb_t *t, const MontModulus &m) {
    if (m.nn != 32) {
        rows_reduce(out, t, m);
        return;
    }
    const limb_t carry = pelix_mont_redc_rows_mulx_32(t, m.n, m.inv[0]);
    if (carry != 0 || pelix::limbs_cmp(t + 32, m.n, 32) >= 0) {
        pelix::limbs_sub(out, t + 32, m.n, 32);
    } else {
        memcpy(out, t + 32, 32 * sizeof(limb_t));
    }
}

void mul_adx(limb_t *t, const limb_t *a, const limb_t *b, size_t nn) {
    if (nn == 16) {
        memset(t, 0, 32 * sizeof(limb_t));
        pelix_mont_mul_rows_mulx_16(t, a, b);
        return;
    }
    if (nn == 32) {
        memset(t, 0, 64 * sizeof(limb_t));
        pelix_mont_mul_rows_mulx_32(t, a, b);
        return;
    }
    rows_mul(t, a, b, nn);
}

// t (2 nn limbs) = a * a: the triangle of distinct products a_i a_j (i < j)
// on the rows, then doubled with the squares a_i^2 added.  Row i adds
// a[i+1..nn) * a_i at place 2i + 1 and puts its carry at place i + nn,
// which no earlier row has reached.
void sqr_adx(limb_t *t, const limb_t *a, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(limb_t));
    for (size_t i = 0; i + 1 < nn; ++i) {
        t[i + nn] = pelix_mont_addmul_1_mulx(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
    }
    limb_t shifted_out = 0;  // the top bit of the limb below, doubled into this one
    limb_t carry = 0;
    for (size_t i = 0; i < nn; ++i) {
        const pelix::dlimb_t square = static_cast<pelix::dlimb_t>(a[i]) * a[i];
        const limb_t lo = t[2 * i], hi = t[2 * i + 1];
        pelix::dlimb_t x = static_cast<pelix::dlimb_t>((lo << 1) | shifted_out) +
                           static_cast<limb_t>(square) + carry;
        t[2 * i] = static_cast<limb_t>(x);
        x = (x >> pelix::k_limb_bits) + ((hi << 1) | (lo >> (pelix::k_limb_bits - 1))) +
            static_cast<limb_t>(square >> pelix::k_limb_bits);
        t[2 * i + 1] = static_cast<limb_t>(x);
        carry = static_cast<limb_t>(x >> pelix::k_limb_bits);
        shifted_out = hi >> (pelix::k_limb_bits - 1);
    }
}

}  // namespace

void pelix::mont_mul_mulx(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                          limb_t *scratch) {
    mul_adx(scratch, a, b, m.nn);
    if (m.nn == 16) {
        pelix_mont_redc_mulx_16(r, scratch, m.n, m.inv[0]);
        return;
    }
    reduce_adx(r, scratch, m);
}

void pelix::mont_sqr_mulx(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch) {
    if (m.nn == 16) {
        pelix_mont_sqr_mulx_16(scratch, a);
        pelix_mont_redc_mulx_16(r, scratch, m.n, m.inv[0]);
        return;
    }
    sqr_adx(scratch, a, m.nn);
    reduce_adx(r, scratch, m);
}

#endif
