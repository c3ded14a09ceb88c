/*
 * Fixture and helpers for tests that need an initialised library over a counted heap: certificate
 * bytes wrapped as an area, and expected log lines.
 */
#include "verify_support.h"

#include "base/be.h"

#include <cstdlib>
#include <ostream>

namespace pelix_test {

void LibraryTest::SetUp() {
    heap_.arm(0);
    ASSERT_EQ(library_.status(), 0);
}

void LibraryTest::TearDown() {
    // Disarmed first, so a refusal the test left armed cannot hit the close; blocks are counted
    // only after it.
    heap_.arm(0);
    EXPECT_EQ(library_.close(), 0);
    EXPECT_EQ(heap_.live(), 0) << "blocks leaked by the test";
}

Bytes pki_file(const std::string &name) {
    Bytes out;
    EXPECT_TRUE(read_file(tests_path("pki/" + name), &out)) << name;
    return out;
}

Bytes as_area(const Bytes &der) {
    Bytes area;
    // A 300-byte certificate gets the prefix 01 2c.
    pelix::append_be16(&area, der.size());
    area.insert(area.end(), der.begin(), der.end());
    return area;
}

void PrintTo(const LogLine &line, std::ostream *os) {
    *os << line.priority << " '" << line.tag << "' '" << line.text << "'";
}

std::vector<LogLine> secure_mode_lines() {
    return {{4, "[PELIX Lib] ", "LIVE"}, {4, "[PELIX Lib] ", "RESULT OK"}};
}

}  // namespace pelix_test
