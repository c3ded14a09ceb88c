// pelix sign: writes the SignatureBlock for a piece of content.

#include "certificate.h"
#include "cli.h"
#include "keys.h"
#include "library.h"

#include "verify/block_reader.h"
#include "verify/block_writer.h"

#include <nettle/bignum.h>
#include <nettle/sha1.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix sign --cert CERT --key KEY --in CONTENT --out BLOCK\n"
    "\n"
    "Writes the SignatureBlock for CONTENT to BLOCK: version 1, CERT as its one\n"
    "certificate entry, algorithm 1 (RSA PKCS #1 v1.5 with SHA-1) and the\n"
    "signature, made with KEY, of SHA-1(the block's first L + 5 bytes)\n"
    "followed by SHA-1(CONTENT).\n"
    "\n"
    "  --cert CERT    the signer's X.509 certificate, DER or PEM; - reads\n"
    "                 standard input\n"
    "  --key KEY      the signer's RSA private key, unencrypted: PEM or DER,\n"
    "                 PKCS #8 (\"PRIVATE KEY\") or PKCS #1 (\"RSA PRIVATE KEY\");\n"
    "                 - reads standard input\n"
    "  --in CONTENT   the content; - reads standard input\n"
    "  --out BLOCK    where the block goes; - writes standard output, but not\n"
    "                 to a terminal\n"
    "\n"
    "Standard input is read once: at most one of CERT, KEY and CONTENT is -.\n"
    "BLOCK must not be the same file as CERT, KEY or CONTENT.  CERT and KEY are\n"
    "read up to 16 MiB.\n"
    "\n"
    "Refused, with the reason: a certificate that the library's reader does not\n"
    "read (not DER or PEM, version 1, no PrintableString or T61String common\n"
    "name, not an RSA key), a certificate over 65,533 bytes, and a key that\n"
    "does not belong to the certificate.  A certificate that the built-in live\n"
    "root key refuses is signed with a note saying why, since verify will\n"
    "answer 7.\n"
    "\n"
    "Exit status: 0 block written, 2 usage error, unreadable input, refused\n"
    "certificate or key, or no memory.\n";

void random_bytes(void *, size_t length, uint8_t *dst) {
    while (length > 0) {
        ssize_t n = getrandom(dst, length, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // No entropy source: blinding only protects against timing
            // attacks, so fall back to the device before giving up.
            int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || read(fd, dst, length) != static_cast<ssize_t>(length)) {
                fprintf(stderr, "pelix: no source of random numbers\n");
                _exit(EXIT_ERROR);
            }
            close(fd);
            return;
        }
        dst += n;
        length -= static_cast<size_t>(n);
    }
}

bool sha1_sink(void *state, const unsigned char *data, size_t length) {
    sha1_update(static_cast<struct sha1_ctx *>(state), length, data);
    return true;
}

void sha1_of(const unsigned char *data, size_t length, uint8_t *digest) {
    struct sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, length, data);
    sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
}

}  // namespace

