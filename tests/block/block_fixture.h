// block_fixture.h - SignatureBlocks built and signed with OpenSSL, and the
// memory accounting that every verification test checks.
#ifndef PELIX_TESTS_BLOCK_FIXTURE_H
#define PELIX_TESTS_BLOCK_FIXTURE_H

#include "support/test_support.h"

#include <cstdint>
#include <string>

namespace pelix_block {

using pelix_test::Bytes;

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
    uint16_t version = 1;
    uint8_t algorithm = 1;
    Bytes gap;
    Bytes content_digest;
    std::string key = "signer.key.pem";
};

Bytes make_block(const BlockFields &fields);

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
