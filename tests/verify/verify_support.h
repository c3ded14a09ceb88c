// verify_support.h - fixtures shared by the certificate, chain and root-key
// tests: a library initialised over a counted heap, the test PKI's files,
// and a capture of the log.
#ifndef PELIX_TESTS_VERIFY_SUPPORT_H
#define PELIX_TESTS_VERIFY_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "pelix.h"
#include "support/test_support.h"

namespace pelix_test {

// HeapLedger - replaces the process heap under the heap method with one that
// counts live blocks and can refuse the nth request (1-based; 0 never).
struct HeapLedger {
    static long live_blocks();
    static void fail_request(long nth);  // counts from the next request
    static long requests();              // requests since fail_request/install
};

// LibraryTest - a library initialised over the counted heap; every test
// ends with as many live blocks as it started with.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    long blocks_at_start_ = 0;
};

// pki_file - the bytes of tests/pki/<name>; fails the test when missing.
Bytes pki_file(const std::string &name);

// as_area - a certificate area holding one entry: the 2-byte big-endian
// length of `der`, then `der`.
Bytes as_area(const Bytes &der);

// LogCapture - collects every log line while it lives.
struct LogLine {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogLine &o) const {
        return std::tie(priority, tag, text) == std::tie(o.priority, o.tag, o.text);
    }
};
void PrintTo(const LogLine &line, std::ostream *os);

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::vector<LogLine> lines;
};

// The two lines of one secure-mode query.
std::vector<LogLine> secure_mode_lines();

}  // namespace pelix_test

#endif
