// Certificates and RSA private keys: PEM armour, PKCS #8 unwrapping, PKCS #1.

#include "keys.h"

#include <nettle/asn1.h>
#include <nettle/base64.h>
#include <nettle/bignum.h>

#include <string.h>

namespace pelix_cli {

namespace {

// rsaEncryption, 1.2.840.113549.1.1.1
const unsigned char k_rsa_encryption_oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

bool looks_like_pem(const Bytes &file) {
    static const char marker[] = "-----BEGIN ";
    const size_t n = sizeof marker - 1;
    if (file.size() < n) {
        return false;
    }
    for (size_t i = 0; i + n <= file.size(); ++i) {
        if (memcmp(file.data() + i, marker, n) == 0) {
            return true;
        }
    }
    return false;
}

size_t find(const Bytes &hay, const std::string &needle, size_t from) {
    if (needle.empty() || hay.size() < needle.size()) {
        return std::string::npos;
    }
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (memcmp(hay.data() + i, needle.data(), needle.size()) == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// PKCS #8 PrivateKeyInfo: SEQUENCE { INTEGER 0, SEQUENCE { OID rsaEncryption,
// NULL }, OCTET STRING RSAPrivateKey, [0] attributes OPTIONAL }.  Hands out
// the RSAPrivateKey inside.
bool unwrap_pkcs8(const Bytes &der, const uint8_t **inner, size_t *inner_length, std::string *why) {
    struct asn1_der_iterator i;
    struct asn1_der_iterator algorithm;
    uint32_t version = 0;
    if (asn1_der_iterator_first(&i, der.size(), der.data()) != ASN1_ITERATOR_CONSTRUCTED ||
        i.type != ASN1_SEQUENCE ||
        asn1_der_decode_constructed_last(&i) != ASN1_ITERATOR_PRIMITIVE || i.type != ASN1_INTEGER ||
        !asn1_der_get_uint32(&i, &version) || version != 0) {
        *why = "not a PKCS #8 PrivateKeyInfo";
        return false;
    }
    if (asn1_der_iterator_next(&i) != ASN1_ITERATOR_CONSTRUCTED || i.type != ASN1_SEQUENCE ||
        asn1_der_decode_constructed(&i, &algorithm) != ASN1_ITERATOR_PRIMITIVE ||
        algorithm.type != ASN1_IDENTIFIER) {
        *why = "not a PKCS #8 PrivateKeyInfo";
        return false;
    }
    if (algorithm.length != sizeof k_rsa_encryption_oid ||
        memcmp(algorithm.data, k_rsa_encryption_oid, algorithm.length) != 0) {
        *why = "not an RSA key";
        return false;
    }
    if (asn1_der_iterator_next(&i) != ASN1_ITERATOR_PRIMITIVE || i.type != ASN1_OCTETSTRING) {
        *why = "not a PKCS #8 PrivateKeyInfo";
        return false;
    }
    *inner = i.data;
    *inner_length = i.length;
    return true;
}

bool keypair_from_pkcs1(const uint8_t *der, size_t length, RsaKeyPair *key) {
    return rsa_keypair_from_der(&key->pub, &key->priv, 0, length, der) == 1 &&
           rsa_public_key_prepare(&key->pub) == 1 && rsa_private_key_prepare(&key->priv) == 1;
}

}  // namespace

RsaKeyPair::RsaKeyPair() {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
}

RsaKeyPair::~RsaKeyPair() {
    rsa_private_key_clear(&priv);
    rsa_public_key_clear(&pub);
}

Bytes mpz_bytes(const mpz_t x) {
    Bytes out(nettle_mpz_sizeinbase_256_u(x));
    nettle_mpz_get_str_256(out.size(), out.data(), x);
    size_t zeros = 0;
    while (zeros < out.size() && out[zeros] == 0) {
        ++zeros;
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(zeros));
    return out;
}

bool pem_block(const Bytes &file, const std::string &label, Bytes *der, bool *found) {
    *found = false;
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    size_t start = find(file, begin, 0);
    if (start == std::string::npos) {
        return false;
    }
    *found = true;
    start += begin.size();
    size_t stop = find(file, end, start);
    if (stop == std::string::npos) {
        return false;
    }
    // Skip RFC 1421 style headers ("Name: value" lines before a blank line).
    size_t body = start;
    size_t colon = find(file, ":", start);
    if (colon != std::string::npos && colon < stop) {
        size_t blank = find(file, "\n\n", start);
        if (blank == std::string::npos || blank > stop) {
            blank = find(file, "\r\n\r\n", start);
        }
        if (blank == std::string::npos || blank > stop) {
            return false;
        }
        body = blank;
    }
    struct base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    der->assign(BASE64_DECODE_LENGTH(stop - body) + 1, 0);
    size_t out_length = der->size();
    // Nettle's decoder skips white space but no other character.
    Bytes text;
    for (size_t i = body; i < stop; ++i) {
        if (file[i] != ' ' && file[i] != '\t' && file[i] != '\r' && file[i] != '\n') {
            text.push_back(file[i]);
        }
    }
    if (!base64_decode_update(&ctx, &out_length, der->data(), text.size(),
                              reinterpret_cast<const char *>(text.data())) ||
        !base64_decode_final(&ctx)) {
        return false;
    }
    der->resize(out_length);
    return !der->empty();
}

bool load_certificate(const std::string &path, Bytes *der, std::string *error) {
    Bytes file;
    if (!read_whole_file(path, &file, error)) {
        return false;
    }
    if (file.empty()) {
        *error = "certificate " + path + " is empty";
        return false;
    }
    if (!looks_like_pem(file)) {
        *der = file;
        return true;
    }
    bool found = false;
    if (!pem_block(file, "CERTIFICATE", der, &found)) {
        if (found) {
            *error = "certificate " + path + ": damaged PEM armour";
        } else if (find(file, "PRIVATE KEY-----", 0) != std::string::npos) {
            *error = "certificate " + path + " is a private key, not a certificate";
        } else {
            *error = "certificate " + path + ": no \"BEGIN CERTIFICATE\" block in this PEM file";
        }
        return false;
    }
    return true;
}

bool decode_private_key(const Bytes &file, const std::string &what, RsaKeyPair *key,
                        std::string *error) {
    Bytes der;
    bool found = false;
    if (looks_like_pem(file)) {
        if (find(file, "-----BEGIN ENCRYPTED PRIVATE KEY-----", 0) != std::string::npos ||
            find(file, "Proc-Type: 4,ENCRYPTED", 0) != std::string::npos) {
            *error = what +
                     " is encrypted; write it unencrypted first "
                     "(openssl pkey -in KEY -out PLAIN)";
            return false;
        }
        if (pem_block(file, "RSA PRIVATE KEY", &der, &found)) {
            if (keypair_from_pkcs1(der.data(), der.size(), key)) {
                return true;
            }
            *error = what + ": not a readable PKCS #1 RSA private key";
            return false;
        }
        if (found) {
            *error = what + ": damaged PEM armour";
            return false;
        }
        if (!pem_block(file, "PRIVATE KEY", &der, &found)) {
            *error = found ? what + ": damaged PEM armour"
                           : what +
                                 ": no \"BEGIN PRIVATE KEY\" or "
                                 "\"BEGIN RSA PRIVATE KEY\" block";
            return false;
        }
    } else {
        der = file;
        if (keypair_from_pkcs1(der.data(), der.size(), key)) {
            return true;
        }
    }
    const uint8_t *inner = nullptr;
    size_t inner_length = 0;
    std::string why;
    if (!unwrap_pkcs8(der, &inner, &inner_length, &why)) {
        *error = what + ": " + why;
        return false;
    }
    if (!keypair_from_pkcs1(inner, inner_length, key)) {
        *error = what + ": the PKCS #8 key holds no readable RSA private key";
        return false;
    }
    return true;
}

bool load_private_key(const std::string &path, RsaKeyPair *key, std::string *error) {
    Bytes file;
    if (!read_whole_file(path, &file, error)) {
        return false;
    }
    if (file.empty()) {
        *error = "private key " + path + " is empty";
        return false;
    }
    return decode_private_key(file, "private key " + path, key, error);
}

}  // namespace pelix_cli
