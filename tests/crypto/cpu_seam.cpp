// The CPU detector's readings replaced (cpu_seam.h): the wrappers the
// linker puts in front of pelix_cpu_auxval and pelix_cpu_cpuid.

#include "cpu_seam.h"

extern "C" {
// Calls to the two CPU readers land in the __wrap_ functions, which answer from the FakeCpu that a
// live FakeCpuScope has put in g_fake, or go on to the __real_ functions while that pointer is
// null.
unsigned long __real_pelix_cpu_auxval(unsigned long type);
bool __real_pelix_cpu_cpuid(uint32_t leaf, uint32_t subleaf, pelix::CpuidRegs *out);
unsigned long __wrap_pelix_cpu_auxval(unsigned long type);
bool __wrap_pelix_cpu_cpuid(uint32_t leaf, uint32_t subleaf, pelix::CpuidRegs *out);
}

namespace {

const pelix_test::FakeCpu *g_fake = nullptr;

}  // namespace

pelix_test::FakeCpuScope::FakeCpuScope(const FakeCpu &fake) {
    // Keeps the address, not a copy, so the FakeCpu must outlive the scope.
    g_fake = &fake;
}

pelix_test::FakeCpuScope::~FakeCpuScope() {
    // Clears the pointer instead of restoring an earlier one, so scopes must not be nested.
    g_fake = nullptr;
}

extern "C" {

unsigned long __wrap_pelix_cpu_auxval(unsigned long type) {
    if (g_fake == nullptr) {
        return __real_pelix_cpu_auxval(type);
    }
    if (type == pelix_test::k_at_hwcap) {
        return g_fake->hwcap;
    }
    if (type == pelix_test::k_at_hwcap2) {
        return g_fake->hwcap2;
    }
    return 0;
}

bool __wrap_pelix_cpu_cpuid(uint32_t leaf, uint32_t subleaf, pelix::CpuidRegs *out) {
    if (g_fake == nullptr) {
        return __real_pelix_cpu_cpuid(leaf, subleaf, out);
    }
    // With max_leaf 6, a query for leaf 7 fails here and leaves *out untouched.
    if (leaf > g_fake->max_leaf) {
        return false;
    }
    *out = {0, 0, 0, 0};
    if (leaf == 1) {
        out->ecx = g_fake->leaf1_ecx;
    } else if (leaf == 7 && subleaf == 0) {
        out->ebx = g_fake->leaf7_ebx;
    }
    return true;
}

}  // extern "C"
