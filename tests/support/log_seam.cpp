// set_log_sink: the wrapper in front of the library's one way to the
// platform log.

#include "support/seams.h"

#include "core/log.h"

#include <type_traits>

extern "C" {
// With the linker's --wrap option, the __real_ name reaches the library's own function and calls
// to the plain name land in the __wrap_ one.
void __real_pelix_log_write(int priority, const char *tag, const char *text);
void __wrap_pelix_log_write(int priority, const char *tag, const char *text);
}

// The wrapper stands in for the library's function: same signature.
static_assert(std::is_same<decltype(&pelix_log_write), decltype(&__wrap_pelix_log_write)>::value,
              "pelix_log_write changed: change its wrapper with it");

namespace {

// One slot for the whole program: installing a sink replaces the one before, and nothing is
// stacked.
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
    // Clears the slot because the sink's user word points at this object, which is about to go.
    set_log_sink(nullptr, nullptr);
}

QuietLog::QuietLog() {
    set_log_sink(drop_line, nullptr);
}
QuietLog::~QuietLog() {
    set_log_sink(nullptr, nullptr);
}

}  // namespace pelix_test

extern "C" void __wrap_pelix_log_write(int priority, const char *tag, const char *text) {
    if (g_sink != nullptr) {
        g_sink(g_sink_user, priority, tag, text);
        // A sink takes the line over completely, so the platform log does not see it.
        return;
    }
    __real_pelix_log_write(priority, tag, text);
}
