/*
 * Builds signature blocks for tests out of key and certificate files, and finds offsets inside
 * finished blocks. make_block does the assembly: it lays out the head, hashes it, joins the
 * content digest to that hash, has OpenSSL sign the result and appends the signature. signed_block
 * fills in the fields for the ordinary case and passes them on. The two offset functions go the
 * other way and let the library's block reader parse the bytes.
 */
#include "support/block_fixture.h"

#include "verify/block_reader.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pelix_block {

using pelix_test::die;

EVP_PKEY *pki_key(const std::string &name, bool is_private) {
    const std::string path = pelix_test::tests_path("pki/" + name);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        die("cannot open " + path);
    }
    EVP_PKEY *key = is_private ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                               : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) {
        die("cannot read key " + path);
    }
    return key;
}

namespace {

// RSASSA-PKCS1-v1_5 with SHA-1 over `message`, by OpenSSL.
Bytes openssl_sign(const std::string &key_file, const Bytes &message) {
    EVP_PKEY *key = pki_key(key_file, true);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_owner(key, EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The first EVP_DigestSign call has no output buffer and just reports the largest signature
    // size, which sizes the vector below.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
        die("signing setup failed");
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        die("signing failed");
    }
    // The second call sets length to the bytes really written, so the vector is cut to that.
    signature.resize(length);
    return signature;
}

}  // namespace

Bytes pki_certificate(const std::string &name) {
    const Bytes der = pelix_test::read_file_or_die(pelix_test::tests_path("pki/" + name));
    if (der.empty()) {
        die("tests/pki/" + name + " is empty");
    }
    return der;
}

Bytes entry(const Bytes &der) {
    return pelix::certificate_entry(der);
}

Bytes sha1(const Bytes &data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

Bytes key_modulus(const std::string &key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owner(pki_key(key, true), EVP_PKEY_free);
    BIGNUM *n = nullptr;
    // OpenSSL allocates the BIGNUM because n is null on entry, so this function has to free it.
    if (EVP_PKEY_get_bn_param(owner.get(), "n", &n) != 1) {
        die("no modulus in " + key);
    }
    // BN_num_bytes counts no leading zero bytes, and BN_bn2bin writes exactly that many, most
    // significant byte first.
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    return modulus;
}

Bytes make_block(const BlockFields &fields) {
    Bytes block = pelix::block_head(fields.area, fields.version, fields.algorithm);
    // Hashed while the block still holds nothing but its head, so neither the signature length,
    // the gap nor the signature is covered.
    Bytes message = sha1(block);
    // With a SHA-1 content digest the message is 20 + 20 = 40 bytes. openssl_sign then hashes
    // these 40 bytes again as part of signing.
    message.insert(message.end(), fields.content_digest.begin(), fields.content_digest.end());
    pelix::append_signature(&block, openssl_sign(fields.key, message), fields.gap);
    return block;
}

Bytes signed_block(const Bytes &content_digest, const std::string &certificate,
                   const std::string &key) {
    // Version, algorithm and gap keep their defaults, so the signature directly follows its length
    // field.
    BlockFields fields;
    fields.area = entry(pki_certificate(certificate));
    fields.content_digest = content_digest;
    fields.key = key;
    return make_block(fields);
}

namespace {

// The reader's layout of a block that holds at least `field`.
pelix::BlockLayout layout_of(const Bytes &block, pelix::BlockField field) {
    // The layout points into the caller's block, so it must not outlive those bytes.
    pelix::BlockLayout layout;
    if (!pelix::block_holds(
            pelix::read_block(block.data(), static_cast<uint32_t>(block.size()), &layout), field)) {
        die("block too short for the field asked for");
    }
    return layout;
}

}  // namespace

size_t signature_length_offset(const Bytes &block) {
    // The signed part ends where the length field starts, so its length is also the offset: 8 when
    // L is 3. A block cut off after the algorithm byte is enough.
    return layout_of(block, pelix::BLOCK_ALGORITHM).signed_length;
}

size_t area_offset(const Bytes &block) {
    return static_cast<size_t>(layout_of(block, pelix::BLOCK_CERTIFICATE_AREA).area - block.data());
}

}  // namespace pelix_block
