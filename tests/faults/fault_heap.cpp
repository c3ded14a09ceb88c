/*
 * Routes the library's heap hooks through wrappers that number each malloc or realloc in refuse()
 * before the C heap sees it. The counters are file-level, so overlapping FaultHeap objects would
 * share and reset them.
 */
#include "fault_heap.h"

#include <cstdlib>

#include "core/heap_seam.h"

namespace pelix_test {
namespace {

long g_fail_at = 0;
long g_count = 0;
bool g_failed = false;
long g_live = 0;
std::vector<size_t> *g_sizes = nullptr;

bool refuse(size_t size) {
    ++g_count;
    if (g_sizes != nullptr) g_sizes->push_back(size);
    // Counting comes first, so fail_at 0 never matches; with 3, only the third request fails.
    if (g_count == g_fail_at) {
        g_failed = true;
        return true;
    }
    return false;
}

void *fault_malloc(size_t size) {
    if (refuse(size)) return nullptr;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_live;
    return p;
}

void *fault_realloc(void *block, size_t size) {
    if (refuse(size)) return nullptr;
    void *p = std::realloc(block, size == 0 ? 1 : size);
    // Resizing a held block leaves the live count unchanged; only a null block adds one.
    if (p != nullptr && block == nullptr) ++g_live;
    return p;
}

void fault_free(void *block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

const pelix::HeapSeam k_seam = {fault_malloc, fault_realloc, fault_free};
std::vector<size_t> g_size_log;

}  // namespace

FaultHeap::FaultHeap() {
    g_live = 0;
    g_sizes = &g_size_log;
    arm(0);
    pelix::set_heap_seam(&k_seam);
}

FaultHeap::~FaultHeap() {
    pelix::set_heap_seam(nullptr);
    g_sizes = nullptr;
}

// Leaves g_live alone, so blocks held across a re-arm still count.
void FaultHeap::arm(long fail_at) {
    g_fail_at = fail_at;
    g_count = 0;
    g_failed = false;
    g_size_log.clear();
}

long FaultHeap::allocations() const { return g_count; }
bool FaultHeap::failed() const { return g_failed; }
long FaultHeap::live() const { return g_live; }
const std::vector<size_t> &FaultHeap::sizes() const { return g_size_log; }

}  // namespace pelix_test
