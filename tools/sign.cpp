// pelix sign: writes the SignatureBlock for a piece of content.

#include "certificate.h"
#include "cli.h"
#include "collision.h"
#include "keys.h"
#include "library.h"

#include "verify/block_reader.h"
#include "verify/block_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix sign --cert CERT --key KEY --in CONTENT --out BLOCK [--pass SOURCE]\n"
    "                  [--allow-untrusted] [-q]\n"
    "\n"
    "Writes the SignatureBlock for CONTENT to BLOCK: version 1, CERT as its one\n"
    "certificate entry, algorithm 1 (RSA PKCS #1 v1.5 with SHA-1) and the\n"
    "signature, made with KEY, of SHA-1(the block's first L + 5 bytes)\n"
    "followed by SHA-1(CONTENT).\n"
    "\n"
    "  --cert CERT        the signer's X.509 certificate, DER or PEM; - reads\n"
    "                     standard input\n"
    "  --key KEY          the signer's RSA private key: a file, PEM or DER,\n"
    "                     PKCS #8 (\"PRIVATE KEY\", \"ENCRYPTED PRIVATE KEY\") or\n"
    "                     PKCS #1 (\"RSA PRIVATE KEY\", encrypted or not), - for\n"
    "                     standard input; or a key on a PKCS #11 token,\n"
    "                     'pkcs11:token=NAME;object=LABEL' (RFC 7512), the module\n"
    "                     named by ?module-path=PATH or PELIX_PKCS11_MODULE\n"
    "  --pass SOURCE      the key's passphrase, or the token's PIN: env:VAR (the\n"
    "                     variable VAR), file:PATH (the file's first line) or\n"
    "                     fd:N (the first line read from descriptor N); without\n"
    "                     it pelix asks on the terminal when one is needed\n"
    "  --in CONTENT       the content; - reads standard input\n"
    "  --out BLOCK        where the block goes; - writes standard output, but not\n"
    "                     to a terminal\n"
    "  --allow-untrusted  sign even when the built-in live root key refuses CERT,\n"
    "                     so that verify will answer 7 (for test builds)\n"
    "  -q, --quiet        print nothing on success, not even the note of\n"
    "                     --allow-untrusted\n"
    "\n"
    "Standard input is read once: at most one of CERT, KEY and CONTENT is -.\n"
    "BLOCK must not be the same file as CERT, KEY or CONTENT.  CERT and KEY are\n"
    "read up to 16 MiB.\n"
    "\n"
    "Refused, with the reason and no block written: a certificate that the\n"
    "library's reader does not read (not DER or PEM, version 1, no\n"
    "PrintableString or T61String common name, not an RSA key), a certificate\n"
    "over 65,533 bytes, a key that does not belong to the certificate, and,\n"
    "unless --allow-untrusted is given, a certificate that the built-in live\n"
    "root key refuses, since no block made with it can ever verify.  Content,\n"
    "and a certificate, that carries a SHA-1 collision attack is always refused:\n"
    "a file with the same SHA-1 exists, and the signature would sign it too.\n"
    "\n"
    "Exit status: 0 block written, 1 the live root key refuses the certificate,\n"
    "or the content or the certificate carries a SHA-1 collision attack, 2 usage\n"
    "error, unreadable input, refused certificate or key, or no memory.\n";

// The SignatureBlock's bytes: version 1, the certificate area holding `der`
// as its one entry, algorithm 1, and then, unless `signature` is null, the
// signatureLength field and the signature.  Without the signature this is
// exactly what blockDigest covers.
Bytes block_bytes(const Bytes &der, const Bytes *signature) {
    Bytes block = pelix::block_head(pelix::certificate_entry(der));
    if (signature != nullptr) {
        pelix::append_signature(&block, *signature);
    }
    return block;
}

bool sha1_sink(void *state, const unsigned char *data, size_t length) {
    static_cast<DetectingSha1 *>(state)->update(data, length);
    return true;
}

// What a signature over an attack's SHA-1 would mean.
const char k_twin_signed[] =
    "a file with the same SHA-1 exists, so a signature over it would also sign that file";

// "--cert", "--cert and --key", "--cert, --key and --in".
std::string listed(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += i + 1 == names.size() ? " and " : ", ";
        }
        out += names[i];
    }
    return out;
}

std::string shown(const std::string &path, const char *stream) {
    return path == "-" ? "- (" + std::string(stream) + ")" : path;
}

}  // namespace

