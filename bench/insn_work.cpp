// insn_work - does one kind of work N times, with this library or with
// OpenSSL's libcrypto, and nothing else; scripts/bench-insns.sh counts the
// guest instructions it takes under qemu-user for N and 11·N operations, so
// that start-up and set-up cancel in the difference.
//
//   insn_work WORK IMPL N
//     WORK  sha1    SHA-1 over 64 KiB (one open context, fed 64 KiB a time)
//           sha1-64 one 64-byte update of an open SHA-1 context (the cost of
//                   a call more than of hashing)
//           rsa     one RSA-1024 verify, e = 65537, over a given digest
//           verify  one whole Sec_PELIX_VerifySignature on a test-PKI block
//     IMPL  ours         this library (heap memory method)
//           ours-arena   this library over a 256 KiB arena
//           openssl      libcrypto: EVP digest with a reused context;
//                        RSA_verify with a parsed key; for verify the same
//                        checks done with libcrypto, the certificate parsed
//                        each time (as the library reads it each time)
//           openssl-evp  rsa only: EVP_PKEY_verify with a context set up once
//           openssl-parsed  verify only: the certificate parsed once, outside
//                        the loop (a stricter reference)
//
// Every operation's result is checked; a wrong answer exits with status 1, so
// a count is never taken over work that failed.

#define OPENSSL_SUPPRESS_DEPRECATED 1  // RSA_verify, the fastest RSA call

#include "pelix.h"

#include "insn_common.h"
#include "openssl_checks.h"
#include "support/library.h"
#include "support/seams.h"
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

// The test PKI's signed fixture: a block by the signer over the content, and
// the pieces of it each kind of work needs.
struct Fixture {
    Bytes block;
    Bytes content_digest;  // SHA-1 of the content, as Sec_PELIX_VerifySignature takes it
    Bytes signed_digest;   // the digest the block's signature is over
    Bytes signature;
    Bytes modulus, exponent;   // the signer's key, big-endian
    X509 *cert = nullptr;      // the signer's certificate, parsed
    EVP_PKEY *root = nullptr;  // the live root key

    Fixture() {
        block = read_file_or_die(std::string(PELIX_FIXTURE_DIR) + "/bridge-content.block");
        Bytes content = read_file_or_die(std::string(PELIX_FIXTURE_DIR) + "/bridge-content.bin");
        content_digest.resize(SHA_DIGEST_LENGTH);
        SHA1(content.data(), content.size(), content_digest.data());
        pelix::BlockLayout layout;
        if (pelix::read_block(block.data(), static_cast<uint32_t>(block.size()), &layout) !=
                pelix::BLOCK_WHOLE ||
            layout.area_length < 2) {
            die("the fixture block is malformed");
        }
        signature.assign(layout.signature, layout.signature + layout.signature_length);
        unsigned char message[2 * SHA_DIGEST_LENGTH];
        SHA1(block.data(), layout.signed_length, message);
        std::copy(content_digest.begin(), content_digest.end(), message + SHA_DIGEST_LENGTH);
        signed_digest.resize(SHA_DIGEST_LENGTH);
        SHA1(message, sizeof message, signed_digest.data());

        const unsigned char *der = layout.area + 2;  // after the entry length
        cert = d2i_X509(nullptr, &der, static_cast<long>(layout.area_length - 2));
        if (cert == nullptr) {
            die("cannot parse the fixture's certificate");
        }
        const RSA *rsa = EVP_PKEY_get0_RSA(X509_get0_pubkey(cert));
        if (rsa == nullptr) {
            die("the fixture's key is not RSA");
        }
        const BIGNUM *n = nullptr, *e = nullptr;
        RSA_get0_key(rsa, &n, &e, nullptr);
        modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
        exponent.resize(static_cast<size_t>(BN_num_bytes(e)));
        BN_bn2bin(n, modulus.data());
        BN_bn2bin(e, exponent.data());

        Bytes root_der = read_file_or_die(std::string(PELIX_PKI_DIR) + "/live-root.cert.der");
        const unsigned char *p = root_der.data();
        X509 *root_cert = d2i_X509(nullptr, &p, static_cast<long>(root_der.size()));
        if (root_cert == nullptr) {
            die("cannot parse the live root certificate");
        }
        root = X509_get_pubkey(root_cert);
        X509_free(root_cert);
    }
};

// The library over the heap or over a 256 KiB arena.
pelix_test::Memory memory(bool arena) {
    return arena ? pelix_test::Memory::Arena : pelix_test::Memory::Heap;
}

