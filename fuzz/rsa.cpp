// Fuzz target: the RSA check, Sec_PELIX_CoreVerifySignature, with hostile
// keys, signatures and digests, judged against OpenSSL.
//
// Input layout:
//   byte 0     modulus length 1..192 (1 + b % 192)
//   byte 1     exponent length 1..8 (1 + b % 8)
//   byte 2     signature length: modulus length - 2 .. + 2 (clamped at 0)
//   byte 3     bit 0: run over an arena instead of the heap
//   then       modulus, exponent, signature, 20-byte digest (missing bytes
//              read as 0)
// Keys of every shape reach the arithmetic: even or zero moduli, leading
// zero bytes, exponents 0 and 1, signatures not below the modulus.
//
// Properties:
// - The result is 0 or 1, and 0 exactly when OpenSSL's own arithmetic says
//   the signature is valid: the modulus value non-zero, the exponent neither
//   0 nor 1 and below n, the signature exactly as long as the modulus value
//   and below n,
//   and its e-th power modulo n, as that many bytes, equal to 00 01, at least
//   eight FF, 00, the SHA-1 DigestInfo and the digest.
// - Every Montgomery kernel this CPU runs computes the same s^e mod n as
//   OpenSSL, whenever the key has the shape the power needs (n odd, its
//   first byte non-zero, e non-zero, s below n).
// - Every block the call took is given back (heap count, or the arena's
//   bytes_in_use with no refused release); key, signature and digest are not
//   written.
#include <openssl/bn.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/mont.h"
#include "crypto/select.h"
#include "crypto/toolkit.h"
#include "fuzz_support.h"

