/*
 * Ends the process on a failed check, compares memory use around a library call, and lists corpus
 * files. A CheckedLibrary takes its baseline when constructed, and finish() compares against it.
 */
#include "fuzz_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelix_fuzz {

void fail(const char *what, const char *detail) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s%s%s\n", what, detail ? ": " : "",
                 detail ? detail : "");
    std::abort();
}

CheckedLibrary::CheckedLibrary(uint32_t arena_size)
    : library_(arena_size != 0 ? pelix_test::Memory::Arena : pelix_test::Memory::Heap, arena_size) {
    PELIX_FUZZ_CHECK(library_.ok(), arena_size != 0 ? "arena init" : "heap init");
    arena_ = library_.arena_header();
    if (arena_ != nullptr) {
        in_use_ = arena_->bytes_in_use;
        errors_ = arena_->num_errors;
    }
    // Read after the library has opened, so the context's own blocks belong to the baseline and
    // are not reported as leaks.
    live_before_ = heap_.live();
}

void CheckedLibrary::finish() {
    if (arena_ != nullptr) {
        PELIX_FUZZ_CHECK(arena_->bytes_in_use == in_use_, "arena blocks left after the call");
        PELIX_FUZZ_CHECK(arena_->num_errors == errors_, "the arena refused a release");
    } else {
        PELIX_FUZZ_CHECK(heap_.live() == live_before_, "heap blocks left after the call");
    }
    // Closing comes last because arena_ points into the arena that the close destroys.
    library_.close();
}

void quiet_log() {
    // Built on the first call and kept until exit; later calls do nothing.
    static pelix_test::QuietLog quiet;
}

std::vector<std::string> list_files(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order, so sorting keeps replays repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pelix_fuzz
