// Many threads hashing at once between one Sec_PELIX_Lib_Init and one
// Sec_PELIX_Lib_Close, over the heap method: each thread opens, feeds and
// finishes its own hash contexts.  Every digest must equal the one computed
// on a single thread.  Run under ThreadSanitizer (scripts/test.sh --tsan) it
// also proves that nothing in these paths is shared without synchronisation.
// A second test adds a careless caller that passes handles it did not open
// while the others open, feed and close theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "pelix.h"
#include "support/seams.h"
#include "support/test_support.h"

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

// Barrier - `count` threads wait at arrive_and_wait() until all of them are
// there; then it opens for the next round.  No deadline, no spinning.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const long round = round_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++round_;
            opened_.notify_all();
            return;
        }
        opened_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    const int count_;
    int waiting_ = 0;
    long round_ = 0;
};

// Fifteen owners and one careless caller that passes handles it did not
// open.  In every round each owner opens a context and publishes its handle,
// then all meet the guesser at a barrier: from there until the second
// barrier no owner closes its context, so every published handle is live by
// construction while the guesser uses it, and the owners go on feeding their
// own contexts at the same time.  The guesser feeds and queries every
// published handle (each must answer 0: it is live), tries its neighbours,
// handles of earlier rounds (closed, or reused) and random words (0 or 2:
// nothing assumes how handles are made), and discards one owner's context
// in some rounds.  After the second barrier each owner closes its own: 2
// exactly for the discarded one, 0 for the rest.  Every context opened is
// closed exactly once, and no call answers anything but 0 or 2.
TEST(Stress, GuessedHandlesAreRefusedOrServedWhileOthersClose) {
    constexpr int k_owners = 15;
    const int k_rounds = PELIX_UNDER_VALGRIND() ? 20 : 300;
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    static const unsigned char data[64] = {1, 2, 3};

    std::atomic<uint32_t> published[k_owners];
    for (auto &p : published) {
        p.store(0);
    }
    // The owner whose context the guesser discards this round, or -1.
    std::atomic<int> discarded{-1};
    std::atomic<long> opened{0}, closed{0}, bad{0}, hits{0}, misses{0};
    Barrier handles_out(k_owners + 1), guessing_done(k_owners + 1);

    auto expect_0_or_2 = [&bad](int result) {
        if (result != 0 && result != 2) {
            ++bad;
        }
        return result == 0;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < k_owners; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < k_rounds; ++r) {
                Sec_PELIX_HashHandle h = 0;
                if (Sec_PELIX_HASH_Init(&h, 0) == 0) {
                    ++opened;
                } else {
                    ++bad;
                }
                published[t].store(h);
                handles_out.arrive_and_wait();
                // The guesser is at work on this context and the others.
                for (int c = 0; c < 3 && h != 0; ++c) {
                    expect_0_or_2(Sec_PELIX_HASH_Update(h, data, 1 + (r + c + t) % 64));
                }
                guessing_done.arrive_and_wait();
                if (h == 0) {
                    continue;
                }
                unsigned char md[20];
                uint32_t len = 20;
                const bool take = (r + t) % 2 == 0;
                const int result =
                    Sec_PELIX_HASH_Final(h, take ? md : nullptr, take ? &len : nullptr);
                if (result != (discarded.load() == t ? 2 : 0)) {
                    ++bad;
                }
                if (result == 0) {
                    ++closed;
                }
            }
        });
    }
    threads.emplace_back([&] {
        std::minstd_rand rng(12345);
        std::vector<uint32_t> earlier;  // handles of closed rounds
        for (int r = 0; r < k_rounds; ++r) {
            handles_out.arrive_and_wait();
            // Every owner has closed last round's context by now.
            discarded.store(-1);
            for (int t = 0; t < k_owners; ++t) {
                const uint32_t live = published[t].load();
                if (live == 0) {
                    continue;
                }
                // Live until the second barrier: served, whatever the owner
                // is doing with it at the same moment.
                uint32_t len = 0;
                if (Sec_PELIX_HASH_Update(live, data, 7) == 0 &&
                    Sec_PELIX_HASH_Final(live, nullptr, &len) == 0 && len == 20) {
                    ++hits;
                } else {
                    ++misses;
                }
                const uint32_t guesses[] = {live + 1, live - 1,
                                            live + 16 * (1 + static_cast<uint32_t>(rng() % 16)),
                                            earlier.empty() ? 0 : earlier[rng() % earlier.size()],
                                            static_cast<uint32_t>(rng()) * 2654435761u};
                for (uint32_t guess : guesses) {
                    if (guess != 0) {
                        expect_0_or_2(Sec_PELIX_HASH_Update(guess, data, 5));
                        expect_0_or_2(Sec_PELIX_HASH_Final(guess, nullptr, &len));
                    }
                }
            }
            if (r % 3 == 0) {
                const int victim = r % k_owners;
                const uint32_t h = published[victim].load();
                if (h != 0 && Sec_PELIX_HASH_Final(h, nullptr, nullptr) == 0) {
                    ++closed;
                    discarded.store(victim);
                } else {
                    ++misses;
                }
            }
            for (const auto &p : published) {
                earlier.push_back(p.load());
            }
            guessing_done.arrive_and_wait();
        }
    });
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(misses.load(), 0) << "a live context was refused";
    EXPECT_EQ(hits.load(), static_cast<long>(k_owners) * k_rounds);
    EXPECT_EQ(closed.load(), opened.load());
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
}

}  // namespace

