// pelix - produce, check and take apart SignatureBlocks.

#include "cli.h"

#include <stdio.h>
#include <string.h>

#ifndef PELIX_VERSION
#define PELIX_VERSION "unknown"
#endif

namespace {

const char k_usage[] =
    "usage: pelix COMMAND [OPTIONS]\n"
    "\n"
    "Produces and checks the SignatureBlocks that libPelixJniNative verifies.\n"
    "\n"
    "commands:\n"
    "  sign     --cert CERT --key KEY --in CONTENT --out BLOCK\n"
    "           write the SignatureBlock for CONTENT\n"
    "  verify   --block BLOCK --in CONTENT [--root-key-id N] [--log]\n"
    "           the library's verdict on CONTENT and its BLOCK\n"
    "  inspect  [--log] BLOCK\n"
    "           show the fields of BLOCK and flag what is malformed\n"
    "\n"
    "CONTENT may be - for standard input.  pelix COMMAND --help tells more.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version of pelix\n"
    "\n"
    "Exit status: 0 success (authentic, written, well-formed), 1 a negative\n"
    "answer (not authentic, malformed), 2 usage error, unreadable input, or a\n"
    "certificate or key that sign refuses.\n";

}  // namespace

int main(int argc, char **argv) {
    using namespace pelix_cli;
    if (argc < 2) {
        fprintf(stderr, "%s", k_usage);
        return fail("no command given");
    }
    const char *command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 ||
        strcmp(command, "help") == 0) {
        printf("%s", k_usage);
        return EXIT_AUTHENTIC;
    }
    if (strcmp(command, "--version") == 0) {
        printf("pelix %s\n", PELIX_VERSION);
        return EXIT_AUTHENTIC;
    }
    if (strcmp(command, "sign") == 0) return command_sign(argc, argv, 2);
    if (strcmp(command, "verify") == 0) return command_verify(argc, argv, 2);
    if (strcmp(command, "inspect") == 0) return command_inspect(argc, argv, 2);
    fprintf(stderr, "%s", k_usage);
    return fail(std::string("unknown command ") + command);
}
