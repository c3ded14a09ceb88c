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
#include "support/library.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace pelix_test {

// LibraryTest - a library initialised over a FaultHeap (heap_, which can
// refuse the nth request); every test ends with as many live blocks as it
// started with.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    FaultHeap heap_;
    Library library_;
};

// pki_file - the bytes of tests/pki/<name>; fails the test when missing.
Bytes pki_file(const std::string &name);

// as_area - a certificate area holding one entry: the 2-byte big-endian
// length of `der`, then `der`.
Bytes as_area(const Bytes &der);

// LogLine in a failure message (LogCapture collects them).
void PrintTo(const LogLine &line, std::ostream *os);

// The two lines of one secure-mode query.
std::vector<LogLine> secure_mode_lines();

}  // namespace pelix_test

#endif
