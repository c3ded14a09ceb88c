// Failure injection: every allocation of a whole verification, of a hash
// session and of a certificate read is made to fail in turn, over the heap
// (the nth request to the heap hooks returns null) and over arenas of every
// size from the smallest accepted up to the first that is large enough.
// Each run must give the result code of the step whose allocation failed,
// never 0 unless nothing failed, and must leave nothing allocated.
//
// Allocation order of one verification of a good block, and the code a
// failure at each gives:
//   the private copy of the block's header and signature .............. 3
//   certificate reader: record, modulus copy, exponent copy ........... 6
//   certificate chain: its tbs hash context, digest buffer, RSA check . 7
//   hash context for blockDigest ...................................... 8
//   blockDigest buffer, the blockDigest || contentDigest buffer ....... 3
//   hash context for signedDigest ..................................... 11
//   signedDigest buffer ............................................... 3
//   RSA check of the block's signature ................................ 14
// How many allocations a hash context and an RSA check take is the
// toolkit's business; the test measures each piece on its own and checks
// that the whole is exactly their sum in this order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pelix.h"
#include "support/fault_driver.h"
#include "support/library.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "verify/block_reader.h"

using pelix_test::Bytes;
using pelix_test::FaultHeap;
using pelix_test::Library;
using pelix_test::Memory;

namespace {

// SHA-1("pelix fuzz content"): the content digest fuzz/good/*.blk are
// signed over.
const unsigned char k_content_digest[20] = {0xe6, 0x6f, 0x27, 0xa4, 0x5b, 0x3a, 0x6b,
                                            0x60, 0xd9, 0x5b, 0x3a, 0x68, 0x89, 0x6a,
                                            0x4f, 0x3e, 0xe5, 0x78, 0x56, 0xc3};

Bytes good_block() {
    Bytes b;
    EXPECT_TRUE(pelix_test::read_file(PELIX_FUZZ_GOOD_DIR "/signer.blk", &b));
    return b;
}

// The fields of a good block.
pelix::BlockLayout layout_of(const Bytes &block) {
    pelix::BlockLayout layout;
    EXPECT_EQ(pelix::read_block(block.data(), static_cast<uint32_t>(block.size()), &layout),
              pelix::BLOCK_WHOLE);
    return layout;
}

uint32_t verify(const Bytes &block) {
    return Sec_PELIX_VerifySignature(0, block.data(), static_cast<uint32_t>(block.size()),
                                     k_content_digest, sizeof k_content_digest);
}

bool digest(const unsigned char *data, uint32_t length, unsigned char out[20]) {
    Sec_PELIX_HashHandle h = 0;
    if (Sec_PELIX_HASH_Init(&h, 0) != 0) {
        return false;
    }
    uint32_t len = 0;
    bool ok = Sec_PELIX_HASH_Update(h, data, length) == 0 &&
              Sec_PELIX_HASH_Final(h, nullptr, &len) == 0 && len == 20;
    if (!ok) {
        Sec_PELIX_HASH_Final(h, nullptr, nullptr);
        return false;
    }
    return Sec_PELIX_HASH_Final(h, out, &len) == 0;
}

// What a piece of work did to an arena: allocations made, and whether every
// block came back without a refused release.
struct ArenaDelta {
    uint32_t allocs;
    bool balanced;
};

template <typename F>
ArenaDelta on_arena(const Library &arena, F work) {
    const R_DMEM_STATIC_HEADER &h = *arena.arena_header();
    const uint32_t allocs = h.num_allocs, errors = h.num_errors;
    const int32_t in_use = h.bytes_in_use;
    work();
    return {h.num_allocs - allocs, h.bytes_in_use == in_use && h.num_errors == errors};
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        block_ = good_block();
        ASSERT_FALSE(block_.empty());
    }

    template <typename F>
    long count_allocations(F work) {
        heap_.arm(0);
        work();
        return heap_.allocations();
    }

    FaultHeap heap_;
    // Every certificate check logs two lines; not wanted thousands of times.
    pelix_test::QuietLog quiet_;
    Bytes block_;
};

// Allocations of each piece, measured on the heap with nothing failing.
struct Pieces {
    long area, chain, hash, rsa;
};

