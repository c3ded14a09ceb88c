// support.h - what tests, benchmarks and fuzz targets share, without
// GoogleTest: bytes, files, stopping with a message, exact-size copies.
#ifndef PELIX_TESTS_SUPPORT_SUPPORT_H
#define PELIX_TESTS_SUPPORT_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelix_test {

using Bytes = std::vector<unsigned char>;

// die - prints "<program>: <what>" on stderr and ends the process with
// status 1: for set-up that cannot go on (missing material, a reference
// that refuses its own input).
[[noreturn]] void die(const std::string &what);

// read_file - the whole file as bytes; false when it cannot be read.
bool read_file(const std::string &path, Bytes *out);
// read_file_or_die - the same, or die() naming the path.
Bytes read_file_or_die(const std::string &path);

// tests_path - the path of tests/<relative> in the source tree.
std::string tests_path(const std::string &relative);

// ExactCopy - bytes copied into a heap block of exactly their length, so that
// a read one byte past the end (or before the start) hits the sanitizers'
// redzone or valgrind's.  For no bytes it is malloc(0)'s block: one with no
// usable byte, or null (which the code under test must take as a missing
// argument).
class ExactCopy {
public:
    ExactCopy(const unsigned char *data, size_t size);
    explicit ExactCopy(const Bytes &bytes) : ExactCopy(bytes.data(), bytes.size()) {}
    ~ExactCopy();
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;
    const unsigned char *data() const { return data_; }
    unsigned char *data() { return data_; }
    size_t size() const { return size_; }
    uint32_t size32() const { return static_cast<uint32_t>(size_); }

private:
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace pelix_test

#endif
