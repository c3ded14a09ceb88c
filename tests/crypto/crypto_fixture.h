// crypto_fixture.h - library setup shared by the crypto tests.
#ifndef PELIX_TESTS_CRYPTO_FIXTURE_H
#define PELIX_TESTS_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/mont.h"
#include "support/library.h"

namespace pelix_test {

// The crypto tests run over the heap and over a 64 KiB arena.
using MemMode = Memory;
using LibraryScope = Library;

inline std::string mem_mode_name(const testing::TestParamInfo<MemMode> &info) {
    return info.param == MemMode::Heap ? "Heap" : "Arena";
}

// runnable_kernels - the Montgomery kernels this CPU can run, whatever
// PELIX_CPU_DISABLE says, for tests that call each one directly.
inline std::vector<const pelix::MontKernel *> runnable_kernels() {
    size_t count = 0;
    const pelix::MontKernel *all = pelix::mont_kernels(&count);
    std::vector<const pelix::MontKernel *> out;
    for (size_t i = 0; i < count; ++i) {
        if (pelix::mont_kernel_runs_here(all[i])) {
            out.push_back(&all[i]);
        }
    }
    return out;
}

inline std::string kernel_name(const testing::TestParamInfo<const pelix::MontKernel *> &info) {
    std::string name = info.param->name;
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

}  // namespace pelix_test

#endif
