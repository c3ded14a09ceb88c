// Where the library's log lines go in the tool: the linker sends the
// library's calls of pelix::log_write here (--wrap, see CMakeLists.txt), so
// the tool decides without the library knowing.

#include "library.h"

#include "core/log.h"

#include <stdio.h>

#include <type_traits>

static_assert(
    std::is_same<decltype(&pelix::log_write), void (*)(int, const char *, const char *)>::value,
    "pelix::log_write changed: update its linker name here and in CMake");

namespace {
bool g_show = false;
}  // namespace

void pelix_cli::show_library_log(bool show) {
    g_show = show;
}

// pelix::log_write(int, const char *, const char *) under its linker name.
extern "C" void __wrap__ZN5pelix9log_writeEiPKcS1_(int priority, const char *tag, const char *text);
extern "C" void __wrap__ZN5pelix9log_writeEiPKcS1_(int, const char *tag, const char *text) {
    if (g_show) {
        fprintf(stderr, "pelix: log: %s%s\n", tag, text);
    }
}
