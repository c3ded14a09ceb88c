// fail_nth_digest_*: the wrappers in front of the digest calls that can fail.

#include "support/seams.h"

#include "crypto/toolkit.h"

#include <atomic>

extern "C" {
int __real_R1_DGST_CTX_update(R1_DGST_CTX *ctx, const unsigned char *data, uint32_t len);
int __real_R1_DGST_CTX_final(R1_DGST_CTX *ctx, unsigned char *out);
int __real_R1_DGST_CTX_ctrl(R1_DGST_CTX *ctx, int code, uint32_t *out_word, void *out_extra);
int __wrap_R1_DGST_CTX_update(R1_DGST_CTX *ctx, const unsigned char *data, uint32_t len);
int __wrap_R1_DGST_CTX_final(R1_DGST_CTX *ctx, unsigned char *out);
int __wrap_R1_DGST_CTX_ctrl(R1_DGST_CTX *ctx, int code, uint32_t *out_word, void *out_extra);
}

namespace {

// Countdowns: 0 is disarmed; the call that brings one from 1 to 0 fails.
// Atomic so that threaded tests stay well defined.
std::atomic<uint32_t> g_fail_update{0};
std::atomic<uint32_t> g_fail_final{0};
std::atomic<uint32_t> g_fail_ctrl{0};

pelix_test::DigestUpdateHook g_update_hook = nullptr;
void *g_update_hook_user = nullptr;
std::atomic<uint32_t> g_updates_seen{0};

bool injected_failure(std::atomic<uint32_t> &countdown) {
    uint32_t left = countdown.load(std::memory_order_relaxed);
    while (left != 0) {
        if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 1;
        }
    }
    return false;
}

}  // namespace

void pelix_test::fail_nth_digest_update(uint32_t n) {
    g_fail_update.store(n);
}
void pelix_test::fail_nth_digest_final(uint32_t n) {
    g_fail_final.store(n);
}
void pelix_test::fail_nth_digest_ctrl(uint32_t n) {
    g_fail_ctrl.store(n);
}
void pelix_test::set_digest_update_hook(DigestUpdateHook hook, void *user) {
    g_update_hook = hook;
    g_update_hook_user = user;
    g_updates_seen.store(0);
}

// A call the toolkit refuses for its arguments goes straight through, so that
// it keeps its own status and does not use up a countdown.
extern "C" {

int __wrap_R1_DGST_CTX_update(R1_DGST_CTX *ctx, const unsigned char *data, uint32_t len) {
    const bool well_formed = ctx != nullptr && (data != nullptr || len == 0);
    if (well_formed && g_update_hook != nullptr) {
        g_update_hook(g_update_hook_user, g_updates_seen.fetch_add(1) + 1);
    }
    if (well_formed && injected_failure(g_fail_update)) {
        return pelix_test::k_injected_failure;
    }
    return __real_R1_DGST_CTX_update(ctx, data, len);
}

int __wrap_R1_DGST_CTX_final(R1_DGST_CTX *ctx, unsigned char *out) {
    const bool well_formed = ctx != nullptr && out != nullptr;
    if (well_formed && injected_failure(g_fail_final)) {
        return pelix_test::k_injected_failure;
    }
    return __real_R1_DGST_CTX_final(ctx, out);
}

int __wrap_R1_DGST_CTX_ctrl(R1_DGST_CTX *ctx, int code, uint32_t *out_word, void *out_extra) {
    const bool well_formed =
        ctx != nullptr && code == R1_DGST_CTRL_GET_DIGEST_LEN && out_word != nullptr;
    if (well_formed && injected_failure(g_fail_ctrl)) {
        return pelix_test::k_injected_failure;
    }
    return __real_R1_DGST_CTX_ctrl(ctx, code, out_word, out_extra);
}

}  // extern "C"
