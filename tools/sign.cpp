// pelix sign: writes the SignatureBlock for a piece of content.

#include "batch.h"
#include "certificate.h"
#include "cli.h"
#include "collision.h"
#include "keys.h"
#include "library.h"

#include "verify/block_reader.h"
#include "verify/block_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix sign --cert CERT --key KEY --in CONTENT --out BLOCK [--pass SOURCE]\n"
    "                  [--allow-untrusted] [--log] [-q]\n"
    "       pelix sign --cert CERT --key KEY --in CONTENT... [--in-list LIST]\n"
    "                  --out-dir FOLDER [--pass SOURCE] [--allow-untrusted] [--log] [-q]\n"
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
    "  --in CONTENT       the content; - reads standard input.  Given more than\n"
    "                     once, or with --in-list, every CONTENT is signed with\n"
    "                     the key loaded (and the token logged in to) once\n"
    "  --in-list LIST     more contents: the file LIST (- for standard input)\n"
    "                     names one per line\n"
    "  --out BLOCK        where the block goes; - writes standard output, but not\n"
    "                     to a terminal\n"
    "  --out-dir FOLDER   with one or more contents: each block goes to\n"
    "                     FOLDER/NAME.sig, NAME the content's file name\n"
    "  --allow-untrusted  sign even when the built-in live root key refuses CERT,\n"
    "                     so that verify will answer 7 (for test builds)\n"
    "  --log              show the pkcs11 engine's own lines on stderr\n"
    "  -q, --quiet        print nothing on success, not even the note of\n"
    "                     --allow-untrusted\n"
    "\n"
    "Standard input is read once: at most one of CERT, KEY, CONTENT and LIST\n"
    "is -.  BLOCK must not be the same file as CERT, KEY or CONTENT.  CERT and\n"
    "KEY are read up to 16 MiB.  Two contents with the same file name are\n"
    "refused before anything is written.\n"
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
    "Each block is written whole under a temporary name and renamed, or not at\n"
    "all.  With --out-dir a content that cannot be read or a block that cannot\n"
    "be written is named on stderr and the others are still signed.\n"
    "\n"
    "Exit status: 0 every block written, 1 the live root key refuses the\n"
    "certificate (nothing written), or a content or the certificate carries a\n"
    "SHA-1 collision attack (its block, or with the certificate every block, not\n"
    "written), 2 usage error, a refused certificate or key, no memory (nothing\n"
    "written), or a content or block that failed (its block not written).\n";

// The SignatureBlock's bytes: version 1, the certificate area holding `der`
// as its one entry, algorithm 1, and then, unless `signature` is null, the
// signatureLength field and the signature.  Without the signature this is
// exactly what blockDigest covers.
Bytes block_bytes(const Bytes &der, const Bytes *signature) {
    // command_sign calls this twice with the same `der`, and the signature holds only because both
    // calls give the same head. For a DER of 1000 bytes the entry is 1002 bytes (L), and the head
    // is 2 + 2 + 1002 + 1 = 1007 bytes, which is L + 5.
    Bytes block = pelix::block_head(pelix::certificate_entry(der));
    if (signature != nullptr) {
        // No gap is passed, so the signature directly follows its 2-byte length: a head of 1007
        // bytes and a signature of 256 make a block of 1265.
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
            // The separator goes in front of name i, so only the last name gets " and ". With
            // three names, i = 1 adds ", " and i = 2 adds " and "; a single name gets none.
            out += i + 1 == names.size() ? " and " : ", ";
        }
        out += names[i];
    }
    return out;
}

std::string shown(const std::string &path, const char *stream) {
    return path == "-" ? "- (" + std::string(stream) + ")" : path;
}

