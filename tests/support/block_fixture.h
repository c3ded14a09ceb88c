// block_fixture.h - SignatureBlocks laid out by the one block writer
// (verify/block_writer.h) and signed with OpenSSL's libcrypto, a signer
// independent of the library, for tests and benchmarks.  Set-up that cannot
// go on (a missing file, a key OpenSSL refuses) ends the program with die().
#ifndef PELIX_TESTS_SUPPORT_BLOCK_FIXTURE_H
#define PELIX_TESTS_SUPPORT_BLOCK_FIXTURE_H

#include "support/support.h"

#include <cstdint>
#include <string>

#include "verify/block_writer.h"

#include <openssl/evp.h>

namespace pelix_block {

using pelix_test::Bytes;

// pki_key - the PEM key tests/pki/<name>, private or public, as OpenSSL
// reads it; the caller frees it (EVP_PKEY_free).
EVP_PKEY *pki_key(const std::string &name, bool is_private);

// The certificate DER of tests/pki/<name>.
Bytes pki_certificate(const std::string &name);

// One CertificateEntry: 2-byte big-endian length, then the DER.
Bytes entry(const Bytes &der);

// BlockFields - the fields of a block to build.  The signature is made with
// `key` (a PEM file of tests/pki) over SHA-1(first L + 5 bytes) followed by
// `content_digest`, and is placed after `gap` (bytes between the
// signatureLength field and the signature, which nothing signs).
struct BlockFields {
    Bytes area;
    uint16_t version = pelix::k_block_version;
    uint8_t algorithm = pelix::k_block_algorithm;
    Bytes gap;
    Bytes content_digest;
    std::string key = "signer.key.pem";
};

Bytes make_block(const BlockFields &fields);

// signed_block - the block that `pelix sign` writes for content whose SHA-1
// is `content_digest`: the certificate tests/pki/<certificate> signed with
// tests/pki/<key>.
Bytes signed_block(const Bytes &content_digest, const std::string &certificate = "signer.cert.der",
                   const std::string &key = "signer.key.pem");

// SHA-1 as OpenSSL computes it.
Bytes sha1(const Bytes &data);

// The RSA modulus of the private key in `key` (a PEM file of tests/pki),
// big-endian, as many bytes as the key is long.
Bytes key_modulus(const std::string &key);

// Offset of the first byte of the signatureLength field: 5 + L.
size_t signature_length_offset(const Bytes &block);

// Offset of the certificate area.
size_t area_offset(const Bytes &block);

}  // namespace pelix_block

#endif
