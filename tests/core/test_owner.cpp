// Owner, the one guard, and the digest protocol built on it: each resource
// is given back exactly once, and a failed digest leaves the hash context
// open or closed as its callers rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/owner.h"
#include "core/take_digest.h"
#include "pelix.h"
#include "support/library.h"
#include "support/seams.h"
#include "support/test_support.h"

namespace {

// Handles are small ints; give_back records each one.
int g_given_back[8];

struct Counted {
    using Handle = int;
    static void give_back(int handle) { ++g_given_back[handle]; }
};

// Traits that carry state: where to count.
struct CountInto {
    using Handle = int;
    int *count = nullptr;
    void give_back(int) const { ++*count; }
};

TEST(Owner, GivesBackEachResourceExactlyOnce) {
    std::memset(g_given_back, 0, sizeof g_given_back);
    {
        pelix::Owner<Counted> none;
        pelix::Owner<Counted> a(1);
        pelix::Owner<Counted> b(std::move(a));  // a holds none now
        pelix::Owner<Counted> c(2);
        c = std::move(b);  // 2 given back, c holds 1
        EXPECT_EQ(g_given_back[2], 1);
        EXPECT_EQ(c.get(), 1);
        EXPECT_FALSE(a);
        pelix::Owner<Counted> d(3);
        *d.out() = 4;  // 3 given back by out()
        EXPECT_EQ(g_given_back[3], 1);
        pelix::Owner<Counted> e(5);
        EXPECT_EQ(e.release(), 5);  // the caller's now
        pelix::Owner<Counted> f(6);
        f.reset(7);
        EXPECT_EQ(g_given_back[6], 1);
    }
    const int expected[8] = {0, 1, 1, 1, 1, 0, 1, 1};
    for (int h = 0; h < 8; ++h) {
        EXPECT_EQ(g_given_back[h], expected[h]) << "handle " << h;
    }
}

TEST(Owner, TraitsWithStateTravelWithTheHandle) {
    int first = 0, second = 0;
    {
        pelix::Owner<CountInto> a(1, CountInto{&first});
        pelix::Owner<CountInto> b(2, CountInto{&second});
        b = std::move(a);  // 2 goes back through its own traits
        EXPECT_EQ(second, 1);
    }
    EXPECT_EQ(first, 1);  // 1 went back through the traits it came with
    EXPECT_EQ(second, 1);
}

// Blocks from malloc, counted; take can be made to fail.
int g_live_blocks = 0;
bool g_refuse = false;

struct TestBlock {
    using Handle = unsigned char *;
    static unsigned char *take(uint32_t size) {
        if (g_refuse) {
            return nullptr;
        }
        ++g_live_blocks;
        return static_cast<unsigned char *>(std::malloc(size));
    }
    static void give_back(unsigned char *block) {
        --g_live_blocks;
        std::free(block);
    }
};

TEST(TakeDigest, EachEndLeavesTheContextAsDocumented) {
    struct Case {
        const char *name;
        void (*arm)(uint32_t);  // the toolkit step to fail, or none
        bool refuse_buffer;
        pelix::DigestResult expected;
        bool still_open;
    };
    const Case cases[] = {
        {"taken", nullptr, false, pelix::DIGEST_TAKEN, false},
        {"length query fails", pelix_test::fail_nth_digest_ctrl, false, pelix::DIGEST_NO_LENGTH,
         true},
        {"no buffer", nullptr, true, pelix::DIGEST_NO_BUFFER, true},
        {"final fails", pelix_test::fail_nth_digest_final, false, pelix::DIGEST_NOT_TAKEN, false},
    };
    // Over an arena, whose bytes in use show whether the context is open.
    pelix_test::Library library(pelix_test::Memory::Arena, 16384);
    ASSERT_EQ(library.status(), 0);
    const int32_t idle = pelix_test::LibraryArenaBytesInUse();
    const unsigned char abc[3] = {'a', 'b', 'c'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sec_PELIX_HashHandle h = 0;
        ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
        ASSERT_EQ(Sec_PELIX_HASH_Update(h, abc, 3), 0);
        if (c.arm != nullptr) {
            c.arm(1);
        }
        g_refuse = c.refuse_buffer;
        {
            pelix::Owner<TestBlock> digest;
            uint32_t length = 0;
            pelix::Owner<pelix::OpenHash> hash(h);
            EXPECT_EQ(pelix::take_digest(&hash, &digest, &length), c.expected);
            EXPECT_EQ(static_cast<bool>(hash), c.still_open);
            (void)hash.release();  // an open one is closed below
            EXPECT_EQ(static_cast<bool>(digest), c.expected == pelix::DIGEST_TAKEN);
            if (digest) {
                ASSERT_EQ(length, 20u);
                EXPECT_EQ(std::memcmp(digest.get(),
                                      "\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e"
                                      "\x25\x71\x78\x50\xc2\x6c\x9c\xd0\xd8\x9d",
                                      20),
                          0);
            }
        }
        g_refuse = false;
        if (c.arm != nullptr) {
            c.arm(0);
        }
        EXPECT_EQ(g_live_blocks, 0);
        EXPECT_EQ(pelix_test::LibraryArenaBytesInUse() > idle, c.still_open);
        if (c.still_open) {
            EXPECT_EQ(Sec_PELIX_HASH_Update(h, abc, 3), 0);
            EXPECT_EQ(Sec_PELIX_HASH_Final(h, nullptr, nullptr), 0);
        }
        EXPECT_EQ(pelix_test::LibraryArenaBytesInUse(), idle);
    }
    EXPECT_EQ(library.close(), 0);
}

}  // namespace
