#include "verify_support.h"

#include <cstdlib>
#include <ostream>

#include "core/heap_seam.h"
#include "core/log.h"

namespace pelix_test {
namespace {

long g_live = 0;
long g_requests = 0;
long g_fail_at = 0;

void *counted_malloc(size_t size) {
    if (++g_requests == g_fail_at) return nullptr;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) g_live++;
    return p;
}
void *counted_realloc(void *block, size_t size) {
    if (++g_requests == g_fail_at) return nullptr;
    void *p = std::realloc(block, size == 0 ? 1 : size);
    if (p != nullptr && block == nullptr) g_live++;
    return p;
}
void counted_free(void *block) {
    if (block != nullptr) g_live--;
    std::free(block);
}
const pelix::HeapSeam k_counted_heap = {counted_malloc, counted_realloc, counted_free};

void capture_line(void *user, int priority, const char *tag, const char *text) {
    static_cast<LogCapture *>(user)->lines.push_back({priority, tag, text});
}

}  // namespace

long HeapLedger::live_blocks() { return g_live; }
void HeapLedger::fail_request(long nth) {
    g_requests = 0;
    g_fail_at = nth;
}
long HeapLedger::requests() { return g_requests; }

void LibraryTest::SetUp() {
    pelix::set_heap_seam(&k_counted_heap);
    HeapLedger::fail_request(0);
    blocks_at_start_ = g_live;
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
}

void LibraryTest::TearDown() {
    HeapLedger::fail_request(0);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(g_live, blocks_at_start_) << "blocks leaked by the test";
    pelix::set_heap_seam(nullptr);
}

Bytes pki_file(const std::string &name) {
    Bytes out;
    EXPECT_TRUE(read_file(tests_path("pki/" + name), &out)) << name;
    return out;
}

Bytes as_area(const Bytes &der) {
    Bytes area;
    area.push_back(static_cast<unsigned char>(der.size() >> 8));
    area.push_back(static_cast<unsigned char>(der.size()));
    area.insert(area.end(), der.begin(), der.end());
    return area;
}

void PrintTo(const LogLine &line, std::ostream *os) {
    *os << line.priority << " '" << line.tag << "' '" << line.text << "'";
}

LogCapture::LogCapture() { pelix::set_log_sink(capture_line, this); }
LogCapture::~LogCapture() { pelix::set_log_sink(nullptr, nullptr); }

std::vector<LogLine> secure_mode_lines() {
    return {{4, "[PELIX Lib] ", "LIVE"}, {4, "[PELIX Lib] ", "RESULT OK"}};
}

}  // namespace pelix_test
