/*
 * Builds signature blocks in memory for tests and finds positions inside them. A block is
 * assembled field by field, signed through OpenSSL with a private key read from tests/pki, and
 * returned as plain bytes. The offset helpers run the library's own block reader over such bytes
 * instead of repeating the layout here. No state is shared between calls, and a failed step ends
 * the process through die, so callers get no error to check.
 */
#include "block/block_fixture.h"
#include "crypto/be.h"

#include "verify/block_reader.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pelix_block {

namespace {

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "block fixture: %s\n", what.c_str());
    std::abort();
}

using KeyOwner = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The private key of tests/pki/<key_file>.
KeyOwner read_private_key(const std::string &key_file) {
    std::string path = pelix_test::tests_path("pki/" + key_file);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        die("cannot open " + path);
    }
    // With no callback and no passphrase given, OpenSSL asks on the terminal if the key is
    // encrypted, so keys here need to be unencrypted.
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) {
        die("cannot read key " + path);
    }
    return KeyOwner(key, EVP_PKEY_free);
}

// RSASSA-PKCS1-v1_5 with SHA-1 over `message`, by OpenSSL.
Bytes openssl_sign(const std::string &key_file, const Bytes &message) {
    KeyOwner key_owner = read_private_key(key_file);
    EVP_PKEY *key = key_owner.get();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The call with a null output only reports an upper bound for the signature size; the second
    // call stores the real length, hence the resize after it.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
        die("signing setup failed");
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        die("signing failed");
    }
    signature.resize(length);
    return signature;
}

}  // namespace

Bytes pki_certificate(const std::string &name) {
    Bytes der;
    if (!pelix_test::read_file(pelix_test::tests_path("pki/" + name), &der) || der.empty()) {
        die("cannot read tests/pki/" + name);
    }
    return der;
}

Bytes entry(const Bytes &der) {
    Bytes out;
    pelix::append_be16(&out, der.size());
    out.insert(out.end(), der.begin(), der.end());
    return out;
}

Bytes sha1(const Bytes &data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

Bytes key_modulus(const std::string &key) {
    KeyOwner owner = read_private_key(key);
    BIGNUM *n = nullptr;
    // n must start as null so that OpenSSL allocates the number, which then has to be freed here.
    if (EVP_PKEY_get_bn_param(owner.get(), "n", &n) != 1) {
        die("no modulus in " + key);
    }
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    return modulus;
}

Bytes make_block(const BlockFields &fields) {
    Bytes block;
    pelix::append_be16(&block, fields.version);
    pelix::append_be16(&block, fields.area.size());
    block.insert(block.end(), fields.area.begin(), fields.area.end());
    block.push_back(fields.algorithm);
    // The digest is taken before the signature length and gap are appended, so neither is covered
    // by the signature. The signed message is this digest followed by the content digest, and
    // signing hashes that once more.
    Bytes message = sha1(block);
    message.insert(message.end(), fields.content_digest.begin(), fields.content_digest.end());
    Bytes signature = openssl_sign(fields.key, message);
    pelix::append_be16(&block, signature.size());
    block.insert(block.end(), fields.gap.begin(), fields.gap.end());
    block.insert(block.end(), signature.begin(), signature.end());
    return block;
}

namespace {

// The reader's layout of a block that holds at least `field`.
pelix::BlockLayout layout_of(const Bytes &block, pelix::BlockField field) {
    pelix::BlockLayout layout;
    if (!pelix::block_holds(
            pelix::read_block(block.data(), static_cast<uint32_t>(block.size()), &layout), field)) {
        die("block too short for the field asked for");
    }
    return layout;
}

}  // namespace

size_t signature_length_offset(const Bytes &block) {
    // The signed bytes end where the length field starts, so their count is also its offset.
    return layout_of(block, pelix::BLOCK_ALGORITHM).signed_length;
}

size_t area_offset(const Bytes &block) {
    // The layout points into block's own storage, which makes this subtraction valid.
    return static_cast<size_t>(layout_of(block, pelix::BLOCK_CERTIFICATE_AREA).area - block.data());
}

}  // namespace pelix_block