int command_sign(int argc, char **argv, int first) {
    std::string cert_path, key_path, in_path, out_path;
    const Option options[] = {{"--cert", &cert_path, nullptr},
                              {"--key", &key_path, nullptr},
                              {"--in", &in_path, nullptr},
                              {"--out", &out_path, nullptr}};
    std::vector<std::string> positional;
    std::string error;
    int early_exit = 0;
    if (!start_command("sign", k_usage, argc, argv, first, options, 4, &positional, &early_exit)) {
        return early_exit;
    }
    if (!positional.empty()) {
        return usage_error("sign", "unexpected argument " + positional[0]);
    }
    if (cert_path.empty() || key_path.empty() || in_path.empty() || out_path.empty()) {
        return usage_error("sign", "--cert, --key, --in and --out are all needed");
    }
    if ((cert_path == "-") + (key_path == "-") + (in_path == "-") > 1) {
        return usage_error("sign",
                           "only one of --cert, --key and --in can be - "
                           "(standard input is read once)");
    }
    const struct {
        const char *option;
        const std::string &path;
    } inputs[] = {{"--cert", cert_path}, {"--key", key_path}, {"--in", in_path}};
    for (const auto &input : inputs) {
        if (same_file(out_path, input.path)) {
            return fail("sign: --out " + out_path + " is the same file as " + input.option + " " +
                        input.path + ", which writing the block would destroy");
        }
    }
    if (out_path == "-" && isatty(STDOUT_FILENO) == 1) {
        return fail(
            "sign: standard output is a terminal, and a block is binary: "
            "redirect it, or name a file with --out");
    }

    Bytes der;
    if (!load_certificate(cert_path, &der, &error)) {
        return fail("sign: " + error);
    }
    if (der.size() > k_max_certificate) {
        return fail("sign: certificate " + cert_path + " is " + std::to_string(der.size()) +
                    " bytes, over the " + k_max_certificate_text + " a block can carry");
    }
    RsaKeyPair key;
    if (!load_private_key(key_path, &key, &error)) {
        return fail("sign: " + error);
    }

    // The header up to the algorithm byte: exactly what blockDigest covers.
    Bytes block = pelix::block_head(pelix::certificate_entry(der.data(), der.size()));
    // Read back as the verifier reads it: the certificate area and the
    // signed part.
    pelix::BlockLayout layout;
    (void)pelix::read_block(block.data(), static_cast<uint32_t>(block.size()), &layout);

    LibrarySession library;
    if (!library.ok()) {
        return fail("sign: the library cannot be initialised");
    }
    ReadCertificate certificate;
    if (!certificate.read(layout.area, layout.area_length)) {
        return fail("sign: certificate " + cert_path + " " +
                    unreadable_reason(der.data(), der.size(), true));
    }
    const Sec_PELIX_CertificateData *cert = certificate.first();
    if (strip_zeros(cert->modulus, cert->modulusLength) != mpz_bytes(key.pub.n) ||
        strip_zeros(cert->exponent, cert->exponentLength) != mpz_bytes(key.pub.e)) {
        return fail("sign: private key " + key_path +
                    " does not belong to the public key of certificate " + cert_path);
    }
    const std::string refusal = live_root_refusal(der.data(), der.size(), cert);
    if (!refusal.empty()) {
        fprintf(stderr,
                "pelix: sign: note: the live root key refuses certificate %s: it "
                "%s; verify will answer 7\n",
                cert_path.c_str(), refusal.c_str());
    }

    struct sha1_ctx content;
    sha1_init(&content);
    uint64_t total = 0;
    if (!stream_content(in_path, sha1_sink, &content, &total, &error)) {
        return fail("sign: " + error);
    }
    uint8_t message[2 * SHA1_DIGEST_SIZE];
    sha1_of(block.data(), layout.signed_length, message);
    sha1_digest(&content, SHA1_DIGEST_SIZE, message + SHA1_DIGEST_SIZE);
    uint8_t signed_digest[SHA1_DIGEST_SIZE];
    sha1_of(message, sizeof message, signed_digest);

    mpz_t s;
    mpz_init(s);
    const size_t k = key.pub.size;
    bool signed_ok =
        rsa_sha1_sign_digest_tr(&key.pub, &key.priv, nullptr, random_bytes, signed_digest, s) == 1;
    Bytes signature(k);
    if (signed_ok) {
        nettle_mpz_get_str_256(k, signature.data(), s);
    }
    mpz_clear(s);
    if (!signed_ok) {
        return fail("sign: the RSA signing operation failed");
    }

    pelix::append_signature(&block, signature);
    if (!write_whole_file(out_path, block, &error)) {
        return fail("sign: " + error);
    }
    if (out_path != "-") {
        printf(
            "wrote %s: %zu bytes (certificate %zu bytes, signature %zu bytes) "
            "for %llu bytes of content\n",
            out_path.c_str(), block.size(), der.size(), k, static_cast<unsigned long long>(total));
    }
    return EXIT_AUTHENTIC;
}

}  // namespace pelix_cli
