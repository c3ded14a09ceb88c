// The CPU detector's readings (crypto/cpu.h): the auxiliary vector and
// CPUID, nothing else.

#include "crypto/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__linux__) || defined(__ANDROID__)
#include <sys/auxv.h>
#endif

extern "C" unsigned long pelix_cpu_auxval(unsigned long type) {
#if defined(__linux__) || defined(__ANDROID__)
    return getauxval(type);
#else
    (void)type;
    return 0;
#endif
}

extern "C" bool pelix_cpu_cpuid(uint32_t leaf, uint32_t subleaf, pelix::CpuidRegs *out) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid_count checks the highest leaf first; in 32-bit mode its
    // __get_cpuid_max also checks that CPUID exists at all (the EFLAGS ID
    // bit, absent before late 486s).  CPUID writes EBX, which 32-bit
    // position-independent code keeps the GOT address in: <cpuid.h> names
    // EBX as an output, and GCC 5 and later and clang then save and restore
    // the GOT register around it themselves, so no hand-written xchg is
    // needed.
    if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) == 0) {
        return false;
    }
    *out = {a, b, c, d};
    return true;
#else
    (void)leaf;
    (void)subleaf;
    (void)out;
    return false;
#endif
}
