// Hash contexts: NIST SHA-1 vectors through the handle API, the argument
// tests and result codes, the four uses of Final, toolkit failures, memory
// accounting and the handle registry.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto_fixture.h"
#include "pelix.h"
#include "sha1_vectors.h"
#include "support/seams.h"
#include "support/test_support.h"

using pelix_test::Bytes;
using pelix_test::HashVector;
using pelix_test::Library;
using pelix_test::Memory;

namespace {

// Hashes `msg` through the API, feeding `chunk(i)` bytes at a time; the
// bytes are first copied to an odd address.
Bytes hash_chunked(const Bytes &msg, size_t (*chunk)(size_t)) {
    Bytes shifted(msg.size() + 1);
    if (!msg.empty()) {
        std::memcpy(shifted.data() + 1, msg.data(), msg.size());
    }
    const unsigned char *data = shifted.data() + 1;
    Sec_PELIX_HashHandle h = 0;
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    size_t done = 0;
    for (size_t i = 0; done < msg.size(); ++i) {
        size_t n = std::min(chunk(i), msg.size() - done);
        EXPECT_EQ(Sec_PELIX_HASH_Update(h, data + done, static_cast<uint32_t>(n)), 0);
        done += n;
    }
    uint32_t len = 0;
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, &len), 0);
    EXPECT_EQ(len, 20u);
    Bytes md(len);
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, md.data(), &len), 0);
    return md;
}

size_t whole(size_t) {
    return SIZE_MAX;
}
size_t one_byte(size_t) {
    return 1;
}
size_t uneven(size_t i) {
    return pelix_test::k_uneven_chunks[i % pelix_test::k_uneven_chunk_count];
}

Bytes sha1_of(const Bytes &msg) {
    return hash_chunked(msg, whole);
}

class HashVectors : public testing::TestWithParam<Memory> {};

TEST_P(HashVectors, NistShortAndLongMessagesWholeAndChunked) {
    PELIX_REQUIRE_VECTORS("sha1/SHA1ShortMsg.rsp");
    PELIX_REQUIRE_VECTORS("sha1/SHA1LongMsg.rsp");
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    for (const char *file : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}) {
        std::vector<HashVector> vectors = pelix_test::read_rsp(file);
        ASSERT_GT(vectors.size(), 60u) << file;
        for (size_t i = 0; i < vectors.size(); ++i) {
            const HashVector &v = vectors[i];
            SCOPED_TRACE(std::string(file) + " #" + std::to_string(i));
            EXPECT_EQ(pelix_test::to_hex(hash_chunked(v.msg, whole)), pelix_test::to_hex(v.md));
            EXPECT_EQ(pelix_test::to_hex(hash_chunked(v.msg, uneven)), pelix_test::to_hex(v.md));
            if (v.msg.size() <= 200) {
                EXPECT_EQ(pelix_test::to_hex(hash_chunked(v.msg, one_byte)),
                          pelix_test::to_hex(v.md));
            }
        }
    }
    EXPECT_EQ(lib.in_use(), before);
}

TEST_P(HashVectors, NistMonteCarlo) {
    PELIX_REQUIRE_VECTORS("sha1/SHA1Monte.rsp");
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(pelix_test::run_monte_carlo(sha1_of), 100);
}

INSTANTIATE_TEST_SUITE_P(Mem, HashVectors, testing::Values(Memory::Heap, Memory::Arena),
                         pelix_test::memory_name);

const char k_abc_sha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char k_empty_sha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const unsigned char k_abc[] = {'a', 'b', 'c'};

std::string take_digest(Sec_PELIX_HashHandle h) {
    unsigned char md[20];
    uint32_t len = 0;
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, md, &len), 0);
    EXPECT_EQ(len, 0u) << "the length word is neither read nor written";
    return pelix_test::to_hex(md, sizeof md);
}

class HashApi : public testing::TestWithParam<Memory> {};

