// SHA-1 buffering and padding, and the choice of compression kernel.

#include "crypto/sha1.h"

#include "crypto/be.h"

#include "crypto/cpu.h"

#include <nettle/sha1.h>

#include <string.h>
#include <atomic>

namespace pelix {

void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) {
        nettle_sha1_compress(h, data + 64 * i);
    }
}

namespace {

// Portable first; the rest in order of preference.
const Sha1Kernel k_kernels[] = {
    {"portable", 0, sha1_blocks_portable},
#if defined(__x86_64__)
    {"sha-ni", CPU_SHA1, sha1_blocks_shani},
#elif defined(__arm__)
    {"neon", CPU_NEON, sha1_blocks_neon},
    {"armv8-aarch32", CPU_SHA1, sha1_blocks_armv8},
#elif defined(__aarch64__)
    {"armv8-aarch64", CPU_SHA1, sha1_blocks_armv8},
#endif
};
constexpr size_t k_kernel_count = sizeof(k_kernels) / sizeof(k_kernels[0]);

std::atomic<const Sha1Kernel *> g_chosen{nullptr};

const Sha1Kernel *choose() {
    const Sha1Kernel *best = &k_kernels[0];
    for (size_t i = 1; i < k_kernel_count; ++i) {
        if (sha1_kernel_usable(&k_kernels[i])) {
            best = &k_kernels[i];
        }
    }
    return best;
}

const Sha1Kernel *kernel_of(const Sha1State *s) {
    return &k_kernels[s->kernel < k_kernel_count ? s->kernel : 0];
}

}  // namespace

const Sha1Kernel *sha1_kernels(size_t *out_count) {
    *out_count = k_kernel_count;
    return k_kernels;
}

bool sha1_kernel_usable(const Sha1Kernel *k) {
    return (k->needs & ~cpu_features()) == 0;
}

const Sha1Kernel *sha1_kernel_chosen() {
    // Threads that race here all choose the same kernel, so the stores race
    // harmlessly (and need no C++ runtime guard, which a function-local
    // static would).
    const Sha1Kernel *k = g_chosen.load(std::memory_order_acquire);
    if (k == nullptr) {
        k = choose();
        g_chosen.store(k, std::memory_order_release);
    }
    return k;
}

void sha1_begin(Sha1State *s, const Sha1Kernel *k) {
    s->h[0] = 0x67452301u;
    s->h[1] = 0xEFCDAB89u;
    s->h[2] = 0x98BADCFEu;
    s->h[3] = 0x10325476u;
    s->h[4] = 0xC3D2E1F0u;
    s->index = 0;
    s->blocks = 0;
    s->kernel = static_cast<uint32_t>(k - k_kernels);
    memset(s->block, 0, sizeof s->block);
}

void sha1_absorb(Sha1State *s, const uint8_t *data, size_t len) {
    if (len == 0) {
        return;
    }
    const Sha1Blocks compress = kernel_of(s)->blocks;
    if (s->index != 0) {
        const size_t room = 64 - s->index;
        const size_t take = len < room ? len : room;
        memcpy(s->block + s->index, data, take);
        s->index += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        if (s->index < 64) {
            return;
        }
        compress(s->h, s->block, 1);
        s->blocks += 1;
        s->index = 0;
    }
    // Whole blocks straight from the caller's bytes, in one kernel call.
    const size_t whole = len / 64;
    if (whole != 0) {
        compress(s->h, data, whole);
        s->blocks += whole;
        data += 64 * whole;
        len -= 64 * whole;
    }
    if (len != 0) {
        memcpy(s->block, data, len);
        s->index = static_cast<uint32_t>(len);
    }
}

void sha1_finish(Sha1State *s, uint8_t out[20]) {
    const Sha1Blocks compress = kernel_of(s)->blocks;
    // Message length in bits, modulo 2^64 as the standard has it.
    const uint64_t bits = (s->blocks << 9) + (static_cast<uint64_t>(s->index) << 3);
    uint32_t i = s->index;
    s->block[i++] = 0x80;
    if (i > 56) {
        memset(s->block + i, 0, 64 - i);
        compress(s->h, s->block, 1);
        i = 0;
    }
    memset(s->block + i, 0, 56 - i);
    put_be32(s->block + 56, static_cast<uint32_t>(bits >> 32));
    put_be32(s->block + 60, static_cast<uint32_t>(bits));
    compress(s->h, s->block, 1);
    for (int w = 0; w < 5; ++w) {
        put_be32(out + 4 * w, s->h[w]);
    }
    sha1_begin(s, kernel_of(s));
}

}  // namespace pelix