Pieces measure(FaultHeap &heap, const Bytes &block) {
    Pieces p{};
    const pelix::BlockLayout layout = layout_of(block);
    Sec_PELIX_CertificateDataList list = nullptr;

    heap.arm(0);
    EXPECT_EQ(Sec_PELIX_GetCertificates(layout.area, layout.area_length, &list), 0);
    p.area = heap.allocations();

    heap.arm(0);
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, list), 0);
    p.chain = heap.allocations();

    heap.arm(0);
    Sec_PELIX_HashHandle h = 0;
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    p.hash = heap.allocations();
    Sec_PELIX_HASH_Final(h, nullptr, nullptr);

    // The block's own RSA check, over its real signedDigest.
    unsigned char message[40], signed_digest[20];
    EXPECT_TRUE(digest(block.data(), layout.signed_length, message));
    std::memcpy(message + 20, k_content_digest, 20);
    EXPECT_TRUE(digest(message, 40, signed_digest));
    Sec_PELIX_RsaPublicKey key{list->modulus, list->modulusLength, list->exponent,
                               list->exponentLength};
    heap.arm(0);
    EXPECT_EQ(Sec_PELIX_CoreVerifySignature(layout.signature, layout.signature_length,
                                            signed_digest, 20, &key),
              0u);
    p.rsa = heap.allocations();
    Sec_PELIX_CertificateDataList_Destroy(&list);
    return p;
}

// The code a verification must give when allocation n (from 1) fails.
std::vector<uint32_t> verification_codes(const Pieces &p) {
    std::vector<uint32_t> codes;
    auto add = [&codes](long count, uint32_t code) { codes.insert(codes.end(), count, code); };
    add(1, 3);
    add(p.area, 6);
    add(p.chain, 7);
    add(p.hash, 8);
    add(2, 3);
    add(p.hash, 11);
    add(1, 3);
    add(p.rsa, 14);
    return codes;
}

TEST_F(Faults, EveryAllocationOfAVerificationOverTheHeap) {
    Library library;
    ASSERT_EQ(library.status(), 0);
    const long baseline = heap_.live();
    const Pieces p = measure(heap_, block_);
    EXPECT_EQ(p.area, 3) << "the reader takes a record and two key copies";
    EXPECT_GE(p.hash, 1);
    EXPECT_EQ(heap_.live(), baseline);
    RecordProperty("allocations", "reader " + std::to_string(p.area) + ", chain " +
                                      std::to_string(p.chain) + ", hash context " +
                                      std::to_string(p.hash) + ", rsa " + std::to_string(p.rsa));

    const std::vector<uint32_t> codes = verification_codes(p);
    ASSERT_EQ(count_allocations([&] { EXPECT_EQ(verify(block_), 0u); }),
              static_cast<long>(codes.size()))
        << "a verification allocates exactly its pieces";
    const std::vector<pelix_test::FaultRun> runs =
        pelix_test::each_heap_allocation_failing(heap_, [&] { return verify(block_); });
    ASSERT_EQ(runs.size(), codes.size() + 1);
    for (size_t n = 1; n <= codes.size(); ++n) {
        EXPECT_EQ(runs[n - 1].failed_at, static_cast<long>(n));
        EXPECT_EQ(runs[n - 1].result, codes[n - 1]) << "allocation " << n << " fails";
    }
    EXPECT_EQ(runs.back().result, 0u);
    EXPECT_EQ(heap_.live(), baseline) << "blocks left behind";
}

