// SHA-1 hash contexts behind 32-bit handles.  Every handle is checked in
// the registry (core/hash_registry.h) and held there while it is used, and
// every call counts itself in flight (core/library_call.h) so that a close
// waits for it.

#include "pelix.h"

#include "core/hash_registry.h"
#include "core/library_call.h"
#include "core/owner.h"
#include "crypto/toolkit.h"

#include <stdint.h>

namespace {

// A toolkit digest context that no handle names: not yet registered, or
// taken out of the registry by a close.
struct DigestContext {
    using Handle = R1_DGST_CTX *;
    static void give_back(R1_DGST_CTX *ctx) { R1_DGST_CTX_free(ctx); }
};
using OwnedContext = pelix::Owner<DigestContext>;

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
    const pelix::LibraryCall call;
    R_DMEM *mem = call.context();
    if (mem == nullptr) {
        return 4;
    }
    // A context that is not handed out is given back at once.
    OwnedContext ctx;
    if (R1_DGST_CTX_new_digest(ctx.out(), mem, R1_DGST_METH_sha1_tiny()) != 0) {
        return 5;
    }
    if (R1_DGST_CTX_init(ctx.get()) != 0) {
        return 5;
    }
    Sec_PELIX_HashHandle handle = 0;
    if (!pelix::hash_registry_add(ctx.get(), &handle)) {
        return 5;
    }
    (void)ctx.release();  // the registry holds it now
    *handleOut = handle;
    return 0;
}

int Sec_PELIX_HASH_Update(Sec_PELIX_HashHandle handle, const unsigned char *data,
                          uint32_t dataLength) {
    if (handle == 0 || data == nullptr || dataLength == 0) {
        return 2;
    }
    // Without a library memory context no handle is open, and the registry
    // refuses it.
    const pelix::LibraryCall call;
    if (!call.admitted()) {
        return 2;
    }
    pelix::HashHold hold;
    if (!pelix::hash_registry_hold(handle, &hold)) {
        return 2;
    }
    int result = R1_DGST_CTX_update(hold.ctx, data, dataLength) == 0 ? 0 : 5;
    pelix::hash_registry_release(hold);
    return result;
}

int Sec_PELIX_HASH_Final(Sec_PELIX_HashHandle handle, unsigned char *digest,
                         uint32_t *digestLength) {
    if (handle == 0) {
        return 2;
    }
    // Every use ends or may end the context: a running verification must be
    // able to close its contexts while a close waits for it.
    const pelix::LibraryCall call(pelix::CallKind::GIVES_BACK);
    if (!call.admitted()) {
        return 2;
    }
    pelix::HashHold hold;
    if (!pelix::hash_registry_hold(handle, &hold)) {
        return 2;
    }
    if (digest == nullptr && digestLength == nullptr) {
        OwnedContext discarded(pelix::hash_registry_close(hold));
        return 0;
    }
    if (digest == nullptr) {
        int result =
            R1_DGST_CTX_ctrl(hold.ctx, R1_DGST_CTRL_GET_DIGEST_LEN, digestLength, nullptr) == 0 ? 0
                                                                                                : 5;
        pelix::hash_registry_release(hold);
        return result;
    }
    if (digestLength == nullptr) {
        pelix::hash_registry_release(hold);
        return 2;
    }
    // Taking the digest closes the context whatever the final step says.
    const OwnedContext ctx(pelix::hash_registry_close(hold));
    return R1_DGST_CTX_final(ctx.get(), digest) == 0 ? 0 : 5;
}

}  // extern "C"
