// SHA-1 hash contexts behind 32-bit handles.  Every handle is checked in
// the registry (core/hash_registry.h) and held there while it is used; the
// hold is also what a close waits for (core/library_call.h), so a hash call
// counts itself nowhere else.

#include "pelix.h"

#include "core/hash_registry.h"
#include "core/library_call.h"
#include "crypto/toolkit.h"

#include <stdint.h>

namespace {

// update_held - feeds a held context and lets it go.
inline int update_held(const pelix::HashHold &hold, const unsigned char *data,
                       uint32_t dataLength) {
    const int result = R1_DGST_CTX_update(hold.ctx, data, dataLength) == 0 ? 0 : 5;
    pelix::hash_registry_release(hold);
    return result;
}

__attribute__((noinline)) int update_waiting(Sec_PELIX_HashHandle handle, const unsigned char *data,
                                             uint32_t dataLength) {
    pelix::HashHold hold;
    if (!pelix::hash_registry_hold(handle, &hold)) {
        return 2;
    }
    return update_held(hold, data, dataLength);
}

}  // namespace

extern "C" {

int Sec_PELIX_HASH_Init(Sec_PELIX_HashHandle *handleOut, int32_t hashType) {
    if (handleOut == nullptr) {
        return 2;
    }
    if (hashType != 0) {
        return 3;
    }
    *handleOut = 0;
    // The claimed slot keeps the library memory context alive until it is
    // published or given back: a close seals every slot before it destroys
    // the context.
    uint32_t slot = 0;
    switch (pelix::hash_registry_claim(&slot)) {
        case pelix::CLAIMED:
            break;
        case pelix::CLAIM_SEALED:
            return 4;  // a close is running
        default:
            return 5;  // every slot is open
    }
    R_DMEM *mem = pelix::g_library_closing.load(std::memory_order_relaxed)
                      ? nullptr
                      : pelix::g_library_context.load(std::memory_order_acquire);
    if (mem == nullptr) {
        pelix::hash_registry_unclaim(slot);
        return 4;
    }
    R1_DGST_CTX *ctx = nullptr;
    if (R1_DGST_CTX_new_digest(&ctx, mem, R1_DGST_METH_sha1_tiny()) != 0) {
        pelix::hash_registry_unclaim(slot);
        return 5;
    }
    // A context that is not handed out is given back at once.
    if (R1_DGST_CTX_init(ctx) != 0) {
        R1_DGST_CTX_free(ctx);
        pelix::hash_registry_unclaim(slot);
        return 5;
    }
    *handleOut = pelix::hash_registry_publish(slot, ctx);
    return 0;
}

int Sec_PELIX_HASH_Update(Sec_PELIX_HashHandle handle, const unsigned char *data,
                          uint32_t dataLength) {
    if (handle == 0 || data == nullptr || dataLength == 0) {
        return 2;
    }
    // The registry refuses every handle while no library memory context
    // exists (none is open then).  A handle that another call holds, or that
    // is not open, goes the slow way, so that the common path keeps little
    // across the toolkit's call.
    pelix::HashHold hold;
    if (!pelix::hash_registry_try_hold(handle, &hold)) {
        return update_waiting(handle, data, dataLength);
    }
    return update_held(hold, data, dataLength);
}

int Sec_PELIX_HASH_Final(Sec_PELIX_HashHandle handle, unsigned char *digest,
                         uint32_t *digestLength) {
    pelix::HashHold hold;
    if (handle == 0 || !pelix::hash_registry_hold(handle, &hold)) {
        return 2;
    }
    if (digest == nullptr && digestLength == nullptr) {
        R1_DGST_CTX_free(hold.ctx);
        pelix::hash_registry_vacate(hold);
        return 0;
    }
    if (digest == nullptr) {
        const int result =
            R1_DGST_CTX_ctrl(hold.ctx, R1_DGST_CTRL_GET_DIGEST_LEN, digestLength, nullptr) == 0 ? 0
                                                                                                : 5;
        pelix::hash_registry_release(hold);
        return result;
    }
    if (digestLength == nullptr) {
        pelix::hash_registry_release(hold);
        return 2;
    }
    // Taking the digest closes the context whatever the final step says; the
    // slot is let go only once the context's memory is back.
    const int result = R1_DGST_CTX_final(hold.ctx, digest) == 0 ? 0 : 5;
    R1_DGST_CTX_free(hold.ctx);
    pelix::hash_registry_vacate(hold);
    return result;
}

}  // extern "C"
