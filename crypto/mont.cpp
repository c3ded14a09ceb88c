// Montgomery kernels: GMP's mpn layer everywhere, rows on MULX/ADCX/ADOX on
// x86-64 and on UMAAL on 32-bit ARM.
//
// The fast kernels share one shape, written once below over a row
// operation: schoolbook product rows, a square as the triangle of distinct
// products doubled plus the diagonal, and a reduction that clears one low
// limb per row (or two, with a two-limb quotient, where a two-row operation
// exists).  The carry out of each reduction row is parked in a limb the row
// has just cleared and all of them are added to the high half at the end, so
// no row ever propagates a carry beyond its own span.

#include "crypto/mont.h"

#include "crypto/cpu.h"

#include <string.h>

namespace {

using pelix::MontKernel;
using pelix::MontModulus;

constexpr unsigned k_limb_bits = GMP_NUMB_BITS;

#if GMP_NUMB_BITS == 64
typedef unsigned __int128 dlimb;
#else
typedef uint64_t dlimb;
#endif

// --- the portable kernel: GMP ---------------------------------------------

void gmp_mul(mp_limb_t *t, const mp_limb_t *a, const mp_limb_t *b, size_t nn) {
    mpn_mul_n(t, a, b, static_cast<mp_size_t>(nn));
}

void gmp_sqr(mp_limb_t *t, const mp_limb_t *a, size_t nn) {
    mpn_sqr(t, a, static_cast<mp_size_t>(nn));
}

// t + sum of parked carries (t[0..nn)) at their places, less n if needed.
void finish_reduce(mp_limb_t *out, const mp_limb_t *t, const MontModulus &m) {
    const mp_size_t nn = static_cast<mp_size_t>(m.nn);
    const mp_limb_t carry = mpn_add_n(out, t + nn, t, nn);
    if (carry != 0 || mpn_cmp(out, m.n, nn) >= 0) mpn_sub_n(out, out, m.n, nn);
}

void gmp_reduce(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    const mp_size_t nn = static_cast<mp_size_t>(m.nn);
    for (mp_size_t i = 0; i < nn; ++i) t[i] = mpn_addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    finish_reduce(out, t, m);
}

// --- one shape over a row operation ---------------------------------------

// Row operations (n >= 1):
//   addmul_1(r, u, n, v):      {r, n} += {u, n} * v; returns the carry limb.
//   addmul_2(r, u, n, v0, v1): {r, n + 1} = {r, n} + {u, n} * (v0 + v1 B);
//                              returns the limb for place n + 1.  r[n] is
//                              written, not read: with it the sum could
//                              need n + 3 limbs.
typedef mp_limb_t (*AddMul1)(mp_limb_t *, const mp_limb_t *, size_t, mp_limb_t);
typedef mp_limb_t (*AddMul2)(mp_limb_t *, const mp_limb_t *, size_t, mp_limb_t, mp_limb_t);

template <AddMul1 addmul_1>
void rows_mul(mp_limb_t *t, const mp_limb_t *a, const mp_limb_t *b, size_t nn) {
    memset(t, 0, nn * sizeof(mp_limb_t));
    for (size_t i = 0; i < nn; ++i) t[i + nn] = addmul_1(t + i, a, nn, b[i]);
}

template <AddMul1 addmul_1, AddMul2 addmul_2>
void rows2_mul(mp_limb_t *t, const mp_limb_t *a, const mp_limb_t *b, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(mp_limb_t));
    size_t i = 0;
    for (; i + 1 < nn; i += 2) t[i + nn + 1] = addmul_2(t + i, a, nn, b[i], b[i + 1]);
    if (i < nn) t[i + nn] = addmul_1(t + i, a, nn, b[i]);
}

// Doubles the triangle in t (the sum of a[i] a[j] B^(i+j) over i < j) and
// adds the squares a[i]^2 B^(2i).
void double_add_diagonal(mp_limb_t *t, const mp_limb_t *a, size_t nn) {
    mp_limb_t shifted_in = 0;
    mp_limb_t carry = 0;
    for (size_t i = 0; i < nn; ++i) {
        const mp_limb_t lo = t[2 * i], hi = t[2 * i + 1];
        const mp_limb_t lo2 = (lo << 1) | shifted_in;
        const mp_limb_t hi2 = (hi << 1) | (lo >> (k_limb_bits - 1));
        shifted_in = hi >> (k_limb_bits - 1);
        const dlimb square = static_cast<dlimb>(a[i]) * a[i];
        const dlimb low = static_cast<dlimb>(lo2) + static_cast<mp_limb_t>(square) + carry;
        t[2 * i] = static_cast<mp_limb_t>(low);
        const dlimb high = static_cast<dlimb>(hi2) + static_cast<mp_limb_t>(square >> k_limb_bits) +
                           static_cast<mp_limb_t>(low >> k_limb_bits);
        t[2 * i + 1] = static_cast<mp_limb_t>(high);
        carry = static_cast<mp_limb_t>(high >> k_limb_bits);
    }
}

