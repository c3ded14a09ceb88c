// Every SHA-1 compression kernel this CPU can run, reached directly through
// the kernel table: the NIST vectors fed whole, in uneven chunks and byte by
// byte from odd addresses; OpenSSL as an oracle over random lengths and
// chunkings; the length counter across its 32-bit carry; and the choice the
// dispatching path makes.

#define OPENSSL_SUPPRESS_DEPRECATED  // SHA_CTX's fields seed the counter test
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/select.h"
#include "crypto/sha1.h"
#include "sha1_vectors.h"
#include "support/test_support.h"

using pelix_test::Bytes;

namespace {

std::vector<const pelix::Sha1Kernel *> all_kernels() {
    size_t n = 0;
    const pelix::Sha1Kernel *k = pelix::sha1_kernels(&n);
    std::vector<const pelix::Sha1Kernel *> out;
    for (size_t i = 0; i < n; ++i) {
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

class Sha1Kernel : public testing::TestWithParam<const pelix::Sha1Kernel *> {
protected:
    void SetUp() override {
        if (!pelix::sha1_kernel_runs_here(GetParam())) {
            GTEST_SKIP() << GetParam()->name << " does not run on this CPU";
        }
    }

    // Hashes `msg` from an odd address, feeding chunk sizes drawn by
    // `next_chunk` (0 means all that is left).
    template <typename Next>
    Bytes hash(const Bytes &msg, Next next_chunk) {
        Bytes shifted(msg.size() + 1);
        if (!msg.empty()) {
            std::memcpy(shifted.data() + 1, msg.data(), msg.size());
        }
        pelix::Sha1State s;
        pelix::sha1_begin(&s, GetParam());
        size_t done = 0;
        while (done < msg.size()) {
            size_t n = next_chunk();
            if (n == 0 || n > msg.size() - done) {
                n = msg.size() - done;
            }
            pelix::sha1_absorb(&s, shifted.data() + 1 + done, n);
            done += n;
        }
        Bytes md(20);
        pelix::sha1_finish(&s, md.data());
        return md;
    }
    Bytes whole(const Bytes &msg) {
        return hash(msg, [] { return size_t{0}; });
    }
};

TEST_P(Sha1Kernel, NistShortAndLongMessages) {
    PELIX_REQUIRE_VECTORS("sha1/SHA1ShortMsg.rsp");
    PELIX_REQUIRE_VECTORS("sha1/SHA1LongMsg.rsp");
    for (const char *file : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}) {
        std::vector<pelix_test::HashVector> vectors = pelix_test::read_rsp(file);
        ASSERT_GT(vectors.size(), 60u) << file;
        for (size_t i = 0; i < vectors.size(); ++i) {
            const pelix_test::HashVector &v = vectors[i];
            SCOPED_TRACE(std::string(file) + " #" + std::to_string(i));
            const std::string want = pelix_test::to_hex(v.md);
            static const size_t sizes[] = {3, 61, 64, 1, 127, 65, 13, 200, 128};
            size_t turn = 0;
            EXPECT_EQ(pelix_test::to_hex(whole(v.msg)), want);
            EXPECT_EQ(pelix_test::to_hex(hash(v.msg, [&] { return sizes[turn++ % 9]; })), want);
            EXPECT_EQ(pelix_test::to_hex(hash(v.msg, [] { return size_t{1}; })), want);
        }
    }
}

TEST_P(Sha1Kernel, NistMonteCarlo) {
    PELIX_REQUIRE_VECTORS("sha1/SHA1Monte.rsp");
    EXPECT_EQ(pelix_test::run_monte_carlo([this](const Bytes &m) { return whole(m); }), 100);
}

// Random contents and lengths up to 8 KiB, random chunkings (many whole
// blocks per call, partial blocks carried across calls), against OpenSSL.
TEST_P(Sha1Kernel, AgreesWithOpenSslOverRandomInputs) {
    std::mt19937 rng(20261223);
    for (int round = 0; round < 400; ++round) {
        const size_t len = round < 130 ? static_cast<size_t>(round) : rng() % 8193;
        Bytes msg(len);
        for (unsigned char &b : msg) {
            b = static_cast<unsigned char>(rng());
        }
        unsigned char want[20];
        SHA1(msg.data(), msg.size(), want);
        const size_t max_chunk = size_t{1} << (rng() % 13);
        Bytes got = hash(msg, [&] { return rng() % (max_chunk + 1); });
        ASSERT_EQ(pelix_test::to_hex(got), pelix_test::to_hex(want, 20))
            << "length " << len << ", chunks up to " << max_chunk;
    }
}

// The padding carries the bit count as 64 bits.  Both sides start as if
// `blocks` blocks had been hashed already (same chaining value), so the
// lengths cross 2^32 bits, or sit far above them, within a few calls.
TEST_P(Sha1Kernel, LengthCounterCarriesPast32Bits) {
    const uint64_t starts[] = {(uint64_t{1} << 23) - 1, (uint64_t{1} << 23) - 2,
                               (uint64_t{1} << 40) + 5, (uint64_t{1} << 55) - 1};
    std::mt19937 rng(7);
    for (uint64_t blocks : starts) {
        for (size_t len : {0u, 1u, 55u, 56u, 64u, 119u, 200u}) {
            SCOPED_TRACE("start " + std::to_string(blocks) + " blocks, " + std::to_string(len) +
                         " bytes");
            Bytes msg(len);
            for (unsigned char &b : msg) {
                b = static_cast<unsigned char>(rng());
            }
            pelix::Sha1State s;
            pelix::sha1_begin(&s, GetParam());
            s.blocks = blocks;
            SHA_CTX ref;
            SHA1_Init(&ref);
            const uint64_t bits = blocks << 9;
            ref.Nl = static_cast<SHA_LONG>(bits);
            ref.Nh = static_cast<SHA_LONG>(bits >> 32);
            for (size_t i = 0; i < len; i += 37) {
                const size_t n = std::min<size_t>(37, len - i);
                pelix::sha1_absorb(&s, msg.data() + i, n);
                SHA1_Update(&ref, msg.data() + i, n);
            }
            unsigned char got[20], want[20];
            pelix::sha1_finish(&s, got);
            SHA1_Final(want, &ref);
            EXPECT_EQ(pelix_test::to_hex(got, 20), pelix_test::to_hex(want, 20));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Sha1Kernel, testing::ValuesIn(all_kernels()), kernel_name);

// The table: "portable" first and needing nothing, names unique; the
// dispatching path takes the last usable kernel, which is the portable one
// exactly when PELIX_CPU_DISABLE rules the others out or the CPU lacks them.
TEST(Sha1Dispatch, ChoosesTheLastUsableKernel) {
    size_t n = 0;
    const pelix::Sha1Kernel *table = pelix::sha1_kernels(&n);
    ASSERT_GE(n, 1u);
    EXPECT_STREQ(table[0].name, "portable");
    EXPECT_EQ(table[0].needs, 0u);
    const pelix::Sha1Kernel *want = &table[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
            EXPECT_STRNE(table[i].name, table[j].name);
        }
        const bool ruled_out =
            pelix::kernel_ruled_out(std::getenv("PELIX_CPU_DISABLE"), "sha1", table[i].name);
        EXPECT_EQ(pelix::sha1_kernel_usable(&table[i]),
                  pelix::sha1_kernel_runs_here(&table[i]) && !ruled_out)
            << table[i].name;
        if (pelix::sha1_kernel_usable(&table[i])) {
            want = &table[i];
        }
    }
    const pelix::Sha1Kernel *chosen = pelix::sha1_kernel_chosen();
    std::printf("SHA-1 kernel: %s\n", chosen->name);
    EXPECT_EQ(chosen, want);
}

}  // namespace
