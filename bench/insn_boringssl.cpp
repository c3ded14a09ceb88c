// insn_boringssl - the work insn_work does, done with BoringSSL's libcrypto
// (the one Android ships, with its ARM assembly), N times and nothing else;
// scripts/bench-insns.sh counts its guest instructions under qemu-user beside
// ours and OpenSSL's.  A program of its own: BoringSSL and OpenSSL export the
// same names, so the two never share a process.
//
//   insn_boringssl WORK IMPL N
//     WORK  sha1    SHA-1 over 64 KiB (one open context, fed 64 KiB a time)
//           rsa     one RSA-1024 verify, e = 65537, over a given digest
//           verify  the checks Sec_PELIX_VerifySignature makes, on the
//                   test-PKI block insn_work verifies
//     IMPL  boringssl         EVP digest with a reused context; RSA_verify
//                             with a parsed key; for verify the certificate
//                             parsed and the key contexts made each time
//           boringssl-evp     rsa only: EVP_PKEY_verify, context set up once
//           boringssl-parsed  verify only: the certificate parsed once and
//                             the signer's verify context reused
//
// Every operation's result is checked; a wrong answer exits with status 1.
// BoringSSL has no X509_get0_pubkey; X509_get_pubkey (a counted reference)
// stands in.

#include "insn_common.h"
#include "support/support.h"
#include "verify/block_reader.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using pelix_test::Bytes;
using pelix_test::die;
using pelix_test::read_file_or_die;

EVP_PKEY *parse_key_of(const unsigned char *der, size_t len) {
    X509 *cert = d2i_X509(nullptr, &der, static_cast<long>(len));
    if (cert == nullptr) {
        return nullptr;
    }
    EVP_PKEY *key = X509_get_pubkey(cert);
    X509_free(cert);
    return key;
}

// The fixture insn_work uses, with the same pieces.
struct Fixture {
    Bytes block;
    Bytes content_digest;
    Bytes signed_digest;
    Bytes signature;
    pelix::BlockLayout layout;
    X509 *cert = nullptr;      // the signer's certificate, parsed
    EVP_PKEY *key = nullptr;   // its key
    EVP_PKEY *root = nullptr;  // the live root key

    Fixture() {
        block = read_file_or_die(std::string(PELIX_FIXTURE_DIR) + "/bridge-content.block");
        Bytes content = read_file_or_die(std::string(PELIX_FIXTURE_DIR) + "/bridge-content.bin");
        content_digest.resize(SHA_DIGEST_LENGTH);
        SHA1(content.data(), content.size(), content_digest.data());
        if (pelix::read_block(block.data(), static_cast<uint32_t>(block.size()), &layout) !=
                pelix::BLOCK_WHOLE ||
            layout.area_length < 2) {
            die("the fixture block is malformed");
        }
        signature.assign(layout.signature, layout.signature + layout.signature_length);
        signed_digest = digest_to_sign(block.data(), layout, content_digest.data());
        const unsigned char *der = layout.area + 2;  // after the entry length
        cert = d2i_X509(nullptr, &der, static_cast<long>(layout.area_length - 2));
        if (cert == nullptr) {
            die("cannot parse the fixture's certificate");
        }
        key = X509_get_pubkey(cert);
        if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_RSA) {
            die("the fixture's key is not RSA");
        }
        Bytes root_der = read_file_or_die(std::string(PELIX_PKI_DIR) + "/live-root.cert.der");
        root = parse_key_of(root_der.data(), root_der.size());
        if (root == nullptr) {
            die("cannot parse the live root certificate");
        }
    }

    // SHA-1 over the block's signed header and the content digest.
    static Bytes digest_to_sign(const unsigned char *block, const pelix::BlockLayout &l,
                                const unsigned char *content) {
        unsigned char message[2 * SHA_DIGEST_LENGTH];
        SHA1(block, l.signed_length, message);
        std::copy(content, content + SHA_DIGEST_LENGTH, message + SHA_DIGEST_LENGTH);
        Bytes out(SHA_DIGEST_LENGTH);
        SHA1(message, sizeof message, out.data());
        return out;
    }
};

EVP_PKEY_CTX *verify_context(EVP_PKEY *key) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr || EVP_PKEY_verify_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void sha1_boringssl(long n) {
    const Bytes data = pelix_insn::sha1_data();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        die("EVP init failed");
    }
    for (long i = 0; i < n; ++i) {
        if (EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) {
            die("EVP update failed");
        }
    }
    unsigned char md[20];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx, md, &len) != 1) {
        die("EVP final failed");
    }
    EVP_MD_CTX_free(ctx);
    std::printf("%02x%02x%02x%02x\n", md[0], md[1], md[2], md[3]);
}

