// Many threads hashing at once between one Sec_PELIX_Lib_Init and one
// Sec_PELIX_Lib_Close, over the heap method: each thread opens, feeds and
// finishes its own hash contexts.  Every digest must equal the one computed
// on a single thread.  Run under ThreadSanitizer (scripts/test.sh --tsan) it
// also proves that nothing in these paths is shared without synchronisation.
// A second test adds a careless caller that passes handles it only guessed
// while the others open and close theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "pelix.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PELIX_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define PELIX_UNDER_VALGRIND() false
#endif

namespace {

using Digest = std::array<unsigned char, 20>;

constexpr int k_threads = 8;
constexpr int k_rounds = 40;

// Content of job j: a few KiB of bytes derived from j, fed in chunks whose
// sizes also depend on j.
std::vector<unsigned char> content(int job) {
    std::vector<unsigned char> c(1000 + static_cast<size_t>(job) * 37 % 4000);
    uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(job + 1);
    for (auto &b : c) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return c;
}

bool hash_job(int job, Digest *out) {
    const std::vector<unsigned char> c = content(job);
    Sec_PELIX_HashHandle h = 0;
    if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
        return false;
    }
    const size_t chunk = 1 + static_cast<size_t>(job) % 97;
    for (size_t off = 0; off < c.size(); off += chunk) {
        const size_t n = std::min(chunk, c.size() - off);
        if (Sec_PELIX_HASH_Update(h, c.data() + off, static_cast<uint32_t>(n)) != 0) {
            Sec_PELIX_HASH_Final(h, nullptr, nullptr);
            return false;
        }
    }
    uint32_t len = 0;
    if (Sec_PELIX_HASH_Final(h, nullptr, &len) != 0 || len != 20) {
        Sec_PELIX_HASH_Final(h, nullptr, nullptr);
        return false;
    }
    return Sec_PELIX_HASH_Final(h, out->data(), &len) == 0;
}

TEST(Stress, ConcurrentHashContextsMatchSingleThreadedDigests) {
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    const int jobs = k_threads * k_rounds;
    std::vector<Digest> expected(jobs);
    for (int j = 0; j < jobs; ++j) {
        ASSERT_TRUE(hash_job(j, &expected[j]));
    }

    std::vector<Digest> got(jobs);
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Each thread keeps two contexts open at once, interleaving them.
            for (int r = 0; r < k_rounds; r += 2) {
                const int a = r * k_threads + t, b = (r + 1) * k_threads + t;
                Sec_PELIX_HashHandle keep = 0;
                if (Sec_PELIX_HASH_Init(&keep, 0) != 0) {
                    ++failures;
                }
                if (!hash_job(a, &got[a])) {
                    ++failures;
                }
                if (b < jobs && !hash_job(b, &got[b])) {
                    ++failures;
                }
                if (keep != 0) {
                    Sec_PELIX_HASH_Final(keep, nullptr, nullptr);
                }
            }
        });
    }
    go = true;
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int j = 0; j < jobs; ++j) {
        EXPECT_EQ(got[j], expected[j]) << "job " << j;
    }
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
}

// Fifteen threads open, feed and close contexts; one more calls Update and
// Final on handles it guesses: handles the others were just given (live,
// closing or closed), the next and previous numbers (the next open's handle
// on 64-bit), nearby addresses and random words.  Every call must come back
// with 0 or 2 and nothing may crash; the guesser's discards may close other
// threads' contexts, which then see 2.  Every context opened is closed
// exactly once.
TEST(Stress, GuessedHandlesAreRefusedOrServedWhileOthersClose) {
    if (PELIX_UNDER_VALGRIND()) {
        // valgrind runs one thread at a time, so the race this test is about
        // cannot happen there, and the spinning takes minutes; the plain and
        // ThreadSanitizer runs cover it.
        GTEST_SKIP() << "threads do not run at the same time under valgrind";
    }
    constexpr int k_owners = 15;
    constexpr int k_owner_rounds = 8000;
    constexpr int k_recent = 64;
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    static const unsigned char data[64] = {1, 2, 3};

    std::atomic<uint32_t> recent[k_recent];
    for (auto &r : recent) {
        r.store(0);
    }
    std::atomic<uint32_t> recent_next{0};
    std::atomic<long> opened{0}, closed{0}, bad{0}, hits{0};
    std::atomic<int> owners_left{k_owners};
    std::atomic<bool> go{false};

    auto expect_0_or_2 = [&bad](int result) {
        if (result != 0 && result != 2) {
            ++bad;
        }
        return result == 0;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < k_owners; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // The first owner goes on past its rounds until the guesser has
            // met a live context, so a guesser the scheduler kept waiting on
            // a loaded machine still gets its chance.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int r = 0; r < k_owner_rounds || (t == 0 && hits.load() == 0 &&
                                                   std::chrono::steady_clock::now() < deadline);
                 ++r) {
                Sec_PELIX_HashHandle h = 0;
                if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
                    ++bad;
                    continue;
                }
                ++opened;
                recent[recent_next.fetch_add(1) % k_recent].store(h);
                bool open = true;
                for (int c = 0; c < 3 && open; ++c) {
                    open = expect_0_or_2(Sec_PELIX_HASH_Update(h, data, 1 + (r + c) % 64));
                }
                uint32_t len = 0;
                if (open) {
                    open = expect_0_or_2(Sec_PELIX_HASH_Final(h, nullptr, &len));
                }
                if (open) {
                    unsigned char md[20];
                    bool take = (r + t) % 2 == 0;
                    if (expect_0_or_2(
                            Sec_PELIX_HASH_Final(h, take ? md : nullptr, take ? &len : nullptr))) {
                        ++closed;
                    }
                }
            }
            --owners_left;
        });
    }
    threads.emplace_back([&] {
        go = true;
        std::minstd_rand rng(12345);
        for (long i = 0; owners_left.load() > 0; ++i) {
            uint32_t seen = recent[rng() % k_recent].load();
            uint32_t guess;
            switch (i % 6) {
                case 0:
                case 1:
                    guess = seen;
                    break;
                case 2:
                    guess = seen + 1;
                    break;
                case 3:
                    guess = seen - 1;
                    break;
                case 4:
                    guess = seen + 8 * (1 + rng() % 16);
                    break;
                default:
                    guess = static_cast<uint32_t>(rng()) * 2654435761u;
                    break;
            }
            if (guess == 0) {
                continue;
            }
            if (expect_0_or_2(Sec_PELIX_HASH_Update(guess, data, 7))) {
                ++hits;
            }
            uint32_t len = 0;
            if (expect_0_or_2(Sec_PELIX_HASH_Final(guess, nullptr, &len)) && len != 20) {
                ++bad;
            }
            if (i % 16 == 0 && expect_0_or_2(Sec_PELIX_HASH_Final(guess, nullptr, nullptr))) {
                ++closed;
            }
        }
    });
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(closed.load(), opened.load());
    EXPECT_GT(hits.load(), 0) << "the guesses never met a live context";
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
}

}  // namespace
