// mont.h - Montgomery multiplication for the RSA public operation.
//
// Internal to the library.  A kernel is one const table entry with two
// operations, a Montgomery product and a Montgomery square, each giving a
// fully reduced result.  Kernels take their operands and scratch from the
// caller; none allocates or keeps state.  The portable kernel is plain C++
// (mont_portable.cpp); the others use instructions the CPU reports (cpu.h),
// each in the files named after it, and the table in select.cpp lists them
// all with what they need.  The generic code here (mont.cpp) works out a
// modulus' constant and takes a value into Montgomery form, with no kernel;
// the power itself is in rsa_verify.cpp.
// Which kernel runs is the selector's choice (select.cpp).
#ifndef PELIX_CRYPTO_MONT_H
#define PELIX_CRYPTO_MONT_H

#include "crypto/limb.h"

#include <stddef.h>
#include <stdint.h>

namespace pelix {

// MontModulus - an odd modulus of nn >= 1 limbs (top limb may be anything
// non-zero) and inv = -n^-1 mod B^2 in two limbs (inv[0] alone is -n^-1 mod
// B).  Borrows n.
struct MontModulus {
    const limb_t *n;
    size_t nn;
    limb_t inv[2];
};

// mont_scratch_limbs - limbs of scratch every operation may use.
constexpr size_t mont_scratch_limbs(size_t nn) {
    return 2 * nn + 4;
}

// MontMul - r = a * b * B^-nn mod n, fully reduced (0 <= r < n), for 0 <= a,
// b < n.  r may be the same array as a and/or b (never a partial overlap);
// scratch (mont_scratch_limbs(nn) limbs) overlaps none of them.  No
// allocation, no state; every limb count nn >= 1 works (constant time is
// not needed: the key, the signature and the result are all public).
typedef void (*MontMul)(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                        limb_t *scratch);
// MontSqr - r = a * a * B^-nn mod n, same rules.
typedef void (*MontSqr)(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch);

// MontKernel - one implementation; its name: see select.h.
struct MontKernel {
    const char *name;
    uint32_t needs;  // CPU_ bits (crypto/cpu.h) the kernel needs; 0 = runs everywhere it is built
    MontMul mul;
    MontSqr sqr;
};

// mont_modulus - fills `out` for the odd modulus {n, nn}: inv by Newton's
// iteration.
void mont_modulus(MontModulus *out, const limb_t *n, size_t nn);

// mont_to_form - r = s B^nn mod n (nn limbs), s in Montgomery form, for 0 <=
// s < n: a schoolbook division of s B^nn by n that never divides a limb
// (the quotient limbs come from a reciprocal of n's top limb), about one
// nn x nn product's work and no kernel needed.  r may be s; scratch
// (mont_scratch_limbs(nn) limbs) overlaps neither.
void mont_to_form(limb_t *r, const limb_t *s, const MontModulus &m, limb_t *scratch);

// Helpers the kernels share.  limbs_cmp: the sign of a - b (-1, 0, 1);
// limbs_sub: r = a - b, returns the borrow (r may be a or b).  Both over
// n >= 1 limbs.
int limbs_cmp(const limb_t *a, const limb_t *b, size_t n);
limb_t limbs_sub(limb_t *r, const limb_t *a, const limb_t *b, size_t n);
// mont_quotient2 - the two-limb quotient q0 + q1 B = -(t0 + t1 B) n^-1 mod
// B^2 of a reduction that clears two low limbs per row.
inline void mont_quotient2(limb_t t0, limb_t t1, const MontModulus &m, limb_t *q0, limb_t *q1) {
    const dlimb_t p = static_cast<dlimb_t>(t0) * m.inv[0];
    *q0 = static_cast<limb_t>(p);
    *q1 = static_cast<limb_t>(p >> k_limb_bits) + t0 * m.inv[1] + t1 * m.inv[0];
}
// mont_sqr_double - the end of a square from its triangle: t (2 nn limbs)
// holds the sum of a[i] a[j] over i < j at place i + j, and becomes a^2 by
// doubling it and adding each a[i]^2 at place 2i.  a < B^nn, so a^2 fits in
// 2 nn limbs and nothing is left over.
inline void mont_sqr_double(limb_t *t, const limb_t *a, size_t nn) {
    limb_t shift_in = 0, carry = 0;
    for (size_t i = 0; i < nn; ++i) {
        const limb_t lo = t[2 * i], hi = t[2 * i + 1];
        const limb_t lo2 = (lo << 1) | shift_in;
        const limb_t hi2 = (hi << 1) | (lo >> (k_limb_bits - 1));
        shift_in = hi >> (k_limb_bits - 1);
        const dlimb_t sq = static_cast<dlimb_t>(a[i]) * a[i];
        const dlimb_t low = static_cast<dlimb_t>(lo2) + static_cast<limb_t>(sq) + carry;
        t[2 * i] = static_cast<limb_t>(low);
        const dlimb_t high = static_cast<dlimb_t>(hi2) + static_cast<limb_t>(sq >> k_limb_bits) +
                             static_cast<limb_t>(low >> k_limb_bits);
        t[2 * i + 1] = static_cast<limb_t>(high);
        carry = static_cast<limb_t>(high >> k_limb_bits);
    }
}
// mont_finish_reduce - the end of a reduction that parked each row's carry
// in the limb the row cleared: r = the high half t[nn..2nn) + the parked
// carries t[0..nn), less n when that is not below n.  r may not overlap t.
void mont_finish_reduce(limb_t *r, const limb_t *t, const MontModulus &m);

// The kernels' entry points, each defined only where its file is built.
void mont_mul_portable(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                       limb_t *scratch);
void mont_sqr_portable(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch);
void mont_mul_mulx(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                   limb_t *scratch);
void mont_sqr_mulx(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch);
void mont_mul_umaal(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                    limb_t *scratch);
void mont_sqr_umaal(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch);
void mont_mul_arm64(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                    limb_t *scratch);
void mont_sqr_arm64(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch);

}  // namespace pelix

#endif
