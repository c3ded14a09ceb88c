// hash_registry.h - the set of open digest contexts behind HashHandles.
//
// A fixed table of SEC_PELIX_HASH_REGISTRY_CAPACITY slots holds every open
// context, so that a handle is checked before anything it names is touched:
// one that is closed, forged or never issued finds no slot and is refused
// without reading the memory it may once have named.
//
// Where addresses are wider than a handle, a handle is (generation << 10) |
// slot; the generation (22 bits, never 0, so no handle is 0) changes every
// time a slot is reused, so a slot's handles repeat only after 2^22 - 1
// reuses.  Each slot's generation starts from the system's random source
// when the library first starts, so that handles cannot be told in advance:
// a handle guessed without having seen one meets a live context about once
// in 2^22 tries.  On 32-bit targets the handle is the context's address, and
// the slot is found from a hash of it.
//
// A call holds the slot of the context it uses from lookup to its last use:
// each slot has one state word (free, live or held, with the generation),
// moved with compare-and-swap.  A second call on a held slot waits until the
// first lets go; a close that wins makes every later call on the handle fail.
// Only calls on the same context ever wait for each other, which the caller's
// contract already rules out; calls on different contexts wait for nothing
// (opens share one atomic counter).  The table is static: no memory is taken
// while running.
#ifndef PELIX_CORE_HASH_REGISTRY_H
#define PELIX_CORE_HASH_REGISTRY_H

#include "crypto/toolkit.h"

#include <stdint.h>

namespace pelix {

// HashHold - one call's hold on an open context.
struct HashHold {
    R1_DGST_CTX *ctx;
    uint32_t slot;
};

// hash_registry_add - hands out a handle for `ctx`; false when every slot
// is taken (nothing is kept then).
bool hash_registry_add(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle);
// hash_registry_hold - takes the context of an open handle for one call,
// waiting while another call holds it; false when the handle is not open.
bool hash_registry_hold(Sec_PELIX_HashHandle handle, HashHold *out_hold);
// hash_registry_release - ends a hold; the context stays open.
void hash_registry_release(const HashHold &hold);
// hash_registry_close - ends a hold and closes the handle; returns the
// context, which the caller frees.
R1_DGST_CTX *hash_registry_close(const HashHold &hold);
// hash_registry_close_all - frees every context still open and kills its
// handle.  Called while the library memory context is being destroyed, with
// no other call in flight.
void hash_registry_close_all(void);
// hash_registry_seed - gives every free slot a random generation from the
// system's random source; false when there is none (the generations are
// left as they are).  Called once, when the library first starts, before any
// context is open.
bool hash_registry_seed(void);

}  // namespace pelix

#endif
