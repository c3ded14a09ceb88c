// Certificates and private keys through OpenSSL's libcrypto: PEM armour,
// PKCS #8 and PKCS #1 in every encoding openssl writes, passphrases, and keys
// on PKCS #11 tokens through OpenSSL's pkcs11 engine.

// The engine interface is the one way OpenSSL 3.0 reaches a PKCS #11 token
// without a separate provider package; it is deprecated, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ui.h>
#include <openssl/x509.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <new>

namespace pelix_cli {

namespace {

// The most read for one passphrase or PIN.
constexpr size_t k_max_pass = 4096;

bool contains(const Bytes &hay, const char *needle) {
    const size_t n = strlen(needle);
    if (hay.size() < n) {
        return false;
    }
    for (size_t i = 0; i + n <= hay.size(); ++i) {
        if (memcmp(hay.data() + i, needle, n) == 0) {
            return true;
        }
    }
    return false;
}

bool looks_like_pem(const Bytes &file) {
    return contains(file, "-----BEGIN ");
}

// The first line of what `fd` holds, without its line end.
bool read_line(int fd, std::string *out) {
    out->clear();
    for (;;) {
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0 || c == '\n') {
            break;
        }
        if (out->size() >= k_max_pass) {
            errno = EFBIG;
            return false;
        }
        out->push_back(c);
    }
    if (!out->empty() && out->back() == '\r') {
        out->pop_back();
    }
    return true;
}

// Asks on the controlling terminal, without echo.  False when there is no
// terminal.
bool prompt_terminal(const std::string &prompt, std::string *out) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    (void)!write(fd, prompt.data(), prompt.size());
    struct termios saved;
    const bool is_terminal = tcgetattr(fd, &saved) == 0;
    if (is_terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        (void)tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const bool ok = read_line(fd, out);
    if (is_terminal) {
        (void)tcsetattr(fd, TCSAFLUSH, &saved);
    }
    (void)!write(fd, "\n", 1);
    close(fd);
    return ok;
}

// A passphrase or PIN from a --pass value, or from the terminal when there
// is none; `what` names what it unlocks ("private key k.pem").
bool obtain_pass(const std::string &spec, const std::string &what, const char *kind,
                 std::string *out, std::string *error) {
    if (spec.empty()) {
        if (prompt_terminal(std::string("Enter the ") + kind + " for " + what + ": ", out)) {
            return true;
        }
        *error = what + " needs a " + kind +
                 ": give it with --pass env:VAR, --pass file:PATH or --pass fd:N, "
                 "or run pelix on a terminal";
        return false;
    }
    if (spec.compare(0, 4, "env:") == 0) {
        const char *value = getenv(spec.c_str() + 4);
        if (value == nullptr) {
            *error = "--pass " + spec + ": the variable " + spec.substr(4) + " is not set";
            return false;
        }
        *out = value;
        return true;
    }
    if (spec.compare(0, 5, "file:") == 0) {
        int fd = open(spec.c_str() + 5, O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && read_line(fd, out);
        if (!ok) {
            *error = "--pass " + spec + ": cannot read " + spec.substr(5) + ": " + strerror(errno);
        }
        if (fd >= 0) {
            close(fd);
        }
        return ok;
    }
    // fd:N, checked by check_pass_form.
    const int fd = atoi(spec.c_str() + 3);
    if (!read_line(fd, out)) {
        *error = "--pass " + spec + ": cannot read descriptor " + spec.substr(3) + ": " +
                 strerror(errno);
        return false;
    }
    return true;
}

void wipe(std::string *secret) {
    if (!secret->empty()) {
        OPENSSL_cleanse(&(*secret)[0], secret->size());
    }
    secret->clear();
}

// What the decoder's passphrase callback needs; the passphrase is obtained
// once, however often the decoder asks.
struct PassState {
    const std::string *spec;
    const std::string *what;
    bool asked = false;
    bool have = false;
    std::string pass;
    std::string error;
};

int pass_callback(char *buf, int size, int, void *u) {
    PassState *state = static_cast<PassState *>(u);
    if (!state->asked) {
        state->asked = true;
        state->have =
            obtain_pass(*state->spec, *state->what, "passphrase", &state->pass, &state->error);
    }
    if (!state->have || state->pass.size() > static_cast<size_t>(size)) {
        return -1;
    }
    memcpy(buf, state->pass.data(), state->pass.size());
    return static_cast<int>(state->pass.size());
}

Bytes bignum_bytes(const BIGNUM *n) {
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

// "%41" and the like in a URI attribute's value, decoded.
std::string percent_decoded(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(text[i + 1]) &&
            isxdigit(text[i + 2])) {
            out.push_back(static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

bool is_token_uri(const std::string &key) {
    return key.compare(0, 7, "pkcs11:") == 0;
}

bool check_pass_form(const std::string &pass, std::string *error) {
    if (pass.compare(0, 4, "env:") == 0 && pass.size() > 4) {
        return true;
    }
    if (pass.compare(0, 5, "file:") == 0 && pass.size() > 5) {
        return true;
    }
    if (pass.compare(0, 3, "fd:") == 0 && pass.size() > 3 && pass.size() <= 12 &&
        pass.find_first_not_of("0123456789", 3) == std::string::npos) {
        return true;
    }
    if (pass.compare(0, 5, "pass:") == 0) {
        *error =
            "--pass pass:... would show the passphrase to every user of this machine; "
            "use env:VAR, file:PATH or fd:N";
        return false;
    }
    *error = "--pass needs env:VAR, file:PATH or fd:N, not '" + pass + "'";
    return false;
}

bool decode_certificate(const Bytes &file, const std::string &path, Bytes *der,
                        std::string *error) {
    const std::string what = "certificate " + path;
    if (file.empty()) {
        *error = what + " is empty";
        return false;
    }
    if (!looks_like_pem(file)) {
        *der = file;
        return true;
    }
    BIO *bio = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    if (bio == nullptr) {
        throw std::bad_alloc();
    }
    bool found = false, damaged = false, private_key = false;
    for (;;) {
        char *name = nullptr, *header = nullptr;
        unsigned char *data = nullptr;
        long length = 0;
        ERR_clear_error();
        if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
            damaged = ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE;
            break;
        }
        const std::string label = name;
        if (label == "CERTIFICATE") {
            der->assign(data, data + length);
            found = true;
        }
        private_key = private_key || label.find("PRIVATE KEY") != std::string::npos;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (found) {
            break;
        }
    }
    BIO_free(bio);
    ERR_clear_error();
    if (found && !der->empty()) {
        return true;
    }
    if (damaged || found) {
        *error = what + ": damaged PEM armour";
    } else if (private_key) {
        *error = what + " is a private key, not a certificate";
    } else {
        *error = what + ": no \"BEGIN CERTIFICATE\" block in this PEM file";
    }
    return false;
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(key_);
    if (engine_ != nullptr) {
        ENGINE_finish(engine_);
        ENGINE_free(engine_);
    }
}

bool SigningKey::load_file(const Bytes &file, const std::string &path, const std::string &pass,
                           std::string *error) {
    const std::string what = "private key " + path;
    if (file.empty()) {
        *error = what + " is empty";
        return false;
    }
    const bool pem = looks_like_pem(file);
    bool encrypted = false;
    if (pem) {
        if (contains(file, "-----BEGIN CERTIFICATE-----") && !contains(file, "PRIVATE KEY-----")) {
            *error = what + " is a certificate, not a private key";
            return false;
        }
        encrypted = contains(file, "-----BEGIN ENCRYPTED PRIVATE KEY-----") ||
                    contains(file, "Proc-Type: 4,ENCRYPTED");
    } else {
        const unsigned char *p = file.data();
        X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(file.size()));
        const bool whole = cert != nullptr && p == file.data() + file.size();
        X509_free(cert);
        if (whole) {
            *error = what + " is a certificate, not a private key";
            return false;
        }
        p = file.data();
        X509_SIG *sealed = d2i_X509_SIG(nullptr, &p, static_cast<long>(file.size()));
        encrypted = sealed != nullptr;
        X509_SIG_free(sealed);
    }

    PassState state;
    state.spec = &pass;
    state.what = &what;
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *decoder = OSSL_DECODER_CTX_new_for_pkey(
        &key, pem ? "PEM" : "DER", nullptr, nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (decoder == nullptr) {
        throw std::bad_alloc();
    }
    (void)OSSL_DECODER_CTX_set_pem_password_cb(decoder, pass_callback, &state);
    const unsigned char *data = file.data();
    size_t length = file.size();
    const bool decoded = OSSL_DECODER_from_data(decoder, &data, &length) == 1 && key != nullptr;
    OSSL_DECODER_CTX_free(decoder);
    wipe(&state.pass);
    ERR_clear_error();
    if (!decoded) {
        EVP_PKEY_free(key);
        if (!state.error.empty()) {
            *error = state.error;
        } else if (encrypted) {
            *error = what + ": wrong passphrase, or a damaged key";
        } else {
            *error = what +
                     " is not a private key that can be read (PEM or DER, PKCS #8 or "
                     "PKCS #1)";
        }
        return false;
    }
    if (!EVP_PKEY_is_a(key, "RSA")) {
        *error = what + " is an " + EVP_PKEY_get0_type_name(key) + " key, not an RSA key";
        EVP_PKEY_free(key);
        return false;
    }
    key_ = key;
    return true;
}

bool SigningKey::load_token(const std::string &uri, const std::string &pass, std::string *error) {
    const std::string what = "private key " + uri;
    // module-path (RFC 7512) is taken here; the engine reads the rest.
    std::string module;
    std::string kept = uri;
    const size_t query = uri.find('?');
    if (query != std::string::npos) {
        kept = uri.substr(0, query);
        std::string others;
        size_t at = query + 1;
        while (at <= uri.size()) {
            size_t end = uri.find('&', at);
            if (end == std::string::npos) {
                end = uri.size();
            }
            const std::string attribute = uri.substr(at, end - at);
            if (attribute.compare(0, 12, "module-path=") == 0) {
                module = percent_decoded(attribute.substr(12));
            } else if (!attribute.empty()) {
                others += (others.empty() ? "" : "&") + attribute;
            }
            at = end + 1;
        }
        if (!others.empty()) {
            kept += "?" + others;
        }
    }
    if (module.empty() && getenv("PELIX_PKCS11_MODULE") != nullptr) {
        module = getenv("PELIX_PKCS11_MODULE");
    }
    const bool pin_in_uri =
        uri.find("pin-value=") != std::string::npos || uri.find("pin-source=") != std::string::npos;

    // The engine loads the module only when the key is asked for, and then
    // says little about why it cannot.
    if (!module.empty() && access(module.c_str(), R_OK) != 0) {
        *error = "the PKCS #11 module " + module + " cannot be read: " + strerror(errno);
        return false;
    }
    ENGINE_load_builtin_engines();
    ENGINE *engine = ENGINE_by_id("pkcs11");
    if (engine == nullptr) {
        ERR_clear_error();
        *error =
            "OpenSSL's pkcs11 engine cannot be loaded, so no key on a token can be "
            "used (Debian: libengine-pkcs11-openssl)";
        return false;
    }
    if (!module.empty() && ENGINE_ctrl_cmd_string(engine, "MODULE_PATH", module.c_str(), 0) != 1) {
        ENGINE_free(engine);
        ERR_clear_error();
        *error = "the pkcs11 engine refuses the module path " + module;
        return false;
    }
    if (ENGINE_init(engine) != 1) {
        ENGINE_free(engine);
        ERR_clear_error();
        *error = "the PKCS #11 module " + (module.empty() ? std::string("(the default)") : module) +
                 " cannot be started";
        return false;
    }
    engine_ = engine;
    bool can_prompt = true;
    if (!pin_in_uri && !pass.empty()) {
        std::string pin;
        if (!obtain_pass(pass, what, "PIN", &pin, error)) {
            return false;
        }
        const bool set = ENGINE_ctrl_cmd_string(engine, "PIN", pin.c_str(), 0) == 1;
        wipe(&pin);
        if (!set) {
            ERR_clear_error();
            *error = "the pkcs11 engine refuses the PIN for " + uri;
            return false;
        }
        can_prompt = false;
    }
    if (can_prompt) {
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        can_prompt = tty >= 0;
        if (tty >= 0) {
            close(tty);
        }
    }
    key_ = ENGINE_load_private_key(engine, kept.c_str(),
                                   can_prompt ? UI_OpenSSL() : const_cast<UI_METHOD *>(UI_null()),
                                   nullptr);
    ERR_clear_error();
    if (key_ == nullptr) {
        *error = "no private key " + uri +
                 " can be used: check the token and object names and the PIN (--pass)";
        return false;
    }
    if (EVP_PKEY_get_base_id(key_) != EVP_PKEY_RSA) {
        *error = what + " is not an RSA key";
        return false;
    }
    return true;
}

bool SigningKey::public_numbers(Bytes *modulus, Bytes *exponent) const {
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(key_, &der);
    if (length <= 0) {
        ERR_clear_error();
        return false;
    }
    const unsigned char *p = der;
    EVP_PKEY *pub = d2i_PUBKEY(nullptr, &p, length);
    OPENSSL_free(der);
    BIGNUM *n = nullptr, *e = nullptr;
    const bool ok = pub != nullptr && EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                    EVP_PKEY_get_bn_param(pub, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
    if (ok) {
        *modulus = bignum_bytes(n);
        *exponent = bignum_bytes(e);
    }
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(pub);
    ERR_clear_error();
    return ok;
}

bool SigningKey::sign_sha1_digest(const unsigned char *digest, Bytes *signature) const {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key_, engine_);
    size_t length = 0;
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
              EVP_PKEY_sign(ctx, nullptr, &length, digest, 20) == 1;
    if (ok) {
        signature->assign(length, 0);
        ok = EVP_PKEY_sign(ctx, signature->data(), &length, digest, 20) == 1;
        signature->resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    // The block's signature is exactly as long as the modulus.
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key_));
    if (ok && signature->size() < k) {
        signature->insert(signature->begin(), k - signature->size(), 0);
    }
    return ok;
}

void sha256_of(const unsigned char *data, size_t length, unsigned char *digest) {
    if (EVP_Digest(data, length, digest, nullptr, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

}  // namespace pelix_cli
