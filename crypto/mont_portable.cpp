// The portable Montgomery kernel: plain C++ on double-width products
// (32x32->64 on 32-bit targets, 64x64->128 on 64-bit ones).
//
// The product interleaves its rows with the reduction's (coarsely
// integrated operand scanning): each pass adds a * b[i] to the running
// value, then the multiple of n that clears its low limb, and shifts it down
// one limb, so the running value never exceeds nn + 2 limbs.  The square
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

// t (2 nn limbs, 2 nn + 1 with the carry limb t[2 nn]) reduced: each row
// adds q n B^i with q clearing t[i]; the row's carry goes into the limb
// above it, and a carry out of that runs on in `extra`.
void reduce(limb_t *r, limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    const limb_t *n = m.n;
    limb_t extra = 0;
    for (size_t i = 0; i < nn; ++i) {
        const limb_t q = t[i] * m.inv[0];
        limb_t carry = 0;
        for (size_t j = 0; j < nn; ++j) {
            t[i + j] = mul_add2(q, n[j], t[i + j], carry, &carry);
        }
        const limb_t above = t[i + nn] + carry;
        const limb_t c1 = above < carry;
        const limb_t sum = above + extra;
        extra = c1 | (sum < above);
        t[i + nn] = sum;
    }
    final_subtract(r, t + nn, extra, m);
}

}  // namespace

void mont_mul_portable(limb_t *r, const limb_t *a, const limb_t *b, const MontModulus &m,
                       limb_t *scratch) {
    const size_t nn = m.nn;
    const limb_t *n = m.n;
    limb_t *t = scratch;  // nn + 2 limbs
    memset(t, 0, (nn + 2) * sizeof(limb_t));
    for (size_t i = 0; i < nn; ++i) {
        // t += a * b[i]
        const limb_t bi = b[i];
        limb_t carry = 0;
        for (size_t j = 0; j < nn; ++j) {
            t[j] = mul_add2(a[j], bi, t[j], carry, &carry);
        }
        const limb_t s = t[nn] + carry;
        t[nn + 1] = s < carry;
        t[nn] = s;
        // t = (t + q n) / B with q clearing t[0]
        const limb_t q = t[0] * m.inv[0];
        mul_add2(q, n[0], t[0], 0, &carry);
        for (size_t j = 1; j < nn; ++j) {
            t[j - 1] = mul_add2(q, n[j], t[j], carry, &carry);
        }
        const limb_t u = t[nn] + carry;
        t[nn - 1] = u;
        t[nn] = t[nn + 1] + (u < carry);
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
        for (size_t j = i + 1; j < nn; ++j) {
            t[i + j] = mul_add2(ai, a[j], t[i + j], carry, &carry);
        }
        t[i + nn] = carry;
    }
    // Doubled, plus the squares a[i]^2 at place 2i.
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
    // a < n < B^nn, so a^2 fits in 2 nn limbs: nothing is left over.
    reduce(r, t, m);
}

}  // namespace pelix