TEST(HashApiNoLibrary, InitArgumentTestsInOrder) {
    Sec_PELIX_HashHandle h = 77;
    EXPECT_EQ(Sec_PELIX_HASH_Init(nullptr, 0), 2);
    EXPECT_EQ(Sec_PELIX_HASH_Init(nullptr, 1), 2);  // handleOut is tested first
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 1), 3);
    EXPECT_EQ(h, 77u);
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, -1), 3);
    EXPECT_EQ(h, 77u);
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 4);
    EXPECT_EQ(h, 0u);
}

TEST_P(HashApi, ArgumentErrorsLeaveTheContextUsable) {
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    Sec_PELIX_HashHandle h = 0;
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    ASSERT_NE(h, 0u);
    unsigned char md[20];
    uint32_t len = 0;
    struct Row {
        const char *what;
        int result;
    };
    const Row rows[] = {
        {"update handle 0", Sec_PELIX_HASH_Update(0, k_abc, 3)},
        {"update data NULL", Sec_PELIX_HASH_Update(h, nullptr, 3)},
        {"update length 0", Sec_PELIX_HASH_Update(h, k_abc, 0)},
        {"final handle 0, discard", Sec_PELIX_HASH_Final(0, nullptr, nullptr)},
        {"final handle 0, query", Sec_PELIX_HASH_Final(0, nullptr, &len)},
        {"final handle 0, take", Sec_PELIX_HASH_Final(0, md, &len)},
        {"final digest without length", Sec_PELIX_HASH_Final(h, md, nullptr)},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.result, 2) << r.what;
    }
    EXPECT_EQ(len, 0u);
    // None of the refused calls fed or closed the context.
    for (int i = 0; i < 3; ++i) {
        len = 0;
        EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, &len), 0);
        EXPECT_EQ(len, 20u);
    }
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 0);
    EXPECT_EQ(take_digest(h), k_abc_sha1);
    EXPECT_EQ(lib.in_use(), before);
}

TEST_P(HashApi, EmptyMessageAndDiscard) {
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    Sec_PELIX_HashHandle h = 0;
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    EXPECT_EQ(take_digest(h), k_empty_sha1);
    EXPECT_EQ(lib.in_use(), before);

    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 0);
    if (lib.arena()) {
        EXPECT_GT(lib.in_use(), before);
    }
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, nullptr), 0);
    EXPECT_EQ(lib.in_use(), before);
}

// Each toolkit step failing once: the code, and whether the context is
// still open afterwards.
TEST_P(HashApi, ToolkitFailures) {
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    Sec_PELIX_HashHandle h = 0;
    unsigned char md[20];
    uint32_t len = 0;

    // Update: 5, nothing absorbed, the context stays open.
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 1), 0);
    pelix_test::fail_nth_digest_update(2);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc + 1, 1), 0);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 5);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc + 2, 1), 0);  // fires once only
    EXPECT_EQ(take_digest(h), k_abc_sha1);

    // Length query: 5, nothing written, the context stays open.
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    pelix_test::fail_nth_digest_ctrl(1);
    len = 99;
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, &len), 5);
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 0);
    EXPECT_EQ(take_digest(h), k_abc_sha1);

    // Final: 5, and the context is closed all the same.
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    pelix_test::fail_nth_digest_final(1);
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, md, &len), 5);
    EXPECT_EQ(lib.in_use(), before);

    // Disarming.
    pelix_test::fail_nth_digest_update(1);
    pelix_test::fail_nth_digest_update(0);
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 0);
    EXPECT_EQ(take_digest(h), k_abc_sha1);
    EXPECT_EQ(lib.in_use(), before);
}

INSTANTIATE_TEST_SUITE_P(Mem, HashApi, testing::Values(Memory::Heap, Memory::Arena),
                         pelix_test::memory_name);