// "2,288" for 2288, as include/pelix.h writes its figures.
std::string with_commas(uint32_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// The smallest arena that include/pelix.h quotes for this build's word size
// ("... is N bytes on 64-bit targets and M bytes on 32-bit ones"), or 0
// when the sentence is not found.
uint32_t quoted_smallest_arena() {
    std::ifstream in(PELIX_PUBLIC_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    // The comment's line breaks and leading asterisks as single spaces.
    const std::string flat = std::regex_replace(text.str(), std::regex("\\s*\\n\\s*\\*?\\s*"), " ");
    std::smatch m;
    if (!std::regex_search(flat, m,
                           std::regex("is ([0-9,]+) bytes on 64-bit targets and ([0-9,]+) "
                                      "bytes on 32-bit ones"))) {
        return 0;
    }
    std::string figure = m[sizeof(void *) == 8 ? 1 : 2].str();
    figure.erase(std::remove(figure.begin(), figure.end(), ','), figure.end());
    return static_cast<uint32_t>(std::strtoul(figure.c_str(), nullptr, 10));
}

TEST_F(Faults, VerificationOverArenasOfEverySize) {
    // The heap run tells which code each allocation's failure must give.
    Library heap_library;
    ASSERT_EQ(heap_library.status(), 0);
    const std::vector<uint32_t> codes = verification_codes(measure(heap_, block_));
    heap_library.close();

    // Over an arena the first allocation that does not fit fails, in every
    // size from the smallest accepted up.
    const pelix_test::ArenaSizes sizes = pelix_test::ArenaSizes::every_byte();
    const std::vector<pelix_test::FaultRun> runs =
        pelix_test::each_arena_allocation_failing([&] { return verify(block_); }, 0, sizes);
    ASSERT_FALSE(runs.empty());
    ASSERT_EQ(runs.back().result, 0u);
    for (const pelix_test::FaultRun &run : runs) {
        if (run.failed_at == 0) {
            break;
        }
        ASSERT_LE(static_cast<size_t>(run.failed_at), codes.size())
            << "failed with result " << run.result;
        ASSERT_EQ(run.result, codes[run.failed_at - 1])
            << "allocation " << run.failed_at << " failed";
    }
    const uint32_t size = sizes.from + static_cast<uint32_t>(runs.size() - 1) * sizes.step;
    RecordProperty("smallest_arena", static_cast<int>(size));
    std::printf("smallest arena for a verification of fuzz/good/signer.blk: %u bytes\n", size);
    // The figure the public header gives callers must be this one.
    const uint32_t quoted = quoted_smallest_arena();
    ASSERT_NE(quoted, 0u) << PELIX_PUBLIC_HEADER
        " no longer says \"is N bytes on 64-bit "
        "targets and M bytes on 32-bit ones\" of the smallest arena";
    EXPECT_EQ(quoted, size) << PELIX_PUBLIC_HEADER " quotes " << with_commas(quoted)
                            << " bytes as the smallest arena on " << sizeof(void *) * 8
                            << "-bit targets, but this build needs " << with_commas(size)
                            << ": write " << with_commas(size) << " there";
    // Anything larger works too, with every allocation made.
    for (uint32_t more : {size, size + 1, size + 16, size + 1000, 65536u}) {
        Library arena(Memory::Arena, more);
        ASSERT_TRUE(arena.ok());
        const ArenaDelta d = on_arena(arena, [&] { EXPECT_EQ(verify(block_), 0u) << more; });
        EXPECT_EQ(d.allocs, codes.size()) << more;
        EXPECT_TRUE(d.balanced) << more;
    }
}

// Failing toolkit digest steps: the nth update, length query or final of a
// verification.  The first of each belongs to the certificate chain's tbs
// digest, the second to blockDigest, the third to signedDigest.
TEST_F(Faults, EveryDigestStepOfAVerification) {
    Library library;
    ASSERT_EQ(library.status(), 0);
    const long baseline = heap_.live();
    struct Case {
        void (*arm)(uint32_t);
        const char *step;
        uint32_t codes[3];
    };
    const Case cases[] = {
        {pelix_test::fail_nth_digest_update, "update", {7, 9, 12}},
        {pelix_test::fail_nth_digest_ctrl, "length query", {7, 10, 13}},
        {pelix_test::fail_nth_digest_final, "final", {7, 10, 13}},
    };
    for (const Case &c : cases) {
        for (uint32_t n = 1; n <= 4; ++n) {
            SCOPED_TRACE(std::string(c.step) + " " + std::to_string(n) + " fails");
            c.arm(n);
            EXPECT_EQ(verify(block_), n <= 3 ? c.codes[n - 1] : 0u);
            c.arm(0);
            EXPECT_EQ(heap_.live(), baseline) << "blocks left behind";
        }
    }
}

const unsigned char k_abc_sha1[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                      0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

// One hash session: only opening the context allocates; the digest is right.
void hash_session_ok() {
    Sec_PELIX_HashHandle h = 0;
    ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    ASSERT_EQ(Sec_PELIX_HASH_Update(h, reinterpret_cast<const unsigned char *>("abc"), 3), 0);
    uint32_t len = 0;
    ASSERT_EQ(Sec_PELIX_HASH_Final(h, nullptr, &len), 0);
    ASSERT_EQ(len, 20u);
    unsigned char out[20];
    ASSERT_EQ(Sec_PELIX_HASH_Final(h, out, &len), 0);
    EXPECT_EQ(std::memcmp(out, k_abc_sha1, 20), 0);
}

TEST_F(Faults, EveryAllocationOfAHashSession) {
    Library heap_library;
    ASSERT_EQ(heap_library.status(), 0);
    const long baseline = heap_.live();
    const long opens = count_allocations([] {
        Sec_PELIX_HashHandle h = 0;
        ASSERT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
        Sec_PELIX_HASH_Final(h, nullptr, nullptr);
    });
    ASSERT_GE(opens, 1);
    EXPECT_EQ(count_allocations(hash_session_ok), opens) << "update and final allocate nothing";
    // 5 and the handle word 0 until the context fits, then a whole session.
    auto open = [] {
        Sec_PELIX_HashHandle h = 0x1234;
        const int st = Sec_PELIX_HASH_Init(&h, 0);
        if (st != 0) {
            EXPECT_EQ(h, 0u);
            return static_cast<uint32_t>(st);
        }
        unsigned char out[20];
        uint32_t len = 20;
        EXPECT_EQ(Sec_PELIX_HASH_Update(h, reinterpret_cast<const unsigned char *>("abc"), 3), 0);
        EXPECT_EQ(Sec_PELIX_HASH_Final(h, out, &len), 0);
        EXPECT_EQ(std::memcmp(out, k_abc_sha1, 20), 0);
        return 0u;
    };
    const std::vector<pelix_test::FaultRun> runs =
        pelix_test::each_heap_allocation_failing(heap_, open);
    ASSERT_EQ(runs.size(), static_cast<size_t>(opens) + 1);
    EXPECT_TRUE(pelix_test::FailuresGive(runs, 5));
    EXPECT_EQ(heap_.live(), baseline);

    // Over arenas: 5 and nothing kept until the context fits.
    heap_library.close();
    EXPECT_TRUE(pelix_test::FailuresGive(
        pelix_test::each_arena_allocation_failing(open, 0, pelix_test::ArenaSizes::every_byte()),
        5));
}

TEST_F(Faults, EveryAllocationOfACertificateRead) {
    const pelix::BlockLayout layout = layout_of(block_);
    const unsigned char *area = layout.area;
    const uint32_t area_length = layout.area_length;
    Library heap_library;
    ASSERT_EQ(heap_library.status(), 0);
    const long baseline = heap_.live();
    const long needed = count_allocations([&] {
        Sec_PELIX_CertificateDataList list = nullptr;
        ASSERT_EQ(Sec_PELIX_GetCertificates(area, area_length, &list), 0);
        Sec_PELIX_CertificateDataList_Destroy(&list);
    });
    ASSERT_EQ(needed, 3);
    // The record joins the list before it is filled; without one the list
    // stays empty.
    auto read = [&](long failing) {
        Sec_PELIX_CertificateDataList list = nullptr;
        const int st = Sec_PELIX_GetCertificates(area, area_length, &list);
        if (failing > 0) {
            EXPECT_EQ(list == nullptr, failing == 1);
        }
        if (list != nullptr) {
            EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&list), 0);
        }
        return static_cast<uint32_t>(st);
    };
    long n = 0;
    const std::vector<pelix_test::FaultRun> runs =
        pelix_test::each_heap_allocation_failing(heap_, [&] { return read(++n); });
    ASSERT_EQ(runs.size(), static_cast<size_t>(needed) + 1);
    EXPECT_TRUE(pelix_test::FailuresGive(runs, 1));
    EXPECT_EQ(heap_.live(), baseline);

    heap_library.close();
    EXPECT_TRUE(pelix_test::FailuresGive(
        pelix_test::each_arena_allocation_failing([&] { return read(0); }, 0,
                                                  pelix_test::ArenaSizes::every_byte()),
        1));
}

}  // namespace
