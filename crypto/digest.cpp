// SHA-1 digest contexts of the toolkit, over crypto/sha1.h (the portable or a
// hardware compression kernel) and an R_DMEM memory context.

#include "crypto/select.h"
#include "crypto/sha1.h"
#include "crypto/toolkit.h"

#include <stddef.h>
#include <string.h>

struct R1_DGST_METH {
    const char *name;
    uint32_t digest_len;
    uint32_t block_len;
    uint32_t state_size;
    // DER DigestInfo up to the digest bytes, for PKCS #1 v1.5 signatures.
    const unsigned char *digest_info_prefix;
    uint32_t digest_info_prefix_len;
    void (*init)(void *state);
    void (*update)(void *state, size_t len, const uint8_t *data);
    void (*digest)(void *state, size_t len, uint8_t *out);
};

// The state follows the header in the same record, so a context is a single
// allocation and closing it is a single free.  The state holds no pointer
// and needs no teardown.
struct R1_DGST_CTX {
    R_DMEM *mem;
    const R1_DGST_METH *meth;
    pelix::Sha1State state;
};

namespace {

// The kernel is picked here, once per digest, from what the CPU offers.
void sha1_init_state(void *state) {
    pelix::sha1_begin(static_cast<pelix::Sha1State *>(state), pelix::sha1_kernel_chosen());
}
void sha1_update_state(void *state, size_t len, const uint8_t *data) {
    pelix::sha1_absorb(static_cast<pelix::Sha1State *>(state), data, len);
}
void sha1_digest_state(void *state, size_t len, uint8_t *out) {
    (void)len;  // always the method's 20 bytes
    pelix::sha1_finish(static_cast<pelix::Sha1State *>(state), out);
}

const unsigned char k_sha1_digest_info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                            0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

const R1_DGST_METH k_sha1_method = {
    "sha1",
    20,
    64,
    sizeof(pelix::Sha1State),
    k_sha1_digest_info,
    sizeof(k_sha1_digest_info),
    sha1_init_state,
    sha1_update_state,
    sha1_digest_state,
};

}  // namespace

extern "C" {

const R1_DGST_METH *R1_DGST_METH_sha1_tiny(void) {
    return &k_sha1_method;
}

int R1_DGST_CTX_new_digest(R1_DGST_CTX **out_ctx, R_DMEM *mem, const R1_DGST_METH *meth) {
    if (out_ctx == nullptr || mem == nullptr || meth == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    // Only methods whose state fits the record are accepted.
    if (meth->state_size > sizeof(pelix::Sha1State)) {
        return R_TK_ERR_BAD_REQUEST;
    }
    void *record = nullptr;
    int status = R_DMEM_malloc(&record, sizeof(R1_DGST_CTX), mem, R_DMEM_ZERO_FILL);
    if (status != 0) {
        return status;
    }
    R1_DGST_CTX *ctx = static_cast<R1_DGST_CTX *>(record);
    ctx->mem = mem;
    ctx->meth = meth;
    // Started already, so the state always has its kernel.
    meth->init(&ctx->state);
    *out_ctx = ctx;
    return 0;
}

int R1_DGST_CTX_init(R1_DGST_CTX *ctx) {
    if (ctx == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    ctx->meth->init(&ctx->state);
    return 0;
}

int R1_DGST_CTX_update(R1_DGST_CTX *ctx, const unsigned char *data, uint32_t len) {
    if (ctx == nullptr || (data == nullptr && len != 0)) {
        return R_TK_ERR_NULL_ARG;
    }
    if (len != 0) {
        ctx->meth->update(&ctx->state, len, data);
    }
    return 0;
}

int R1_DGST_CTX_ctrl(R1_DGST_CTX *ctx, int code, uint32_t *out_word, void *out_extra) {
    (void)out_extra;
    if (ctx == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    if (code != R1_DGST_CTRL_GET_DIGEST_LEN) {
        return R_TK_ERR_BAD_REQUEST;
    }
    if (out_word == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    *out_word = ctx->meth->digest_len;
    return 0;
}

int R1_DGST_CTX_final(R1_DGST_CTX *ctx, unsigned char *out) {
    if (ctx == nullptr || out == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    ctx->meth->digest(&ctx->state, ctx->meth->digest_len, out);
    return 0;
}

void R1_DGST_CTX_free(R1_DGST_CTX *ctx) {
    if (ctx == nullptr) {
        return;
    }
    R_DMEM *mem = ctx->mem;
    // The state held content-derived bytes; leave none behind in the arena.
    memset(ctx, 0, sizeof(*ctx));
    R_DMEM_free(ctx, mem);
}

}  // extern "C"

// Lets the signature side read a method's DigestInfo without exposing the
// table's layout in the header.
namespace pelix {
bool digest_info_of(const R1_DGST_METH *meth, const unsigned char **out_prefix,
                    uint32_t *out_prefix_len, uint32_t *out_digest_len) {
    if (meth == nullptr || meth->digest_info_prefix == nullptr) {
        return false;
    }
    *out_prefix = meth->digest_info_prefix;
    *out_prefix_len = meth->digest_info_prefix_len;
    *out_digest_len = meth->digest_len;
    return true;
}
}  // namespace pelix
