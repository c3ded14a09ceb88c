// openssl_checks.h - the checks Sec_PELIX_VerifySignature makes, done with
// OpenSSL's libcrypto, for the benchmarks that measure the library beside
// it: the version and algorithm fields, the certificate signed by the root
// key (d2i_X509, X509_verify), and the block's signature over the digest of
// its header and the content digest (EVP_PKEY_verify over a given digest, as
// the library checks it).
#ifndef PELIX_BENCH_OPENSSL_CHECKS_H
#define PELIX_BENCH_OPENSSL_CHECKS_H

#include "verify/block_reader.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>

// openssl_checks - true when `block` (`size` bytes, split by the library's
// one layout reader) passes every check for the 20-byte `content_digest`
// under `root`.  `parsed` is the block's certificate already parsed, or
// nullptr to parse it from the block each time.
inline bool openssl_checks(const unsigned char *block, size_t size,
                           const unsigned char *content_digest, EVP_PKEY *root, X509 *parsed) {
    pelix::BlockLayout layout;
    if (pelix::read_block(block, static_cast<uint32_t>(size), &layout) != pelix::BLOCK_WHOLE ||
        layout.version != 1 || layout.algorithm != 1 || layout.area_length < 2) {
        return false;
    }
    X509 *cert = parsed;
    if (cert == nullptr) {
        const unsigned char *der = layout.area + 2;  // after the entry length
        cert = d2i_X509(nullptr, &der, static_cast<long>(layout.area_length - 2));
        if (cert == nullptr) {
            return false;
        }
    }
    bool ok = X509_verify(cert, root) == 1;
    unsigned char message[2 * SHA_DIGEST_LENGTH];
    unsigned char signed_digest[SHA_DIGEST_LENGTH];
    if (ok) {
        SHA1(block, layout.signed_length, message);
        std::copy(content_digest, content_digest + SHA_DIGEST_LENGTH, message + SHA_DIGEST_LENGTH);
        SHA1(message, sizeof message, signed_digest);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
        ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
             EVP_PKEY_verify(ctx, layout.signature, layout.signature_length, signed_digest,
                             sizeof signed_digest) == 1;
        EVP_PKEY_CTX_free(ctx);
    }
    if (parsed == nullptr) {
        X509_free(cert);
    }
    return ok;
}

#endif
