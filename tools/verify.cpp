// pelix verify: the library's verdict on a piece of content and its block.

#include "cli.h"
#include "library.h"

#include "core/take_digest.h"

#include <stdio.h>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix verify --block BLOCK --in CONTENT [--root-key-id N] [--log]\n"
    "\n"
    "Streams CONTENT through the library's SHA-1 hash context and asks the\n"
    "library whether BLOCK is a valid SignatureBlock for it.  Prints the\n"
    "verdict with the library's result code and the reason for it.\n"
    "\n"
    "  --block BLOCK      the SignatureBlock; - reads standard input.  A regular\n"
    "                     file is read up to 4 GiB, anything else up to 16 MiB\n"
    "  --in CONTENT       the content; - reads standard input\n"
    "  --root-key-id N    the root key identifier to expect, a decimal number\n"
    "                     from 0 to 4294967295 (default 0, the live root key)\n"
    "  --log              show the library's log lines on stderr\n"
    "\n"
    "Exit status: 0 authentic, 1 not authentic (any result code 1 to 15),\n"
    "2 usage error or unreadable file.\n";

// One line per result code of Sec_PELIX_VerifySignature, from the table of
// result codes.
const char *const k_reasons[] = {
#include "result_reasons.inc"
};

struct HashState {
    Sec_PELIX_HashHandle handle;
};

bool library_sink(void *state, const unsigned char *data, size_t length) {
    HashState *hash = static_cast<HashState *>(state);
    while (length > 0) {
        uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        if (Sec_PELIX_HASH_Update(hash->handle, data, piece) != 0) {
            return false;
        }
        data += piece;
        length -= piece;
    }
    return true;
}

// Decimal digits only, no sign, no prefix, no spaces; at most 2^32 - 1.
bool parse_root_key_id(const std::string &text, uint32_t *out) {
    if (text.empty()) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xffffffffu) {
            return false;
        }
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

const char *verify_reason(uint32_t code) {
    if (code < sizeof k_reasons / sizeof k_reasons[0]) {
        return k_reasons[code];
    }
    return "unknown result";
}

int command_verify(int argc, char **argv, int first) {
    std::string block_path, in_path, root_text = "0";
    bool show_log = false;
    const Option options[] = {{"--block", &block_path, nullptr},
                              {"--in", &in_path, nullptr},
                              {"--root-key-id", &root_text, nullptr},
                              {"--log", nullptr, &show_log}};
    std::vector<std::string> positional;
    std::string error;
    int early_exit = 0;
    if (!start_command("verify", k_usage, argc, argv, first, options, 4, &positional,
                       &early_exit)) {
        return early_exit;
    }
    if (!positional.empty() || block_path.empty() || in_path.empty()) {
        return usage_error("verify", positional.empty() ? "--block and --in are needed"
                                                        : "unexpected argument " + positional[0]);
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
        return fail("verify: " + error);
    }

    LibrarySession library(show_log);
    if (!library.ok()) {
        return fail("verify: the library cannot be initialised");
    }
    HashState hash = {0};
    if (Sec_PELIX_HASH_Init(&hash.handle, 0) != 0) {
        return fail("verify: no hash context could be opened");
    }
    uint64_t total = 0;
    bool streamed = stream_content(in_path, library_sink, &hash, &total, &error);
    if (!streamed) {
        (void)Sec_PELIX_HASH_Final(hash.handle, nullptr, nullptr);
        return fail("verify: " + error);
    }
    pelix::Owner<pelix::HeapBlock> digest;
    uint32_t digest_length = 0;
    const pelix::DigestResult taken = pelix::take_digest(hash.handle, &digest, &digest_length);
    if (taken != pelix::DIGEST_TAKEN) {
        // Taking the digest closes the context; a failure before leaves it open.
        if (taken != pelix::DIGEST_NOT_TAKEN) {
            (void)Sec_PELIX_HASH_Final(hash.handle, nullptr, nullptr);
        }
        return fail("verify: the content digest could not be taken");
    }

    uint32_t code =
        Sec_PELIX_VerifySignature(root_key_id, block.size() == 0 ? nullptr : block.data(),
                                  static_cast<uint32_t>(block.size()), digest.get(), digest_length);
    if (code == 0) {
        printf("authentic (0): %s is signed by %s\n", in_path.c_str(), block_path.c_str());
        return EXIT_AUTHENTIC;
    }
    printf("NOT authentic (%u): %s\n", code, verify_reason(code));
    return EXIT_REFUSED;
}

}  // namespace pelix_cli
