// The portable Montgomery kernel: plain C++ on double-width products
// (32x32->64 on 32-bit targets, 64x64->128 on 64-bit ones).
//
// The product interleaves its rows with the reduction's: each pass adds
// a * b[i] and the multiple of n that clears the running value's low limb,
// both in one loop with a carry for each, and shifts the sum down one limb,
// so the running value never exceeds nn + 1 limbs.  The square
// first forms the whole double-length a * a from the triangle of distinct
// products doubled plus the diagonal (about half the products of a * b),
// then reduces it one limb per row.  Either result is below 2n before its
// one conditional subtraction.

#include "crypto/mont.h"

#include <string.h>

namespace pelix {
namespace {

// hi:lo = a * b + c + d, which never overflows two limbs.
inline limb_t mul_add2(limb_t a, limb_t b, limb_t c, limb_t d, limb_t *hi) {
    const dlimb_t p = static_cast<dlimb_t>(a) * b + c + d;
    *hi = static_cast<limb_t>(p >> k_limb_bits);
    return static_cast<limb_t>(p);
}

// {t, nn} < 2n with carry `top` above it: r = that less n if it is not
// below n.
inline void final_subtract(limb_t *r, const limb_t *t, limb_t top, const MontModulus &m) {
    if (top != 0 || limbs_cmp(t, m.n, m.nn) >= 0) {
        limbs_sub(r, t, m.n, m.nn);
    } else {
        memcpy(r, t, m.nn * sizeof(limb_t));
    }
}

// t (2 nn limbs) reduced, two low limbs per row where there are two: the
// quotient q0 + q1 B = -(t[i] + t[i+1] B) n^-1 mod B^2 clears both, and
// place p of the row takes q0 n[p-i] and q1 n[p-i-1] on two carries, so t
// is loaded and stored once for two products.  Each row's carry goes into
// the limbs above it, and a carry out of those runs on in `extra`.
void reduce(limb_t *r, limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    const limb_t *n = m.n;
    limb_t extra = 0;
    size_t i = 0;
    for (; i + 1 < nn; i += 2) {
        limb_t q0, q1;
        mont_quotient2(t[i], t[i + 1], m, &q0, &q1);
        limb_t c0, c1;
        // Place i: q0 n[0] alone; its low limb is 0.
        mul_add2(q0, n[0], t[i], 0, &c0);
        c1 = 0;
        limb_t prev = n[0];
#pragma GCC unroll 4
        for (size_t j = 1; j < nn; ++j) {
            const limb_t nj = n[j];
            const limb_t x = mul_add2(q0, nj, t[i + j], c0, &c0);
            t[i + j] = mul_add2(q1, prev, x, c1, &c1);
            prev = nj;
        }
        // Places i + nn and i + nn + 1: q1 n[nn-1], the two carries, what
        // those limbs held and the carry from the row before.
        limb_t high;
        const limb_t y = mul_add2(q1, prev, c1, c0, &high);
        const dlimb_t s0 = static_cast<dlimb_t>(t[i + nn]) + y + extra;
        t[i + nn] = static_cast<limb_t>(s0);
        const dlimb_t s1 =
            static_cast<dlimb_t>(t[i + nn + 1]) + high + static_cast<limb_t>(s0 >> k_limb_bits);
        t[i + nn + 1] = static_cast<limb_t>(s1);
        extra = static_cast<limb_t>(s1 >> k_limb_bits);
    }
    if (i < nn) {
        // An odd limb count ends on one row.
        const limb_t q = t[i] * m.inv[0];
        limb_t carry = 0;
#pragma GCC unroll 4
        for (size_t j = 0; j < nn; ++j) {
            t[i + j] = mul_add2(q, n[j], t[i + j], carry, &carry);
        }
        const dlimb_t s0 = static_cast<dlimb_t>(t[i + nn]) + carry + extra;
        t[i + nn] = static_cast<limb_t>(s0);
        extra = static_cast<limb_t>(s0 >> k_limb_bits);
    }
    final_subtract(r, t + nn, extra, m);
}

}  // namespace

void mont_mul_portable(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                       limb_t *scratch) {
    const size_t nn = m.nn;
    const limb_t *n = m.n;
    limb_t *t = scratch;  // nn + 1 limbs, below 2n between passes
    memset(t, 0, (nn + 1) * sizeof(limb_t));
    for (size_t i = 0; i < nn; ++i) {
        // t = (t + a b[i] + q n) / B, q clearing the low limb: one pass,
        // a carry for each of the two rows.
        const limb_t bi = b[i];
        limb_t c1, c2;
        const limb_t low = mul_add2(a[0], bi, t[0], 0, &c1);
        const limb_t q = low * m.inv[0];
        mul_add2(q, n[0], low, 0, &c2);
#pragma GCC unroll 4
        for (size_t j = 1; j < nn; ++j) {
            const limb_t x = mul_add2(a[j], bi, t[j], c1, &c1);
            t[j - 1] = mul_add2(q, n[j], x, c2, &c2);
        }
        const dlimb_t top = static_cast<dlimb_t>(t[nn]) + c1 + c2;
        t[nn - 1] = static_cast<limb_t>(top);
        t[nn] = static_cast<limb_t>(top >> k_limb_bits);
    }
    final_subtract(r, t, t[nn], m);
}

void mont_sqr_portable(limb_t *r, const limb_t *a, const MontModulus &m, limb_t *scratch) {
    const size_t nn = m.nn;
    limb_t *t = scratch;  // 2 nn limbs
    memset(t, 0, 2 * nn * sizeof(limb_t));
    // The triangle: a[i] a[j] for i < j, at place i + j.
    for (size_t i = 0; i + 1 < nn; ++i) {
        const limb_t ai = a[i];
        limb_t carry = 0;
#pragma GCC unroll 4
        for (size_t j = i + 1; j < nn; ++j) {
            t[i + j] = mul_add2(ai, a[j], t[i + j], carry, &carry);
        }
        t[i + nn] = carry;
    }
    mont_sqr_double(t, a, nn);
    reduce(r, t, m);
}

}  // namespace pelix
