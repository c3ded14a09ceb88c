// hash_registry.h - the set of open digest contexts behind HashHandles.
//
// A fixed table of SEC_PELIX_HASH_REGISTRY_CAPACITY slots holds every open
// context, so that a handle is checked before anything it names is touched:
// one that is closed, forged or never issued finds no slot and is refused
// without reading the memory it may once have named.
//
// On every target a handle is (generation << 10) | slot; the generation (22
// bits, never 0, so no handle is 0) changes every time a slot is reused, so
// a slot's handles repeat only after 2^22 - 1 reuses.  Each slot's
// generation starts from the system's random source when the library first
// starts, so that handles cannot be told in advance: a handle guessed
// without having seen one meets a live context about once in 2^22 tries.
//
// A call holds the slot of the context it uses from lookup to its last use:
// each slot has one state word (free, live, held or sealed, with the
// generation), moved with compare-and-swap.  A second call on a held slot
// waits until the first lets go; a close that wins makes every later call on
// the handle fail.  Every slot has a cache line of its own, so calls on
// different contexts write no line in common and wait for nothing; an open
// starts its search for a free slot where the last open of its thread's
// stripe left off (core/library_call.h).  The hold is also what keeps the
// library memory context alive under a hash call: Sec_PELIX_Lib_Close seals
// every slot, waiting for each holder to let go, before it destroys the
// context.  The table is static: no memory is taken while running.
#ifndef PELIX_CORE_HASH_REGISTRY_H
#define PELIX_CORE_HASH_REGISTRY_H

#include "core/library_call.h"
#include "crypto/toolkit.h"

#include <stdint.h>
#include <atomic>

namespace pelix {

// The table itself, for the inline hold and release below; nothing else
// reaches into it.
namespace hash_slot {

constexpr uint32_t k_index_bits = 10;
constexpr uint32_t k_capacity = 1u << k_index_bits;
static_assert(k_capacity == SEC_PELIX_HASH_REGISTRY_CAPACITY,
              "registry capacity and the public constant disagree");
constexpr uint32_t k_index_mask = k_capacity - 1;
constexpr uint32_t k_max_generation = (1u << (32 - k_index_bits)) - 1;

// Slot word: generation << 2 | state.  A slot moves free -> held -> live
// when opened, live -> held -> live for each call that uses it, and
// live -> held -> free when closed; a close moves every slot to sealed and
// back to free.  Only the call that moved a slot to held (or the close that
// sealed it) touches its context until it leaves that state; the generation
// changes on every open, so a word seen once can never be mistaken for a
// later open's.
enum : uint32_t { k_free = 0, k_live = 1, k_held = 2, k_sealed = 3, k_state_mask = 3 };

struct alignas(k_cache_line) Slot {
    std::atomic<uint32_t> word;
    R1_DGST_CTX *ctx;  // read and written only by the slot's holder
};
static_assert(sizeof(Slot) == k_cache_line, "a slot fills one cache line");

// Hidden, so that the library reaches it without a GOT load.
extern __attribute__((visibility("hidden"))) Slot g_slots[k_capacity];

// wait_and_hold - the slow path of hash_registry_hold: the slot is held by
// another call (wait for it) or not open with the word `live`.
bool wait_and_hold(Slot *slot, uint32_t live);

}  // namespace hash_slot

// HashHold - one call's hold on an open context.
struct HashHold {
    R1_DGST_CTX *ctx;
    hash_slot::Slot *slot;
    uint32_t live;  // the slot's word once the hold ends
};

// How a claim ended.
enum ClaimResult {
    CLAIMED,
    CLAIM_FULL,   // every slot is open or in use
    CLAIM_SEALED  // a close is running: it sealed a slot the claim tried
};

// hash_registry_claim - holds a free slot for an open.  The slot keeps the
// library memory context alive until it is published or unclaimed.
ClaimResult hash_registry_claim(uint32_t *out_slot);
// hash_registry_unclaim - gives a claimed slot back unused.
void hash_registry_unclaim(uint32_t slot);
// hash_registry_publish - makes a claimed slot the open context `ctx` and
// returns its handle.
Sec_PELIX_HashHandle hash_registry_publish(uint32_t slot, R1_DGST_CTX *ctx);
// hash_registry_try_hold - takes the context of an open handle for one call
// if no other call holds it: one compare-and-swap on the slot's own line.
// False when the handle is not open, or held (hash_registry_hold waits).
inline bool hash_registry_try_hold(Sec_PELIX_HashHandle handle, HashHold *out_hold) {
    using namespace hash_slot;
    Slot *const slot = &g_slots[handle & k_index_mask];
    // No slot is ever live or held under generation 0, so the handle 0 and
    // its kin fail the compare.
    const uint32_t live = ((handle >> k_index_bits) << 2) | k_live;
    uint32_t seen = live;
    if (!slot->word.compare_exchange_strong(seen, (live & ~k_state_mask) | k_held,
                                            std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
    }
    out_hold->ctx = slot->ctx;
    out_hold->slot = slot;
    out_hold->live = live;
    return true;
}
// hash_registry_hold - as hash_registry_try_hold, but waits while another
// call holds the context; false when the handle is not open (0 included).
inline bool hash_registry_hold(Sec_PELIX_HashHandle handle, HashHold *out_hold) {
    using namespace hash_slot;
    if (hash_registry_try_hold(handle, out_hold)) {
        return true;
    }
    Slot *const slot = &g_slots[handle & k_index_mask];
    const uint32_t live = ((handle >> k_index_bits) << 2) | k_live;
    if (!wait_and_hold(slot, live)) {
        return false;
    }
    out_hold->ctx = slot->ctx;
    out_hold->slot = slot;
    out_hold->live = live;
    return true;
}
// hash_registry_release - ends a hold; the context stays open.
inline void hash_registry_release(const HashHold &hold) {
    hold.slot->word.store(hold.live, std::memory_order_release);
}
// hash_registry_vacate - ends a hold and closes the handle, once the caller
// has freed the context; until then the slot keeps the memory context alive.
void hash_registry_vacate(const HashHold &hold);
// hash_registry_seal - takes every slot, waiting for each call that holds
// one, frees every context still open and kills its handle.  Until
// hash_registry_unseal, every open and every call on a handle is refused.
// Called by the close, with the lifecycle lock held.
void hash_registry_seal(void);
// hash_registry_unseal - frees every slot after hash_registry_seal.
void hash_registry_unseal(void);
// hash_registry_seed - gives every free slot a random generation from the
// system's random source; false when there is none (the generations are
// left as they are).  Called once, when the library first starts, before any
// context is open.
bool hash_registry_seed(void);

}  // namespace pelix

#endif
