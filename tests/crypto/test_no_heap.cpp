// Proof that hashing and verification take memory only from the memory
// context: over an arena, no heap call at all (counted at malloc itself and
// at the heap method's hooks); over the heap method,
// every heap call goes through the hooks and is given back.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto_fixture.h"
#include "mini_json.h"
#include "pelix.h"
#include "support/seams.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELIX_TEST_INTERPOSE_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PELIX_TEST_INTERPOSE_MALLOC 0
#endif
#endif
#ifndef PELIX_TEST_INTERPOSE_MALLOC
#define PELIX_TEST_INTERPOSE_MALLOC 1
#endif

using pelix_test::Bytes;
using pelix_test::LibraryScope;
using pelix_test::MemMode;

namespace {

// Counted only while armed, and only on the arming thread.
thread_local bool t_counting = false;
std::atomic<int> g_malloc_calls{0};

void count_call() {
    if (t_counting) {
        g_malloc_calls.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if PELIX_TEST_INTERPOSE_MALLOC
// The sanitizers own malloc in their builds; elsewhere the test binary
// replaces the C library's entry points and forwards to its internals.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *malloc(size_t size) {
    count_call();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
    count_call();
    return __libc_calloc(n, size);
}
void *realloc(void *block, size_t size) {
    count_call();
    return __libc_realloc(block, size);
}
void free(void *block) {
    if (block != nullptr) {
        count_call();
    }
    __libc_free(block);
}
}
#endif

namespace {

// True when a call of malloc from any code reaches the counting malloc
// above; not so under valgrind, which puts its own allocator in its place.
bool malloc_is_counted() {
#if PELIX_TEST_INTERPOSE_MALLOC
    void *(*volatile probe)(size_t) = std::malloc;
    g_malloc_calls = 0;
    t_counting = true;
    void *block = probe(8);
    t_counting = false;
    std::free(block);
    return g_malloc_calls.exchange(0) == 1;
#else
    return false;
#endif
}

struct Signed {
    Bytes n, e, sig, digest;
};

// One valid signature per key size from the Wycheproof 0.7 file (1024 and
// 2048 bits, e = 65537), read before any counting starts.
std::vector<Signed> load_signatures() {
    std::vector<Signed> out;
    Bytes raw;
    EXPECT_TRUE(pelix_test::read_file(
        pelix_test::vectors_path("rsa/history_0.7_rsa_signature_test_sha1.json"), &raw));
    std::string text(raw.begin(), raw.end());
    pelix_json::Value doc;
    EXPECT_TRUE(pelix_json::Parser(text).parse(&doc));
    for (const pelix_json::Value &group : doc["testGroups"].items) {
        const pelix_json::Value &test = group["tests"].items.at(0);
        auto hex = [](std::string h) {
            if (h.size() % 2) {
                h.insert(h.begin(), '0');
            }
            return pelix_test::from_hex(h);
        };
        out.push_back({hex(group["n"].text), hex(group["e"].text), hex(test["sig"].text),
                       hex(test["msg"].text)});
    }
    return out;
}

// Hashes each message and verifies its signature (and a damaged copy).
// Returns the number of wrong answers.
int hash_and_verify(std::vector<Signed> &cases) {
    int wrong = 0;
    for (Signed &c : cases) {
        Sec_PELIX_HashHandle h = 0;
        unsigned char md[20];
        uint32_t len = 0;
        if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
            ++wrong;
        }
        if (!c.digest.empty() &&
            Sec_PELIX_HASH_Update(h, c.digest.data(), static_cast<uint32_t>(c.digest.size())) !=
                0) {
            ++wrong;
        }
        if (Sec_PELIX_HASH_Final(h, nullptr, &len) != 0 || Sec_PELIX_HASH_Final(h, md, &len) != 0) {
            ++wrong;
        }
        Sec_PELIX_RsaPublicKey key = {c.n.data(), static_cast<uint32_t>(c.n.size()), c.e.data(),
                                      static_cast<uint32_t>(c.e.size())};
        if (Sec_PELIX_CoreVerifySignature(c.sig.data(), static_cast<uint32_t>(c.sig.size()), md, 20,
                                          &key) != 0) {
            ++wrong;
        }
        c.sig[5] ^= 1;
        if (Sec_PELIX_CoreVerifySignature(c.sig.data(), static_cast<uint32_t>(c.sig.size()), md, 20,
                                          &key) != 1) {
            ++wrong;
        }
        c.sig[5] ^= 1;
    }
    return wrong;
}

class NoHeap : public testing::Test {
protected:
    void SetUp() override {
        PELIX_REQUIRE_VECTORS("rsa/history_0.7_rsa_signature_test_sha1.json");
        cases_ = load_signatures();
        ASSERT_EQ(cases_.size(), 2u);
        malloc_counted_ = malloc_is_counted();
        g_malloc_calls = 0;
    }
    void TearDown() override { t_counting = false; }
    // Heap calls through the hooks since the last start_counting().
    void start_counting() {
        takes_ = heap_.mallocs() + heap_.reallocs();
        gives_ = heap_.frees();
    }
    long takes() const { return heap_.mallocs() + heap_.reallocs() - takes_; }
    long gives() const { return heap_.frees() - gives_; }
    // Blocks the heap method takes and gives back, one heap call each.
    pelix_test::FaultHeap heap_;
    long takes_ = 0, gives_ = 0;
    bool malloc_counted_ = false;
    std::vector<Signed> cases_;
};

TEST_F(NoHeap, ArenaMakesNoHeapCallAtAll) {
    LibraryScope lib(MemMode::Arena, 16 * 1024);
    ASSERT_TRUE(lib.ok());
    const int32_t before = lib.in_use();
    start_counting();
    t_counting = true;
    int wrong = hash_and_verify(cases_);
    t_counting = false;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(g_malloc_calls.load(), 0);
    EXPECT_EQ(takes(), 0);
    EXPECT_EQ(gives(), 0);
    EXPECT_EQ(lib.in_use(), before);
    if (!malloc_counted_) {
        std::printf("malloc itself is not counted in this run\n");
    }
}

TEST_F(NoHeap, HeapMethodGoesThroughTheHooksOnly) {
    LibraryScope lib(MemMode::Heap);
    ASSERT_TRUE(lib.ok());
    start_counting();  // the library context record is not ours
    t_counting = true;
    int wrong = hash_and_verify(cases_);
    t_counting = false;
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(takes(), 0);
    EXPECT_EQ(takes(), gives());
    // Each hook call is one malloc and one free underneath, nothing more.
    if (malloc_counted_) {
        EXPECT_EQ(g_malloc_calls.load(), takes() + gives());
    } else {
        std::printf("malloc itself is not counted in this run\n");
    }
}

}  // namespace
