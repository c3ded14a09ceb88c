// Runs a fuzz target's LLVMFuzzerTestOneInput once over every file of the
// directories (or files) named on the command line, for ctest.  A missing
// directory is no error: a target may have no regressions yet.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    long ran = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            continue;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            files = pelix_fuzz::list_files(argv[i]);
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string &f : files) {
            pelix_fuzz::Bytes b;
            if (!pelix_fuzz::read_file(f, &b)) {
                std::fprintf(stderr, "cannot read %s\n", f.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(b.data(), b.size());
            ++ran;
        }
    }
    std::printf("replayed %ld inputs\n", ran);
    return ran > 0 ? 0 : 1;
}