FileId pass_file_id(const std::string &pass) {
    if (pass.compare(0, 5, "file:") == 0) {
        // Not opened here: opening a FIFO would wait for, or cut off, the
        // one who writes the passphrase into it.  One that is not there is
        // reported when it is read.
        return output_id(pass.substr(5));
    }
    if (pass.compare(0, 3, "fd:") == 0) {
        return descriptor_id(atoi(pass.c_str() + 3));
    }
    return FileId();
}

std::string output_clash(const std::string &out_path, const SignInput *inputs, size_t count) {
    const FileId out = output_id(out_path);
    for (size_t i = 0; i < count; ++i) {
        if (same_file(out, inputs[i].id)) {
            const std::string given =
                inputs[i].option == std::string("--pass")
                    ? inputs[i].option + std::string(" ") + inputs[i].path
                    : inputs[i].option + std::string(" ") + shown(inputs[i].path, "standard input");
            return "--out " + shown(out_path, "standard output") + " is the same file as " + given +
                   ", which writing the block would destroy";
        }
    }
    return std::string();
}

int command_sign(int argc, char **argv, int first) {
    std::string cert_path, key_path, in_path, out_path, pass;
    bool allow_untrusted = false, quiet = false, quiet_long = false;
    const Option options[] = {
        {"--cert", &cert_path, nullptr}, {"--key", &key_path, nullptr},
        {"--in", &in_path, nullptr},     {"--out", &out_path, nullptr},
        {"--pass", &pass, nullptr},      {"--allow-untrusted", nullptr, &allow_untrusted},
        {"-q", nullptr, &quiet},         {"--quiet", nullptr, &quiet_long}};
    std::vector<std::string> positional;
    std::string error;
    int early_exit = 0;
    if (!start_command("sign", k_usage, argc, argv, first, options,
                       sizeof options / sizeof options[0], &positional, &early_exit)) {
        return early_exit;
    }
    quiet = quiet || quiet_long;
    if (!positional.empty()) {
        return usage_error("sign", "unexpected argument " + positional[0]);
    }
    std::vector<std::string> missing;
    for (const Option &option : options) {
        if (option.value != nullptr && option.value != &pass && option.value->empty()) {
            missing.push_back(option.name);
        }
    }
    if (!missing.empty()) {
        return usage_error("sign",
                           listed(missing) + (missing.size() == 1 ? " is" : " are") + " needed");
    }
    if (!pass.empty() && !check_pass_form(pass, &error)) {
        return usage_error("sign", error);
    }
    const bool token = is_token_uri(key_path);
    if ((cert_path == "-") + (key_path == "-") + (in_path == "-") > 1) {
        return usage_error("sign",
                           "only one of --cert, --key and --in can be - "
                           "(standard input is read once)");
    }
    // Every input is opened before anything is read, and what each really
    // is (standard input included) is compared with what --out would
    // replace.
    InputFile cert_file, key_file, in_file;
    if (!cert_file.open(cert_path, &error)) {
        return fail("sign: --cert: " + error);
    }
    if (!token && !key_file.open(key_path, &error)) {
        return fail("sign: --key: " + error);
    }
    if (!in_file.open(in_path, &error)) {
        return fail("sign: --in: " + error);
    }
    const SignInput inputs[] = {{"--cert", cert_path, cert_file.id()},
                                {"--key", key_path, token ? FileId() : key_file.id()},
                                {"--in", in_path, in_file.id()},
                                {"--pass", pass, pass_file_id(pass)}};
    const std::string clash = output_clash(out_path, inputs, sizeof inputs / sizeof inputs[0]);
    if (!clash.empty()) {
        return fail("sign: " + clash);
    }
    if (out_path == "-" && isatty(STDOUT_FILENO) == 1) {
        return fail(
            "sign: standard output is a terminal, and a block is binary: "
            "redirect it, or name a file with --out");
    }

    Bytes file, der;
    if (!read_whole_file(cert_file, &file, &error)) {
        return fail("sign: --cert: " + error);
    }
    if (!decode_certificate(file, cert_path, &der, &error)) {
        return fail("sign: " + error);
    }
    if (der.size() > k_max_certificate) {
        return fail("sign: certificate " + cert_path + " is " + std::to_string(der.size()) +
                    " bytes, over the " + k_max_certificate_text + " a block can carry");
    }
    SigningKey key;
    if (token) {
        if (!key.load_token(key_path, pass, &error)) {
            return fail("sign: " + error);
        }
    } else {
        if (!read_whole_file(key_file, &file, &error)) {
            return fail("sign: --key: " + error);
        }
        const bool loaded = key.load_file(file, key_path, pass, &error);
        std::fill(file.begin(), file.end(), 0);
        if (!loaded) {
            return fail("sign: " + error);
        }
    }

    // Read back as the verifier reads it: the certificate area and the
    // signed part.
    const Bytes head = block_bytes(der, nullptr);
    pelix::BlockLayout layout;
    (void)pelix::read_block(head.data(), static_cast<uint32_t>(head.size()), &layout);

    LibrarySession library;
    if (!library.ok()) {
        return library_memory_refused() ? library_out_of_memory("sign")
                                        : fail("sign: the library cannot be initialised");
    }
    ReadCertificate certificate;
    if (!certificate.read(layout.area, layout.area_length)) {
        if (library_memory_refused()) {
            return library_out_of_memory("sign");
        }
        return fail("sign: certificate " + cert_path + " " +
                    unreadable_reason(der.data(), der.size(), true, certificate.missing()));
    }
    const Sec_PELIX_CertificateData *cert = certificate.first();
    Bytes modulus, exponent;
    if (!key.public_numbers(&modulus, &exponent)) {
        return fail("sign: private key " + key_path + ": its public half cannot be read");
    }
    if (strip_zeros(cert->modulus, cert->modulusLength) != modulus ||
        strip_zeros(cert->exponent, cert->exponentLength) != exponent) {
        return fail("sign: private key " + key_path +
                    " does not belong to the public key of certificate " + cert_path);
    }
    unsigned char tbs_digest[20];
    const pelix::Sha1Hit cert_hit = detecting_sha1_of(cert->tbs, cert->tbsLength, tbs_digest);
    if (cert_hit.found != 0) {
        fprintf(stderr, "pelix: sign: certificate %s %s: %s (verify answers 7)\n",
                cert_path.c_str(), collision_text(cert_hit, " of its signed part").c_str(),
                k_twin_signed);
        return EXIT_REFUSED;
    }
    const std::string refusal = live_root_refusal(der.data(), der.size(), cert);
    if (library_memory_refused()) {
        return library_out_of_memory("sign");
    }
    if (!refusal.empty() && !allow_untrusted) {
        fprintf(stderr,
                "pelix: sign: the live root key refuses certificate %s: it %s, so a block "
                "made with it can never verify (verify answers 7); --allow-untrusted "
                "signs anyway\n",
                cert_path.c_str(), refusal.c_str());
        return EXIT_REFUSED;
    }
    if (!refusal.empty() && !quiet) {
        fprintf(stderr,
                "pelix: sign: note: the live root key refuses certificate %s: it "
                "%s; verify will answer 7\n",
                cert_path.c_str(), refusal.c_str());
    }

    DetectingSha1 content;
    uint64_t total = 0;
    if (!stream_content(in_file, sha1_sink, &content, &total, &error)) {
        return fail("sign: --in: " + error);
    }
    // The digests as the library takes them, collision detection included:
    // content that carries an attack is refused, as verify would refuse it.
    unsigned char message[40];
    pelix::Sha1Hit content_hit;
    content.finish(message + 20, &content_hit);
    if (content_hit.found != 0) {
        fprintf(stderr, "pelix: sign: %s %s: %s\n",
                in_path == "-" ? "standard input" : in_path.c_str(),
                collision_text(content_hit).c_str(), k_twin_signed);
        return EXIT_REFUSED;
    }
    unsigned char signed_digest[20];
    if (detecting_sha1_of(head.data(), layout.signed_length, message).found != 0 ||
        detecting_sha1_of(message, sizeof message, signed_digest).found != 0) {
        fprintf(stderr, "pelix: sign: the block's signed bytes carry a SHA-1 collision attack\n");
        return EXIT_REFUSED;
    }

    Bytes signature;
    if (!key.sign_sha1_digest(signed_digest, &signature)) {
        return fail("sign: the RSA signing operation failed with private key " + key_path);
    }
    const Bytes block = block_bytes(der, &signature);
    if (!write_whole_file(out_path, block, &error)) {
        return fail("sign: --out: " + error);
    }
    if (out_path != "-" && !quiet) {
        printf(
            "wrote %s: %zu bytes (certificate %zu bytes, signature %zu bytes) "
            "for %llu bytes of content\n",
            out_path.c_str(), block.size(), der.size(), signature.size(),
            static_cast<unsigned long long>(total));
    }
    return EXIT_OK;
}

}  // namespace pelix_cli
