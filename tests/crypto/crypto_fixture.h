// crypto_fixture.h - library setup shared by the crypto tests.
#ifndef PELIX_TESTS_CRYPTO_FIXTURE_H
#define PELIX_TESTS_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <ctype.h>

#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/mont.h"
#include "pelix.h"
#include "support/arena_check.h"

namespace pelix_test {

enum class MemMode { Heap, Arena };

inline std::string mem_mode_name(const testing::TestParamInfo<MemMode> &info) {
    return info.param == MemMode::Heap ? "Heap" : "Arena";
}

// LibraryScope - initialises the library over the heap or over an arena of
// `arena_size` bytes and closes it again.
class LibraryScope {
  public:
    explicit LibraryScope(MemMode mode, uint32_t arena_size = 64 * 1024)
        : buffer_(mode == MemMode::Arena ? arena_size : 0) {
        ok_ = Sec_PELIX_Lib_Init(buffer_.empty() ? nullptr : buffer_.data(),
                                 static_cast<uint32_t>(buffer_.size())) == 0;
    }
    ~LibraryScope() { Sec_PELIX_Lib_Close(); }
    LibraryScope(const LibraryScope &) = delete;
    LibraryScope &operator=(const LibraryScope &) = delete;

    bool ok() const { return ok_; }
    bool arena() const { return !buffer_.empty(); }
    // Bytes the arena has handed out (0 over the heap).
    int32_t in_use() const {
        if (!arena()) return 0;
        return pelix_test::LibraryArenaBytesInUse();
    }

  private:
    std::vector<unsigned char> buffer_;  // 16-aligned by the allocator
    bool ok_ = false;
};

// runnable_kernels - the Montgomery kernels this CPU can run, whatever
// PELIX_CPU_DISABLE says, for tests that call each one directly.
inline std::vector<const pelix::MontKernel *> runnable_kernels() {
    size_t count = 0;
    const pelix::MontKernel *all = pelix::mont_kernels(&count);
    std::vector<const pelix::MontKernel *> out;
    for (size_t i = 0; i < count; ++i)
        if ((all[i].cpu & ~pelix::cpu_features_detected()) == 0) out.push_back(&all[i]);
    return out;
}

inline std::string kernel_name(const testing::TestParamInfo<const pelix::MontKernel *> &info) {
    std::string name = info.param->name;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace pelix_test

#endif
