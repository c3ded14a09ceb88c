// The RSA check against OpenSSL: generated keys (1024 and 2048 bits,
// e = 3 and 65537, and a 1100-bit key whose 138 bytes fill no whole limb on
// either word size, so the top limb of the compared message is partial), valid and damaged
// signatures, wrong digests, and forgery-style encodings signed raw with the private key.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/mont.h"
#include "crypto/toolkit.h"
#include "crypto_fixture.h"
#include "pelix.h"
#include "support/test_support.h"

using pelix_test::Bytes;
using pelix_test::Library;
using pelix_test::Memory;

namespace {

// Deleters for the two owning pointers below, so that helpers with an early return, such as
// openssl_accepts, still free their OpenSSL objects. A unique_ptr does not call its deleter on
// null.
struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// One generated key with its public half as the library takes it: n and e_bytes are big-endian
// with no leading zero bytes, so n.size() is the k that signatures and encoded blocks must match.
// Owning pkey makes the struct movable but not copyable.
struct TestKey {
    int bits;
    unsigned long e;
    Pkey pkey;
    Bytes n, e_bytes;
};

// OpenSSL allocates the number because bn is null on entry, so it is freed here. BN_num_bytes
// counts significant bytes only: e = 65537 comes out as the three bytes 01 00 01, e = 3 as one
// byte.
Bytes bn_param(EVP_PKEY *pkey, const char *name) {
    BIGNUM *bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// The context must be initialised for key generation before the size and exponent are set, and
// both must be set before the generate call. The new key has no owner until key.pkey takes it;
// bn_param then reads n and e back from the key itself.
TestKey make_key(int bits, unsigned long e) {
    TestKey key{bits, e, nullptr, {}, {}};
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    BIGNUM *exp = BN_new();
    BN_set_word(exp, e);
    EVP_PKEY *pkey = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits), 1);
    // A set1 call copies its argument, so exp stays ours and is freed below.
    EXPECT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exp), 1);
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &pkey), 1);
    BN_free(exp);
    key.pkey.reset(pkey);
    key.n = bn_param(pkey, OSSL_PKEY_PARAM_RSA_N);
    key.e_bytes = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E);
    return key;
}

// Keys are made once: generation dominates the run time otherwise.
std::vector<TestKey> &keys() {
    // A function-local static is filled by the first test that calls keys() and then shared by the
    // later ones in the same process, so a failed expectation during key generation is reported in
    // that first test.
    static std::vector<TestKey> all = [] {
        std::vector<TestKey> v;
        for (int bits : {1024, 2048}) {
            for (unsigned long e : {3ul, 65537ul}) {
                v.push_back(make_key(bits, e));
            }
        }
        // 1100 = 137 * 8 + 4, so the first byte of this modulus holds only four significant bits.
        v.push_back(make_key(1100, 65537));
        return v;
    }();
    return all;
}

// PKCS#1 v1.5 signature over an already computed digest. Naming SHA-1 makes OpenSSL put the
// DigestInfo prefix in front and insist on 20 bytes. The first sign call, with no buffer, only
// reports the room needed; the second writes and sets len to the real size.
Bytes sign_digest(const TestKey &key, const Bytes &digest) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()), 1);
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()), 1);
    Bytes sig(len);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()), 1);
    sig.resize(len);
    return sig;
}

// The private operation on a whole k-byte block, no padding of its own.
Bytes sign_raw(const TestKey &key, const Bytes &em) {
    // With RSA_NO_PADDING the block must be exactly k bytes and, read as a number, below n. The
    // blocks signed here begin with a 00 byte while the first byte of n is not zero, which ensures
    // the second condition.
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    size_t len = key.n.size();
    Bytes sig(len);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, em.data(), em.size()), 1);
    sig.resize(len);
    return sig;
}

// EVP_PKEY_verify returns 1 for a good signature, 0 for a bad one and may return a negative value
// on other errors, such as a wrong length. Comparing with 1 folds all of these refusals into
// false, so a damaged length and a damaged bit count alike.
bool openssl_accepts(const TestKey &key, const Bytes &sig, const Bytes &digest) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    if (EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1) {
        return false;
    }
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
}

