// The set of open digest contexts behind HashHandles (see hash_registry.h).

#include "core/hash_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>

#if defined(__ANDROID__) || \
    (defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 36)))
#define PELIX_HAVE_ARC4RANDOM 1  // bionic (every API level), glibc 2.36 and later
#elif defined(__linux__) && __has_include(<sys/random.h>)
#include <sys/random.h>
#define PELIX_HAVE_GETRANDOM 1
#endif

namespace {

constexpr uint32_t k_index_bits = 10;
constexpr uint32_t k_capacity = 1u << k_index_bits;
static_assert(k_capacity == SEC_PELIX_HASH_REGISTRY_CAPACITY,
              "registry capacity and the public constant disagree");
constexpr uint32_t k_index_mask = k_capacity - 1;
constexpr uint32_t k_max_generation = (1u << (32 - k_index_bits)) - 1;

// Slot word: generation << 2 | state.  A slot moves free -> held -> live
// when opened, live -> held -> live for each call that uses it, and
// live -> held -> free when closed.  Only the call that moved a slot to held
// touches its context until it leaves held; the generation changes on every
// open, so a word seen once can never be mistaken for a later open's.
enum : uint32_t { k_free = 0, k_live = 1, k_held = 2, k_state_mask = 3 };

struct Slot {
    std::atomic<uint32_t> word;
    std::atomic<R1_DGST_CTX *> ctx;
};

Slot g_slots[k_capacity];

// random_bytes - `length` bytes from the system's random source into `out`;
// false when it has none to give.
bool random_bytes(unsigned char *out, size_t length) {
#ifdef PELIX_HAVE_ARC4RANDOM
    arc4random_buf(out, length);
    return true;
#else
#ifdef PELIX_HAVE_GETRANDOM
    size_t got = 0;
    while (got < length) {
        ssize_t n = getrandom(out + got, length - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got == length) {
        return true;
    }
#endif
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == length;
#endif
}

uint32_t next_generation(uint32_t generation) {
    return generation >= k_max_generation ? 1 : generation + 1;
}

// claim - opens free slot `index` for `ctx`; false when it is not free.
bool claim(uint32_t index, R1_DGST_CTX *ctx, uint32_t *out_generation) {
    Slot &slot = g_slots[index];
    uint32_t word = slot.word.load(std::memory_order_relaxed);
    if ((word & k_state_mask) != k_free) {
        return false;
    }
    uint32_t generation = next_generation(word >> 2);
    if (!slot.word.compare_exchange_strong(word, (generation << 2) | k_held,
                                           std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
    }
    slot.ctx.store(ctx, std::memory_order_relaxed);
    slot.word.store((generation << 2) | k_live, std::memory_order_release);
    *out_generation = generation;
    return true;
}

// hold_slot - moves slot `index` from live to held if it is still the open of
// `generation`, waiting while another call holds it.
bool hold_slot(uint32_t index, uint32_t generation) {
    const uint32_t live = (generation << 2) | k_live;
    const uint32_t held = (generation << 2) | k_held;
    std::atomic<uint32_t> &word = g_slots[index].word;
    for (;;) {
        uint32_t seen = live;
        if (word.compare_exchange_weak(seen, held, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
            return true;
        }
        if (seen == held) {
            sched_yield();
        } else if (seen != live) {
            return false;  // closed, reopened, or never this generation
        }
    }
}

void release_slot(uint32_t index) {
    Slot &slot = g_slots[index];
    uint32_t word = slot.word.load(std::memory_order_relaxed);
    slot.word.store((word & ~k_state_mask) | k_live, std::memory_order_release);
}

R1_DGST_CTX *vacate_slot(uint32_t index) {
    Slot &slot = g_slots[index];
    R1_DGST_CTX *ctx = slot.ctx.exchange(nullptr, std::memory_order_relaxed);
    uint32_t word = slot.word.load(std::memory_order_relaxed);
    slot.word.store((word & ~k_state_mask) | k_free, std::memory_order_release);
    return ctx;
}

#if UINTPTR_MAX > 0xFFFFFFFFu

// Opens start where the last one left off, so freed slots rest a while
// before reuse and a stale handle meets a fresh generation later rather
// than sooner.
std::atomic<uint32_t> g_next_slot{0};

bool add(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle) {
    uint32_t start = g_next_slot.fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < k_capacity; ++i) {
        uint32_t index = (start + i) & k_index_mask;
        uint32_t generation = 0;
        if (!claim(index, ctx, &generation)) {
            continue;
        }
        *out_handle = (generation << k_index_bits) | index;
        return true;
    }
    return false;
}

bool find_and_hold(Sec_PELIX_HashHandle handle, uint32_t *out_index) {
    uint32_t generation = handle >> k_index_bits;
    if (generation == 0) {
        return false;
    }
    *out_index = handle & k_index_mask;
    return hold_slot(*out_index, generation);
}

void forget_reach() {}

#else  // 32-bit: the handle is the context's address

// A context's slot is the first free one from the hash of its address
// onwards; g_reach is one more than the farthest any open went, so a lookup
// looks no further.  It only grows while the library is open.
std::atomic<uint32_t> g_reach{0};

uint32_t home_of(uint32_t address) {
    return (address * 2654435761u) >> (32 - k_index_bits);
}

bool add(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle) {
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
    uint32_t home = home_of(address);
    for (uint32_t distance = 0; distance < k_capacity; ++distance) {
        uint32_t generation = 0;
        if (!claim((home + distance) & k_index_mask, ctx, &generation)) {
            continue;
        }
        uint32_t reach = g_reach.load(std::memory_order_relaxed);
        while (reach <= distance &&
               !g_reach.compare_exchange_weak(reach, distance + 1, std::memory_order_relaxed)) {
        }
        *out_handle = address;
        return true;
    }
    return false;
}

bool find_and_hold(Sec_PELIX_HashHandle handle, uint32_t *out_index) {
    const R1_DGST_CTX *wanted =
        reinterpret_cast<const R1_DGST_CTX *>(static_cast<uintptr_t>(handle));
    uint32_t home = home_of(handle);
    uint32_t reach = g_reach.load(std::memory_order_relaxed);
    for (uint32_t distance = 0; distance < reach; ++distance) {
        uint32_t index = (home + distance) & k_index_mask;
        Slot &slot = g_slots[index];
        uint32_t word = slot.word.load(std::memory_order_relaxed);
        if ((word & k_state_mask) == k_free) {
            continue;
        }
        if (slot.ctx.load(std::memory_order_relaxed) != wanted) {
            continue;
        }
        if (!hold_slot(index, word >> 2)) {
            continue;
        }
        // Held now, so the pointer is stable: the word seen may have been a
        // slot being opened for another context.
        if (slot.ctx.load(std::memory_order_relaxed) == wanted) {
            *out_index = index;
            return true;
        }
        release_slot(index);
    }
    return false;
}

void forget_reach() {
    g_reach.store(0, std::memory_order_relaxed);
}

#endif

}  // namespace

bool pelix::hash_registry_add(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle) {
    return add(ctx, out_handle);
}

bool pelix::hash_registry_hold(Sec_PELIX_HashHandle handle, HashHold *out_hold) {
    uint32_t index = 0;
    if (handle == 0 || !find_and_hold(handle, &index)) {
        return false;
    }
    out_hold->ctx = g_slots[index].ctx.load(std::memory_order_relaxed);
    out_hold->slot = index;
    return true;
}

void pelix::hash_registry_release(const HashHold &held) {
    release_slot(held.slot);
}

R1_DGST_CTX *pelix::hash_registry_close(const HashHold &held) {
    return vacate_slot(held.slot);
}

bool pelix::hash_registry_seed(void) {
    // A few slots at a time, so that the stack stays small.
    constexpr uint32_t k_batch = 64;
    for (uint32_t first = 0; first < k_capacity; first += k_batch) {
        uint32_t random[k_batch];
        if (!random_bytes(reinterpret_cast<unsigned char *>(random), sizeof random)) {
            return false;
        }
        for (uint32_t i = 0; i < k_batch; ++i) {
            std::atomic<uint32_t> &word = g_slots[first + i].word;
            uint32_t seen = word.load(std::memory_order_relaxed);
            if ((seen & k_state_mask) != k_free) {
                continue;
            }
            // The next open adds one; 0 stays reserved for no handle.
            const uint32_t generation = random[i] & k_max_generation;
            (void)word.compare_exchange_strong(seen, (generation << 2) | k_free,
                                               std::memory_order_relaxed);
        }
    }
    return true;
}

void pelix::hash_registry_close_all(void) {
    for (uint32_t index = 0; index < k_capacity; ++index) {
        uint32_t word = g_slots[index].word.load(std::memory_order_acquire);
        if ((word & k_state_mask) != k_live) {
            continue;
        }
        if (hold_slot(index, word >> 2)) {
            R1_DGST_CTX_free(vacate_slot(index));
        }
    }
    forget_reach();
}
