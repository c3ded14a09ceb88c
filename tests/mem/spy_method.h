// spy_method.h - a memory method that records every call made to it, for
// tests of dispatch and of contexts made from a parent.
#ifndef PELIX_TEST_SPY_METHOD_H
#define PELIX_TEST_SPY_METHOD_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "pelix.h"

namespace pelix_test {

// Status the spy returns for a refused allocation; a context made from it
// must hand this back unchanged.
constexpr int k_spy_refused = 4321;

struct SpyCall {
    enum Kind { New, Cleanup, Malloc, Realloc, Free, Ctrl } kind;
    R_DMEM *ctx = nullptr;
    void *ptr = nullptr;  // out/inout address, or the freed block
    uint32_t size = 0;    // size, new size, or ctrl code
    uint32_t old_size = 0;
    uint32_t flags = 0;
    uintptr_t arg = 0;
    const R_DMEM_METH *meth = nullptr;
    void *params = nullptr;
    void *result = nullptr;  // the block a malloc handed out
};

// SpyState - lives in the spy context's `data`.  Blocks come from the process
// heap, `misalign` bytes past a 16-aligned address, filled with 0xA5 unless
// zero fill is asked for.  `fail_malloc_at` refuses the nth malloc (1-based).
struct SpyState {
    std::vector<SpyCall> calls;
    std::map<void *, void *> live;  // handed out -> base
    int mallocs = 0;
    int fail_malloc_at = 0;
    size_t misalign = 0;
    int unknown_frees = 0;
    int status = 0;  // what new, cleanup and ctrl return

    int count(SpyCall::Kind k) const {
        int n = 0;
        for (const SpyCall &c : calls) {
            n += c.kind == k;
        }
        return n;
    }
    ~SpyState() {
        for (auto &b : live) {
            std::free(b.second);
        }
    }
};

inline SpyState *spy_state(R_DMEM *ctx) {
    return static_cast<SpyState *>(ctx->data);
}

inline int spy_new(R_DMEM **out_ctx, const R_DMEM_METH *meth, R_DMEM *parent, void *params) {
    SpyCall c{SpyCall::New};
    c.ptr = out_ctx;
    c.meth = meth;
    c.ctx = parent;
    c.params = params;
    SpyState *s = spy_state(parent);
    s->calls.push_back(c);
    return s->status;
}

inline int spy_cleanup(R_DMEM *ctx) {
    SpyCall c{SpyCall::Cleanup};
    c.ctx = ctx;
    spy_state(ctx)->calls.push_back(c);
    return spy_state(ctx)->status;
}

inline int spy_malloc(void **out_ptr, uint32_t size, R_DMEM *ctx, uint32_t flags) {
    SpyState *s = spy_state(ctx);
    SpyCall c{SpyCall::Malloc};
    c.ctx = ctx;
    c.ptr = out_ptr;
    c.size = size;
    c.flags = flags;
    s->calls.push_back(c);
    if (++s->mallocs == s->fail_malloc_at) {
        return k_spy_refused;
    }
    void *base = nullptr;
    if (posix_memalign(&base, 16, size + s->misalign) != 0) {
        return k_spy_refused;
    }
    unsigned char *p = static_cast<unsigned char *>(base) + s->misalign;
    std::memset(p, (flags & R_DMEM_ZERO_FILL) ? 0 : 0xA5, size);
    s->live[p] = base;
    s->calls.back().result = p;
    *out_ptr = p;
    return 0;
}

inline int spy_realloc(void **inout_ptr, uint32_t new_size, R_DMEM *ctx, uint32_t old_size,
                       uint32_t flags) {
    SpyCall c{SpyCall::Realloc};
    c.ctx = ctx;
    c.ptr = inout_ptr;
    c.size = new_size;
    c.old_size = old_size;
    c.flags = flags;
    spy_state(ctx)->calls.push_back(c);
    return spy_state(ctx)->status;
}

inline void spy_free(void *ptr, R_DMEM *ctx) {
    SpyState *s = spy_state(ctx);
    SpyCall c{SpyCall::Free};
    c.ctx = ctx;
    c.ptr = ptr;
    s->calls.push_back(c);
    auto it = s->live.find(ptr);
    if (it == s->live.end()) {
        s->unknown_frees += 1;
        return;
    }
    std::free(it->second);
    s->live.erase(it);
}

inline int spy_ctrl(R_DMEM *ctx, uint32_t code, uintptr_t arg, void **out_value) {
    SpyCall c{SpyCall::Ctrl};
    c.ctx = ctx;
    c.size = code;
    c.arg = arg;
    c.ptr = out_value;
    spy_state(ctx)->calls.push_back(c);
    return spy_state(ctx)->status;
}

inline const R_DMEM_METH k_spy_method = {
    "spy", spy_new, spy_cleanup, spy_malloc, spy_realloc, spy_free, spy_ctrl, nullptr, nullptr,
};

// SpyContext - a context record served by the spy method, with its state.
struct SpyContext {
    SpyState state;
    R_DMEM ctx{nullptr, &k_spy_method, &state, 0, 0};
};

}  // namespace pelix_test

#endif