TEST(HashArena, ExhaustedArenaGivesFive) {
    // Room for the library context record and little else.
    Library lib(Memory::Arena, 240);
    ASSERT_TRUE(lib.ok());
    std::vector<Sec_PELIX_HashHandle> open;
    Sec_PELIX_HashHandle h = 1;
    int status;
    while ((status = Sec_PELIX_HASH_Init(&h, 0)) == 0) {
        open.push_back(h);
    }
    EXPECT_EQ(status, 5);
    EXPECT_EQ(h, 0u);
    for (Sec_PELIX_HashHandle o : open) {
        EXPECT_EQ(Sec_PELIX_HASH_Final(o, nullptr, nullptr), 0);
    }
}

// Handles that are not open are refused with 2 on every ABI, an address of
// the caller's included: nothing they name is read.
TEST(HashRegistry, DeadAndForgedHandlesAreRefused) {
    Library lib(Memory::Arena);
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    Sec_PELIX_HashHandle live = 0, discarded = 0, taken = 0;
    // All three open at once, so that no address is reused among them.
    ASSERT_EQ(Sec_PELIX_HASH_Init(&discarded, 0), 0);
    ASSERT_EQ(Sec_PELIX_HASH_Init(&taken, 0), 0);
    ASSERT_EQ(Sec_PELIX_HASH_Init(&live, 0), 0);
    ASSERT_EQ(Sec_PELIX_HASH_Final(discarded, nullptr, nullptr), 0);
    EXPECT_EQ(take_digest(taken), k_empty_sha1);
    // A real address of the right kind that was never handed out.
    unsigned char elsewhere[64] = {0};
    const Sec_PELIX_HashHandle made_up =
        static_cast<Sec_PELIX_HashHandle>(reinterpret_cast<uintptr_t>(elsewhere + 16));

    unsigned char md[20];
    uint32_t len = 0;
    for (Sec_PELIX_HashHandle b : {discarded, taken, live ^ 0x400u, live ^ 0x80000000u, live + 1,
                                   live + 8, 1u, 0x3ffu, 0xffffffffu, made_up}) {
        SCOPED_TRACE(b);
        EXPECT_EQ(Sec_PELIX_HASH_Update(b, k_abc, 3), 2);
        EXPECT_EQ(Sec_PELIX_HASH_Final(b, nullptr, &len), 2);
        EXPECT_EQ(Sec_PELIX_HASH_Final(b, md, &len), 2);
        EXPECT_EQ(Sec_PELIX_HASH_Final(b, nullptr, nullptr), 2);
    }
    EXPECT_EQ(len, 0u);
    for (unsigned char c : elsewhere) {
        EXPECT_EQ(c, 0);
    }
    EXPECT_EQ(Sec_PELIX_HASH_Update(live, k_abc, 3), 0);
    EXPECT_EQ(take_digest(live), k_abc_sha1);
    // Taken: dead now, whichever way it is used again.
    EXPECT_EQ(Sec_PELIX_HASH_Update(live, k_abc, 3), 2);
    EXPECT_EQ(Sec_PELIX_HASH_Final(live, md, &len), 2);
    EXPECT_EQ(Sec_PELIX_HASH_Final(live, nullptr, nullptr), 2);
    EXPECT_EQ(lib.in_use(), before);
}

// A handle is a generation and a slot on every target, 32-bit ones too, and
// the generations start from the system's random source: the handles of fresh
// contexts are neither small numbers nor neighbours of each other, so that a
// caller cannot guess another's from its own or from the first ever handed
// out.  Counting up from 1, as the slots once did, every generation would be
// small and neighbouring slots would share theirs.  (Each bound below fails a
// random run about once in 10^6.)
TEST(HashRegistry, HandlesAreNotPredictable) {
    Library lib(Memory::Heap);
    ASSERT_TRUE(lib.ok());
    constexpr int k_open = 64;
    std::vector<Sec_PELIX_HashHandle> open;
    for (int i = 0; i < k_open; ++i) {
        Sec_PELIX_HashHandle h = 0;
        ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
        open.push_back(h);
    }
    int small = 0, shared = 0;
    for (int i = 0; i < k_open; ++i) {
        const uint32_t generation = open[i] >> 10;
        small += generation < (1u << 16) ? 1 : 0;
        if (i > 0 && generation == open[i - 1] >> 10) {
            ++shared;
        }
    }
    EXPECT_LE(small, 8) << "generations below 2^16 among " << k_open;
    EXPECT_LE(shared, 1) << "neighbouring handles with one generation";
    for (Sec_PELIX_HashHandle h : open) {
        EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, nullptr), 0);
    }
}

