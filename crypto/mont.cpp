// Montgomery kernels: GMP's mpn layer everywhere, rows on MULX/ADCX/ADOX on
// x86-64 and on UMAAL on 32-bit ARM.
//
// The fast kernels share one shape, written once below over a row
// operation: schoolbook product rows, a square as the triangle of distinct
// products doubled plus the diagonal (UMAAL; the MULX kernel keeps GMP's
// square), and a reduction that clears one low limb per row (or two, with a
// two-limb quotient, where a two-row operation exists).  The carry out of each reduction row is
// parked in a limb the row has just cleared and all of them are added to the high half at the end,
// so no row ever propagates a carry beyond its own span (the MULX kernel's unrolled rows for 1024-
// and 2048-bit moduli add it above the row instead).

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
    if (carry != 0 || mpn_cmp(out, m.n, nn) >= 0) {
        mpn_sub_n(out, out, m.n, nn);
    }
}

void gmp_reduce(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    const mp_size_t nn = static_cast<mp_size_t>(m.nn);
    for (mp_size_t i = 0; i < nn; ++i) {
        t[i] = mpn_addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    }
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
    for (size_t i = 0; i < nn; ++i) {
        t[i + nn] = addmul_1(t + i, a, nn, b[i]);
    }
}

template <AddMul1 addmul_1, AddMul2 addmul_2>
void rows2_mul(mp_limb_t *t, const mp_limb_t *a, const mp_limb_t *b, size_t nn) {
    memset(t, 0, 2 * nn * sizeof(mp_limb_t));
    size_t i = 0;
    for (; i + 1 < nn; i += 2) {
        t[i + nn + 1] = addmul_2(t + i, a, nn, b[i], b[i + 1]);
    }
    if (i < nn) {
        t[i + nn] = addmul_1(t + i, a, nn, b[i]);
    }
}

// addmul_2 with a carry into place 0 (below it, the carry limb's bound).
typedef mp_limb_t (*AddMul2Carry)(mp_limb_t *, const mp_limb_t *, size_t, mp_limb_t, mp_limb_t,
                                  mp_limb_t);

typedef void (*DoubleAddSquares)(mp_limb_t *, const mp_limb_t *, size_t);

template <AddMul1 addmul_1, AddMul2Carry addmul_2_carry, DoubleAddSquares double_add_squares>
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
    for (; i + 1 < nn; ++i) {
        t[i + nn] = addmul_1(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
    }
    double_add_squares(t, a, nn);
}

template <AddMul1 addmul_1>
void rows_reduce(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    for (size_t i = 0; i < nn; ++i) {
        t[i] = addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    }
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
    if (i < nn) {
        t[i] = addmul_1(t + i, m.n, nn, t[i] * m.inv[0]);
    }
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
        : [r] "+r"(r), [u] "+r"(u), [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x), [high] "+r"(high)
        : [singles] "r"(singles), [quads] "r"(quads), "d"(v)
        : "rcx", "cc", "memory");
    return high;
}

// The whole reduction in one pass of assembly when nn is a multiple of four
// (every usual key size): the same rows as addmul_1_adx, one per limb of t,
// each parking its carry in the limb it clears.
void reduce_adx_loop(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    if (m.nn % 4 != 0) {
        rows_reduce<addmul_1_adx>(out, t, m);
        return;
    }
    mp_limb_t *tp = t, *rp, lo, hi, x, high;
    const mp_limb_t *np;
    size_t rows = m.nn;
    const size_t quads = m.nn / 4;
    const mp_limb_t *const n0 = m.n;
    const mp_limb_t inv = m.inv[0];
    __asm__ volatile(
        "1:\n\t"
        "mov (%[tp]), %%rdx\n\t"
        "imul %[inv], %%rdx\n\t"  // q
        "mov %[n0], %[np]\n\t"
        "mov %[tp], %[rp]\n\t"
        "mov %[quads], %%rcx\n\t"
        "xor %k[high], %k[high]\n\t"  // also CF = OF = 0
        "2:\n\t"
        "mulx (%[np]), %[lo], %[hi]\n\t"
        "mov (%[rp]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[high], %[x]\n\t"
        "mov %[x], (%[rp])\n\t"
        "mulx 8(%[np]), %[lo], %[high]\n\t"
        "mov 8(%[rp]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[hi], %[x]\n\t"
        "mov %[x], 8(%[rp])\n\t"
        "mulx 16(%[np]), %[lo], %[hi]\n\t"
        "mov 16(%[rp]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[high], %[x]\n\t"
        "mov %[x], 16(%[rp])\n\t"
        "mulx 24(%[np]), %[lo], %[high]\n\t"
        "mov 24(%[rp]), %[x]\n\t"
        "adcx %[lo], %[x]\n\t"
        "adox %[hi], %[x]\n\t"
        "mov %[x], 24(%[rp])\n\t"
        "lea 32(%[np]), %[np]\n\t"
        "lea 32(%[rp]), %[rp]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 3f\n\t"
        "jmp 2b\n"
        "3:\n\t"
        "mov $0, %k[x]\n\t"
        "adcx %[x], %[high]\n\t"
        "adox %[x], %[high]\n\t"
        "mov %[high], (%[tp])\n\t"  // parked at the cleared limb
        "lea 8(%[tp]), %[tp]\n\t"
        "dec %[rows]\n\t"
        "jnz 1b\n\t"
        : [tp] "+r"(tp), [rows] "+r"(rows), [np] "=&r"(np), [rp] "=&r"(rp), [lo] "=&r"(lo),
          [hi] "=&r"(hi), [x] "=&r"(x), [high] "=&r"(high)
        : [n0] "m"(n0), [quads] "m"(quads), [inv] "m"(inv)
        : "rcx", "rdx", "cc", "memory");
    finish_reduce(out, t, m);
}

