// heap_seam.h - test seam under the heap method's memory hooks.
#ifndef PELIX_CORE_HEAP_SEAM_H
#define PELIX_CORE_HEAP_SEAM_H

#include <stddef.h>

namespace pelix {

// HeapSeam - replacement for the process heap behind RSA_CK_malloc,
// RSA_CK_realloc and RSA_CK_free.  Tests install one to count blocks or to
// fail the nth allocation.  Not exported from the shared library.
struct HeapSeam {
    void *(*malloc_fn)(size_t size);
    void *(*realloc_fn)(void *block, size_t size);
    void (*free_fn)(void *block);
};

// set_heap_seam - installs `seam` (borrowed; must outlive its use), or
// restores the process heap for nullptr.  Not thread-safe: call it while no
// other thread is inside the library.
void set_heap_seam(const HeapSeam *seam);

}  // namespace pelix

#endif
