// The MULX Montgomery kernel (x86-64 with BMI2 and ADX): product rows on
// MULX with two carry chains (ADCX for the low halves, ADOX for the high
// halves of the previous place), then a reduction that clears one low limb
// per row.  A square adds the triangle of distinct products a_i a_j (i < j)
// once, doubles it and adds the squares a_i^2.
//
// For 1024-bit moduli (16 limbs) mont_x86_64.S squares and reduces with the
// accumulator in registers, and a product's rows here feed its reduction.
// Every other size runs the rows below with the accumulator in memory: the
// carry out of each reduction row of the loop is parked in the limb the row
// has just cleared and all of them are added to the high half at the end, so
// no row ever propagates a carry beyond its own span; the unrolled rows for
// 2048-bit moduli add it above the row instead.

#include "crypto/mont.h"

#if defined(__x86_64__)

#include <string.h>

extern "C" {
// mont_x86_64.S: t (32 limbs) = a * a; r = t B^-16 mod n, fully reduced,
// for t < n B^16 (inv = -n^-1 mod B), r written last.
void pelix_mont_sqr_mulx_16(pelix::limb_t *t, const pelix::limb_t *a);
void pelix_mont_redc_mulx_16(pelix::limb_t *r, const pelix::limb_t *t, const pelix::limb_t *n,
                             pelix::limb_t inv);
}

namespace {

using pelix::limb_t;
using pelix::MontModulus;

limb_t addmul_1_adx(limb_t *r, const limb_t *u, size_t n, limb_t v) {
    limb_t lo, hi, x, high = 0;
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

// The rows with the accumulator in memory, one multiplier limb each: the
// product, and the reduction parking each row's carry in the limb it clears.
void rows_mul(limb_t *t, const limb_t *a, const limb_t *b, size_t nn) {
    memset(t, 0, nn * sizeof(limb_t));
    for (size_t i = 0; i < nn; ++i) {
        t[i + nn] = addmul_1_adx(t + i, a, nn, b[i]);
    }
}

void rows_reduce(limb_t *out, limb_t *t, const MontModulus &m) {
    const size_t nn = m.nn;
    for (size_t i = 0; i < nn; ++i) {
        t[i] = addmul_1_adx(t + i, m.n, nn, t[i] * m.inv[0]);
    }
    pelix::mont_finish_reduce(out, t, m);
}

// The whole reduction in one pass of assembly when nn is a multiple of four
// (every usual key size): the same rows as addmul_1_adx, one per limb of t,
// each parking its carry in the limb it clears.
void reduce_adx_loop(limb_t *out, limb_t *t, const MontModulus &m) {
    if (m.nn % 4 != 0) {
        rows_reduce(out, t, m);
        return;
    }
    limb_t *tp = t, *rp, lo, hi, x, high;
    const limb_t *np;
    size_t rows = m.nn;
    const size_t quads = m.nn / 4;
    const limb_t *const n0 = m.n;
    const limb_t inv = m.inv[0];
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
    pelix::mont_finish_reduce(out, t, m);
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
    limb_t lo, hi, x, high;                                                                  \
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
limb_t rows_reduce_fixed(limb_t *tp, const limb_t *u, limb_t inv) {
    const limb_t *src = nullptr;
    limb_t carry = 0;
    static_assert(NN == 32, "the 16-limb reduction is in mont_x86_64.S");
    PELIX_ADX_FIXED(PELIX_ADX_REDUCE_HEAD, PELIX_ADX_ROWS_32);
    return carry;
}

// t (2 NN limbs) = u * src.  Each row's top limb is still zero when the row
// adds its carry there, so no carry bit ever arises.
template <size_t NN>
void rows_mul_fixed(limb_t *tp, const limb_t *u, const limb_t *src) {
    memset(tp, 0, 2 * NN * sizeof(limb_t));
    const limb_t inv = 0;
    limb_t carry = 0;
    if (NN == 16) {
        PELIX_ADX_FIXED(PELIX_ADX_MUL_HEAD, PELIX_ADX_ROWS_16);
    } else {
        PELIX_ADX_FIXED(PELIX_ADX_MUL_HEAD, PELIX_ADX_ROWS_32);
    }
}

template <size_t NN>
void reduce_adx_fixed(limb_t *out, limb_t *t, const MontModulus &m) {
    const limb_t carry = rows_reduce_fixed<NN>(t, m.n, m.inv[0]);
    if (carry != 0 || pelix::limbs_cmp(t + NN, m.n, NN) >= 0) {
        pelix::limbs_sub(out, t + NN, m.n, NN);
    } else {
        memcpy(out, t + NN, NN * sizeof(limb_t));
    }
}

#undef PELIX_ADX_QUAD
#undef PELIX_ADX_ROW_TAIL
#undef PELIX_ADX_ROWS_16
#undef PELIX_ADX_ROWS_32
#undef PELIX_ADX_FIXED
#undef PELIX_ADX_REDUCE_HEAD
#undef PELIX_ADX_MUL_HEAD

// 2048-bit moduli on the unrolled rows, other sizes on the loop (1024-bit
// ones reduce in mont_x86_64.S).
void reduce_adx(limb_t *out, limb_t *t, const MontModulus &m) {
    if (m.nn == 32) {
        return reduce_adx_fixed<32>(out, t, m);
    }
    reduce_adx_loop(out, t, m);
}

void mul_adx(limb_t *t, const limb_t *a, const limb_t *b, size_t nn) {
    if (nn == 16) {
        return rows_mul_fixed<16>(t, a, b);
    }
    if (nn == 32) {
        return rows_mul_fixed<32>(t, a, b);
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
        t[i + nn] = addmul_1_adx(t + 2 * i + 1, a + i + 1, nn - 1 - i, a[i]);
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
