/*
 * Converts between bytes and hex text and locates the vector files for tests. Malformed hex aborts
 * the process, because the text is written into the tests themselves.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pelix_test {

Bytes from_hex(const std::string &hex) {
    Bytes out;
    // Holds the high digit until its partner arrives; -1 means none is waiting. For "4a" the 4 is
    // stored, then 4 << 4 | 10 gives 0x4a.
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':') {
            // Separators leave a waiting digit alone, so they may even split a pair.
            continue;
        } else {
            std::fprintf(stderr, "bad hex digit '%c'\n", c);
            std::abort();
        }
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<unsigned char>(nibble << 4 | v));
            nibble = -1;
        }
    }
    // A digit still waiting here means an odd count.
    if (nibble >= 0) {
        std::fprintf(stderr, "odd hex length\n");
        std::abort();
    }
    return out;
}

std::string to_hex(const unsigned char *data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

std::string vectors_path(const std::string &relative) {
    return std::string(PELIX_VECTORS_DIR) + "/" + relative;
}

bool vectors_present(const std::string &relative) {
    return access(vectors_path(relative).c_str(), R_OK) == 0;
}

}  // namespace pelix_test
