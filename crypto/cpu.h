// cpu.h - which of the toolkit's hardware kernels this CPU can run.
//
// Internal to the library.  The answer is worked out once, on first use,
// from what the CPU and the kernel report (CPUID on x86-64, the auxiliary
// vector on ARM), less what the environment variable PELIX_CPU_DISABLE rules
// out.  Every caller then sees the same answer for the life of the process.
//
// PELIX_CPU_DISABLE is a comma-separated list of kernel names: "sha1" (the
// SHA-1 instructions), "mont" (the Montgomery kernels: MULX/ADX or UMAAL),
// "neon" (the NEON SHA-1 kernel of 32-bit ARM), or "all".  Unknown names are
// ignored.  Tests use it to run every path a machine has; users use it to
// rule a kernel out while diagnosing.
#ifndef PELIX_CRYPTO_CPU_H
#define PELIX_CRYPTO_CPU_H

#include <stdint.h>

namespace pelix {

enum : uint32_t {
    // SHA-1 instructions: SHA-NI with SSSE3 and SSE4.1 on x86-64, the ARMv8
    // crypto extension's SHA1* instructions in AArch32 or AArch64 state.
    CPU_SHA1 = 1u << 0,
    // Montgomery-row kernels: BMI2 + ADX (MULX/ADCX/ADOX) on x86-64, UMAAL on
    // 32-bit ARM (every ARMv7-A core has it).
    CPU_MONT = 1u << 1,
    // NEON (Advanced SIMD) on 32-bit ARM, for the SHA-1 kernel of cores
    // without the SHA-1 instructions.
    CPU_NEON = 1u << 2,
};

// cpu_features - the CPU_ bits usable here.  Thread-safe; the first call
// does the detection, later calls are one relaxed load.
uint32_t cpu_features();

// cpu_features_detected - what the CPU offers before PELIX_CPU_DISABLE is
// applied (for tests and benchmarks that report which paths they ran).
uint32_t cpu_features_detected();

// cpu_features_parse_disable - the CPU_ bits a PELIX_CPU_DISABLE value rules
// out; NULL rules out nothing.
uint32_t cpu_features_parse_disable(const char *value);

}  // namespace pelix

#endif