void rsa_boringssl(long n) {
    const Fixture f;
    RSA *rsa = EVP_PKEY_get1_RSA(f.key);
    for (long i = 0; i < n; ++i) {
        if (RSA_verify(NID_sha1, f.signed_digest.data(), 20, f.signature.data(), f.signature.size(),
                       rsa) != 1) {
            die("RSA_verify refused the signature");
        }
    }
    RSA_free(rsa);
}

void rsa_boringssl_evp(long n) {
    const Fixture f;
    EVP_PKEY_CTX *ctx = verify_context(f.key);
    if (ctx == nullptr) {
        die("EVP_PKEY verify setup failed");
    }
    for (long i = 0; i < n; ++i) {
        if (EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), f.signed_digest.data(),
                            20) != 1) {
            die("EVP_PKEY_verify refused the signature");
        }
    }
    EVP_PKEY_CTX_free(ctx);
}

// The checks of one verification, as openssl_checks in openssl_checks.h
// makes them: the layout and its fields, the certificate under the root
// key, the block's signature over the digest of its header and the content
// digest.  With `cert` and `ctx` given, the certificate is not parsed again
// and the signer's verify context is reused.
bool checks(const Fixture &f, X509 *cert, EVP_PKEY_CTX *ctx) {
    pelix::BlockLayout layout;
    if (pelix::read_block(f.block.data(), static_cast<uint32_t>(f.block.size()), &layout) !=
            pelix::BLOCK_WHOLE ||
        layout.version != 1 || layout.algorithm != 1 || layout.area_length < 2) {
        return false;
    }
    X509 *own_cert = nullptr;
    EVP_PKEY *own_key = nullptr;
    EVP_PKEY_CTX *own_ctx = nullptr;
    if (cert == nullptr) {
        const unsigned char *der = layout.area + 2;
        own_cert = d2i_X509(nullptr, &der, static_cast<long>(layout.area_length - 2));
        if (own_cert == nullptr) {
            return false;
        }
        cert = own_cert;
    }
    bool ok = X509_verify(cert, f.root) == 1;
    if (ok && ctx == nullptr) {
        own_key = X509_get_pubkey(cert);
        own_ctx = own_key != nullptr ? verify_context(own_key) : nullptr;
        ctx = own_ctx;
        ok = ctx != nullptr;
    }
    if (ok) {
        const Bytes digest =
            Fixture::digest_to_sign(f.block.data(), layout, f.content_digest.data());
        ok = EVP_PKEY_verify(ctx, layout.signature, layout.signature_length, digest.data(),
                             digest.size()) == 1;
    }
    EVP_PKEY_CTX_free(own_ctx);
    EVP_PKEY_free(own_key);
    X509_free(own_cert);
    return ok;
}

void verify_boringssl(long n, bool parse_once) {
    const Fixture f;
    EVP_PKEY_CTX *ctx = parse_once ? verify_context(f.key) : nullptr;
    if (parse_once && ctx == nullptr) {
        die("EVP_PKEY verify setup failed");
    }
    for (long i = 0; i < n; ++i) {
        if (!checks(f, parse_once ? f.cert : nullptr, ctx)) {
            die("BoringSSL did not verify the fixture block");
        }
    }
    EVP_PKEY_CTX_free(ctx);
}

const char k_usage[] =
    "usage: insn_boringssl sha1|rsa|verify boringssl|boringssl-evp|boringssl-parsed N\n";

}  // namespace

int main(int argc, char **argv) {
    const pelix_insn::Args args = pelix_insn::parse_args(argc, argv, k_usage);
    const std::string &work = args.work, &impl = args.impl;
    const long n = args.n;
    if (work == "sha1" && impl == "boringssl") {
        sha1_boringssl(n);
    } else if (work == "rsa" && impl == "boringssl") {
        rsa_boringssl(n);
    } else if (work == "rsa" && impl == "boringssl-evp") {
        rsa_boringssl_evp(n);
    } else if (work == "verify" && impl == "boringssl") {
        verify_boringssl(n, false);
    } else if (work == "verify" && impl == "boringssl-parsed") {
        verify_boringssl(n, true);
    } else {
        std::fprintf(stderr, "%s", k_usage);
        return 2;
    }
    return 0;
}