// One heap memory context shared by many threads at once, with nothing
// around it: blocks taken (zeroed or not), grown, shrunk and given back, and
// child contexts made from it and cleaned up, all interleaved.  Each thread
// writes its own pattern into its blocks and checks it is still there, so a
// block handed to two threads, or a zero fill done on the wrong block, shows
// as a wrong byte; under ThreadSanitizer any state the method shares between
// calls shows as a race.
TEST(Stress, HeapContextServesManyThreadsAtOnce) {
    R_DMEM *heap = nullptr;
    ASSERT_EQ(R_DMEM_new(&heap, R_DMEM_meth_malloc(), nullptr, nullptr), 0);
    std::atomic<long> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            const unsigned char mark = static_cast<unsigned char>(0x40 + t);
            for (int round = 0; round < 200; ++round) {
                R_DMEM *ctx = heap;
                R_DMEM *child = nullptr;
                if (round % 4 == 3) {
                    if (R_DMEM_new(&child, nullptr, heap, nullptr) != 0) {
                        ++failed;
                        continue;
                    }
                    ctx = child;
                }
                const uint32_t size = 16 + static_cast<uint32_t>((round * 37 + t * 11) % 500);
                void *block = nullptr;
                if (R_DMEM_malloc(&block, size, ctx, R_DMEM_ZERO_FILL) != 0) {
                    ++failed;
                    continue;
                }
                auto *bytes = static_cast<unsigned char *>(block);
                wrong += std::count_if(bytes, bytes + size, [](unsigned char b) { return b != 0; });
                memset(block, mark, size);
                // Grow with a zero fill of the new part, then shrink.
                if (R_DMEM_realloc(&block, size * 2, ctx, size, R_DMEM_ZERO_FILL) != 0) {
                    ++failed;
                } else {
                    bytes = static_cast<unsigned char *>(block);
                    wrong += std::count_if(bytes, bytes + size,
                                           [mark](unsigned char b) { return b != mark; });
                    wrong += std::count_if(bytes + size, bytes + 2 * size,
                                           [](unsigned char b) { return b != 0; });
                    (void)R_DMEM_realloc(&block, size / 2, ctx, size * 2, 0);
                    bytes = static_cast<unsigned char *>(block);
                    wrong += std::count_if(bytes, bytes + size / 2,
                                           [mark](unsigned char b) { return b != mark; });
                }
                R_DMEM_free(block, ctx);
                if (child != nullptr) {
                    EXPECT_EQ(R_DMEM_cleanup(child), 0);
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0) << "a block's bytes changed under its thread";
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(R_DMEM_cleanup(heap), 0);
}

// Init and Close in a loop on one thread while others hash and verify: the
// good block, the same block with its last signature byte flipped, and with
// its version changed.  A close waits for the calls in flight; a call that
// starts while the library is closed or closing gets the code it gets
// without initialisation (4 from HASH_Init, 2 from the others, 2 from the
// verification), or an inner step of a verification already running is
// refused and the verification fails.  Nothing may crash and no bad block may
// pass.  Each cycle closes as soon as one more verification has finished, so
// closes meet the other threads mid-call.  Over the heap six threads verify;
// over an arena, which serves one thread at a time, one thread does, and
// every cycle makes its arena in the same buffer again, so a call that
// outlived its close would work in the next context's blocks.  Bounded by
// iterations: the cycler stops after its cycles, the verifiers after theirs
// (a refused attempt counts as one).
struct CloseRace {
    const char *name;
    bool over_arena;
    int verifiers;
};

// GoogleTest prints a parameter it has no printer for byte by byte, padding
// included, which valgrind rightly calls a read of uninitialised memory.
void PrintTo(const CloseRace &race, std::ostream *out) {
    *out << race.name;
}

class CloseWhileVerifying : public ::testing::TestWithParam<CloseRace> {};

TEST_P(CloseWhileVerifying, CloseWaitsForCallsInFlight) {
    if (PELIX_UNDER_VALGRIND()) {
        GTEST_SKIP() << "threads do not run at the same time under valgrind";
    }
    const CloseRace race = GetParam();
    const int k_verifiers = race.verifiers;
    constexpr int k_iterations = 400;
    constexpr int k_cycles = 1000;
    static const char content[] = "pelix fuzz content";
    std::vector<unsigned char> good;
    ASSERT_TRUE(pelix_test::read_file(PELIX_FUZZ_GOOD_DIR "/signer.blk", &good));
    ASSERT_GT(good.size(), 8u);
    std::vector<unsigned char> bad_signature = good, bad_version = good;
    bad_signature.back() ^= 0x01;
    bad_version[1] = 2;
    const std::vector<unsigned char> *blocks[3] = {&good, &bad_signature, &bad_version};

    pelix_test::QuietLog quiet;
    alignas(16) static unsigned char arena[64 * 1024];
    unsigned char *const buffer = race.over_arena ? arena : nullptr;
    const uint32_t buffer_size = race.over_arena ? static_cast<uint32_t>(sizeof arena) : 0;
    std::atomic<long> accepted_bad{0}, unexpected{0}, served{0}, refused{0}, finished{0};
    std::atomic<int> verifiers_left{k_verifiers};
    std::atomic<int> odd_code{0};  // the last code that was not expected
    std::atomic<int> inits{0};
    std::atomic<bool> go{false}, cycled{false};
    // After a refusal a verifier waits for the next Init, so that its
    // attempts meet an open library, until the cycler is done.
    auto wait_for_init = [&inits, &cycled](int seen) {
        while (inits.load() == seen && !cycled.load()) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_verifiers; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // The next block to verify: the three in turn, a refused
            // attempt trying the same block again.
            int next = t;
            for (int i = 0; i < k_iterations; ++i) {
                const int cycle = inits.load();
                Sec_PELIX_HashHandle h = 0;
                int st = Sec_PELIX_HASH_Init(&h, 0);
                if (st != 0) {
                    if (st != 4 || h != 0) {
                        ++unexpected;
                        odd_code = st;
                    }
                    ++refused;
                    wait_for_init(cycle);
                    continue;
                }
                uint32_t len = 0;
                unsigned char md[20];
                // Byte by byte, so that closes meet updates in flight.
                for (size_t k = 0; k < sizeof content - 1 && st == 0; ++k) {
                    st = Sec_PELIX_HASH_Update(
                        h, reinterpret_cast<const unsigned char *>(content) + k, 1);
                }
                if (st == 0) {
                    st = Sec_PELIX_HASH_Final(h, nullptr, &len);
                }
                if (st != 0) {
                    if (st != 2) {
                        ++unexpected;
                        odd_code = st;
                    }
                    (void)Sec_PELIX_HASH_Final(h, nullptr, nullptr);
                    ++refused;
                    wait_for_init(cycle);
                    continue;
                }
                st = Sec_PELIX_HASH_Final(h, md, &len);
                if (st != 0) {
                    if (st != 2) {
                        ++unexpected;
                        odd_code = st;
                    }
                    ++refused;
                    wait_for_init(cycle);
                    continue;
                }
                const std::vector<unsigned char> &block = *blocks[next++ % 3];
                const uint32_t result = Sec_PELIX_VerifySignature(
                    0, block.data(), static_cast<uint32_t>(block.size()), md, sizeof md);
                if (&block != &good && result == 0) {
                    ++accepted_bad;
                }
                if (result == 0) {
                    ++served;
                }
                ++finished;
            }
            --verifiers_left;
        });
    }
    threads.emplace_back([&] {
        go = true;
        for (int c = 0; c < k_cycles; ++c) {
            EXPECT_EQ(Sec_PELIX_Lib_Init(buffer, buffer_size), 0);
            ++inits;
            const long seen = finished.load();
            while (finished.load() == seen && verifiers_left.load() > 0) {
                std::this_thread::yield();
            }
            EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
        }
        cycled = true;
    });
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(accepted_bad.load(), 0) << "a bad block passed";
    EXPECT_EQ(unexpected.load(), 0)
        << "a refused call gave a code other than the uninitialised one, last " << odd_code.load();
    EXPECT_GT(finished.load(), 0) << "no hash context was ever opened";
    RecordProperty("served", static_cast<int>(served.load()));
    RecordProperty("refused", static_cast<int>(refused.load()));
    RecordProperty("finished", static_cast<int>(finished.load()));
    // Closed at the end: nothing is open.
    Sec_PELIX_HashHandle h = 1;
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 4);
}

INSTANTIATE_TEST_SUITE_P(Stress, CloseWhileVerifying,
                         ::testing::Values(CloseRace{"heap", false, 6},
                                           CloseRace{"arena", true, 1}),
                         [](const ::testing::TestParamInfo<CloseRace> &info) {
                             return std::string(info.param.name);
                         });