template <AddMul1 addmul_1>
void rows_sqr(mp_limb_t *t, const mp_limb_t *a, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(mp_limb_t));
    // Row i adds a[i] * a[i+1..nn) at place 2i + 1; its carry lands on the
    // place the next row starts adding into.
    for (size_t i = 0; i + 1 < nn; ++i) t[i + nn] = addmul_1(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
    double_add_diagonal(t, a, nn);
}

// addmul_2 with a carry into place 0 (below it, the carry limb's bound).
typedef mp_limb_t (*AddMul2Carry)(mp_limb_t *, const mp_limb_t *, size_t, mp_limb_t, mp_limb_t,
                                  mp_limb_t);

template <AddMul1 addmul_1, AddMul2Carry addmul_2_carry>
void rows2_sqr(mp_limb_t *t, const mp_limb_t *a, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(mp_limb_t));
    // Rows i and i + 1 together: a[i] * a[i+1] alone at place 2i + 1, its
    // high limb carried into (a[i] + a[i+1] B) * a[i+2..nn) at place 2i + 2.
    // Each pair row ends one place beyond the last, on a limb still zero.
    size_t i = 0;
    for (; i + 2 < nn; i += 2) {
        const dlimb p = static_cast<dlimb>(a[i]) * a[i + 1] + t[2 * i + 1];
        t[2 * i + 1] = static_cast<mp_limb_t>(p);
        t[i + nn + 1] = addmul_2_carry(t + 2 * i + 2, a + i + 2, nn - i - 2, a[i], a[i + 1],
                                       static_cast<mp_limb_t>(p >> k_limb_bits));
    }
    for (; i + 1 < nn; ++i) t[i + nn] = addmul_1(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
    double_add_diagonal(t, a, nn);
}

template <AddMul1 addmul_1>
void rows_reduce(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    for (size_t i = 0; i < nn; ++i) t[i] = addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    finish_reduce(out, t, m);
}

// Two limbs per row: q = -(t[i] + t[i+1] B) n^-1 mod B^2 clears both.  The
// row overwrites place i + nn, so the limb it held is parked at place i and
// the row's carry (place i + nn + 1) at place i + 1.
template <AddMul1 addmul_1, AddMul2 addmul_2>
void rows2_reduce(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    size_t i = 0;
    for (; i + 1 < nn; i += 2) {
        const dlimb p = static_cast<dlimb>(t[i]) * m.inv[0];
        const mp_limb_t q0 = static_cast<mp_limb_t>(p);
        const mp_limb_t q1 =
            static_cast<mp_limb_t>(p >> k_limb_bits) + t[i] * m.inv[1] + t[i + 1] * m.inv[0];
        const mp_limb_t displaced = t[i + nn];
        t[i + 1] = addmul_2(t + i, m.n, nn, q0, q1);
        t[i] = displaced;
    }
    if (i < nn) t[i] = addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    finish_reduce(out, t, m);
}

// --- x86-64: MULX with two carry chains (ADCX for the low halves, ADOX for
// the high halves of the previous place) ------------------------------------

#if defined(__x86_64__) && GMP_NUMB_BITS == 64
mp_limb_t addmul_1_adx(mp_limb_t *r, const mp_limb_t *u, size_t n, mp_limb_t v) {
    mp_limb_t lo, hi, x, high = 0;
    const size_t singles = n & 3, quads = n >> 2;
    // Loop counters live in rcx and are stepped with LEA and JRCXZ, which
    // leave both carry flags alone.
    __asm__ volatile(
        "xor %k[x], %k[x]\n\t"  // CF = OF = 0
        "mov %[singles], %%rcx\n\t"
        "jrcxz 2f\n"
        "1:\n\t"
        "mulx (%[u]), %[lo], %[hi]\n\t"
        "mov (%[r]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[high], %[x]\n\t"
        "mov %[x], (%[r])\n\t"
        "mov %[hi], %[high]\n\t"
        "lea 8(%[u]), %[u]\n\t"
        "lea 8(%[r]), %[r]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "mov %[quads], %%rcx\n\t"
        "jrcxz 4f\n"
        "3:\n\t"
        "mulx (%[u]), %[lo], %[hi]\n\t"
        "mov (%[r]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[high], %[x]\n\t"
        "mov %[x], (%[r])\n\t"
        "mulx 8(%[u]), %[lo], %[high]\n\t"
        "mov 8(%[r]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[hi], %[x]\n\t"
        "mov %[x], 8(%[r])\n\t"
        "mulx 16(%[u]), %[lo], %[hi]\n\t"
        "mov 16(%[r]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[high], %[x]\n\t"
        "mov %[x], 16(%[r])\n\t"
        "mulx 24(%[u]), %[lo], %[high]\n\t"
        "mov 24(%[r]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[hi], %[x]\n\t"
        "mov %[x], 24(%[r])\n\t"
        "lea 32(%[u]), %[u]\n\t"
        "lea 32(%[r]), %[r]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 4f\n\t"
        "jmp 3b\n"
        "4:\n\t"
        "mov $0, %k[x]\n\t"  // MOV leaves the flags
        "adcx %[x], %[high]\n\t"
        "adox %[x], %[high]\n\t"
        : [r] "+r"(r), [u] "+r"(u), [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x),
          [high] "+r"(high)
        : [singles] "r"(singles), [quads] "r"(quads), "d"(v)
        : "rcx", "cc", "memory");
    return high;
}

