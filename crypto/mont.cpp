// The kernel-independent half of Montgomery arithmetic: a modulus'
// constants, the way into Montgomery form without a division instruction,
// and the limb helpers the kernels share.

#include "crypto/mont.h"

#include <string.h>

namespace pelix {

void mont_modulus(MontModulus *out, const limb_t *n, size_t nn) {
    // n^-1 mod B^2 by Newton's iteration: each step doubles the number of
    // correct low bits, starting from 3 (n * n == 1 mod 8 for odd n), so
    // seven steps give 192 >= 128.
    const dlimb_t low = nn > 1 ? (static_cast<dlimb_t>(n[1]) << k_limb_bits) | n[0] : n[0];
    dlimb_t inv = low;
    for (int i = 0; i < 7; ++i) {
        inv *= 2 - low * inv;
    }
    inv = static_cast<dlimb_t>(0) - inv;
    out->n = n;
    out->nn = nn;
    out->inv[0] = static_cast<limb_t>(inv);
    out->inv[1] = static_cast<limb_t>(inv >> k_limb_bits);
}

int limbs_cmp(const limb_t *a, const limb_t *b, size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

limb_t limbs_sub(limb_t *r, const limb_t *a, const limb_t *b, size_t n) {
    limb_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        const limb_t d = a[i] - b[i];
        const limb_t out = d - borrow;
        borrow = static_cast<limb_t>((a[i] < b[i]) | (d < borrow));
        r[i] = out;
    }
    return borrow;
}

namespace {

// r = a + b over n >= 1 limbs (r may be a or b); returns the carry.  For the
// reductions' end and the division below.
limb_t limbs_add(limb_t *r, const limb_t *a, const limb_t *b, size_t n) {
    limb_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const limb_t s = a[i] + b[i];
        const limb_t out = s + carry;
        carry = static_cast<limb_t>((s < a[i]) | (out < s));
        r[i] = out;
    }
    return carry;
}

}  // namespace

void mont_finish_reduce(limb_t *r, const limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    const limb_t carry = limbs_add(r, t + nn, t, nn);
    if (carry != 0 || limbs_cmp(r, m.n, nn) >= 0) {
        limbs_sub(r, r, m.n, nn);
    }
}

namespace {

// Leading zero bits of a non-zero limb.
unsigned leading_zeros(limb_t x) {
    if (sizeof(limb_t) == sizeof(unsigned long long)) {
        return static_cast<unsigned>(__builtin_clzll(static_cast<unsigned long long>(x)));
    }
    return static_cast<unsigned>(__builtin_clz(static_cast<unsigned>(x)));
}

// v = floor((B^2 - 1) / d) - B for a normalised d (top bit set): the
// quotient of (B - 1 - d) B + (B - 1) by d, whose high limb is below d, so
// it fits one limb.  Restoring division one bit at a time; every dividend
// bit shifted in is a one.
limb_t reciprocal(limb_t d) {
    limb_t rem = ~d, q = 0;
    for (unsigned i = 0; i < k_limb_bits; ++i) {
        const bool carry = (rem >> (k_limb_bits - 1)) != 0;
        rem = (rem << 1) | 1;
        q <<= 1;
        if (carry || rem >= d) {
            rem -= d;
            q |= 1;
        }
    }
    return q;
}

// floor((u1 B + u0) / d) for a normalised d, u1 < d, with v its reciprocal:
// one product and at most two corrections.  *rem gets the remainder.
limb_t divide_2by1(limb_t u1, limb_t u0, limb_t d, limb_t v, limb_t *rem) {
    const dlimb_t p =
        static_cast<dlimb_t>(v) * u1 + ((static_cast<dlimb_t>(u1) << k_limb_bits) | u0);
    limb_t q = static_cast<limb_t>(p >> k_limb_bits) + 1;
    const limb_t q0 = static_cast<limb_t>(p);
    limb_t r = u0 - q * d;
    if (r > q0) {
        --q;
        r += d;
    }
    if (r >= d) {
        ++q;
        r -= d;
    }
    *rem = r;
    return q;
}

// y[0..nn] -= q * d[0..nn-1]; returns the new top limb (0 when q was not too
// large, all ones or all ones but one when it was by one or two).
limb_t submul_top(limb_t *y, const limb_t *d, size_t nn, limb_t q) {
    limb_t carry = 0;
#pragma GCC unroll 4
    for (size_t i = 0; i < nn; ++i) {
        const dlimb_t p = static_cast<dlimb_t>(q) * d[i] + carry;
        const limb_t lo = static_cast<limb_t>(p);
        const limb_t yi = y[i];
        y[i] = yi - lo;
        carry = static_cast<limb_t>(p >> k_limb_bits) + (yi < lo);
    }
    return y[nn] - carry;
}

}  // namespace

