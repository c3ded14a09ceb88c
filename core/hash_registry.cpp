// The set of open digest contexts behind HashHandles (see hash_registry.h).

#include "core/hash_registry.h"

#include "core/library_call.h"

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

using pelix::hash_slot::g_slots;
using pelix::hash_slot::k_capacity;
using pelix::hash_slot::k_free;
using pelix::hash_slot::k_held;
using pelix::hash_slot::k_index_bits;
using pelix::hash_slot::k_index_mask;
using pelix::hash_slot::k_live;
using pelix::hash_slot::k_max_generation;
using pelix::hash_slot::k_sealed;
using pelix::hash_slot::k_state_mask;
using pelix::hash_slot::Slot;

// One cache line per slot (see hash_registry.h).
Slot pelix::hash_slot::g_slots[k_capacity];

namespace {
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

// claim - holds free slot `index` for an open; false when it is not free,
// and then *sealed says whether a close has sealed it.  The generation moves
// on now, so that no handle of the slot's last open can hold it from here on.
bool claim(uint32_t index, bool *sealed) {
    std::atomic<uint32_t> &word = g_slots[index].word;
    uint32_t seen = word.load(std::memory_order_relaxed);
    if ((seen & k_state_mask) == k_free &&
        word.compare_exchange_strong(seen, (next_generation(seen >> 2) << 2) | k_held,
                                     std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
    }
    *sealed = (seen & k_state_mask) == k_sealed;
    return false;
}

// set_state - moves a slot that this call holds (or has sealed) to `state`,
// keeping its generation.
void set_state(uint32_t index, uint32_t state) {
    std::atomic<uint32_t> &word = g_slots[index].word;
    const uint32_t seen = word.load(std::memory_order_relaxed);
    word.store((seen & ~k_state_mask) | state, std::memory_order_release);
}

}  // namespace

bool pelix::hash_slot::wait_and_hold(Slot *slot, uint32_t live) {
    const uint32_t held = (live & ~k_state_mask) | k_held;
    for (;;) {
        uint32_t seen = live;
        if (slot->word.compare_exchange_weak(seen, held, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            return true;
        }
        if (seen == held) {
            sched_yield();
        } else if (seen != live) {
            return false;  // closed, reopened, sealed, or never this generation
        }
    }
}

pelix::ClaimResult pelix::hash_registry_claim(uint32_t *out_slot) {
    // Each stripe starts in its own stretch of the table, so that threads
    // opening at the same time seldom try the same slots.
    const uint32_t stripe = this_thread_stripe_index();
    std::atomic<uint32_t> &next = g_call_stripes[stripe].next_slot;
    const uint32_t start =
        next.load(std::memory_order_relaxed) + stripe * (k_capacity / k_call_stripes);
    for (uint32_t i = 0; i < k_capacity; ++i) {
        const uint32_t index = (start + i) & k_index_mask;
        bool sealed = false;
        if (!claim(index, &sealed)) {
            if (sealed) {
                return CLAIM_SEALED;
            }
            continue;
        }
        // Freed slots rest a while before reuse, so a stale handle meets a
        // fresh generation later rather than sooner.
        next.store(index + 1 - stripe * (k_capacity / k_call_stripes), std::memory_order_relaxed);
        *out_slot = index;
        return CLAIMED;
    }
    return CLAIM_FULL;
}

void pelix::hash_registry_unclaim(uint32_t slot) {
    set_state(slot, k_free);
}

Sec_PELIX_HashHandle pelix::hash_registry_publish(uint32_t slot, R1_DGST_CTX *ctx) {
    g_slots[slot].ctx = ctx;
    const uint32_t generation = g_slots[slot].word.load(std::memory_order_relaxed) >> 2;
    set_state(slot, k_live);
    return (generation << k_index_bits) | slot;
}

void pelix::hash_registry_vacate(const HashHold &held) {
    held.slot->ctx = nullptr;
    held.slot->word.store((held.live & ~k_state_mask) | k_free, std::memory_order_release);
}

void pelix::hash_registry_seal(void) {
    for (uint32_t index = 0; index < k_capacity; ++index) {
        std::atomic<uint32_t> &word = g_slots[index].word;
        uint32_t seen = word.load(std::memory_order_relaxed);
        for (;;) {
            if ((seen & k_state_mask) == k_held) {
                sched_yield();  // a call is running on it, or an open
                seen = word.load(std::memory_order_relaxed);
                continue;
            }
            if (word.compare_exchange_weak(seen, (seen & ~k_state_mask) | k_sealed,
                                           std::memory_order_acquire, std::memory_order_relaxed)) {
                break;
            }
        }
    }
    // Nothing else runs on any slot now: the contexts left open go back to
    // the memory context they came from.
    for (uint32_t index = 0; index < k_capacity; ++index) {
        R1_DGST_CTX *ctx = g_slots[index].ctx;
        if (ctx != nullptr) {
            g_slots[index].ctx = nullptr;
            R1_DGST_CTX_free(ctx);
        }
    }
}

void pelix::hash_registry_unseal(void) {
    for (uint32_t index = 0; index < k_capacity; ++index) {
        set_state(index, k_free);
    }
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
