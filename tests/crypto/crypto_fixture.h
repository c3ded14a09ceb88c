// crypto_fixture.h - library setup shared by the crypto tests.
#ifndef PELIX_TESTS_CRYPTO_FIXTURE_H
#define PELIX_TESTS_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "support/library.h"

namespace pelix_test {

// The crypto tests run over the heap and over a 64 KiB arena.
using MemMode = Memory;
using LibraryScope = Library;

inline std::string mem_mode_name(const testing::TestParamInfo<MemMode> &info) {
    return info.param == MemMode::Heap ? "Heap" : "Arena";
}

}  // namespace pelix_test

#endif
