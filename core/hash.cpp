// SHA-1 hash contexts behind 32-bit handles, and the handle registry of
// targets whose addresses do not fit a handle.

#include "pelix.h"

#include "core/hash_registry.h"
#include "crypto/toolkit.h"

#include <atomic>
#include <stdint.h>

#if UINTPTR_MAX > 0xFFFFFFFFu
#define PELIX_HASH_REGISTRY 1
#else
#define PELIX_HASH_REGISTRY 0
#endif

#if PELIX_HASH_REGISTRY

namespace {

constexpr uint32_t k_index_bits = 10;
constexpr uint32_t k_capacity = 1u << k_index_bits;
static_assert(k_capacity == SEC_PELIX_HASH_REGISTRY_CAPACITY,
              "registry capacity and the public constant disagree");
constexpr uint32_t k_index_mask = k_capacity - 1;
constexpr uint32_t k_max_generation = (1u << (32 - k_index_bits)) - 1;

// Slot word: generation << 2 | state.  A slot moves free -> busy -> live
// when opened and live -> busy -> free when closed; only the thread that
// moved it to busy touches its context pointer until it leaves busy.
enum : uint32_t { k_free = 0, k_live = 1, k_busy = 2, k_state_mask = 3 };

struct Slot {
    std::atomic<uint32_t> word;
    std::atomic<R1_DGST_CTX *> ctx;
};

Slot g_slots[k_capacity];
std::atomic<uint32_t> g_next_slot{0};

uint32_t next_generation(uint32_t generation) {
    return generation >= k_max_generation ? 1 : generation + 1;
}

}  // namespace

bool pelix::hash_registry_add(R1_DGST_CTX *ctx,
                              Sec_PELIX_HashHandle *out_handle) {
    // Start where the last open left off, so freed slots rest a while before
    // reuse and a stale handle meets a fresh generation later rather than
    // sooner.
    uint32_t start = g_next_slot.fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < k_capacity; ++i) {
        uint32_t index = (start + i) & k_index_mask;
        Slot &slot = g_slots[index];
        uint32_t word = slot.word.load(std::memory_order_acquire);
        if ((word & k_state_mask) != k_free) continue;
        uint32_t generation = next_generation(word >> 2);
        if (!slot.word.compare_exchange_strong(word, (generation << 2) | k_busy,
                                               std::memory_order_acq_rel))
            continue;
        slot.ctx.store(ctx, std::memory_order_relaxed);
        slot.word.store((generation << 2) | k_live, std::memory_order_release);
        *out_handle = (generation << k_index_bits) | index;
        return true;
    }
    return false;
}

R1_DGST_CTX *pelix::hash_registry_find(Sec_PELIX_HashHandle handle) {
    uint32_t generation = handle >> k_index_bits;
    if (generation == 0) return nullptr;
    const Slot &slot = g_slots[handle & k_index_mask];
    if (slot.word.load(std::memory_order_acquire) != ((generation << 2) | k_live))
        return nullptr;
    return slot.ctx.load(std::memory_order_relaxed);
}

R1_DGST_CTX *pelix::hash_registry_remove(Sec_PELIX_HashHandle handle) {
    uint32_t generation = handle >> k_index_bits;
    if (generation == 0) return nullptr;
    Slot &slot = g_slots[handle & k_index_mask];
    uint32_t live = (generation << 2) | k_live;
    if (!slot.word.compare_exchange_strong(live, (generation << 2) | k_busy,
                                           std::memory_order_acq_rel))
        return nullptr;
    R1_DGST_CTX *ctx = slot.ctx.exchange(nullptr, std::memory_order_relaxed);
    slot.word.store((generation << 2) | k_free, std::memory_order_release);
    return ctx;
}

void pelix::hash_registry_close_all(void) {
    for (uint32_t index = 0; index < k_capacity; ++index) {
        uint32_t word = g_slots[index].word.load(std::memory_order_acquire);
        if ((word & k_state_mask) != k_live) continue;
        R1_DGST_CTX_free(
            hash_registry_remove(((word >> 2) << k_index_bits) | index));
    }
}

namespace {
R1_DGST_CTX *context_of(Sec_PELIX_HashHandle handle) {
    return pelix::hash_registry_find(handle);
}
R1_DGST_CTX *close_handle(Sec_PELIX_HashHandle handle) {
    return pelix::hash_registry_remove(handle);
}
bool open_handle(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle) {
    return pelix::hash_registry_add(ctx, out_handle);
}
}  // namespace

#else  // 32-bit: the handle is the context's address

void pelix::hash_registry_close_all(void) {}

namespace {
R1_DGST_CTX *context_of(Sec_PELIX_HashHandle handle) {
    return reinterpret_cast<R1_DGST_CTX *>(static_cast<uintptr_t>(handle));
}
R1_DGST_CTX *close_handle(Sec_PELIX_HashHandle handle) {
    return context_of(handle);
}
bool open_handle(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle) {
    *out_handle = static_cast<Sec_PELIX_HashHandle>(reinterpret_cast<uintptr_t>(ctx));
    return true;
}
}  // namespace

#endif

extern "C" {

int Sec_PELIX_HASH_Init(Sec_PELIX_HashHandle *handleOut, int32_t hashType) {
    if (handleOut == nullptr) return 2;
    if (hashType != 0) return 3;
    *handleOut = 0;
    R_DMEM *mem = nullptr;
    if (Sec_PELIX_GetMemMethod(&mem) != 0) return 4;
    R1_DGST_CTX *ctx = nullptr;
    if (R1_DGST_CTX_new_digest(&ctx, mem, R1_DGST_METH_sha1_tiny()) != 0)
        return 5;
    // A context that is not handed out is given back at once.
    if (R1_DGST_CTX_init(ctx) != 0) {
        R1_DGST_CTX_free(ctx);
        return 5;
    }
    Sec_PELIX_HashHandle handle = 0;
    if (!open_handle(ctx, &handle)) {
        R1_DGST_CTX_free(ctx);
        return 5;
    }
    *handleOut = handle;
    return 0;
}

int Sec_PELIX_HASH_Update(Sec_PELIX_HashHandle handle,
                          const unsigned char *data, uint32_t dataLength) {
    if (handle == 0 || data == nullptr || dataLength == 0) return 2;
    R1_DGST_CTX *ctx = context_of(handle);
    if (ctx == nullptr) return 2;
    return R1_DGST_CTX_update(ctx, data, dataLength) == 0 ? 0 : 5;
}

int Sec_PELIX_HASH_Final(Sec_PELIX_HashHandle handle, unsigned char *digest,
                         uint32_t *digestLength) {
    if (handle == 0) return 2;
    if (context_of(handle) == nullptr) return 2;
    if (digest == nullptr && digestLength == nullptr) {
        R1_DGST_CTX_free(close_handle(handle));
        return 0;
    }
    if (digest == nullptr) {
        return R1_DGST_CTX_ctrl(context_of(handle), R1_DGST_CTRL_GET_DIGEST_LEN,
                                digestLength, nullptr) == 0
                   ? 0
                   : 5;
    }
    if (digestLength == nullptr) return 2;
    // Taking the digest closes the context whatever the final step says.
    R1_DGST_CTX *ctx = close_handle(handle);
    if (ctx == nullptr) return 2;
    int result = R1_DGST_CTX_final(ctx, digest) == 0 ? 0 : 5;
    R1_DGST_CTX_free(ctx);
    return result;
}

}  // extern "C"
