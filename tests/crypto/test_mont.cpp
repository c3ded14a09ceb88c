// The Montgomery kernels, each called directly, against GMP's mpz: products,
// squares and reductions over many operands per size.  Operands come from
// mpz_rrandomb (long runs of one and zero bits), so limbs that are all ones
// or all zeros, values just below the modulus and carries that run the
// whole length turn up often; a kernel wrong for a rare carry pattern fails
// here rather than in one verification in a million.

#include <gtest/gtest.h>

#include <gmp.h>

#include <string>
#include <vector>

#include "crypto/mont.h"
#include "crypto_fixture.h"

namespace {

using Limbs = std::vector<mp_limb_t>;

Limbs limbs_of(const mpz_t v, size_t nn) {
    Limbs out(nn, 0);
    size_t count = 0;
    mpz_export(out.data(), &count, -1, sizeof(mp_limb_t), 0, 0, v);
    EXPECT_LE(count, nn);
    return out;
}

void mpz_of(mpz_t out, const Limbs &v) {
    mpz_import(out, v.size(), -1, sizeof(mp_limb_t), 0, 0, v.data());
}

struct Gmp {
    gmp_randstate_t rand;
    mpz_t n, a, b, t, want, got, r_inv;
    Gmp() {
        gmp_randinit_default(rand);
        gmp_randseed_ui(rand, 20261223);
        mpz_inits(n, a, b, t, want, got, r_inv, nullptr);
    }
    ~Gmp() {
        mpz_clears(n, a, b, t, want, got, r_inv, nullptr);
        gmp_randclear(rand);
    }
    // A value below `bound`, runs of ones and zeros or plain random.
    void below(mpz_t out, const mpz_t bound, bool runs) {
        if (runs) {
            mpz_rrandomb(out, rand, mpz_sizeinbase(bound, 2));
            if (mpz_cmp(out, bound) >= 0) {
                mpz_sub(out, out, bound);
            }
            if (mpz_cmp(out, bound) >= 0) {
                mpz_urandomm(out, rand, bound);
            }
        } else {
            mpz_urandomm(out, rand, bound);
        }
    }
};

class MontKernels : public testing::TestWithParam<const pelix::MontKernel *> {};

// Moduli of these lengths in bits: one limb and a few, limb multiples on
// both word sizes and not, 1024, 1100 (138 bytes: the top limb partial on
// 32- and 64-bit limbs) and 2048.
const unsigned k_bits[] = {17, 64, 96, 160, 544, 1000, 1024, 1100, 2048};

TEST_P(MontKernels, MultiplySquareReduceAgainstMpz) {
    const pelix::MontKernel &kernel = *GetParam();
    Gmp g;
    int checked = 0;
    for (unsigned bits : k_bits) {
        const size_t nn = (bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
        const int moduli = 12, operands = bits > 1100 ? 60 : 150;
        for (int mi = 0; mi < moduli; ++mi) {
            // Moduli 0 and 1 are the all-ones values and all-ones but one
            // bit low in the bottom limb; the rest have runs or are random.
            if (mi < 2) {
                mpz_set_ui(g.n, 1);
                mpz_mul_2exp(g.n, g.n, bits);
                mpz_sub_ui(g.n, g.n, mi == 0 ? 1 : 3);
            } else {
                if (mi % 2) {
                    mpz_rrandomb(g.n, g.rand, bits);
                } else {
                    mpz_urandomb(g.n, g.rand, bits);
                }
                mpz_setbit(g.n, bits - 1);
                mpz_setbit(g.n, 0);
            }
            const Limbs n = limbs_of(g.n, nn);
            pelix::MontModulus m;
            pelix::mont_modulus(&m, n.data(), nn);
            // R^-1 mod n, R = B^nn.
            mpz_set_ui(g.r_inv, 1);
            mpz_mul_2exp(g.r_inv, g.r_inv, nn * GMP_NUMB_BITS);
            ASSERT_NE(mpz_invert(g.r_inv, g.r_inv, g.n), 0);
            Limbs t(2 * nn), out(nn);
            for (int oi = 0; oi < operands; ++oi) {
                SCOPED_TRACE(std::to_string(bits) + " bits, modulus " + std::to_string(mi) +
                             ", operand " + std::to_string(oi));
                const bool runs = oi % 3 != 2;
                if (oi == 0) {
                    mpz_sub_ui(g.a, g.n, 1);  // just below n, twice
                } else {
                    g.below(g.a, g.n, runs);
                }
                if (oi == 0 || oi == 1) {
                    mpz_sub_ui(g.b, g.n, 1 + oi);
                } else {
                    g.below(g.b, g.n, runs);
                }
                const Limbs a = limbs_of(g.a, nn), b = limbs_of(g.b, nn);

                // a * b and a * a, exact.
                kernel.mul(t.data(), a.data(), b.data(), nn);
                mpz_of(g.got, t);
                mpz_mul(g.want, g.a, g.b);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "product";
                kernel.sqr(t.data(), a.data(), nn);
                mpz_of(g.got, t);
                mpz_mul(g.want, g.a, g.a);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "square";

                // The reduction of the square, and of other t < n * R: the
                // largest, n * R - 1, or a value with its top bits set.
                kernel.reduce(out.data(), t.data(), m);
                mpz_of(g.got, out);
                mpz_mul(g.want, g.want, g.r_inv);
                mpz_mod(g.want, g.want, g.n);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "reduced square";
                if (oi % 2) {
                    mpz_mul_2exp(g.t, g.n, nn * GMP_NUMB_BITS);
                    mpz_sub_ui(g.t, g.t, 1);
                } else {
                    mpz_mul(g.t, g.a, g.b);
                    mpz_mod(g.t, g.t, g.n);
                    mpz_mul_2exp(g.t, g.t, nn * GMP_NUMB_BITS - 1);
                }
                t = limbs_of(g.t, 2 * nn);
                kernel.reduce(out.data(), t.data(), m);
                mpz_of(g.got, out);
                mpz_mul(g.want, g.t, g.r_inv);
                mpz_mod(g.want, g.want, g.n);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "reduced t";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10000);
}

INSTANTIATE_TEST_SUITE_P(Kernel, MontKernels, testing::ValuesIn(pelix_test::runnable_kernels()),
                         pelix_test::kernel_name);

// The kernel the check uses follows PELIX_CPU_DISABLE: the portable one when
// "mont" is ruled out, otherwise the fastest this CPU runs.
TEST(MontKernelChoice, FollowsCpuFeatures) {
    const std::vector<const pelix::MontKernel *> runnable = pelix_test::runnable_kernels();
    ASSERT_FALSE(runnable.empty());
    EXPECT_EQ(runnable.front()->cpu, 0u);
    const pelix::MontKernel &chosen = pelix::mont_kernel();
    if ((pelix::cpu_features() & pelix::CPU_MONT) == 0) {
        EXPECT_EQ(&chosen, runnable.front());
    } else {
        EXPECT_EQ(&chosen, runnable.back());
    }
    RecordProperty("mont_kernel", chosen.name);
}

}  // namespace
