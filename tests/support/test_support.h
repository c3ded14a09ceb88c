// test_support.h - helpers shared by the test binaries.
#ifndef PELIX_TEST_SUPPORT_H
#define PELIX_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace pelix_test {

using Bytes = std::vector<unsigned char>;

// Hex text (whitespace ignored) to bytes; aborts the test on bad input.
Bytes from_hex(const std::string &hex);
std::string to_hex(const unsigned char *data, size_t len);
inline std::string to_hex(const Bytes &b) {
    return to_hex(b.data(), b.size());
}

// Whole file as bytes; empty optional-like result when missing (check `ok`).
bool read_file(const std::string &path, Bytes *out);

// Paths of shared test material.
std::string vectors_path(const std::string &relative);
std::string tests_path(const std::string &relative);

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

namespace pelix_test {}  // namespace pelix_test

#endif
