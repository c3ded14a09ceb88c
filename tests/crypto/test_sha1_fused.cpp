// The hardware kernels detect beside their own rounds and, for a block where
// some vector passes its conditions, fall back to software with the state
// that entered the block; the assembly kernels compress in chunks and go on
// from the safe hash after a detection.  Each kernel this CPU runs is called
// directly over slices of the attack files, so that the attack block is the
// first, the last or a middle block of a call, with blocks before and after
// it in the same chunk; the portable detecting kernel is the oracle for the
// state and the hit record.  Random content runs the fallback (about one
// block in twenty) and must stay plain SHA-1.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/select.h"
#include "crypto/sha1.h"
#include "support/test_support.h"

using pelix_test::Bytes;

namespace {

std::vector<const pelix::Sha1Kernel *> hardware_kernels() {
    size_t n = 0;
    const pelix::Sha1Kernel *k = pelix::sha1_kernels(&n);
    std::vector<const pelix::Sha1Kernel *> out;
    for (size_t i = 1; i < n; ++i) {
        out.push_back(&k[i]);
    }
    return out;
}

std::string kernel_name(const testing::TestParamInfo<const pelix::Sha1Kernel *> &info) {
    std::string name = info.param->name;
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

const uint32_t k_iv[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

struct Slice {
    uint32_t h[5];
    pelix::Sha1Hit hit;
};

// Blocks [from, from + count) of `msg` through `blocks`, from the chaining
// value the portable kernel reaches over the blocks before `from`.
Slice run_slice(pelix::Sha1Blocks blocks, const Bytes &msg, size_t from, size_t count) {
    Slice r;
    memcpy(r.h, k_iv, sizeof r.h);
    pelix::Sha1Hit before = {0, 0, 0};
    pelix::sha1_detect_portable(r.h, msg.data(), from, &before);
    r.hit = {0, 0, 0};
    blocks(r.h, msg.data() + 64 * from, count, &r.hit);
    return r;
}

class Sha1Fused : public testing::TestWithParam<const pelix::Sha1Kernel *> {
protected:
    void SetUp() override {
        if (!pelix::sha1_kernel_runs_here(GetParam())) {
            GTEST_SKIP() << GetParam()->name << " does not run on this CPU";
        }
    }

    void expect_as_portable(const Bytes &msg, size_t from, size_t count) {
        SCOPED_TRACE("blocks " + std::to_string(from) + " to " + std::to_string(from + count));
        const Slice want = run_slice(pelix::sha1_detect_portable, msg, from, count);
        const Slice got = run_slice(GetParam()->blocks, msg, from, count);
        EXPECT_EQ(0, memcmp(want.h, got.h, sizeof want.h));
        EXPECT_EQ(want.hit.found, got.hit.found);
        if (want.hit.found != 0) {
            EXPECT_EQ(want.hit.vector, got.hit.vector);
            EXPECT_EQ(want.hit.block, got.hit.block);
        }
    }
};

TEST_P(Sha1Fused, AttackBlockAnywhereInACall) {
    // The detection fires on block 4 of the SHAttered files and block 9 of
    // the SHA-mbles files.
    struct Case {
        const char *file;
        size_t attack;
    };
    const Case files[] = {{"sha1-collisions/shattered-1.pdf", 4},
                          {"sha1-collisions/shattered-2.pdf", 4},
                          {"sha1-collisions/sha-mbles-1.bin", 9},
                          {"sha1-collisions/sha-mbles-2.bin", 9}};
    for (const Case &c : files) {
        PELIX_REQUIRE_VECTORS(c.file);
        SCOPED_TRACE(c.file);
        Bytes msg = pelix_test::read_file_or_die(pelix_test::vectors_path(c.file));
        // Whole blocks of the file, then 40 blocks of filler, so that blocks
        // follow the attack block in every file.
        msg.resize(msg.size() / 64 * 64);
        for (int i = 0; i < 64 * 40; ++i) {
            msg.push_back(static_cast<unsigned char>(i * 7));
        }
        const size_t n = msg.size() / 64;
        const size_t a = c.attack;
        // Alone; first of a call; last; in the middle; inside one full
        // 16-block chunk; and the whole message, over many chunks.
        const size_t slices[][2] = {{a, 1}, {a, n - a}, {0, a + 1}, {a - 1, 3}, {0, 16}, {0, n}};
        for (const auto &s : slices) {
            expect_as_portable(msg, s[0], s[1]);
        }
        const Slice whole = run_slice(GetParam()->blocks, msg, 0, n);
        EXPECT_EQ(1u, whole.hit.found);
        EXPECT_EQ(a, whole.hit.block);
    }
}

TEST_P(Sha1Fused, RandomContentIsPlainSha1) {
    std::mt19937 rng(25);
    Bytes msg(64 * 997);
    for (auto &b : msg) {
        b = static_cast<unsigned char>(rng());
    }
    for (size_t count : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{997}}) {
        SCOPED_TRACE(count);
        uint32_t plain[5];
        memcpy(plain, k_iv, sizeof plain);
        pelix::sha1_blocks_portable(plain, msg.data(), count);
        const Slice got = run_slice(GetParam()->blocks, msg, 0, count);
        EXPECT_EQ(0, memcmp(plain, got.h, sizeof plain));
        EXPECT_EQ(0u, got.hit.found);
        // The kernel's own plain compression, the benchmarks' reference.
        uint32_t own[5];
        memcpy(own, k_iv, sizeof own);
        GetParam()->plain(own, msg.data(), count);
        EXPECT_EQ(0, memcmp(plain, own, sizeof plain));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha1Fused, testing::ValuesIn(hardware_kernels()), kernel_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sha1Fused);

}  // namespace