void sha1_ours(long n, bool arena, size_t chunk) {
    pelix_test::QuietLog quiet;
    pelix_test::Library lib(memory(arena), 256 * 1024);
    lib.require_ok();
    const Bytes data = pelix_insn::sha1_data();
    Sec_PELIX_HashHandle h = 0;
    if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
        die("hash init failed");
    }
    for (long i = 0; i < n; ++i) {
        if (Sec_PELIX_HASH_Update(h, data.data(), static_cast<uint32_t>(chunk)) != 0) {
            die("hash update failed");
        }
    }
    unsigned char md[20];
    uint32_t len = 0;
    if (Sec_PELIX_HASH_Final(h, md, &len) != 0) {
        die("hash final failed");
    }
    std::printf("%02x%02x%02x%02x\n", md[0], md[1], md[2], md[3]);
}

void sha1_openssl(long n, size_t chunk) {
    const Bytes data = pelix_insn::sha1_data();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        die("EVP init failed");
    }
    for (long i = 0; i < n; ++i) {
        if (EVP_DigestUpdate(ctx, data.data(), chunk) != 1) {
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

void rsa_ours(long n, bool arena) {
    const Fixture f;
    pelix_test::QuietLog quiet;
    pelix_test::Library lib(memory(arena), 256 * 1024);
    lib.require_ok();
    const Sec_PELIX_RsaPublicKey key = {f.modulus.data(), static_cast<uint32_t>(f.modulus.size()),
                                        f.exponent.data(),
                                        static_cast<uint32_t>(f.exponent.size())};
    for (long i = 0; i < n; ++i) {
        if (Sec_PELIX_CoreVerifySignature(f.signature.data(),
                                          static_cast<uint32_t>(f.signature.size()),
                                          f.signed_digest.data(), 20, &key) != 0) {
            die("the signature did not verify");
        }
    }
}

void rsa_openssl(long n) {
    const Fixture f;
    RSA *rsa = EVP_PKEY_get1_RSA(X509_get0_pubkey(f.cert));
    for (long i = 0; i < n; ++i) {
        if (RSA_verify(NID_sha1, f.signed_digest.data(), 20, f.signature.data(),
                       static_cast<unsigned>(f.signature.size()), rsa) != 1) {
            die("RSA_verify refused the signature");
        }
    }
    RSA_free(rsa);
}

void rsa_openssl_evp(long n) {
    const Fixture f;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(f.cert), nullptr);
    if (ctx == nullptr || EVP_PKEY_verify_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1) {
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

void verify_ours(long n, bool arena) {
    const Fixture f;
    pelix_test::QuietLog quiet;
    pelix_test::Library lib(memory(arena), 256 * 1024);
    lib.require_ok();
    for (long i = 0; i < n; ++i) {
        if (Sec_PELIX_VerifySignature(0, f.block.data(), static_cast<uint32_t>(f.block.size()),
                                      f.content_digest.data(), 20) != 0) {
            die("the fixture block did not verify");
        }
    }
}

void verify_openssl(long n, bool parse_once) {
    const Fixture f;
    for (long i = 0; i < n; ++i) {
        if (!openssl_checks(f.block.data(), f.block.size(), f.content_digest.data(), f.root,
                            parse_once ? f.cert : nullptr)) {
            die("libcrypto did not verify the fixture block");
        }
    }
}

const char k_usage[] =
    "usage: insn_work sha1|sha1-64|rsa|verify ours|ours-arena|openssl|openssl-evp|"
    "openssl-parsed N\n";

}  // namespace

int main(int argc, char **argv) {
    const pelix_insn::Args args = pelix_insn::parse_args(argc, argv, k_usage);
    const std::string &work = args.work, &impl = args.impl;
    const long n = args.n;
    const bool ours = impl == "ours" || impl == "ours-arena";
    const bool arena = impl == "ours-arena";
    const size_t chunk = work == "sha1-64" ? 64 : 64 * 1024;
    const bool sha1 = work == "sha1" || work == "sha1-64";
    if (sha1 && ours) {
        sha1_ours(n, arena, chunk);
    } else if (sha1 && impl == "openssl") {
        sha1_openssl(n, chunk);
    } else if (work == "rsa" && ours) {
        rsa_ours(n, arena);
    } else if (work == "rsa" && impl == "openssl") {
        rsa_openssl(n);
    } else if (work == "rsa" && impl == "openssl-evp") {
        rsa_openssl_evp(n);
    } else if (work == "verify" && ours) {
        verify_ours(n, arena);
    } else if (work == "verify" && impl == "openssl") {
        verify_openssl(n, false);
    } else if (work == "verify" && impl == "openssl-parsed") {
        verify_openssl(n, true);
    } else {
        std::fprintf(stderr, "%s", k_usage);
        return 2;
    }
    return 0;
}