// The same rows unrolled for a limb count fixed at compile time, with t
// and n addressed at fixed offsets: no loop or pointer steps inside a row.
// Each row's carry goes straight into the limb above the row (a carry bit
// runs on to the next row) instead of being parked, so the high half is
// the result less at most one n.
#define PELIX_ADX_QUAD(off)          \
    "mulx " off                      \
    "+0(%[np]), %[lo], %[hi]\n\t"    \
    "adcx " off                      \
    "+0(%[tp]), %[lo]\n\t"           \
    "adox %[high], %[lo]\n\t"        \
    "mov %[lo], " off                \
    "+0(%[tp])\n\t"                  \
    "mulx " off                      \
    "+8(%[np]), %[lo], %[high]\n\t"  \
    "adcx " off                      \
    "+8(%[tp]), %[lo]\n\t"           \
    "adox %[hi], %[lo]\n\t"          \
    "mov %[lo], " off                \
    "+8(%[tp])\n\t"                  \
    "mulx " off                      \
    "+16(%[np]), %[lo], %[hi]\n\t"   \
    "adcx " off                      \
    "+16(%[tp]), %[lo]\n\t"          \
    "adox %[high], %[lo]\n\t"        \
    "mov %[lo], " off                \
    "+16(%[tp])\n\t"                 \
    "mulx " off                      \
    "+24(%[np]), %[lo], %[high]\n\t" \
    "adcx " off                      \
    "+24(%[tp]), %[lo]\n\t"          \
    "adox %[hi], %[lo]\n\t"          \
    "mov %[lo], " off "+24(%[tp])\n\t"

#define PELIX_ADX_ROW_TAIL(top) \
    "mov $0, %k[x]\n\t"         \
    "adcx %[x], %[high]\n\t"    \
    "adox %[x], %[high]\n\t"    \
    "mov " top                  \
    "(%[tp]), %[x]\n\t"         \
    "add %[carry], %[x]\n\t"    \
    "mov $0, %k[carry]\n\t"     \
    "adc $0, %k[carry]\n\t"     \
    "add %[high], %[x]\n\t"     \
    "adc $0, %k[carry]\n\t"     \
    "mov %[x], " top            \
    "(%[tp])\n\t"               \
    "lea 8(%[tp]), %[tp]\n\t"

// clang-format off
#define PELIX_ADX_ROWS_16 \
    PELIX_ADX_QUAD("0")   \
    PELIX_ADX_QUAD("32")  \
    PELIX_ADX_QUAD("64")  \
    PELIX_ADX_QUAD("96")  \
    PELIX_ADX_ROW_TAIL("128")
#define PELIX_ADX_ROWS_32 \
    PELIX_ADX_QUAD("0")   \
    PELIX_ADX_QUAD("32")  \
    PELIX_ADX_QUAD("64")  \
    PELIX_ADX_QUAD("96")  \
    PELIX_ADX_QUAD("128") \
    PELIX_ADX_QUAD("160") \
    PELIX_ADX_QUAD("192") \
    PELIX_ADX_QUAD("224") \
    PELIX_ADX_ROW_TAIL("256")
// clang-format on

// NN rows over tp, each one limb above the last: `head` puts the row's
// multiplier in rdx (it may step %[src]); `carry` ends as the carry bit out
// of the last row.
#define PELIX_ADX_FIXED(head, rows_body)                                                     \
    mp_limb_t lo, hi, x, high;                                                               \
    size_t rows = NN;                                                                        \
    __asm__ volatile("1:\n\t" head "xor %k[high], %k[high]\n\t" rows_body                    \
                     "dec %[rows]\n\t"                                                       \
                     "jnz 1b\n\t"                                                            \
                     : [tp] "+r"(tp), [src] "+r"(src), [rows] "+r"(rows), [lo] "=&r"(lo),    \
                       [hi] "=&r"(hi), [x] "=&r"(x), [high] "=&r"(high), [carry] "+r"(carry) \
                     : [np] "r"(u), [inv] "r"(inv)                                           \
                     : "rdx", "cc", "memory")

#define PELIX_ADX_REDUCE_HEAD "mov (%[tp]), %%rdx\n\timul %[inv], %%rdx\n\t"
#define PELIX_ADX_MUL_HEAD "mov (%[src]), %%rdx\n\tlea 8(%[src]), %[src]\n\t"

