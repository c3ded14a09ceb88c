// set_log_sink: the wrapper in front of the library's one way to the
// platform log.

#include "support/seams.h"

#include "core/log.h"

#include <type_traits>

// pelix::log_write(int, const char *, const char *) under its linker name.
extern "C" {
void __real__ZN5pelix9log_writeEiPKcS1_(int priority, const char *tag, const char *text);
void __wrap__ZN5pelix9log_writeEiPKcS1_(int priority, const char *tag, const char *text);
}

// The name above is only right for this signature.
static_assert(
    std::is_same<decltype(&pelix::log_write), void (*)(int, const char *, const char *)>::value,
    "pelix::log_write changed: update its linker name here and in CMake");

namespace {

pelix_test::LogSink g_sink = nullptr;
void *g_sink_user = nullptr;

void capture_line(void *user, int priority, const char *tag, const char *text) {
    static_cast<pelix_test::LogCapture *>(user)->lines.push_back({priority, tag, text});
}

void drop_line(void *, int, const char *, const char *) {}

}  // namespace

namespace pelix_test {

void set_log_sink(LogSink sink, void *user) {
    g_sink = sink;
    g_sink_user = user;
}

LogCapture::LogCapture() {
    set_log_sink(capture_line, this);
}
LogCapture::~LogCapture() {
    set_log_sink(nullptr, nullptr);
}

QuietLog::QuietLog() {
    set_log_sink(drop_line, nullptr);
}
QuietLog::~QuietLog() {
    set_log_sink(nullptr, nullptr);
}

}  // namespace pelix_test

extern "C" void __wrap__ZN5pelix9log_writeEiPKcS1_(int priority, const char *tag,
                                                   const char *text) {
    if (g_sink != nullptr) {
        g_sink(g_sink_user, priority, tag, text);
        return;
    }
    __real__ZN5pelix9log_writeEiPKcS1_(priority, tag, text);
}