// Where an input is, for the check of the blocks against the inputs.
using FileKey = std::pair<uint64_t, uint64_t>;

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
    std::string cert_path, key_path, out_path, out_dir, list_path, pass;
    std::vector<std::string> in_paths;
    bool allow_untrusted = false, quiet = false, quiet_long = false, show_log = false;
    const Option options[] = {{"--cert", &cert_path, nullptr},
                              {"--key", &key_path, nullptr},
                              {"--in", nullptr, nullptr, &in_paths},
                              {"--out", &out_path, nullptr},
                              {"--pass", &pass, nullptr},
                              {"--in-list", &list_path, nullptr},
                              {"--out-dir", &out_dir, nullptr},
                              {"--allow-untrusted", nullptr, &allow_untrusted},
                              {"--log", nullptr, &show_log},
                              {"-q", nullptr, &quiet},
                              {"--quiet", nullptr, &quiet_long}};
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
    if (cert_path.empty()) {
        missing.push_back("--cert");
    }
    if (key_path.empty()) {
        missing.push_back("--key");
    }
    if (in_paths.empty() && list_path.empty()) {
        missing.push_back("--in");
    }
    if (out_path.empty() && out_dir.empty()) {
        missing.push_back("--out");
    }
    if (!missing.empty()) {
        return usage_error("sign",
                           listed(missing) + (missing.size() == 1 ? " is" : " are") + " needed");
    }
    for (const std::string &in : in_paths) {
        if (in.empty()) {
            return usage_error("sign", "--in needs a file name, not an empty one");
        }
    }
    if (!out_path.empty() && !out_dir.empty()) {
        return usage_error("sign", "--out and --out-dir exclude each other");
    }
    if (!pass.empty() && !check_pass_form(pass, &error)) {
        return usage_error("sign", error);
    }
    const bool token = is_token_uri(key_path);
    const int stdin_users = (cert_path == "-") + (key_path == "-") + (list_path == "-") +
                            static_cast<int>(std::count(in_paths.begin(), in_paths.end(), "-"));
    if (stdin_users > 1) {
        return usage_error("sign", list_path.empty()
                                       ? "only one of --cert, --key and --in can be - "
                                         "(standard input is read once)"
                                       : "only one of --cert, --key, --in and --in-list "
                                         "can be - (standard input is read once)");
    }
    if (out_dir.empty() && (in_paths.size() > 1 || !list_path.empty())) {
        return usage_error("sign", "several contents need --out-dir, not --out");
    }
    std::vector<std::string> contents, blocks;
    if (!gather_inputs(in_paths, list_path, &contents, &error)) {
        return fail("sign: --in-list: " + error);
    }
    if (out_dir.empty()) {
        blocks.push_back(out_path);
    } else {
        if (contents.empty()) {
            return fail("sign: --in-list " + list_path + " names no file");
        }
        if (!block_names(contents, out_dir, &blocks, &error)) {
            return usage_error("sign", error);
        }
        if (!check_folder(out_dir, &error)) {
            return fail("sign: --out-dir " + error);
        }
    }
    // Every input is opened before anything is read, and what each really
    // is (standard input included) is compared with what each block would
    // replace.  With --out-dir the contents are opened one at a time later,
    // and are looked at by name here: none of them is standard input.
    InputFile cert_file, key_file, in_file;
    if (!cert_file.open(cert_path, &error)) {
        return fail("sign: --cert: " + error);
    }
    if (!token && !key_file.open(key_path, &error)) {
        return fail("sign: --key: " + error);
    }
    if (out_dir.empty() && !in_file.open(contents[0], &error)) {
        return fail("sign: --in: " + error);
    }
    const FileId list_id = list_path.empty()  ? FileId()
                           : list_path == "-" ? descriptor_id(STDIN_FILENO)
                                              : output_id(list_path);
    if (out_dir.empty()) {
        const SignInput inputs[] = {{"--cert", cert_path, cert_file.id()},
                                    {"--key", key_path, token ? FileId() : key_file.id()},
                                    {"--in", contents[0], in_file.id()},
                                    {"--pass", pass, pass_file_id(pass)}};
        const std::string clash = output_clash(out_path, inputs, sizeof inputs / sizeof inputs[0]);
        if (!clash.empty()) {
            return fail("sign: " + clash);
        }
    } else {
        // Each file looked at once, whatever the count.
        std::map<FileKey, std::string> input_files;
        const auto note_input = [&input_files](const std::string &given, const FileId &id) {
            if (id.known) {
                input_files.emplace(FileKey(id.device, id.inode), given);
            }
        };
        note_input("--cert " + shown(cert_path, "standard input"), cert_file.id());
        note_input("--key " + shown(key_path, "standard input"), token ? FileId() : key_file.id());
        note_input("--pass " + pass, pass_file_id(pass));
        note_input("--in-list " + shown(list_path, "standard input"), list_id);
        for (const std::string &content : contents) {
            note_input("--in " + content, output_id(content));
        }
        for (const std::string &block : blocks) {
            const FileId id = output_id(block);
            const auto found =
                id.known ? input_files.find(FileKey(id.device, id.inode)) : input_files.end();
            if (found != input_files.end()) {
                return fail("sign: --out-dir block " + block + " is the same file as " +
                            found->second + ", which writing the block would destroy");
            }
        }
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
    const std::string key_name = token ? shown_token_uri(key_path) : key_path;
    SigningKey key;
    if (token) {
        std::string engine_log;
        const bool loaded = key.load_token(key_path, pass, &error, &engine_log);
        if (show_log) {
            show_engine_log(engine_log);
        }
        if (!loaded) {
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

    LibrarySession library(show_log);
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
        return fail("sign: private key " + key_name + ": its public half cannot be read");
    }
    if (strip_zeros(cert->modulus, cert->modulusLength) != modulus ||
        strip_zeros(cert->exponent, cert->exponentLength) != exponent) {
        return fail("sign: private key " + key_name +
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

    // The prefix of every signed message: SHA-1 of the block's signed part,
    // collision detection included, as the library takes it.
    unsigned char head_digest[20];
    if (detecting_sha1_of(head.data(), layout.signed_length, head_digest).found != 0) {
        fprintf(stderr, "pelix: sign: the block's signed bytes carry a SHA-1 collision attack\n");
        return EXIT_REFUSED;
    }
    size_t failed = 0;
    size_t refused = 0;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string &in_path = contents[i];
        const std::string &block_path = blocks[i];
        // The one content of --out is open already; those of --out-dir are
        // opened one at a time.
        InputFile next_in;
        if (!out_dir.empty() && !next_in.open(in_path, &error)) {
            fail("sign: --in: " + error);
            ++failed;
            continue;
        }
        DetectingSha1 content;
        uint64_t total = 0;
        if (!stream_content(out_dir.empty() ? in_file : next_in, sha1_sink, &content, &total,
                            &error)) {
            fail("sign: --in: " + error);
            ++failed;
            continue;
        }
        // Content that carries an attack is refused, as verify would refuse it.
        unsigned char message[40];
        memcpy(message, head_digest, 20);
        pelix::Sha1Hit content_hit;
        content.finish(message + 20, &content_hit);
        if (content_hit.found != 0) {
            fprintf(stderr, "pelix: sign: %s %s: %s\n",
                    in_path == "-" ? "standard input" : in_path.c_str(),
                    collision_text(content_hit).c_str(), k_twin_signed);
            ++refused;
            continue;
        }
        unsigned char signed_digest[20];
        if (detecting_sha1_of(message, sizeof message, signed_digest).found != 0) {
            fprintf(stderr,
                    "pelix: sign: the signed digest of %s carries a SHA-1 collision attack\n",
                    in_path.c_str());
            ++refused;
            continue;
        }

        Bytes signature;
        std::string engine_log;
        const bool signed_ok = key.sign_sha1_digest(signed_digest, &signature, &engine_log);
        if (show_log) {
            show_engine_log(engine_log);
        }
        if (!signed_ok) {
            fail("sign: the RSA signing operation failed with private key " + key_name + " for " +
                 in_path);
            ++failed;
            continue;
        }
        const Bytes block = block_bytes(der, &signature);
        if (!write_whole_file(block_path, block, &error)) {
            fail((out_dir.empty() ? "sign: --out: " : "sign: --out-dir: ") + error);
            ++failed;
            continue;
        }
        if (block_path != "-" && !quiet) {
            printf(
                "wrote %s: %zu bytes (certificate %zu bytes, signature %zu bytes) "
                "for %llu bytes of content\n",
                block_path.c_str(), block.size(), der.size(), signature.size(),
                static_cast<unsigned long long>(total));
        }
    }
    if (failed + refused > 0 && contents.size() > 1) {
        fail("sign: " + std::to_string(failed + refused) + " of " +
             std::to_string(contents.size()) +
             " blocks not written (named above); the other blocks are written");
    }
    return failed != 0 ? EXIT_ERROR : (refused != 0 ? EXIT_REFUSED : EXIT_OK);
}

}  // namespace pelix_cli
