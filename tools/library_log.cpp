// Where the library's log lines go in the tool: the linker sends the
// library's calls of pelix_log_write here (--wrap, see CMakeLists.txt), so
// the tool decides without the library knowing.

#include "library.h"

#include "core/log.h"

#include <stdio.h>

#include <type_traits>

extern "C" void __wrap_pelix_log_write(int priority, const char *tag, const char *text);

// The wrapper stands in for the library's function: same signature.
static_assert(std::is_same<decltype(&pelix_log_write), decltype(&__wrap_pelix_log_write)>::value,
              "pelix_log_write changed: change its wrapper with it");

namespace {
bool g_show = false;
}  // namespace

void pelix_cli::show_library_log(bool show) {
    g_show = show;
}

extern "C" void __wrap_pelix_log_write(int, const char *tag, const char *text) {
    if (g_show) {
        fprintf(stderr, "pelix: log: %s%s\n", tag, text);
    }
}