const MontKernel k_adx = {"mulx-adx", pelix::CPU_MONT, rows_mul<addmul_1_adx>,
                          rows_sqr<addmul_1_adx>, rows_reduce<addmul_1_adx>};
#endif

// --- 32-bit ARM: UMAAL (hi:lo = a * b + lo + hi, which never overflows) ----

#if defined(__arm__) && GMP_NUMB_BITS == 32
inline void umaal(mp_limb_t &lo, mp_limb_t &hi, mp_limb_t a, mp_limb_t b) {
    __asm__("umaal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
}

mp_limb_t addmul_1_umaal(mp_limb_t *r, const mp_limb_t *u, size_t n, mp_limb_t v) {
    mp_limb_t carry = 0;
    for (size_t j = 0; j < n; ++j) {
        mp_limb_t x = r[j];
        umaal(x, carry, u[j], v);
        r[j] = x;
    }
    return carry;
}

// Place j takes u[j] v0 on one carry chain and u[j-1] v1 on the other;
// `carry` enters the first chain (place 0).
mp_limb_t addmul_2_umaal_carry(mp_limb_t *r, const mp_limb_t *u, size_t n, mp_limb_t v0,
                               mp_limb_t v1, mp_limb_t carry) {
    mp_limb_t c0 = carry, c1 = 0;
    mp_limb_t x = r[0];
    umaal(x, c0, u[0], v0);
    r[0] = x;
    mp_limb_t prev = u[0];
    size_t j = 1;
    for (; j + 3 < n; j += 4) {
        const mp_limb_t u0 = u[j], u1 = u[j + 1], u2 = u[j + 2], u3 = u[j + 3];
        mp_limb_t x0 = r[j], x1 = r[j + 1], x2 = r[j + 2], x3 = r[j + 3];
        umaal(x0, c0, u0, v0);
        umaal(x0, c1, prev, v1);
        umaal(x1, c0, u1, v0);
        umaal(x1, c1, u0, v1);
        umaal(x2, c0, u2, v0);
        umaal(x2, c1, u1, v1);
        umaal(x3, c0, u3, v0);
        umaal(x3, c1, u2, v1);
        r[j] = x0;
        r[j + 1] = x1;
        r[j + 2] = x2;
        r[j + 3] = x3;
        prev = u3;
    }
    for (; j < n; ++j) {
        x = r[j];
        umaal(x, c0, u[j], v0);
        umaal(x, c1, prev, v1);
        r[j] = x;
        prev = u[j];
    }
    // Place n: c0 + u[n-1] v1 + c1.
    x = c0;
    umaal(x, c1, prev, v1);
    r[n] = x;
    return c1;
}

mp_limb_t addmul_2_umaal(mp_limb_t *r, const mp_limb_t *u, size_t n, mp_limb_t v0,
                         mp_limb_t v1) {
    return addmul_2_umaal_carry(r, u, n, v0, v1, 0);
}

const MontKernel k_umaal = {"umaal", pelix::CPU_MONT,
                            rows2_mul<addmul_1_umaal, addmul_2_umaal>,
                            rows2_sqr<addmul_1_umaal, addmul_2_umaal_carry>,
                            rows2_reduce<addmul_1_umaal, addmul_2_umaal>};
#endif

const MontKernel k_kernels[] = {
    {"gmp", 0, gmp_mul, gmp_sqr, gmp_reduce},
#if defined(__x86_64__) && GMP_NUMB_BITS == 64
    k_adx,
#endif
#if defined(__arm__) && GMP_NUMB_BITS == 32
    k_umaal,
#endif
};

constexpr size_t k_kernel_count = sizeof k_kernels / sizeof k_kernels[0];

}  // namespace

void pelix::mont_modulus(MontModulus *out, const mp_limb_t *n, size_t nn) {
    // n^-1 mod B^2 by Newton's iteration: each step doubles the number of
    // correct low bits, starting from 3 (n * n == 1 mod 8).
    const dlimb low = nn > 1 ? (static_cast<dlimb>(n[1]) << k_limb_bits) | n[0] : n[0];
    dlimb inv = low;
    for (int i = 0; i < 7; ++i) inv *= 2 - low * inv;
    inv = static_cast<dlimb>(0) - inv;
    out->n = n;
    out->nn = nn;
    out->inv[0] = static_cast<mp_limb_t>(inv);
    out->inv[1] = static_cast<mp_limb_t>(inv >> k_limb_bits);
}

const pelix::MontKernel *pelix::mont_kernels(size_t *out_count) {
    *out_count = k_kernel_count;
    return k_kernels;
}

const pelix::MontKernel &pelix::mont_kernel() {
    const uint32_t usable = cpu_features();
    for (size_t i = k_kernel_count; i-- > 1;)
        if ((k_kernels[i].cpu & ~usable) == 0) return k_kernels[i];
    return k_kernels[0];
}