void mont_to_form(limb_t *r, const limb_t *s, const MontModulus &m, limb_t *scratch) {
    const size_t nn = m.nn;
    const limb_t *n = m.n;
    // Schoolbook division of s B^nn by n, one quotient limb per step.  Both
    // shifted left until n's top bit is set, so each quotient limb estimated
    // from the top two limbs of the partial remainder and n's top limb is
    // at most two too large (the remainder then comes out negative, and n
    // goes back on, at most twice); the remainder, shifted back, is s B^nn
    // mod n.  The
    // dividend's low nn limbs are zero: w holds it from the bottom of
    // scratch (2 nn limbs), and step j works on the nn + 1 limbs from
    // w[nn - j], clearing the top one.  The shifted n lives in r until the
    // end, so r may be s.
    const unsigned shift = leading_zeros(n[nn - 1]);
    limb_t *w = scratch;
    memset(w, 0, nn * sizeof(limb_t));
    limb_t *x = w + nn;
    for (size_t i = 0; i < nn; ++i) {
        const limb_t below = i > 0 && shift > 0 ? s[i - 1] >> (k_limb_bits - shift) : 0;
        x[i] = (s[i] << shift) | below;  // s < n: nothing leaves the top
    }
    limb_t *d = r;
    for (size_t i = nn; i-- > 0;) {
        const limb_t below = i > 0 && shift > 0 ? n[i - 1] >> (k_limb_bits - shift) : 0;
        d[i] = (n[i] << shift) | below;
    }
    const limb_t top = d[nn - 1];
    const limb_t v = reciprocal(top);
    for (size_t j = 1; j <= nn; ++j) {
        limb_t *y = w + nn - j;
        const limb_t u1 = y[nn], u0 = y[nn - 1];
        // u1 <= top, as the remainder is below d; at u1 == top the quotient
        // limb is at most B - 1, and the remainder of that estimate is
        // u0 + top.  With 64-bit limbs the estimate is then checked against
        // the next limb of d and of y (Knuth's test), which leaves it one
        // too large only about once in B steps; with 32-bit limbs that test
        // costs more instructions than the add-backs it saves.
        limb_t q, rem;
        bool rem_fits = true;
        if (u1 == top) {
            q = ~static_cast<limb_t>(0);
            rem = u0 + top;
            rem_fits = rem >= top;
        } else {
            q = divide_2by1(u1, u0, top, v, &rem);
        }
        if (k_limb_bits == 64 && nn > 1) {
            const limb_t next = d[nn - 2], u2 = y[nn - 2];
            while (rem_fits && static_cast<dlimb_t>(q) * next >
                                   ((static_cast<dlimb_t>(rem) << k_limb_bits) | u2)) {
                --q;
                rem += top;
                rem_fits = rem >= top;
            }
        }
        limb_t high = submul_top(y, d, nn, q);
        while (high != 0) {
            high += limbs_add(y, y, d, nn);
        }
        y[nn] = 0;
    }
    // The remainder (< d) in w[0..nn-1], shifted back.
    for (size_t i = 0; i < nn; ++i) {
        const limb_t above = i + 1 < nn && shift > 0 ? w[i + 1] << (k_limb_bits - shift) : 0;
        r[i] = (w[i] >> shift) | above;
    }
}

}  // namespace pelix
