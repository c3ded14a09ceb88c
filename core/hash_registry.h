// hash_registry.h - maps 32-bit HashHandles to digest contexts.
//
// On 32-bit targets a handle is the context's address and nothing is kept.
// Where addresses are wider, a fixed table of SEC_PELIX_HASH_REGISTRY_CAPACITY
// slots holds the open contexts.  A handle is (generation << 10) | slot; the
// generation (22 bits, never 0, so no handle is 0) changes every time a slot
// is reused, so a closed or forged handle matches no slot and is refused
// without touching the memory it once named.  Lookups take no lock and are
// safe while other threads open or close other handles.  The table is
// static: the registry takes no memory while running.
#ifndef PELIX_CORE_HASH_REGISTRY_H
#define PELIX_CORE_HASH_REGISTRY_H

#include "crypto/toolkit.h"

namespace pelix {

// hash_registry_add - hands out a handle for `ctx`; false when every slot
// is taken (nothing is kept then).
bool hash_registry_add(R1_DGST_CTX *ctx, Sec_PELIX_HashHandle *out_handle);
// hash_registry_find - the context of an open handle, or NULL.
R1_DGST_CTX *hash_registry_find(Sec_PELIX_HashHandle handle);
// hash_registry_remove - closes the handle and returns its context (which
// the caller frees), or NULL when the handle is not open.
R1_DGST_CTX *hash_registry_remove(Sec_PELIX_HashHandle handle);
// hash_registry_close_all - frees every context still open and kills its
// handle.  Called while the library memory context is being destroyed, with
// no other call in flight; a no-op on 32-bit targets.
void hash_registry_close_all(void);

}  // namespace pelix

#endif
