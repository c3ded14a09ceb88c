// cpu.h - which instructions the toolkit's kernels need this CPU offers.
//
// Internal to the library.  The answer is worked out once, on first use,
// from what the CPU and the kernel report (CPUID on x86, the auxiliary
// vector on ARM); every caller then sees the same answer for the life of
// the process.  What PELIX_CPU_DISABLE rules out is the selector's business
// (select.cpp), not this one's.
#ifndef PELIX_CRYPTO_CPU_H
#define PELIX_CRYPTO_CPU_H

#include <stdint.h>

namespace pelix {

enum : uint32_t {
    // SHA-1 instructions: SHA-NI with SSSE3 and SSE4.1 on x86 (CPUID leaf
    // 7 EBX SHA, leaf 1 ECX SSSE3 and SSE4.1); the ARMv8 cryptographic
    // extension's SHA1* instructions, AT_HWCAP2 HWCAP2_SHA1 in AArch32 state
    // and AT_HWCAP HWCAP_SHA1 in AArch64 state.
    CPU_SHA1 = 1u << 0,
    // MULX, ADCX and ADOX: BMI2 and ADX on x86 (CPUID leaf 7 EBX).
    CPU_MULX = 1u << 1,
    // Advanced SIMD on 32-bit ARM (AT_HWCAP HWCAP_NEON); on AArch64 it is
    // part of the base architecture (HWCAP_ASIMD) and reported too.
    CPU_NEON = 1u << 2,
};

// cpu_features - the CPU_ bits this CPU offers.  Thread-safe; the first call
// does the detection, later calls are one load.
uint32_t cpu_features();

// cpu_detect - the detection itself, uncached: the CPU_ bits that the
// readings below give.
uint32_t cpu_detect();

// CpuidRegs - what one CPUID leaf returns.
struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};

}  // namespace pelix

// The detector's readings, each in its own object (cpu_read.cpp) so that a
// test can put a fake in front of them; every architecture has both, each
// answering 0 where it does not apply.
//   pelix_cpu_auxval(type): getauxval(type).
//   pelix_cpu_cpuid(leaf, subleaf, out): CPUID, false when the leaf is
//   beyond the CPU's highest.
extern "C" unsigned long pelix_cpu_auxval(unsigned long type);
extern "C" bool pelix_cpu_cpuid(uint32_t leaf, uint32_t subleaf, pelix::CpuidRegs *out);

#endif
