// keys.h - reading certificates and RSA private keys as openssl writes them.
#ifndef PELIX_TOOLS_KEYS_H
#define PELIX_TOOLS_KEYS_H

#include "cli.h"

#include <nettle/rsa.h>

#include <string>

namespace pelix_cli {

// RsaKeyPair - a private key and its public half (Nettle's bignum records,
// cleared by the destructor).
class RsaKeyPair {
public:
    RsaKeyPair();
    ~RsaKeyPair();
    RsaKeyPair(const RsaKeyPair &) = delete;
    RsaKeyPair &operator=(const RsaKeyPair &) = delete;

    struct rsa_public_key pub;
    struct rsa_private_key priv;
};

// load_certificate - a certificate file, DER or PEM ("CERTIFICATE"); the DER
// bytes go to *der.
bool load_certificate(const std::string &path, Bytes *der, std::string *error);

// load_private_key - an unencrypted RSA private key: PEM or DER, PKCS #8
// PrivateKeyInfo ("PRIVATE KEY") or PKCS #1 RSAPrivateKey ("RSA PRIVATE
// KEY").
bool load_private_key(const std::string &path, RsaKeyPair *key, std::string *error);

// decode_private_key - the same from bytes already read; `what` names them
// in messages.
bool decode_private_key(const Bytes &file, const std::string &what, RsaKeyPair *key,
                        std::string *error);

// pem_block - the base64 body of the first "-----BEGIN <label>-----" block
// decoded into *der.  *found tells whether such a block exists at all.
bool pem_block(const Bytes &file, const std::string &label, Bytes *der, bool *found);

// Unsigned big-endian bytes of a Nettle bignum, without leading zeros.
Bytes mpz_bytes(const mpz_t x);

}  // namespace pelix_cli

#endif
