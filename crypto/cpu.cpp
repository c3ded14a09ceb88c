// Detection of the CPU features the toolkit's kernels need.  Every bit is
// named as the system headers name it (<cpuid.h>, <asm/hwcap.h>); where a
// header lacks a name, the fallback below has the value of the kernel's
// asm/hwcap.h (arch/arm/include/uapi/asm/hwcap.h,
// arch/arm64/include/uapi/asm/hwcap.h) or of the Intel SDM's CPUID table.

#include "crypto/cpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__arm__) || defined(__aarch64__)
#include <sys/auxv.h>
#if defined(__has_include)
#if __has_include(<asm/hwcap.h>)
#include <asm/hwcap.h>
#endif
#endif
#endif

#ifndef AT_HWCAP
#define AT_HWCAP 16
#endif
#ifndef AT_HWCAP2
#define AT_HWCAP2 26
#endif

#if defined(__x86_64__) || defined(__i386__)
// CPUID leaf 1 ECX; leaf 7 (subleaf 0) EBX.  The same bits in 32-bit mode:
// SHA-NI, MULX and ADCX/ADOX all run there (on 32-bit registers for the
// latter two).
#ifndef bit_SSSE3
#define bit_SSSE3 (1u << 9)
#endif
#ifndef bit_SSE4_1
#define bit_SSE4_1 (1u << 19)
#endif
#ifndef bit_BMI2
#define bit_BMI2 (1u << 8)
#endif
#ifndef bit_ADX
#define bit_ADX (1u << 19)
#endif
#ifndef bit_SHA
#define bit_SHA (1u << 29)
#endif
#elif defined(__arm__)
// 32-bit ARM: AT_HWCAP and AT_HWCAP2 words.
#ifndef HWCAP_NEON
#define HWCAP_NEON (1ul << 12)
#endif
#ifndef HWCAP2_SHA1
#define HWCAP2_SHA1 (1ul << 2)
#endif
#elif defined(__aarch64__)
// AArch64: AT_HWCAP word.
#ifndef HWCAP_ASIMD
#define HWCAP_ASIMD (1ul << 1)
#endif
#ifndef HWCAP_SHA1
#define HWCAP_SHA1 (1ul << 5)
#endif
#endif

namespace {

// Bit 31 marks the word as computed, so 0 means "not yet".
constexpr uint32_t k_known = 1u << 31;
std::atomic<uint32_t> g_features{0};

}  // namespace

namespace pelix {

uint32_t cpu_detect() {
    uint32_t found = 0;
#if defined(__x86_64__) || defined(__i386__)
    CpuidRegs l1 = {}, l7 = {};
    if (pelix_cpu_cpuid(1, 0, &l1) && pelix_cpu_cpuid(7, 0, &l7)) {
        const bool ssse3 = (l1.ecx & bit_SSSE3) != 0;
        const bool sse41 = (l1.ecx & bit_SSE4_1) != 0;
        if ((l7.ebx & bit_SHA) != 0 && ssse3 && sse41) {
            found |= CPU_SHA1;
        }
        if ((l7.ebx & bit_BMI2) != 0 && (l7.ebx & bit_ADX) != 0) {
            found |= CPU_MULX;
        }
    }
#elif defined(__arm__)
    const unsigned long hwcap = pelix_cpu_auxval(AT_HWCAP);
    const unsigned long hwcap2 = pelix_cpu_auxval(AT_HWCAP2);
    if ((hwcap & HWCAP_NEON) != 0) {
        found |= CPU_NEON;
    }
    if ((hwcap2 & HWCAP2_SHA1) != 0) {
        found |= CPU_SHA1;
    }
#elif defined(__aarch64__)
    const unsigned long hwcap = pelix_cpu_auxval(AT_HWCAP);
    if ((hwcap & HWCAP_ASIMD) != 0) {
        found |= CPU_NEON;
    }
    if ((hwcap & HWCAP_SHA1) != 0) {
        found |= CPU_SHA1;
    }
#endif
    return found;
}

uint32_t cpu_features() {
    uint32_t word = g_features.load(std::memory_order_acquire);
    if (word == 0) {
        // Every thread that gets here computes the same word; the stores
        // race harmlessly.
        word = cpu_detect() | k_known;
        g_features.store(word, std::memory_order_release);
    }
    return word & ~k_known;
}

}  // namespace pelix
