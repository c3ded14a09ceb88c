/*
 * Gives test programs file reading, a fatal exit with a message, and heap copies of exact size.
 * The *_or_die path and ExactCopy both end in die(), so their callers need no error handling.
 */
#include "support/support.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pelix_test {

void die(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

bool read_file(const std::string &path, Bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

Bytes read_file_or_die(const std::string &path) {
    Bytes out;
    if (!read_file(path, &out)) {
        die("cannot read " + path);
    }
    return out;
}

std::string tests_path(const std::string &relative) {
    return std::string(PELIX_TESTS_DIR) + "/" + relative;
}

ExactCopy::ExactCopy(const unsigned char *data, size_t size)
    : data_(static_cast<unsigned char *>(std::malloc(size))), size_(size) {
    // malloc(0) may return null, so null counts as a failure just for a non-zero size.
    if (data_ == nullptr && size != 0) {
        die("no memory for a copy of " + std::to_string(size) + " bytes");
    }
    // Skipped for no bytes, since an empty vector's data() may be null and memcpy must not get
    // null.
    if (size != 0) {
        std::memcpy(data_, data, size);
    }
}

ExactCopy::~ExactCopy() {
    std::free(data_);
}

}  // namespace pelix_test
