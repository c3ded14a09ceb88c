// How the tool tells a library that ran out of memory from one that refuses:
// the linker sends the heap method's calls of RSA_CK_malloc and
// RSA_CK_realloc here (--wrap, see CMakeLists.txt), and every block the
// process heap refuses is counted.  The library answers such a failure with
// the code of the step that needed the memory (6, 7, 8, 11, 14 among them),
// which says nothing about the block.

#include "library.h"

#include <stddef.h>

#include <type_traits>

extern "C" void *__real_RSA_CK_malloc(size_t size);
extern "C" void *__real_RSA_CK_realloc(void *block, size_t size);
extern "C" void *__wrap_RSA_CK_malloc(size_t size);
extern "C" void *__wrap_RSA_CK_realloc(void *block, size_t size);

// The wrappers stand in for the library's functions: same signatures.
static_assert(std::is_same<decltype(&RSA_CK_malloc), decltype(&__wrap_RSA_CK_malloc)>::value,
              "RSA_CK_malloc changed: change its wrapper with it");
static_assert(std::is_same<decltype(&RSA_CK_realloc), decltype(&__wrap_RSA_CK_realloc)>::value,
              "RSA_CK_realloc changed: change its wrapper with it");

namespace {
// The tool calls the library from one thread.
long g_refused = 0;
}  // namespace

bool pelix_cli::library_memory_refused() {
    return g_refused != 0;
}

int pelix_cli::library_out_of_memory(const char *command) {
    return fail(std::string(command) +
                ": out of memory: the library could not get the working memory it needed, so "
                "it could not decide");
}

extern "C" void *__wrap_RSA_CK_malloc(size_t size) {
    void *block = __real_RSA_CK_malloc(size);
    if (block == nullptr) {
        ++g_refused;
    }
    return block;
}

extern "C" void *__wrap_RSA_CK_realloc(void *block, size_t size) {
    void *moved = __real_RSA_CK_realloc(block, size);
    if (moved == nullptr) {
        ++g_refused;
    }
    return moved;
}