TEST(HashRegistry, LibCloseKillsOpenHandles) {
    Sec_PELIX_HashHandle h = 0;
    {
        Library lib(Memory::Heap);
        ASSERT_TRUE(lib.ok());
        ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
        ASSERT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 0);
    }
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 2);
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, nullptr), 2);
    Library lib(Memory::Heap);
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 2);
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, nullptr), 2);
    // Handles are not reused, on 32-bit targets either.  Reopen until a new context lands in the
    // dead handle's slot.
    std::vector<Sec_PELIX_HashHandle> open;
    for (uint32_t i = 0; i < SEC_PELIX_HASH_REGISTRY_CAPACITY; ++i) {
        Sec_PELIX_HashHandle n = 0;
        ASSERT_EQ(Sec_PELIX_HASH_Init(&n, 0), 0);
        EXPECT_NE(n, h);
        open.push_back(n);
    }
    EXPECT_EQ(Sec_PELIX_HASH_Update(h, k_abc, 3), 2);
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, nullptr), 2);
    for (Sec_PELIX_HashHandle o : open) {
        EXPECT_EQ(Sec_PELIX_HASH_Final(o, nullptr, nullptr), 0);
    }
}

TEST(HashRegistry, FullRegistryGivesFiveAndKeepsNothing) {
    Library lib(Memory::Arena, 1024 * 1024);
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    std::vector<Sec_PELIX_HashHandle> open;
    for (uint32_t i = 0; i < SEC_PELIX_HASH_REGISTRY_CAPACITY; ++i) {
        Sec_PELIX_HashHandle h = 0;
        ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
        open.push_back(h);
    }
    int32_t full = lib.in_use();
    Sec_PELIX_HashHandle h = 5;
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 5);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(lib.in_use(), full);
    // Every one of them is still found, and one slot freed is one open
    // possible again.
    for (Sec_PELIX_HashHandle o : open) {
        EXPECT_EQ(Sec_PELIX_HASH_Update(o, k_abc, 3), 0);
    }
    ASSERT_EQ(Sec_PELIX_HASH_Final(open.back(), nullptr, nullptr), 0);
    ASSERT_EQ(Sec_PELIX_HASH_Init(&open.back(), 0), 0);
    for (Sec_PELIX_HashHandle o : open) {
        EXPECT_EQ(Sec_PELIX_HASH_Final(o, nullptr, nullptr), 0);
    }
    EXPECT_EQ(lib.in_use(), before);
}

// Threads open, feed and close their own contexts while the others do the
// same; every digest must come out right.  Over the heap method, whose
// memory is thread-safe.  Not under qemu-arm, which fails to start threads in
// a dynamically linked program: the stress test covers it there.
TEST(HashRegistry, ConcurrentOpenAndClose) {
    if (sizeof(void *) <= 4) {
        GTEST_SKIP() << "threads are tested by test_stress here";
    }
    Library lib(Memory::Heap);
    ASSERT_TRUE(lib.ok());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 2000; ++i) {
                Sec_PELIX_HashHandle h = 0;
                unsigned char md[20];
                uint32_t len = 0;
                if (Sec_PELIX_HASH_Init(&h, 0) != 0 || Sec_PELIX_HASH_Update(h, k_abc, 3) != 0 ||
                    Sec_PELIX_HASH_Final(h, md, &len) != 0 ||
                    pelix_test::to_hex(md, 20) != k_abc_sha1 ||
                    Sec_PELIX_HASH_Update(h, k_abc, 3) != 2) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