// Returns the library's code unchanged, so callers can insist on exactly 0 or 1 rather than just
// zero or non-zero. The key struct only points into the TestKey's vectors, which outlive the call.
uint32_t ours(const TestKey &key, const Bytes &sig, const Bytes &digest) {
    Sec_PELIX_RsaPublicKey pub = {key.n.data(), static_cast<uint32_t>(key.n.size()),
                                  key.e_bytes.data(), static_cast<uint32_t>(key.e_bytes.size())};
    return Sec_PELIX_CoreVerifySignature(sig.data(), static_cast<uint32_t>(sig.size()),
                                         digest.data(), static_cast<uint32_t>(digest.size()), &pub);
}

Bytes digest_of(unsigned seed) {
    Bytes d(20);
    for (size_t i = 0; i < d.size(); ++i) {
        d[i] = static_cast<unsigned char>(seed * 131 + i * 7);
    }
    return d;
}

class OpenSslDifferential : public testing::TestWithParam<Memory> {};

// Each case is judged three ways: OpenSSL must give the answer written in the table, the library
// must agree with OpenSSL, and the memory in use must return to the level taken once the library
// was up. The keys are the same for both memory modes.
TEST_P(OpenSslDifferential, AgreesOnEveryCase) {
    Library lib(GetParam(), 256 * 1024);
    ASSERT_TRUE(lib.ok());
    const int32_t before = lib.in_use();
    int valid_seen = 0, cases = 0;
    for (const TestKey &key : keys()) {
        for (unsigned round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::to_string(key.bits) + " bits, e = " + std::to_string(key.e) +
                         ", round " + std::to_string(round));
            const Bytes digest = digest_of(round);
            const Bytes sig = sign_digest(key, digest);
            // The bit positions below are computed from sig.size(), and the length cases only mean
            // what they say if the undamaged signature has exactly k bytes.
            ASSERT_EQ(sig.size(), key.n.size());

            struct Case {
                std::string what;
                Bytes sig, digest;
                bool valid;
            };
            std::vector<Case> list;
            list.push_back({"valid", sig, digest, true});
            // Bits count from the front byte, lowest bit of each byte first. For 128 bytes the
            // last two are 515 (byte 64, bit 3) and 1023 (byte 127, bit 7). Bit 7 is the top bit
            // of the first byte; on the 1100-bit key setting it puts the signature above n.
            for (size_t bit : {size_t{0}, size_t{7}, sig.size() * 4 + 3, sig.size() * 8 - 1}) {
                Bytes s = sig;
                s[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
                list.push_back({"signature bit " + std::to_string(bit), s, digest, false});
            }
            list.push_back({"truncated", Bytes(sig.begin(), sig.end() - 1), digest, false});
            list.push_back(
                {"first byte dropped", Bytes(sig.begin() + 1, sig.end()), digest, false});
            // The number is unchanged and only the length is now k + 1, so this case must be
            // refused for its length alone.
            Bytes longer = sig;
            longer.insert(longer.begin(), 0);
            list.push_back({"zero byte in front", longer, digest, false});
            // The first, middle and last byte of the digest: bit 80 is byte 10, bit 159 is byte
            // 19. A comparison that stopped short of either end would accept one of them.
            for (size_t bit : {size_t{0}, size_t{80}, size_t{159}}) {
                Bytes d = digest;
                d[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
                list.push_back({"digest bit " + std::to_string(bit), sig, d, false});
            }
            list.push_back({"other digest", sig, digest_of(round + 100), false});
            for (const Case &c : list) {
                bool theirs = openssl_accepts(key, c.sig, c.digest);
                uint32_t mine = ours(key, c.sig, c.digest);
                EXPECT_EQ(theirs, c.valid) << c.what;
                // A refusal has to be exactly 1; any other error code fails too.
                EXPECT_EQ(mine, theirs ? 0u : 1u) << c.what;
                EXPECT_EQ(lib.in_use(), before) << c.what;
                valid_seen += mine == 0;
                ++cases;
            }
        }
    }
    // Four good signatures per key.
    const int valid_want = static_cast<int>(4 * keys().size());
    EXPECT_EQ(valid_seen, valid_want);
    // Each round makes 12 cases, so five keys of four rounds give 240 against a bound of 200. This
    // catches a list that has lost its damaged cases.
    EXPECT_GT(cases, valid_want * 10);
}

INSTANTIATE_TEST_SUITE_P(Mem, OpenSslDifferential, testing::Values(Memory::Heap, Memory::Arena),
                         pelix_test::memory_name);

const unsigned char k_digest_info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                       0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// 00 <type> <ff_len x FF> <separator> <tail>.  A negative ff_len makes the
// FF run fill whatever room is left; a short run leaves AB bytes at the end.
Bytes encode(size_t k, unsigned char type, int ff_len, bool separator, const Bytes &tail) {
    // With k = 128, a separator and a 35-byte tail, a negative ff_len gives 128 - 2 - 1 - 35 = 90
    // filler bytes. The subtraction is unsigned, so k must leave room for the tail. Type 02 gets
    // 5A as filler instead of FF.
    Bytes em;
    em.push_back(0x00);
    em.push_back(type);
    size_t fill =
        ff_len >= 0 ? static_cast<size_t>(ff_len) : k - 2 - (separator ? 1 : 0) - tail.size();
    em.insert(em.end(), fill, type == 0x02 ? 0x5A : 0xFF);
    if (separator) {
        em.push_back(0x00);
    }
    em.insert(em.end(), tail.begin(), tail.end());
    // This only fills up and does not cut: an explicit ff_len that is too large would return more
    // than k bytes, which the caller's size check catches.
    while (em.size() < k) {
        em.push_back(0xAB);
    }
    return em;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Each row is a block signed with the real private key, so the arithmetic is right and only the
// encoding can cause a refusal. The well-formed first row shows that the raw path yields
// acceptable signatures; without it the refusals would prove nothing. OpenSSL must agree on each
// row.
TEST(RsaForgeries, MalformedEncodingsSignedRawAreRefused) {
    Library lib(Memory::Arena, 64 * 1024);
    ASSERT_TRUE(lib.ok());
    const int32_t before = lib.in_use();
    const Bytes digest = digest_of(7);
    const Bytes info(std::begin(k_digest_info), std::end(k_digest_info));
    const Bytes good_tail = concat({info, digest});
    Bytes wrong_oid = info;
    wrong_oid[10] = 0x1B;
    // DigestInfo whose NULL parameters carry two bytes more, lengths adjusted.
    const Bytes extra_params = pelix_test::from_hex("302330 0b06052b0e03021a 0502 0000 0414");
    // These prefixes are 13 and 16 bytes long instead of 15. The negative ff_len in their rows
    // lets the FF run absorb the difference, so the block stays k bytes and the digest still ends
    // it.
    const Bytes no_null = pelix_test::from_hex("301f3007 06052b0e03021a 0414");
    const Bytes long_form_len = pelix_test::from_hex("308121300906052b0e03021a05000414");

    for (const TestKey &key : keys()) {
        const size_t k = key.n.size();
        struct Row {
            const char *what;
            Bytes em;
            uint32_t want;
        };
        // Rebuilt per key because the padding depends on k. For k = 128 the garbage row has 86 FF
        // bytes and leaves four AB bytes after the digest; the seven-FF row leaves 83. The row
        // without a separator puts FF in its place, and the last row ends in 82 zero bytes.
        const Row rows[] = {
            {"well formed (the raw path itself)", encode(k, 0x01, -1, true, good_tail), 0},
            {"garbage after the DigestInfo",
             encode(k, 0x01, static_cast<int>(k - 3 - good_tail.size() - 4), true, good_tail), 1},
            {"wrong hash OID", encode(k, 0x01, -1, true, concat({wrong_oid, digest})), 1},
            {"seven FF bytes", encode(k, 0x01, 7, true, good_tail), 1},
            {"block type 02", encode(k, 0x02, -1, true, good_tail), 1},
            {"block type 00", encode(k, 0x00, -1, true, good_tail), 1},
            {"no separator", encode(k, 0x01, -1, false, concat({Bytes{0xFF}, good_tail})), 1},
            {"extra DigestInfo parameters",
             encode(k, 0x01, -1, true, concat({extra_params, digest})), 1},
            {"DigestInfo without NULL", encode(k, 0x01, -1, true, concat({no_null, digest})), 1},
            {"long-form DigestInfo length",
             encode(k, 0x01, -1, true, concat({long_form_len, digest})), 1},
            {"digest in the padding, garbage at the end",
             concat({Bytes{0x00, 0x01}, Bytes(8, 0xFF), Bytes{0x00}, good_tail,
                     Bytes(k - 11 - good_tail.size(), 0x00)}),
             1},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(std::to_string(key.bits) + " bits, e = " + std::to_string(key.e));
            ASSERT_EQ(r.em.size(), k) << r.what;
            const Bytes sig = sign_raw(key, r.em);
            EXPECT_EQ(ours(key, sig, digest), r.want) << r.what;
            EXPECT_EQ(openssl_accepts(key, sig, digest), r.want == 0) << r.what;
            EXPECT_EQ(lib.in_use(), before) << r.what;
        }
    }
}

// The modular power itself against BN_mod_exp: odd moduli of many lengths
// (limb multiples and not), exponents odd and even, one byte and long, and
// bases at the edges.  The verifier only ever shows 0 or 1, so this is
// where a wrong power for a rare exponent shape would show.  Every kernel
// this CPU can run.
class RsaPower : public testing::TestWithParam<const pelix::MontKernel *> {};

// For each modulus, six exponents meet four bases, and BN_mod_exp supplies the expected power. All
// numbers but the exponent are written padded to k bytes, so results with leading zeros compare in
// full.
TEST_P(RsaPower, MatchesOpenSslModExp) {
    const pelix::MontKernel &kernel = *GetParam();
    BN_CTX *bn_ctx = BN_CTX_new();
    BIGNUM *n = BN_new(), *e = BN_new(), *s = BN_new(), *r = BN_new();
    int checked = 0;
    for (int bits : {8, 63, 64, 65, 127, 512, 1000, 1023, 1024, 1031, 2048, 4096}) {
        for (int round = 0; round < 6; ++round) {
            // The top bit is forced so the modulus really has this many bits, and the low bit
            // because Montgomery arithmetic needs an odd modulus.
            ASSERT_EQ(BN_rand(n, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
            const size_t k = static_cast<size_t>(BN_num_bytes(n));
            // 2 and 65536 end in zero bits, 3 and 65537 in a one, and 1 has no bit below its top
            // one. The random 200-bit exponent exceeds the smaller moduli: the power function is
            // expected to compute that too, while the refusal of such exponents is tested through
            // the public call further down.
            switch (round) {
                case 0:
                    BN_set_word(e, 2);
                    break;
                case 1:
                    BN_set_word(e, 3);
                    break;
                case 2:
                    BN_set_word(e, 65537);
                    break;
                case 3:
                    BN_set_word(e, 65536);
                    break;
                case 4:
                    BN_set_word(e, 1);
                    break;
                default:
                    ASSERT_EQ(BN_rand(e, 200, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
            }
            for (int which = 0; which < 4; ++which) {
                if (which == 0) {
                    BN_zero(s);
                } else if (which == 1) {
                    BN_one(s);
                } else if (which == 2) {
                    // n - 1 is -1 modulo n, so the result is 1 for an even exponent and n - 1 for
                    // an odd one.
                    BN_sub(s, n, BN_value_one());
                } else {
                    ASSERT_EQ(BN_rand_range(s, n), 1);
                }
                ASSERT_EQ(BN_mod_exp(r, s, e, n, bn_ctx), 1);
                Bytes nb(k), sb(k), eb(static_cast<size_t>(BN_num_bytes(e))), want(k), got(k);
                BN_bn2binpad(n, nb.data(), static_cast<int>(k));
                BN_bn2binpad(s, sb.data(), static_cast<int>(k));
                BN_bn2bin(e, eb.data());
                BN_bn2binpad(r, want.data(), static_cast<int>(k));
                std::vector<unsigned char> scratch(pelix::rsa_scratch_bytes(k) + 16);
                // Rounds the address up to a multiple of 16, which the 16 spare bytes allow for.
                // An address that is 8 past a multiple moves by 8; the outer remainder turns a
                // step of 16 into 0 when it is already aligned.
                void *aligned =
                    scratch.data() + (16 - reinterpret_cast<uintptr_t>(scratch.data()) % 16) % 16;
                R_ITEM ei = {eb.data(), static_cast<uint32_t>(eb.size())};
                ASSERT_TRUE(pelix::rsa_public_power(kernel, aligned, nb.data(), k, ei, sb.data(),
                                                    got.data()));
                EXPECT_EQ(pelix_test::to_hex(got), pelix_test::to_hex(want))
                    << bits << " bits, e " << pelix_test::to_hex(eb) << ", base " << which;
                ++checked;
                // n itself is not below n.
                EXPECT_FALSE(pelix::rsa_public_power(kernel, aligned, nb.data(), k, ei, nb.data(),
                                                     got.data()));
            }
        }
    }
    // Twelve lengths, six exponents and four bases: 288 powers, so a skipped combination shows.
    EXPECT_EQ(checked, 12 * 6 * 4);
    BN_free(n);
    BN_free(e);
    BN_free(s);
    BN_free(r);
    BN_CTX_free(bn_ctx);
}

INSTANTIATE_TEST_SUITE_P(Kernel, RsaPower, testing::ValuesIn(pelix_test::runnable_mont_kernels()),
                         pelix_test::kernel_name);

}  // namespace

namespace {

// e + phi(n) * m: the same power for every s coprime to n, so a signature
// valid under (n, e) is valid under (n, e') as arithmetic goes.
Bytes exponent_plus_phi(const TestKey &key, unsigned long m, int shift_bytes) {
    // OpenSSL allocates both factors as copies, so taking 1 from each in place leaves the key
    // alone. The shift multiplies by 256^shift_bytes; the sum is still e plus a multiple of
    // phi(n), only longer.
    BIGNUM *p = nullptr, *q = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, &p), 1);
    EXPECT_EQ(EVP_PKEY_get_bn_param(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, &q), 1);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *phi = BN_new(), *e = BN_new();
    BN_sub_word(p, 1);
    BN_sub_word(q, 1);
    BN_mul(phi, p, q, ctx);
    BN_mul_word(phi, m);
    BN_lshift(phi, phi, 8 * shift_bytes);
    BN_set_word(e, key.e);
    BN_add(e, e, phi);
    Bytes out(static_cast<size_t>(BN_num_bytes(e)));
    BN_bn2bin(e, out.data());
    BN_free(e);
    BN_free(phi);
    BN_free(p);
    BN_free(q);
    BN_CTX_free(ctx);
    return out;
}

// An exponent not below the modulus gives 1 before any arithmetic, though
// the power would come out right: no RSA key has one, and a long exponent
// costs a squaring per bit (a 4,000-byte one with a 2,048-bit key took
// seconds per check).  Leading zero bytes still do not count.
TEST(RsaExponent, NotBelowTheModulusIsRefused) {
    Library lib(Memory::Arena, 64 * 1024);
    ASSERT_TRUE(lib.ok());
    const int32_t before = lib.in_use();
    for (const TestKey &key : keys()) {
        if (key.e != 65537) {
            continue;
        }
        SCOPED_TRACE(std::to_string(key.bits) + " bits");
        const size_t k = key.n.size();
        const Bytes digest = digest_of(3);
        const Bytes sig = sign_digest(key, digest);
        // For a 1024-bit key this is 384 zero bytes and then 01 00 01: longer than n as bytes but
        // far below it as a number, so the size test has to look past leading zeros.
        Bytes padded_e(3 * k, 0);
        padded_e.insert(padded_e.end(), key.e_bytes.begin(), key.e_bytes.end());
        struct Row {
            std::string what;
            Bytes e;
            uint32_t want;
        };
        // n - phi(n) is p + q - 1, far more than 65537, so e + phi(n) stays below n and must be
        // accepted. Twice phi(n) already exceeds n, so the next row crosses the limit with an
        // exponent that would still give the right power.
        std::vector<Row> rows = {
            {"e", key.e_bytes, 0},
            {"e with leading zeros, longer than n", padded_e, 0},
            {"e + phi(n), below n", exponent_plus_phi(key, 1, 0), 0},
            {"e + 2 phi(n), not below n", exponent_plus_phi(key, 2, 0), 1},
            {"e + phi(n) B^k, longer than n", exponent_plus_phi(key, 1, static_cast<int>(k)), 1},
            {"n", key.n, 1},
        };
        if (key.bits == 2048) {
            // phi(n) fills 256 bytes here, and shifting it by 4000 - 256 = 3744 bytes makes the
            // exponent exactly 4,000 bytes long.
            rows.push_back({"4,000-byte e + phi(n) B^j",
                            exponent_plus_phi(key, 1, static_cast<int>(4000 - k)), 1});
        }
        for (const Row &r : rows) {
            Sec_PELIX_RsaPublicKey pub = {key.n.data(), static_cast<uint32_t>(k), r.e.data(),
                                          static_cast<uint32_t>(r.e.size())};
            EXPECT_EQ(Sec_PELIX_CoreVerifySignature(sig.data(), static_cast<uint32_t>(k),
                                                    digest.data(), 20, &pub),
                      r.want)
                << r.what << " (" << r.e.size() << " bytes)";
            EXPECT_EQ(lib.in_use(), before) << r.what;
        }
    }
}

}  // namespace
