// crypto_fixture.h - library setup shared by the crypto tests.
#ifndef PELIX_TESTS_CRYPTO_FIXTURE_H
#define PELIX_TESTS_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/mont.h"
#include "crypto/select.h"
#include "crypto/sha1.h"
#include "support/test_support.h"

namespace pelix_test {

// runnable_kernels - the kernels of one family's table (`table`, for instance
// pelix::sha1_kernels) that this CPU can run (`runs_here`), whatever
// PELIX_CPU_DISABLE says, for tests that call each one directly.
template <typename Kernel>
std::vector<const Kernel *> runnable_kernels(const Kernel *(*table)(size_t *),
                                             bool (*runs_here)(const Kernel *)) {
    size_t count = 0;
    const Kernel *all = table(&count);
    std::vector<const Kernel *> out;
    for (size_t i = 0; i < count; ++i) {
        if (runs_here(&all[i])) {
            out.push_back(&all[i]);
        }
    }
    return out;
}

// runnable_mont_kernels, runnable_sha1_kernels - runnable_kernels of each
// family.
inline std::vector<const pelix::MontKernel *> runnable_mont_kernels() {
    return runnable_kernels(pelix::mont_kernels, pelix::mont_kernel_runs_here);
}
inline std::vector<const pelix::Sha1Kernel *> runnable_sha1_kernels() {
    return runnable_kernels(pelix::sha1_kernels, pelix::sha1_kernel_runs_here);
}

}  // namespace pelix_test

#endif
