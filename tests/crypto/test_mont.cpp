// The Montgomery kernels, each called directly, against GMP's mpz: products
// and squares over many operands per modulus length, and the generic code
// (the modulus' inverse, the way into Montgomery form).  Operands include
// the carry edges: n - 1 and n - 2, all-ones limbs, and values from
// mpz_rrandomb (long runs of one and zero bits), so limbs that are all ones
// or all zeros, values just below the modulus and carries that run the
// whole length turn up often; a kernel wrong for a rare carry pattern fails
// here rather than in one verification in a million.  Every call runs on
// exactly mont_scratch_limbs(nn) limbs of scratch between guard limbs, with
// the result in place of an operand as often as not.

#include <gtest/gtest.h>

#include <gmp.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/mont.h"
#include "crypto/select.h"
#include "crypto_fixture.h"

namespace {

using pelix::limb_t;
using Limbs = std::vector<limb_t>;

constexpr limb_t k_guard = static_cast<limb_t>(0x5A5A5A5A5A5A5A5Aull);

Limbs limbs_of(const mpz_t v, size_t nn) {
    Limbs out(nn, 0);
    size_t count = 0;
    mpz_export(out.data(), &count, -1, sizeof(limb_t), 0, 0, v);
    EXPECT_LE(count, nn);
    return out;
}

void mpz_of(mpz_t out, const limb_t *v, size_t nn) {
    mpz_import(out, nn, -1, sizeof(limb_t), 0, 0, v);
}

struct Gmp {
    gmp_randstate_t rand;
    mpz_t n, a, b, want, got, r, r_inv;
    Gmp() {
        gmp_randinit_default(rand);
        gmp_randseed_ui(rand, 20261225);
        mpz_inits(n, a, b, want, got, r, r_inv, nullptr);
    }
    ~Gmp() {
        mpz_clears(n, a, b, want, got, r, r_inv, nullptr);
        gmp_randclear(rand);
    }
    // Operand number `i` below n: the edges first, then runs of ones and
    // zeros, then plain random.
    void operand(mpz_t out, int i, size_t nn) {
        switch (i) {
            case 0:
                mpz_sub_ui(out, n, 1);
                return;
            case 1:
                mpz_sub_ui(out, n, 2);
                return;
            case 2:
                mpz_set_ui(out, 0);
                return;
            case 3:
                mpz_set_ui(out, 1);
                return;
            case 4:
                // All-ones limbs below the top one.
                mpz_set_ui(out, 1);
                mpz_mul_2exp(out, out, (nn - 1) * pelix::k_limb_bits);
                mpz_sub_ui(out, out, 1);
                break;
            default:
                if (i % 3 != 2) {
                    mpz_rrandomb(out, rand, mpz_sizeinbase(n, 2));
                } else {
                    mpz_urandomm(out, rand, n);
                }
        }
        if (mpz_cmp(out, n) >= 0) {
            mpz_sub(out, out, n);
        }
        if (mpz_cmp(out, n) >= 0) {
            mpz_urandomm(out, rand, n);
        }
    }
    // Modulus number `i` of `bits` bits, odd, top bit set: all ones, all
    // ones but bit 1, then runs or random.
    void modulus(int i, unsigned bits) {
        if (i < 2) {
            mpz_set_ui(n, 1);
            mpz_mul_2exp(n, n, bits);
            mpz_sub_ui(n, n, i == 0 ? 1 : 3);
            return;
        }
        if (i % 2) {
            mpz_rrandomb(n, rand, bits);
        } else {
            mpz_urandomb(n, rand, bits);
        }
        mpz_setbit(n, bits - 1);
        mpz_setbit(n, 0);
    }
};

// Scratch of exactly mont_scratch_limbs(nn) limbs between guards.
struct Scratch {
    Limbs buf;
    size_t nn;
    explicit Scratch(size_t nn_) : buf(pelix::mont_scratch_limbs(nn_) + 2, k_guard), nn(nn_) {}
    limb_t *get() { return buf.data() + 1; }
    bool intact() const { return buf.front() == k_guard && buf.back() == k_guard; }
};

class MontKernels : public testing::TestWithParam<const pelix::MontKernel *> {};

// Moduli of these lengths in bits: one limb and a few, limb multiples on
// both word sizes and not (odd limb counts on both), 1024, 1100 (138 bytes:
// the top limb partial on 32- and 64-bit limbs), 2048 and 4096.
const unsigned k_bits[] = {17, 33, 64, 96, 160, 544, 1000, 1024, 1100, 1600, 2048, 4096};

TEST_P(MontKernels, MultiplyAndSquareAgainstMpz) {
    const pelix::MontKernel &kernel = *GetParam();
    Gmp g;
    int checked = 0;
    for (unsigned bits : k_bits) {
        const size_t nn = (bits + pelix::k_limb_bits - 1) / pelix::k_limb_bits;
        const int moduli = bits > 2048 ? 4 : 10, operands = bits > 1100 ? 30 : 90;
        for (int mi = 0; mi < moduli; ++mi) {
            g.modulus(mi, bits);
            const Limbs n = limbs_of(g.n, nn);
            pelix::MontModulus m;
            pelix::mont_modulus(&m, n.data(), nn);
            // R^-1 mod n, R = B^nn.
            mpz_set_ui(g.r_inv, 1);
            mpz_mul_2exp(g.r_inv, g.r_inv, nn * pelix::k_limb_bits);
            ASSERT_NE(mpz_invert(g.r_inv, g.r_inv, g.n), 0);
            Scratch scratch(nn);
            // Result and operands in one array each, with a guard limb above.
            Limbs r(nn + 1), a(nn + 1), b(nn + 1);
            for (int oi = 0; oi < operands; ++oi) {
                SCOPED_TRACE(std::to_string(bits) + " bits, modulus " + std::to_string(mi) +
                             ", operand " + std::to_string(oi));
                g.operand(g.a, oi, nn);
                g.operand(g.b, (oi * 7 + 3) % operands, nn);
                a = limbs_of(g.a, nn);
                b = limbs_of(g.b, nn);
                a.push_back(k_guard);
                b.push_back(k_guard);
                r.assign(nn + 1, k_guard);

                // a * b R^-1, into a fresh array and into a (r == a).
                mpz_mul(g.want, g.a, g.b);
                mpz_mul(g.want, g.want, g.r_inv);
                mpz_mod(g.want, g.want, g.n);
                kernel.mul(r.data(), a.data(), b.data(), m, scratch.get());
                mpz_of(g.got, r.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "product";
                ASSERT_EQ(r[nn], k_guard) << "product wrote past nn limbs";
                Limbs a2 = a;
                kernel.mul(a2.data(), a2.data(), b.data(), m, scratch.get());
                mpz_of(g.got, a2.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "product in place of a";

                // a * a R^-1: square, product with itself, both in place.
                mpz_mul(g.want, g.a, g.a);
                mpz_mul(g.want, g.want, g.r_inv);
                mpz_mod(g.want, g.want, g.n);
                kernel.sqr(r.data(), a.data(), m, scratch.get());
                mpz_of(g.got, r.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "square";
                ASSERT_EQ(r[nn], k_guard) << "square wrote past nn limbs";
                a2 = a;
                kernel.sqr(a2.data(), a2.data(), m, scratch.get());
                mpz_of(g.got, a2.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "square in place";
                a2 = a;
                kernel.mul(a2.data(), a2.data(), a2.data(), m, scratch.get());
                mpz_of(g.got, a2.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "product a * a, all three one array";
                ASSERT_TRUE(scratch.intact()) << "scratch overrun";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 3000);
}

// The modulus' inverse -n^-1 mod B^2 for every length above and for n = 1
// and 3 in one limb.
TEST(MontModulus, InverseAgainstMpz) {
    Gmp g;
    std::vector<unsigned> bits_list(std::begin(k_bits), std::end(k_bits));
    bits_list.insert(bits_list.begin(), {1, 2});
    for (unsigned bits : bits_list) {
        const size_t nn = (bits + pelix::k_limb_bits - 1) / pelix::k_limb_bits;
        for (int mi = 0; mi < 6; ++mi) {
            SCOPED_TRACE(std::to_string(bits) + " bits, modulus " + std::to_string(mi));
            if (bits <= 2) {
                mpz_set_ui(g.n, bits == 1 ? 1 : 3);
            } else {
                g.modulus(mi, bits);
            }
            const Limbs n = limbs_of(g.n, nn);
            pelix::MontModulus m;
            pelix::mont_modulus(&m, n.data(), nn);
            ASSERT_EQ(m.n, n.data());
            ASSERT_EQ(m.nn, nn);
            // n * inv == -1 mod B^2.
            const limb_t inv[2] = {m.inv[0], m.inv[1]};
            mpz_of(g.got, inv, 2);
            mpz_mul(g.got, g.got, g.n);
            mpz_add_ui(g.got, g.got, 1);
            EXPECT_GE(mpz_scan1(g.got, 0), 2 * pelix::k_limb_bits) << "inv";
        }
    }
}

// Into Montgomery form, s B^nn mod n, by the division with estimated
// quotient limbs.  Besides the moduli above (all ones, all ones but bit 1,
// runs, random): top limb exactly 1 (65, 1025 and 2049 bits, and 33 on
// 32-bit limbs: shifted the furthest), top limb the smallest normalised one
// with zeros below (2^(bits-1) + 1, where estimates run high), top limb all
// ones with zeros below; n = 1 and 3.  Every operand edge of the products,
// in place and not, on exact scratch.
TEST(MontModulus, IntoFormAgainstMpz) {
    Gmp g;
    std::vector<unsigned> bits_list(std::begin(k_bits), std::end(k_bits));
    bits_list.insert(bits_list.begin(), {1, 2});
    bits_list.insert(bits_list.end(), {65, 1025, 2049});
    int checked = 0;
    for (unsigned bits : bits_list) {
        const size_t nn = (bits + pelix::k_limb_bits - 1) / pelix::k_limb_bits;
        const int moduli = bits <= 2 ? 1 : bits > 2048 ? 6 : 12;
        const int operands = bits <= 2 ? 3 : bits > 1100 ? 30 : 60;
        for (int mi = 0; mi < moduli; ++mi) {
            if (bits <= 2) {
                mpz_set_ui(g.n, bits == 1 ? 1 : 3);
            } else if (mi == moduli - 2) {
                mpz_set_ui(g.n, 1);
                mpz_mul_2exp(g.n, g.n, bits - 1);
                mpz_add_ui(g.n, g.n, 1);
            } else if (mi == moduli - 1) {
                // The top limb's bits all set, the rest zero but bit 0.
                const unsigned top_bits = (bits - 1) % pelix::k_limb_bits + 1;
                mpz_set_ui(g.n, 1);
                mpz_mul_2exp(g.n, g.n, top_bits);
                mpz_sub_ui(g.n, g.n, 1);
                mpz_mul_2exp(g.n, g.n, bits - top_bits);
                mpz_setbit(g.n, 0);
            } else {
                g.modulus(mi, bits);
            }
            const Limbs n = limbs_of(g.n, nn);
            pelix::MontModulus m;
            pelix::mont_modulus(&m, n.data(), nn);
            Scratch scratch(nn);
            for (int oi = 0; oi < operands; ++oi) {
                SCOPED_TRACE(std::to_string(bits) + " bits, modulus " + std::to_string(mi) +
                             ", operand " + std::to_string(oi));
                if (bits == 1) {
                    mpz_set_ui(g.a, 0);
                } else {
                    g.operand(g.a, oi, nn);
                }
                mpz_mul_2exp(g.want, g.a, nn * pelix::k_limb_bits);
                mpz_mod(g.want, g.want, g.n);
                Limbs a = limbs_of(g.a, nn);
                a.push_back(k_guard);
                Limbs r(nn + 1, k_guard);
                pelix::mont_to_form(r.data(), a.data(), m, scratch.get());
                mpz_of(g.got, r.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "s B^nn mod n";
                ASSERT_EQ(r[nn], k_guard) << "wrote past nn limbs";
                pelix::mont_to_form(a.data(), a.data(), m, scratch.get());
                mpz_of(g.got, a.data(), nn);
                ASSERT_EQ(mpz_cmp(g.got, g.want), 0) << "in place";
                ASSERT_EQ(a[nn], k_guard);
                ASSERT_TRUE(scratch.intact()) << "scratch overrun";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 2000);
}

INSTANTIATE_TEST_SUITE_P(Kernel, MontKernels,
                         testing::ValuesIn(pelix_test::runnable_mont_kernels()),
                         pelix_test::kernel_name);

// The table: "portable" first and needing nothing, names unique; the kernel
// the check uses is the last usable one (so the portable one when
// PELIX_CPU_DISABLE rules the family out).
TEST(MontKernelChoice, LastUsableOfTheTable) {
    size_t count = 0;
    const pelix::MontKernel *table = pelix::mont_kernels(&count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(table[0].name, "portable");
    EXPECT_EQ(table[0].needs, 0u);
    const pelix::MontKernel *want = &table[0];
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = 0; j < i; ++j) {
            EXPECT_STRNE(table[i].name, table[j].name);
        }
        if (pelix::mont_kernel_usable(&table[i])) {
            want = &table[i];
        }
    }
    EXPECT_EQ(pelix::mont_kernel_chosen(), want);
    std::printf("Montgomery kernel: %s\n", pelix::mont_kernel_chosen()->name);
    RecordProperty("mont_kernel", pelix::mont_kernel_chosen()->name);
}

}  // namespace
