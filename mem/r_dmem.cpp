// Memory-context dispatch and the heap method.
//
// The dispatch functions look the operation up in the context's method table
// and forward the call unchanged; everything a method decides stays in the
// method.

#include "pelix.h"

#include <string.h>

extern "C" {

int R_DMEM_new(R_DMEM **out_ctx, const R_DMEM_METH *meth, R_DMEM *parent, void *params) {
    if (meth == nullptr) {
        if (parent == nullptr) {
            return R_DMEM_ERR_NULL_ARG;
        }
        meth = parent->meth;
    }
    return meth->new_ctx(out_ctx, meth, parent, params);
}

int R_DMEM_cleanup(R_DMEM *ctx) {
    if (ctx == nullptr) {
        return R_DMEM_ERR_NULL_ARG;
    }
    return ctx->meth->cleanup(ctx);
}

int R_DMEM_ctrl(R_DMEM *ctx, uint32_t code, uintptr_t arg, void **out_value) {
    if (ctx == nullptr) {
        return R_DMEM_ERR_NULL_ARG;
    }
    return ctx->meth->ctrl(ctx, code, arg, out_value);
}

int R_DMEM_malloc(void **out_ptr, uint32_t size, R_DMEM *ctx, uint32_t flags) {
    return ctx->meth->malloc_fn(out_ptr, size, ctx, flags);
}

int R_DMEM_realloc(void **inout_ptr, uint32_t new_size, R_DMEM *ctx, uint32_t old_size,
                   uint32_t flags) {
    return ctx->meth->realloc_fn(inout_ptr, new_size, ctx, old_size, flags);
}

void R_DMEM_free(void *ptr, R_DMEM *ctx) {
    if (ptr == nullptr) {
        return;
    }
    ctx->meth->free_fn(ptr, ctx);
}

}  // extern "C"

namespace {

int r_dmem_sys_new(R_DMEM **out_ctx, const R_DMEM_METH *, R_DMEM *parent, void *) {
    R_DMEM *ctx = nullptr;
    if (parent != nullptr) {
        void *record = nullptr;
        int status = parent->meth->malloc_fn(&record, sizeof(R_DMEM), parent, R_DMEM_ZERO_FILL);
        if (status != 0) {
            return status;
        }
        ctx = static_cast<R_DMEM *>(record);
        ctx->parent = parent;
    } else {
        ctx = static_cast<R_DMEM *>(RSA_CK_malloc(sizeof(R_DMEM)));
        if (ctx == nullptr) {
            return R_DMEM_ERR_ALLOC;
        }
        memset(ctx, 0, sizeof(R_DMEM));
    }
    ctx->meth = R_DMEM_meth_malloc();
    ctx->data = nullptr;
    ctx->flags |= R_DMEM_CTX_OWNED;
    *out_ctx = ctx;
    return 0;
}

int r_dmem_sys_cleanup(R_DMEM *ctx) {
    if ((ctx->flags & R_DMEM_CTX_OWNED) != 0) {
        if (ctx->parent != nullptr) {
            ctx->parent->meth->free_fn(ctx, ctx->parent);
        } else {
            RSA_CK_free(ctx);
        }
    }
    return 0;
}

int r_dmem_sys_malloc(void **out_ptr, uint32_t size, R_DMEM *, uint32_t flags) {
    void *block = RSA_CK_malloc(size);
    if (block == nullptr) {
        return R_DMEM_ERR_ALLOC;
    }
    if ((flags & R_DMEM_ZERO_FILL) != 0) {
        memset(block, 0, size);
    }
    *out_ptr = block;
    return 0;
}

int r_dmem_sys_realloc(void **inout_ptr, uint32_t new_size, R_DMEM *, uint32_t old_size,
                       uint32_t flags) {
    // A resize to 0 bytes asks the hook for 1: the C library may free the
    // block and return null for 0, which would report a failure while the
    // caller's block is already gone.
    void *block = RSA_CK_realloc(*inout_ptr, new_size != 0 ? new_size : 1);
    if (block == nullptr) {
        return R_DMEM_ERR_ALLOC;
    }
    // The zero fill trusts the caller's old size; the block's own is unknown.
    if ((flags & R_DMEM_ZERO_FILL) != 0 && new_size > old_size) {
        memset(static_cast<unsigned char *>(block) + old_size, 0, new_size - old_size);
    }
    *inout_ptr = block;
    return 0;
}

void r_dmem_sys_free(void *ptr, R_DMEM *) {
    if (ptr != nullptr) {
        RSA_CK_free(ptr);
    }
}

int r_dmem_sys_ctrl(R_DMEM *, uint32_t, uintptr_t, void **) {
    return 0;
}

// Constant-initialised, so it is complete before any caller can see it.
const R_DMEM_METH k_sys_method = {
    "system malloc",
    r_dmem_sys_new,
    r_dmem_sys_cleanup,
    r_dmem_sys_malloc,
    r_dmem_sys_realloc,
    r_dmem_sys_free,
    r_dmem_sys_ctrl,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" const R_DMEM_METH *R_DMEM_meth_malloc(void) {
    return &k_sys_method;
}
