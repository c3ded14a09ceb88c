// cpu_seam.h - a fake CPU for the detector (crypto/cpu.h): while a
// FakeCpuScope lives, pelix_cpu_auxval and pelix_cpu_cpuid answer from its
// FakeCpu instead of the machine.  Programs that link pelix_cpu_seam only;
// install it while no other thread is inside the library.
#ifndef PELIX_TESTS_CRYPTO_CPU_SEAM_H
#define PELIX_TESTS_CRYPTO_CPU_SEAM_H

#include <stdint.h>

#include "crypto/cpu.h"

namespace pelix_test {

// The auxiliary vector's types (linux/auxvec.h).
constexpr unsigned long k_at_hwcap = 16;
constexpr unsigned long k_at_hwcap2 = 26;

struct FakeCpu {
    unsigned long hwcap = 0, hwcap2 = 0;  // AT_HWCAP, AT_HWCAP2
    uint32_t max_leaf = 7;                // CPUID: leaves above fail
    uint32_t leaf1_ecx = 0, leaf7_ebx = 0;
};

class FakeCpuScope {
public:
    explicit FakeCpuScope(const FakeCpu &fake);
    ~FakeCpuScope();
    FakeCpuScope(const FakeCpuScope &) = delete;
    FakeCpuScope &operator=(const FakeCpuScope &) = delete;
};

}  // namespace pelix_test

#endif
