// The kernel-independent half of Montgomery arithmetic: a modulus'
// constants, B^(2 nn) mod n without a division, and the limb helpers the
// kernels share.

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

namespace {

// x = 2 x mod n, for x < n: a shift by one bit, then n off when the
// result is not below n (the comparison mostly ends at the top limb).
void double_mod(limb_t *x, const MontModulus &m) {
    const size_t nn = m.nn;
    const limb_t out = x[nn - 1] >> (k_limb_bits - 1);
    for (size_t i = nn - 1; i > 0; --i) {
        x[i] = (x[i] << 1) | (x[i - 1] >> (k_limb_bits - 1));
    }
    x[0] <<= 1;
    if (out != 0 || limbs_cmp(x, m.n, nn) >= 0) {
        limbs_sub(x, x, m.n, nn);
    }
}

}  // namespace

void mont_r2(limb_t *r2, const MontModulus &m, const MontKernel &kernel, limb_t *scratch) {
    const size_t nn = m.nn;
    // W = nn * k_limb_bits; R = 2^W.  A value x = 2^t R mod n is 2^t in
    // Montgomery form, and its Montgomery square is 2^(2t) R: so from 2^t R
    // with W = t 2^s, s squarings give 2^W R = R^2 mod n.  Doublings cost a
    // few passes over nn limbs and a squaring about nn^2 products, so t is
    // W's odd part times the smallest power of two that brings it to 32 or
    // less doublings' worth: for 1024 bits, t = 32 and s = 5.
    const size_t w = nn * k_limb_bits;
    size_t t = w, squarings = 0;
    while (t % 2 == 0 && t > 32) {
        t /= 2;
        ++squarings;
    }
    // The top set bit of n: 2^top < n (n is odd), unless n is 1.
    size_t top = k_limb_bits - 1;
    while ((m.n[nn - 1] >> top) == 0) {
        --top;
    }
    top += (nn - 1) * k_limb_bits;
    memset(r2, 0, nn * sizeof(limb_t));
    r2[top / k_limb_bits] = static_cast<limb_t>(1) << (top % k_limb_bits);
    if (limbs_cmp(r2, m.n, nn) >= 0) {
        limbs_sub(r2, r2, m.n, nn);  // n == 1: everything is 0
    }
    // 2^top to 2^W (R mod n), then t doublings more.
    for (size_t i = top; i < w + t; ++i) {
        double_mod(r2, m);
    }
    for (size_t i = 0; i < squarings; ++i) {
        kernel.sqr(r2, r2, m, scratch);
    }
}

}  // namespace pelix
