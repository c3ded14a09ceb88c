// insn_common.h - what insn_work and insn_boringssl share: the command line
// (WORK IMPL N) and the 64 KiB the SHA-1 work hashes.  Header-only and free
// of libcrypto, since the two programs are built against different ones.
#ifndef PELIX_BENCH_INSN_COMMON_H
#define PELIX_BENCH_INSN_COMMON_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pelix_insn {

// Args - WORK IMPL N from the command line.
struct Args {
    std::string work, impl;
    long n;
};

// parse_args - the three arguments, or `usage` on stderr and exit status 2.
inline Args parse_args(int argc, char **argv, const char *usage) {
    Args args{};
    char *end = nullptr;
    if (argc == 4) {
        args.work = argv[1];
        args.impl = argv[2];
        args.n = std::strtol(argv[3], &end, 10);
    }
    if (argc != 4 || end == argv[3] || *end != '\0' || args.n < 0) {
        std::fprintf(stderr, "%s", usage);
        std::exit(2);
    }
    return args;
}

// sha1_data - 64 KiB of fixed, irregular bytes.
inline std::vector<unsigned char> sha1_data() {
    std::vector<unsigned char> b(64 * 1024);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    }
    return b;
}

}  // namespace pelix_insn

#endif
