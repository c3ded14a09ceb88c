// pelix verify: the library's verdict on a piece of content and its block.

#include "cli.h"
#include "library.h"

#include "core/take_digest.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

namespace pelix_cli {

namespace {

const char k_usage[] =
    "usage: pelix verify --block BLOCK --in CONTENT [--root-key-id N] [--log]\n"
    "\n"
    "Streams CONTENT through the library's SHA-1 hash context and asks the\n"
    "library whether BLOCK is a valid SignatureBlock for it.  Prints the\n"
    "verdict with the library's result code and the reason for it.\n"
    "\n"
    "  --block BLOCK      the SignatureBlock\n"
    "  --in CONTENT       the content; - reads standard input\n"
    "  --root-key-id N    the root key identifier to expect (default 0, the\n"
    "                     live root key)\n"
    "  --log              show the library's log lines on stderr\n"
    "\n"
    "Exit status: 0 authentic, 1 not authentic (any result code 1 to 15),\n"
    "2 usage error or unreadable file.\n";

// One line per result code of Sec_PELIX_VerifySignature.
const char *const k_reasons[] = {
    "authentic",
    "the block or the content digest is empty",
    "the library is not initialised",
    "working memory is exhausted",
    "the block's version is not 1",
    "the block's algorithm is not 1 (RSA PKCS #1 v1.5 with SHA-1)",
    "the certificate area cannot be read (one X.509 certificate expected)",
    "the certificate is not accepted by the root key",
    "no hash context could be opened for the block digest",
    "the block digest could not be computed",
    "the block digest could not be taken",
    "no hash context could be opened for the signed digest",
    "the signed digest could not be computed",
    "the signed digest could not be taken",
    "the signature does not match this content and block",
    "the block is too short for the header it announces",
};

struct HashState {
    Sec_PELIX_HashHandle handle;
};

bool library_sink(void *state, const unsigned char *data, size_t length) {
    HashState *hash = static_cast<HashState *>(state);
    while (length > 0) {
        uint32_t piece = length > 0x40000000u ? 0x40000000u
                                              : static_cast<uint32_t>(length);
        if (Sec_PELIX_HASH_Update(hash->handle, data, piece) != 0) return false;
        data += piece;
        length -= piece;
    }
    return true;
}

bool parse_root_key_id(const std::string &text, uint32_t *out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long value = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xffffffffull) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

const char *verify_reason(uint32_t code) {
    if (code < sizeof k_reasons / sizeof k_reasons[0]) return k_reasons[code];
    return "unknown result";
}

int command_verify(int argc, char **argv, int first) {
    std::string block_path, in_path, root_text;
    bool show_log = false;
    const Option options[] = {{"--block", &block_path, nullptr},
                              {"--in", &in_path, nullptr},
                              {"--root-key-id", &root_text, nullptr},
                              {"--log", nullptr, &show_log}};
    std::vector<std::string> positional;
    std::string error;
    int early_exit = 0;
    if (!start_command("verify", k_usage, argc, argv, first, options, 4, &positional,
                       &early_exit))
        return early_exit;
    if (!positional.empty() || block_path.empty() || in_path.empty()) {
        fprintf(stderr, "%s", k_usage);
        return fail(positional.empty() ? "verify: --block and --in are needed"
                                       : "verify: unexpected argument " +
                                             positional[0]);
    }
    uint32_t root_key_id = 0;
    if (!root_text.empty() && !parse_root_key_id(root_text, &root_key_id))
        return fail("verify: --root-key-id needs an unsigned 32-bit number, not " +
                    root_text);
    if (block_path == "-" && in_path == "-")
        return fail("verify: the block and the content cannot both come from "
                    "standard input");

    Bytes block;
    if (!read_whole_file(block_path, &block, &error, k_max_block))
        return fail("verify: " + error);

    LibrarySession library(show_log);
    if (!library.ok()) return fail("verify: the library cannot be initialised");
    HashState hash = {0};
    if (Sec_PELIX_HASH_Init(&hash.handle, 0) != 0)
        return fail("verify: no hash context could be opened");
    uint64_t total = 0;
    bool streamed = stream_content(in_path, library_sink, &hash, &total, &error);
    if (!streamed) {
        (void)Sec_PELIX_HASH_Final(hash.handle, nullptr, nullptr);
        return fail("verify: " + error);
    }
    pelix::Owner<pelix::HeapBlock> digest;
    uint32_t digest_length = 0;
    const pelix::DigestResult taken =
        pelix::take_digest(hash.handle, &digest, &digest_length);
    if (taken != pelix::DIGEST_TAKEN) {
        // Taking the digest closes the context; a failure before leaves it open.
        if (taken != pelix::DIGEST_NOT_TAKEN)
            (void)Sec_PELIX_HASH_Final(hash.handle, nullptr, nullptr);
        return fail("verify: the content digest could not be taken");
    }

    uint32_t code = Sec_PELIX_VerifySignature(
        root_key_id, block.empty() ? nullptr : block.data(),
        static_cast<uint32_t>(block.size()), digest.get(), digest_length);
    if (code == 0) {
        printf("authentic (0): %s is signed by %s\n", in_path.c_str(),
               block_path.c_str());
        return EXIT_AUTHENTIC;
    }
    printf("NOT authentic (%u): %s\n", code, verify_reason(code));
    return EXIT_REFUSED;
}

}  // namespace pelix_cli