// t (2 NN limbs) += (sum over rows of q_i B^i) * n with q_i clearing t[i];
// returns the carry above t.
template <size_t NN>
mp_limb_t rows_reduce_fixed(mp_limb_t *tp, const mp_limb_t *u, mp_limb_t inv) {
    const mp_limb_t *src = nullptr;
    mp_limb_t carry = 0;
    if (NN == 16) {
        PELIX_ADX_FIXED(PELIX_ADX_REDUCE_HEAD, PELIX_ADX_ROWS_16);
    } else {
        PELIX_ADX_FIXED(PELIX_ADX_REDUCE_HEAD, PELIX_ADX_ROWS_32);
    }
    return carry;
}

// t (2 NN limbs) = u * src.  Each row's top limb is still zero when the row
// adds its carry there, so no carry bit ever arises.
template <size_t NN>
void rows_mul_fixed(mp_limb_t *tp, const mp_limb_t *u, const mp_limb_t *src) {
    memset(tp, 0, 2 * NN * sizeof(mp_limb_t));
    const mp_limb_t inv = 0;
    mp_limb_t carry = 0;
    if (NN == 16) {
        PELIX_ADX_FIXED(PELIX_ADX_MUL_HEAD, PELIX_ADX_ROWS_16);
    } else {
        PELIX_ADX_FIXED(PELIX_ADX_MUL_HEAD, PELIX_ADX_ROWS_32);
    }
}

template <size_t NN>
void reduce_adx_fixed(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    const mp_limb_t carry = rows_reduce_fixed<NN>(t, m.n, m.inv[0]);
    if (carry != 0 || mpn_cmp(t + NN, m.n, NN) >= 0) {
        mpn_sub_n(out, t + NN, m.n, NN);
    } else {
        memcpy(out, t + NN, NN * sizeof(mp_limb_t));
    }
}

#undef PELIX_ADX_QUAD
#undef PELIX_ADX_ROW_TAIL
#undef PELIX_ADX_ROWS_16
#undef PELIX_ADX_ROWS_32
#undef PELIX_ADX_FIXED
#undef PELIX_ADX_REDUCE_HEAD
#undef PELIX_ADX_MUL_HEAD

// 1024- and 2048-bit moduli on the unrolled rows, other sizes on the loop.
void reduce_adx(mp_limb_t *out, mp_limb_t *t, const MontModulus &m) {
    if (m.nn == 16) {
        return reduce_adx_fixed<16>(out, t, m);
    }
    if (m.nn == 32) {
        return reduce_adx_fixed<32>(out, t, m);
    }
    reduce_adx_loop(out, t, m);
}

void mul_adx(mp_limb_t *t, const mp_limb_t *a, const mp_limb_t *b, size_t nn) {
    if (nn == 16) {
        return rows_mul_fixed<16>(t, a, b);
    }
    if (nn == 32) {
        return rows_mul_fixed<32>(t, a, b);
    }
    rows_mul<addmul_1_adx>(t, a, b, nn);
}

// GMP's own square (its triangle and diagonal code) measured faster than
// the triangle on these rows, so the kernel keeps it.
const MontKernel k_adx = {"mulx-adx", pelix::CPU_MONT, mul_adx, gmp_sqr, reduce_adx};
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
// `carry` enters the first chain (place 0).  In assembly: LDM and STM move
// two limbs per instruction, and the limb u[j-1] is the register the
// previous pass loaded, so four places cost sixteen instructions.
extern "C" mp_limb_t pelix_mont_addmul_2_umaal(mp_limb_t *r, const mp_limb_t *u, size_t n,
                                               mp_limb_t v0, mp_limb_t v1, mp_limb_t carry);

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
extern "C" void pelix_mont_double_add_squares(mp_limb_t *t, const mp_limb_t *a, size_t nn);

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

mp_limb_t addmul_2_umaal_carry(mp_limb_t *r, const mp_limb_t *u, size_t n, mp_limb_t v0,
                               mp_limb_t v1, mp_limb_t carry) {
    return pelix_mont_addmul_2_umaal(r, u, n, v0, v1, carry);
}

mp_limb_t addmul_2_umaal(mp_limb_t *r, const mp_limb_t *u, size_t n, mp_limb_t v0, mp_limb_t v1) {
    return addmul_2_umaal_carry(r, u, n, v0, v1, 0);
}

const MontKernel k_umaal = {
    "umaal", pelix::CPU_MONT, rows2_mul<addmul_1_umaal, addmul_2_umaal>,
    rows2_sqr<addmul_1_umaal, addmul_2_umaal_carry, pelix_mont_double_add_squares>,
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
    for (int i = 0; i < 7; ++i) {
        inv *= 2 - low * inv;
    }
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
    for (size_t i = k_kernel_count; i-- > 1;) {
        if ((k_kernels[i].cpu & ~usable) == 0) {
            return k_kernels[i];
        }
    }
    return k_kernels[0];
}