namespace {

using pelix_fuzz::Bytes;

const unsigned char k_digest_info[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                         0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// s^e mod n as `len` bytes, or empty when n is zero or s is not below n.
Bytes openssl_power(const Bytes &n_bytes, const Bytes &e_bytes, const Bytes &sig, size_t len) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *n = BN_bin2bn(n_bytes.data(), static_cast<int>(n_bytes.size()), nullptr);
    BIGNUM *e = BN_bin2bn(e_bytes.data(), static_cast<int>(e_bytes.size()), nullptr);
    BIGNUM *s = BN_bin2bn(sig.data(), static_cast<int>(sig.size()), nullptr);
    BIGNUM *m = BN_new();
    Bytes out;
    if (ctx && n && e && s && m && !BN_is_zero(n) && BN_cmp(s, n) < 0 &&
        BN_mod_exp(m, s, e, n, ctx) == 1) {
        out.resize(len);
        if (BN_bn2binpad(m, out.data(), static_cast<int>(len)) != static_cast<int>(len)) {
            out.clear();
        }
    }
    BN_free(m);
    BN_free(s);
    BN_free(e);
    BN_free(n);
    BN_CTX_free(ctx);
    return out;
}

Bytes stripped(const Bytes &b) {
    size_t i = 0;
    while (i < b.size() && b[i] == 0) {
        ++i;
    }
    return Bytes(b.begin() + static_cast<long>(i), b.end());
}

bool openssl_says_valid(const Bytes &n_bytes, const Bytes &e_bytes, const Bytes &sig,
                        const unsigned char digest[20]) {
    const Bytes n = stripped(n_bytes), e = stripped(e_bytes);
    const size_t k = n.size();
    const bool e_below_n = e.size() < k || (e.size() == k && e < n);
    if (k < 2 + 8 + 1 + 35 || e.empty() || (e.size() == 1 && e[0] == 1) || !e_below_n ||
        sig.size() != k) {
        return false;
    }
    const Bytes em = openssl_power(n, e, sig, k);
    if (em.empty()) {
        return false;
    }
    const size_t ps = k - 3 - 35;
    bool valid = em[0] == 0 && em[1] == 1 && em[2 + ps] == 0 &&
                 std::memcmp(em.data() + 3 + ps, k_digest_info, 15) == 0 &&
                 std::memcmp(em.data() + 3 + ps + 15, digest, 20) == 0;
    for (size_t i = 0; i < ps; ++i) {
        valid = valid && em[2 + i] == 0xff;
    }
    return valid;
}

// The power through every kernel the CPU runs, each against OpenSSL.
void check_kernels(const Bytes &n, const Bytes &e, const Bytes &sig) {
    size_t e_start = 0;
    while (e_start < e.size() && e[e_start] == 0) {
        ++e_start;
    }
    if (n.empty() || n[0] == 0 || (n.back() & 1) == 0 || e_start == e.size() ||
        sig.size() != n.size()) {
        return;
    }
    const Bytes want = openssl_power(n, e, sig, n.size());
    std::vector<pelix::limb_t> scratch(pelix::rsa_scratch_bytes(n.size()) / sizeof(pelix::limb_t));
    const R_ITEM e_item = {e.data() + e_start, static_cast<uint32_t>(e.size() - e_start)};
    size_t count = 0;
    const pelix::MontKernel *kernels = pelix::mont_kernels(&count);
    for (size_t i = 0; i < count; ++i) {
        if (!pelix::mont_kernel_runs_here(&kernels[i])) {
            continue;
        }
        Bytes got(n.size());
        const bool below = pelix::rsa_public_power(kernels[i], scratch.data(), n.data(), n.size(),
                                                   e_item, sig.data(), got.data());
        PELIX_FUZZ_CHECK(below == !want.empty(), "kernel disagrees on s below n");
        PELIX_FUZZ_CHECK(!below || got == want, "kernel's power differs from OpenSSL's");
    }
}

// The next `len` input bytes as their own exact-size block (zeros once the
// input runs out).
struct Reader {
    const uint8_t *p;
    size_t left;
    Bytes take(size_t len) {
        Bytes out(len, 0);
        const size_t n = len < left ? len : left;
        if (n != 0) {
            std::memcpy(out.data(), p, n);
        }
        p += n;
        left -= n;
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const size_t mod_len = 1 + data[0] % 192;
    const size_t exp_len = 1 + data[1] % 8;
    const long sig_len_signed = static_cast<long>(mod_len) + data[2] % 5 - 2;
    const size_t sig_len = sig_len_signed < 0 ? 0 : static_cast<size_t>(sig_len_signed);
    const bool over_arena = data[3] & 1;
    Reader in{data + 4, size - 4};
    const Bytes n = in.take(mod_len), e = in.take(exp_len), sig = in.take(sig_len);
    const Bytes dig = in.take(20);

    // Exact-size copies, so the sanitizer sees every end.
    pelix_fuzz::ExactCopy n_c(n.data(), n.size()), e_c(e.data(), e.size()),
        s_c(sig.data(), sig.size()), d_c(dig.data(), dig.size());

    pelix_fuzz::CheckedLibrary library(over_arena ? 16384 : 0);

    Sec_PELIX_RsaPublicKey key{n_c.data(), static_cast<uint32_t>(n.size()), e_c.data(),
                               static_cast<uint32_t>(e.size())};
    const uint32_t result =
        Sec_PELIX_CoreVerifySignature(sig.empty() ? nullptr : s_c.data(),
                                      static_cast<uint32_t>(sig.size()), d_c.data(), 20, &key);

    PELIX_FUZZ_CHECK(result == 0 || result == 1, "result other than 0 or 1");
    const bool valid = !sig.empty() && openssl_says_valid(n, e, sig, dig.data());
    PELIX_FUZZ_CHECK((result == 0) == valid, "RSA check disagrees with OpenSSL");
    PELIX_FUZZ_CHECK(std::memcmp(n_c.data(), n.data(), n.size()) == 0 &&
                         std::memcmp(e_c.data(), e.data(), e.size()) == 0 &&
                         (sig.empty() || std::memcmp(s_c.data(), sig.data(), sig.size()) == 0) &&
                         std::memcmp(d_c.data(), dig.data(), 20) == 0,
                     "an input was written");
    check_kernels(n, e, sig);
    library.finish();
    return 0;
}
