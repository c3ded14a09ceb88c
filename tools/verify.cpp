// pelix verify: the library's verdict on a piece of content and its block.

#include "cli.h"
#include "collision.h"
#include "json.h"
#include "library.h"

#include "core/take_digest.h"

#include <stdio.h>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix verify --block BLOCK --in CONTENT [--root-key-id N] [--log]\n"
    "                    [--json | -q]\n"
    "\n"
    "Streams CONTENT through the library's SHA-1 hash context and asks the\n"
    "library whether BLOCK is a valid SignatureBlock for it.  Prints the\n"
    "verdict with the library's result code and the reason for it, naming\n"
    "both files.  Content that carries a SHA-1 collision attack gets the safe\n"
    "hash as its digest, so no block verifies it (14); the verdict names the\n"
    "attack's block and disturbance vector.\n"
    "\n"
    "  --block BLOCK      the SignatureBlock; - reads standard input.  A regular\n"
    "                     file is read up to 4 GiB, anything else up to 16 MiB\n"
    "  --in CONTENT       the content; - reads standard input\n"
    "  --root-key-id N    the root key identifier to expect, a decimal number\n"
    "                     from 0 to 4294967295 (default 0, the live root key)\n"
    "  --log              show the library's log lines on stderr\n"
    "  --json             print the verdict as one JSON object (keys: authentic,\n"
    "                     code, reason, message, block, content, root_key_id,\n"
    "                     sha1_collision)\n"
    "  -q, --quiet        print no verdict: only the exit status tells\n"
    "\n"
    "Exit status: 0 authentic, 1 not authentic (any result code 1 to 15),\n"
    "2 usage error or unreadable file.\n";

// The open hash context the content is streamed through.
using Hash = pelix::Owner<pelix::OpenHash>;

// The library's hash context, and the same detecting SHA-1 beside it, which
// tells where an attack is when the library's digest is the safe hash.
struct ContentHashes {
    Hash *hash;
    DetectingSha1 *detect;
};

bool library_sink(void *state, const unsigned char *data, size_t length) {
    const ContentHashes *hashes = static_cast<const ContentHashes *>(state);
    const Hash *hash = hashes->hash;
    hashes->detect->update(data, length);
    while (length > 0) {
        uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        if (Sec_PELIX_HASH_Update(hash->get(), data, piece) != 0) {
            return false;
        }
        data += piece;
        length -= piece;
    }
    return true;
}

