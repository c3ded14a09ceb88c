// pelix - produce, check and take apart SignatureBlocks.

#include "cli.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <new>
#include <string>

#ifndef PELIX_VERSION
// Used when the build defines no PELIX_VERSION, so `pelix --version` then prints "pelix unknown".
#define PELIX_VERSION "unknown"
#endif

#ifdef PELIX_TRUSTS_TEST_KEYS
constexpr bool k_trusts_test_keys = true;
#else
// A constant in both builds rather than an #ifdef inside run, so the branch that tests it is
// compiled either way.
constexpr bool k_trusts_test_keys = false;
#endif

namespace {

const char k_usage[] =
    "usage: pelix COMMAND [OPTIONS]\n"
    "\n"
    "Produces and checks the SignatureBlocks that libPelixJniNative verifies.\n"
    "\n"
    "commands:\n"
    "  sign     --cert CERT --key KEY --in CONTENT --out BLOCK [--pass SOURCE]\n"
    "           [--allow-untrusted] [--log] [-q]\n"
    "           write the SignatureBlock for CONTENT; KEY is a file (encrypted\n"
    "           or not) or a pkcs11: URI of a key on a token; many CONTENTs\n"
    "           (--in repeated, --in-list LIST) with --out-dir FOLDER\n"
    "  verify   --block BLOCK --in CONTENT [--root-key-id N] [--log] [--json | -q]\n"
    "           the library's verdict on CONTENT and its BLOCK; many CONTENTs\n"
    "           with --block-dir FOLDER\n"
    "  inspect  [--log] [--json | -q] FILE\n"
    "           show the fields of a block or a certificate, and what is\n"
    "           malformed or refused\n"
    "\n"
    "An input may be - for standard input (one per command), and sign's BLOCK\n"
    "- for standard output.  pelix COMMAND --help tells more.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version of pelix, and whether this build trusts the\n"
    "             repository's test keys\n"
    "\n"
    "Exit status: 0 success (authentic, written, well-formed and accepted), 1 a\n"
    "negative answer (not authentic, malformed, or a certificate the live root\n"
    "key refuses, which sign does not sign), 2 usage error, unreadable input, a\n"
    "certificate or key that sign refuses, or no memory.\n";

}  // namespace

namespace {

// Picks the command from argv[1]; the value returned becomes the exit status. A command gets the
// whole argv and the index 2, where its own arguments start: in `pelix verify --block B`, parsing
// begins at --block.
int run(int argc, char **argv) {
    using namespace pelix_cli;
    // Must come before argv[1] is used: with argc 1 that entry is the null that ends argv, and
    // strcmp may not be given null.
    if (argc < 2) {
        return usage_error(nullptr, "no command given");
    }
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        printf("%s", k_usage);
        return EXIT_OK;
    }
    if (strcmp(command, "--version") == 0) {
        printf("pelix %s\n", PELIX_VERSION);
        if (k_trusts_test_keys) {
            printf(
                "This build trusts the repository's test keys (tests/pki), whose\n"
                "private halves are public: it must never ship.\n");
        }
        return EXIT_OK;
    }
    if (strcmp(command, "sign") == 0) {
        return command_sign(argc, argv, 2);
    }
    if (strcmp(command, "verify") == 0) {
        return command_verify(argc, argv, 2);
    }
    if (strcmp(command, "inspect") == 0) {
        return command_inspect(argc, argv, 2);
    }
    // The comparisons above are exact and case-sensitive, so "Sign", an empty string or an option
    // placed before the command ends here.
    return usage_error(nullptr, std::string("unknown command ") + command);
}

}  // namespace

int main(int argc, char **argv) {
    std::string error;
    // Before anything is opened: a closed descriptor 0, 1 or 2 would be
    // handed to the first file opened, and standard input would read it.
    if (!pelix_cli::open_standard_descriptors(&error)) {
        return pelix_cli::fail(error);
    }
    int status;
    // Every allocation failure ends the same way: one line, exit status 2.
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc &) {
        status = pelix_cli::fail("out of memory");
    } catch (const std::exception &e) {
        status = pelix_cli::fail(std::string("internal error: ") + e.what());
    }
    // An answer that did not reach standard output is no answer.
    if (!pelix_cli::finish_standard_output(&error)) {
        status = pelix_cli::fail(error);
    }
    return status;
}
