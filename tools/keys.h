// keys.h - certificates and private keys where publishers keep them: files
// as openssl writes them (PEM or DER, PKCS #8 or PKCS #1, encrypted or not)
// and keys on a PKCS #11 token.  Read and used through OpenSSL's libcrypto.
#ifndef PELIX_TOOLS_KEYS_H
#define PELIX_TOOLS_KEYS_H

#include "cli.h"

#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct engine_st ENGINE;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace pelix_cli {

// SigningKey - a private key ready to sign, in a file or on a token; freed
// (and the token's engine released) by the destructor.
class SigningKey {
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // A key file's bytes, already read from `path`: PEM or DER, PKCS #8
    // (encrypted or not) or PKCS #1 (traditional PEM encryption included).
    // `pass` is the --pass value ("env:VAR", "file:PATH", "fd:N"), or empty
    // to ask on the terminal when the key needs a passphrase.  False with a
    // message naming the key.
    bool load_file(const Bytes &file, const std::string &path, const std::string &pass,
                   std::string *error);
    // A key on a PKCS #11 token, named by a "pkcs11:" URI (RFC 7512); the
    // query attribute module-path, or PELIX_PKCS11_MODULE, names the module.
    // `pass` gives the PIN as it gives a passphrase.
    bool load_token(const std::string &uri, const std::string &pass, std::string *error);

    // The public half: modulus and exponent, unsigned big-endian without
    // leading zeros.
    bool public_numbers(Bytes *modulus, Bytes *exponent) const;

    // The RSASSA-PKCS1-v1_5 signature with SHA-1 of a 20-byte digest (not
    // hashed again), as long as the modulus.  Deterministic: the same key
    // and digest give the same bytes.
    bool sign_sha1_digest(const unsigned char *digest, Bytes *signature) const;

private:
    EVP_PKEY *key_ = nullptr;
    ENGINE *engine_ = nullptr;
};

// True for a --key value that names a key on a token.
bool is_token_uri(const std::string &key);

// check_pass_form - whether a --pass value has one of the forms read:
// env:VAR, file:PATH or fd:N; else false with the usage message.
bool check_pass_form(const std::string &pass, std::string *error);

// decode_certificate - a certificate file's bytes, DER or PEM
// ("CERTIFICATE"), read from `path`; the DER bytes go to *der as they are,
// not re-encoded.
bool decode_certificate(const Bytes &file, const std::string &path, Bytes *der, std::string *error);

// SHA-256 through libcrypto (the tool's SHA-1 is the library's, collision.h).
void sha256_of(const unsigned char *data, size_t length, unsigned char *digest);

}  // namespace pelix_cli

#endif
