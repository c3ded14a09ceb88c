// test_support.h - helpers shared by the test binaries (GoogleTest); what
// benchmarks and fuzz targets share too is in support.h, library.h and
// arena_check.h.
#ifndef PELIX_TEST_SUPPORT_H
#define PELIX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/arena_check.h"
#include "support/library.h"
#include "support/support.h"

namespace pelix_test {

// Hex text (whitespace ignored) to bytes; aborts the test on bad input.
Bytes from_hex(const std::string &hex);
std::string to_hex(const unsigned char *data, size_t len);
inline std::string to_hex(const Bytes &b) {
    return to_hex(b.data(), b.size());
}

// Paths of shared test material.
std::string vectors_path(const std::string &relative);

// True when the public vector file or folder `relative` can be opened.
bool vectors_present(const std::string &relative);

}  // namespace pelix_test

// Skips the current test when the public vectors it reads are not there (a
// checkout without ../shared beside it); everything else still runs.
#define PELIX_REQUIRE_VECTORS(relative)                                                         \
    do {                                                                                        \
        if (!pelix_test::vectors_present(relative))                                             \
            GTEST_SKIP() << "public vectors not found: " << pelix_test::vectors_path(relative); \
    } while (0)

namespace pelix_test {

// ArenaInvariantsHold - ArenaFault as a GoogleTest assertion.
inline ::testing::AssertionResult ArenaInvariantsHold(R_DMEM *ctx) {
    const std::string fault = ArenaFault(ctx);
    if (fault.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << fault;
}

// memory_name - "Heap" or "Arena", for tests run over both.
inline std::string memory_name(const ::testing::TestParamInfo<Memory> &info) {
    return info.param == Memory::Heap ? "Heap" : "Arena";
}

// kernel_name - a kernel's name as a test name (letters, digits and _), for
// tests run over a table of kernels that each carry a `name` (an object, so
// that one name serves every kernel table).
struct KernelName {
    template <typename Kernel>
    std::string operator()(const ::testing::TestParamInfo<const Kernel *> &info) const {
        std::string name = info.param->name;
        for (char &c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};
inline constexpr KernelName kernel_name{};

// k_uneven_chunks - chunk sizes, taken in turn, that straddle the 64-byte
// SHA-1 block boundary in every way: for feeding a message in pieces.
constexpr size_t k_uneven_chunks[] = {3, 61, 64, 1, 127, 65, 13, 200, 128};
constexpr size_t k_uneven_chunk_count = sizeof k_uneven_chunks / sizeof k_uneven_chunks[0];

}  // namespace pelix_test

#endif
