// fuzz_support.h - shared pieces of the fuzz targets.
#ifndef PELIX_FUZZ_SUPPORT_H
#define PELIX_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelix.h"
#include "support/library.h"
#include "support/seams.h"
#include "support/support.h"

namespace pelix_fuzz {

using pelix_test::Bytes;

// Stops the process with a message; the fuzzer records the input as a crash.
[[noreturn]] void fail(const char *what, const char *detail = nullptr);
#define PELIX_FUZZ_CHECK(cond, what)         \
    do {                                     \
        if (!(cond))                         \
            ::pelix_fuzz::fail(what, #cond); \
    } while (0)

// The input copied into a heap block of exactly its length, so that a read
// one byte past the end hits AddressSanitizer's redzone (the fuzzer's own
// buffer may be larger than the input).
using pelix_test::ExactCopy;

// CheckedLibrary - opens the library memory context over an arena of
// `arena_size` bytes (0: over the heap) and notes what it holds; finish()
// then checks that everything taken since was given back (arena: the same
// bytes in use and no refused release; heap: the same live blocks) and
// closes the library.  Counts heap blocks throughout.
class CheckedLibrary {
public:
    explicit CheckedLibrary(uint32_t arena_size);
    CheckedLibrary(const CheckedLibrary &) = delete;
    CheckedLibrary &operator=(const CheckedLibrary &) = delete;
    void finish();
    long heap_live() const { return heap_.live(); }

private:
    pelix_test::FaultHeap heap_;
    pelix_test::Library library_;
    R_DMEM_STATIC_HEADER *arena_ = nullptr;
    int32_t in_use_ = 0;
    uint32_t errors_ = 0;
    long live_before_ = 0;
};

// Sends the library's log lines nowhere from now on (the secure-mode query
// writes two on every certificate check).
void quiet_log();

// Files of a directory in name order (not recursive); empty when missing.
std::vector<std::string> list_files(const std::string &dir);
using pelix_test::read_file;

}  // namespace pelix_fuzz

#endif
