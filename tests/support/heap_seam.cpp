// FaultHeap: the wrapper in front of the heap method's hooks.

#include "support/seams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// These names follow the linker's --wrap option: calls to RSA_CK_malloc arrive at the __wrap_
// function, and the __real_ name reaches the library's own hook.
void *__real_RSA_CK_malloc(size_t size);
void *__real_RSA_CK_realloc(void *block, size_t size);
void __real_RSA_CK_free(void *block);
void *__wrap_RSA_CK_malloc(size_t size);
void *__wrap_RSA_CK_realloc(void *block, size_t size);
void __wrap_RSA_CK_free(void *block);
}

namespace pelix_test {
namespace {

// The blocks handed out, unordered; a taken slot is swapped with the last.
// A fixed table, so that keeping the books never calls the heap.
constexpr size_t k_max_blocks = 1 << 14;
struct Held {
    void *block;
    size_t size;
};

// The state of the one FaultHeap that may exist. The hooks are plain C functions with no object to
// refer to, so it lives in a global, and access to it is not locked.
struct State {
    bool installed = false;
    long fail_at = 0;
    long allocations = 0;
    bool failed = false;
    bool refuse_malloc = false;
    bool refuse_realloc = false;
    bool fill = false;
    bool move = false;
    unsigned char fill_byte = 0;
    long mallocs = 0, reallocs = 0, frees = 0, unknown_frees = 0, null_frees = 0;
    size_t last_realloc_size = 0;
    size_t count = 0;
};
State g;
// Rows from g.count on are stale and never read, so resetting the count is enough to empty the
// table.
Held g_held[k_max_blocks];

long find(const void *block) {
    for (size_t i = 0; i < g.count; ++i) {
        if (g_held[i].block == block) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// With five blocks held, forget(1) copies row 4 over row 1 and leaves four. Indexes from an
// earlier find are no longer valid afterwards.
void forget(long i) {
    g_held[i] = g_held[g.count - 1];
    --g.count;
}

void remember(void *block, size_t size) {
    if (g.count == k_max_blocks) {
        std::fprintf(stderr, "FaultHeap: more than %zu live blocks\n", k_max_blocks);
        std::abort();
    }
    g_held[g.count++] = {block, size};
}

// True when this allocation is to fail.
bool refuse(bool always) {
    // Mallocs and reallocs share this count, so after arm(3) the third request of either kind
    // fails. The count is at least 1 when compared, so a fail_at of 0 never matches.
    ++g.allocations;
    if (g.allocations == g.fail_at) {
        g.failed = true;
        return true;
    }
    // A standing refusal does not set failed, which reports the armed failure alone.
    return always;
}

void *heap_malloc(size_t size) {
    ++g.mallocs;
    if (refuse(g.refuse_malloc)) {
        return nullptr;
    }
    // A request for 0 bytes asks for 1, since malloc(0) may return null and would look like a
    // failure. The table still records size 0.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        return nullptr;
    }
    if (g.fill) {
        std::memset(p, g.fill_byte, size);
    }
    remember(p, size);
    return p;
}

void *heap_realloc(void *block, size_t size) {
    ++g.reallocs;
    g.last_realloc_size = size;
    // A refusal leaves the old block and its row untouched, as a failing realloc does, so the
    // caller still owns the block.
    if (refuse(g.refuse_realloc)) {
        return nullptr;
    }
    const long i = block != nullptr ? find(block) : -1;
    const size_t old_size = i >= 0 ? g_held[i].size : 0;
    void *p = nullptr;
    if (g.move && i >= 0) {
        // The new block is taken while the old one still exists, so the address is sure to change
        // and code that keeps the old pointer shows up.
        p = std::malloc(size == 0 ? 1 : size);
        if (p == nullptr) {
            return nullptr;
        }
        // Copies the smaller of the two sizes: 16 bytes both when growing from 16 to 64 and when
        // shrinking from 64 to 16.
        std::memcpy(p, block, old_size < size ? old_size : size);
        std::free(block);
    } else {
        p = std::realloc(block, size == 0 ? 1 : size);
    }
    if (p == nullptr) {
        return nullptr;
    }
    // Fills just the added part: growing from 16 to 64 writes bytes 16 to 63 and keeps the
    // caller's data. For a null block the old size is 0 and the whole block is filled.
    if (g.fill && size > old_size) {
        std::memset(static_cast<unsigned char *>(p) + old_size, g.fill_byte, size - old_size);
    }
    if (i >= 0) {
        g_held[i] = {p, size};
    } else {
        // A block missing from the table counts as an unknown free, and its replacement is booked
        // from here on. A null block is simply a new allocation.
        if (block != nullptr) {
            ++g.unknown_frees;
        }
        remember(p, size);
    }
    return p;
}

void heap_free(void *block) {
    if (block == nullptr) {
        // Kept apart from frees, so releasing null shows in calls() but not in frees().
        ++g.null_frees;
        return;
    }
    ++g.frees;
    const long i = find(block);
    if (i >= 0) {
        forget(i);
    } else {
        // Such a block is counted twice, under frees and under unknown_frees.
        ++g.unknown_frees;
    }
    std::free(block);
}

}  // namespace

FaultHeap::FaultHeap() {
    if (g.installed) {
        std::fprintf(stderr, "FaultHeap: one at a time\n");
        std::abort();
    }
    // Clears counters, switches and the armed failure left by an earlier FaultHeap, so each one
    // starts from zero.
    g = State();
    g.installed = true;
}

FaultHeap::~FaultHeap() {
    g.installed = false;
}

// Restarts the numbering, so fail_at counts from this call on. The mallocs, reallocs and frees
// totals run on; passing 0 disarms.
void FaultHeap::arm(long fail_at) {
    g.fail_at = fail_at;
    g.allocations = 0;
    g.failed = false;
}

void FaultHeap::refuse_malloc(bool on) {
    g.refuse_malloc = on;
}
void FaultHeap::refuse_realloc(bool on) {
    g.refuse_realloc = on;
}
void FaultHeap::move_on_realloc(bool on) {
    g.move = on;
}
void FaultHeap::fill(unsigned char byte) {
    g.fill = true;
    g.fill_byte = byte;
}

long FaultHeap::allocations() const {
    return g.allocations;
}
bool FaultHeap::failed() const {
    return g.failed;
}
long FaultHeap::live() const {
    return static_cast<long>(g.count);
}
bool FaultHeap::holds(const void *block) const {
    return find(block) >= 0;
}
long FaultHeap::mallocs() const {
    return g.mallocs;
}
long FaultHeap::reallocs() const {
    return g.reallocs;
}
long FaultHeap::frees() const {
    return g.frees;
}
long FaultHeap::unknown_frees() const {
    return g.unknown_frees;
}
// Refused requests are included, because the counters rise before the refusal is decided.
long FaultHeap::calls() const {
    return g.mallocs + g.reallocs + g.frees + g.null_frees;
}
size_t FaultHeap::last_realloc_size() const {
    return g.last_realloc_size;
}

}  // namespace pelix_test

// Without a FaultHeap the hooks are the library's own.
extern "C" {

void *__wrap_RSA_CK_malloc(size_t size) {
    if (!pelix_test::g.installed) {
        return __real_RSA_CK_malloc(size);
    }
    return pelix_test::heap_malloc(size);
}

void *__wrap_RSA_CK_realloc(void *block, size_t size) {
    if (!pelix_test::g.installed) {
        return __real_RSA_CK_realloc(block, size);
    }
    return pelix_test::heap_realloc(block, size);
}

void __wrap_RSA_CK_free(void *block) {
    // The switch is looked at on each call, so a block's release goes to whichever side is active
    // then, not to the one that handed it out.
    if (!pelix_test::g.installed) {
        __real_RSA_CK_free(block);
        return;
    }
    pelix_test::heap_free(block);
}

}  // extern "C"