// Decimal digits only, no sign, no prefix, no spaces; at most 2^32 - 1.
bool parse_root_key_id(const std::string &text, uint32_t *out) {
    // Without this test the loop would not run and an empty string would be read as 0, the live
    // root's id.
    if (text.empty()) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so `value` is at most 4294967295 before the next one and value
        // * 10 + 9 cannot overflow 64 bits, however long the text. "4294967296" fails at its last
        // digit; "007" gives 7. On failure *out is left untouched.
        if (value > 0xffffffffu) {
            return false;
        }
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int command_verify(int argc, char **argv, int first) {
    std::string block_path, in_path, root_text = "0";
    bool show_log = false, json = false, quiet = false, quiet_long = false;
    const Option options[] = {{"--block", &block_path, nullptr},
                              {"--in", &in_path, nullptr},
                              {"--root-key-id", &root_text, nullptr},
                              {"--log", nullptr, &show_log},
                              {"--json", nullptr, &json},
                              {"-q", nullptr, &quiet},
                              {"--quiet", nullptr, &quiet_long}};
    std::vector<std::string> positional;
    std::string error;
    int early_exit = 0;
    if (!start_command("verify", k_usage, argc, argv, first, options,
                       sizeof options / sizeof options[0], &positional, &early_exit)) {
        return early_exit;
    }
    quiet = quiet || quiet_long;
    if (!positional.empty()) {
        return usage_error("verify", "unexpected argument " + positional[0]);
    }
    if (block_path.empty() || in_path.empty()) {
        return usage_error(
            "verify", block_path.empty() && in_path.empty()
                          ? "--block and --in are needed"
                          : (block_path.empty() ? "--block" : "--in") + std::string(" is needed"));
    }
    if (json && quiet) {
        return usage_error("verify", "--json and -q exclude each other");
    }
    uint32_t root_key_id = 0;
    if (!parse_root_key_id(root_text, &root_key_id)) {
        return usage_error("verify",
                           "--root-key-id needs a decimal whole number "
                           "from 0 to 4294967295, not '" +
                               root_text + "'");
    }
    if (block_path == "-" && in_path == "-") {
        return usage_error("verify",
                           "the block and the content cannot both come "
                           "from standard input");
    }

    InputBytes block;
    if (!block.open(block_path, &error)) {
        return fail("verify: --block: " + error);
    }

    LibrarySession library(show_log);
    if (!library.ok()) {
        return fail("verify: the library cannot be initialised");
    }
    // Discarded on every way out unless its digest is taken (after the
    // library's session, which outlives it).
    Hash hash;
    if (Sec_PELIX_HASH_Init(hash.out(), 0) != 0) {
        return fail("verify: no hash context could be opened");
    }
    uint64_t total = 0;
    DetectingSha1 detect;
    ContentHashes hashes = {&hash, &detect};
    if (!stream_content(in_path, library_sink, &hashes, &total, &error)) {
        return fail("verify: --in: " + error);
    }
    unsigned char detect_digest[20];
    pelix::Sha1Hit content_hit;
    detect.finish(detect_digest, &content_hit);
    pelix::Owner<pelix::HeapBlock> digest;
    uint32_t digest_length = 0;
    if (pelix::take_digest(&hash, &digest, &digest_length) != pelix::DIGEST_TAKEN) {
        return fail("verify: the content digest could not be taken");
    }

    const unsigned char *block_data = block.size() == 0 ? nullptr : block.data();
    const uint32_t block_size = static_cast<uint32_t>(block.size());
    const uint32_t code =
        Sec_PELIX_VerifySignature(root_key_id, block_data, block_size, digest.get(), digest_length);
    const std::string block_name = block_path == "-" ? "standard input" : block_path;
    const std::string in_name = in_path == "-" ? "standard input" : in_path;
    std::string message;
    if (code == 0) {
        message = "authentic (0): " + in_name + " is signed by " + block_name;
    } else if (code == SEC_PELIX_VERIFY_BAD_SIGNATURE && content_hit.found != 0) {
        message = in_name + " " + collision_text(content_hit) +
                  ": a file with the same SHA-1 exists, so no signature over that SHA-1 "
                  "vouches for this file";
    } else if (code == SEC_PELIX_VERIFY_BAD_SIGNATURE) {
        message =
            in_name + " does not match " + block_name + ": " + Sec_PELIX_VerifyResultReason(code);
    } else if (code == SEC_PELIX_VERIFY_CERTIFICATE_REJECTED) {
        // Code 7 covers two causes; with the live root's id the answer tells
        // which one it is.
        const std::string wrong_id =
            "root key id " + std::to_string(root_key_id) + " is not the live root's (0)";
        const bool certificate_refused =
            root_key_id == 0 || Sec_PELIX_VerifySignature(0, block_data, block_size, digest.get(),
                                                          digest_length) == code;
        if (!certificate_refused) {
            message = wrong_id;
        } else {
            message = block_name + ": the live root key refuses its certificate" +
                      (root_key_id != 0 ? ", and " + wrong_id : std::string()) +
                      " (pelix inspect says why)";
        }
    } else {
        message = block_name + " (for " + in_name + "): " + Sec_PELIX_VerifyResultReason(code);
    }
    if (code != 0) {
        message = "NOT authentic (" + std::to_string(code) + "): " + message;
    }
    if (json) {
        JsonObject out;
        out.boolean("authentic", code == 0)
            .number("code", code)
            .string("reason", Sec_PELIX_VerifyResultReason(code))
            .string("message", message)
            .string("block", block_path)
            .string("content", in_path)
            .number("root_key_id", root_key_id)
            .raw("sha1_collision", collision_json(content_hit));
        printf("%s\n", out.text().c_str());
    } else if (!quiet) {
        printf("%s\n", message.c_str());
    }
    return code == 0 ? EXIT_AUTHENTIC : EXIT_REFUSED;
}

}  // namespace pelix_cli
