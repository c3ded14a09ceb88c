// Detection of the CPU features the toolkit's kernels need.

#include "crypto/cpu.h"

#include <stdlib.h>
#include <string.h>
#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__arm__) || defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace {

// Bit 31 marks the word as computed, so 0 means "not yet".
constexpr uint32_t k_known = 1u << 31;
std::atomic<uint32_t> g_usable{0};
std::atomic<uint32_t> g_detected{0};

uint32_t detect() {
    uint32_t found = 0;
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        const bool ssse3 = (c & (1u << 9)) != 0;
        const bool sse41 = (c & (1u << 19)) != 0;
        unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
        if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7)) {
            const bool sha = (b7 & (1u << 29)) != 0;
            const bool bmi2 = (b7 & (1u << 8)) != 0;
            const bool adx = (b7 & (1u << 19)) != 0;
            if (sha && ssse3 && sse41) {
                found |= pelix::CPU_SHA1;
            }
            if (bmi2 && adx) {
                found |= pelix::CPU_MONT;
            }
        }
    }
#elif defined(__arm__)
    // AT_HWCAP2 bit 3 is SHA1 on 32-bit ARM; UMAAL is part of every ARMv6+
    // core this library is built for.
    const unsigned long hwcap2 = getauxval(AT_HWCAP2);
    if ((hwcap2 & (1ul << 3)) != 0)
        found |= pelix::CPU_SHA1;
    // AT_HWCAP bit 12 is NEON.
    if ((getauxval(AT_HWCAP) & (1ul << 12)) != 0) {
        found |= pelix::CPU_NEON;
    }
    found |= pelix::CPU_MONT;
#elif defined(__aarch64__)
    // AT_HWCAP bit 5 is SHA1 on AArch64.
    const unsigned long hwcap = getauxval(AT_HWCAP);
    if ((hwcap & (1ul << 5)) != 0)
        found |= pelix::CPU_SHA1;
#endif
    return found;
}

void compute() {
    const uint32_t found = detect();
    const uint32_t off = pelix::cpu_features_parse_disable(getenv("PELIX_CPU_DISABLE"));
    // Every thread that gets here computes the same words; the stores race
    // harmlessly.
    g_detected.store(found | k_known, std::memory_order_relaxed);
    g_usable.store((found & ~off) | k_known, std::memory_order_release);
}

}  // namespace

namespace pelix {

uint32_t cpu_features_parse_disable(const char *value) {
    if (value == nullptr) {
        return 0;
    }
    uint32_t off = 0;
    const char *p = value;
    while (*p != '\0') {
        const char *end = strchr(p, ',');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (len == 4 && memcmp(p, "sha1", 4) == 0) {
            off |= CPU_SHA1;
        }
        if (len == 4 && memcmp(p, "mont", 4) == 0) {
            off |= CPU_MONT;
        }
        if (len == 4 && memcmp(p, "neon", 4) == 0) {
            off |= CPU_NEON;
        }
        if (len == 3 && memcmp(p, "all", 3) == 0) {
            off |= CPU_SHA1 | CPU_MONT | CPU_NEON;
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return off;
}

uint32_t cpu_features() {
    uint32_t word = g_usable.load(std::memory_order_acquire);
    if (word == 0) {
        compute();
        word = g_usable.load(std::memory_order_acquire);
    }
    return word & ~k_known;
}

uint32_t cpu_features_detected() {
    cpu_features();
    return g_detected.load(std::memory_order_relaxed) & ~k_known;
}

}  // namespace pelix
