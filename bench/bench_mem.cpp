// The arena method against the heap method through the same R_DMEM calls,
// and the arena's cost against the number of free blocks it has to walk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "pelix.h"

namespace {

constexpr uint32_t k_arena_bytes = 1u << 20;

// A context of either method; the arena lies in a 16-aligned heap buffer.
class Context {
public:
    explicit Context(bool arena) {
        if (arena) {
            if (posix_memalign(&buffer_, 16, k_arena_bytes) != 0) {
                std::abort();
            }
            R_DMEM_STATIC_PARAMS params{k_arena_bytes, buffer_};
            if (R_DMEM_new(&ctx_, R_DMEM_meth_static(), nullptr, &params) != 0) {
                std::abort();
            }
        } else if (R_DMEM_new(&ctx_, R_DMEM_meth_malloc(), nullptr, nullptr) != 0) {
            std::abort();
        }
    }
    ~Context() {
        R_DMEM_cleanup(ctx_);
        std::free(buffer_);
    }
    R_DMEM *get() const { return ctx_; }

private:
    void *buffer_ = nullptr;
    R_DMEM *ctx_ = nullptr;
};

void *take(R_DMEM *ctx, uint32_t size) {
    void *p = nullptr;
    if (R_DMEM_malloc(&p, size, ctx, 0) != 0) {
        std::abort();
    }
    return p;
}

void malloc_free_pair(benchmark::State &state, bool arena) {
    Context c(arena);
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        void *p = take(c.get(), size);
        benchmark::DoNotOptimize(p);
        R_DMEM_free(p, c.get());
    }
}
void BM_ArenaMallocFree(benchmark::State &state) {
    malloc_free_pair(state, true);
}
void BM_HeapMallocFree(benchmark::State &state) {
    malloc_free_pair(state, false);
}
BENCHMARK(BM_ArenaMallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_HeapMallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

// A working set like the library's: varied sizes (hash contexts, key copies,
// digest buffers, scratch), half released early, some of the rest resized,
// then everything released.
void mixed_sequence(benchmark::State &state, bool arena) {
    Context c(arena);
    static const uint32_t sizes[] = {20, 128,  96, 3,   260, 40,  512, 64,
                                     16, 1024, 24, 200, 8,   300, 48,  2048};
    constexpr size_t n = 64;
    std::vector<void *> blocks(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            blocks[i] = take(c.get(), sizes[i % 16]);
        }
        for (size_t i = 0; i < n; i += 2) {
            R_DMEM_free(blocks[i], c.get());
        }
        for (size_t i = 1; i < n; i += 6) {
            if (R_DMEM_realloc(&blocks[i], sizes[(i + 5) % 16] * 2, c.get(), sizes[i % 16], 0) !=
                0) {
                std::abort();
            }
        }
        for (size_t i = 1; i < n; i += 2) {
            R_DMEM_free(blocks[i], c.get());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
void BM_ArenaMixed(benchmark::State &state) {
    mixed_sequence(state, true);
}
void BM_HeapMixed(benchmark::State &state) {
    mixed_sequence(state, false);
}
BENCHMARK(BM_ArenaMixed);
BENCHMARK(BM_HeapMixed);

// N free blocks of 32 bytes, each behind an allocated 16-byte separator, then
// the tail.  A 48-byte request fits only the tail, so the allocation walks
// all N blocks and the release walks them again to find its place.
void BM_ArenaFragmented(benchmark::State &state) {
    Context c(true);
    const int64_t n = state.range(0);
    std::vector<void *> holes;
    for (int64_t i = 0; i < n; ++i) {
        holes.push_back(take(c.get(), 32));
        take(c.get(), 16);
    }
    for (void *p : holes) {
        R_DMEM_free(p, c.get());
    }
    for (auto _ : state) {
        void *p = take(c.get(), 48);
        benchmark::DoNotOptimize(p);
        R_DMEM_free(p, c.get());
    }
    state.counters["free_blocks"] = static_cast<double>(n + 1);
}
BENCHMARK(BM_ArenaFragmented)->Arg(1)->Arg(16)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
