// The RSA check: Wycheproof RSASSA-PKCS1-v1_5 SHA-1 vectors, the key and
// signature edge cases, and memory on every path (arena counters, failing
// heap allocations).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/toolkit.h"
#include "crypto_fixture.h"
#include "mini_json.h"
#include "pelix.h"
#include "support/fault_driver.h"
#include "support/seams.h"
#include "support/test_support.h"

using pelix_test::Bytes;
using pelix_test::Library;
using pelix_test::Memory;

namespace {

// Sends published test vectors and deliberately altered inputs through the public hash and verify
// calls, and holds each answer against the expected one. Vector cases turn JSON hex into bytes
// with integer_hex and from_hex, hash the message with sha1 and pass the digest and key to verify;
// the edge cases vary the single signature that known_good returns. A Library object must be alive
// for those calls to succeed, so tests create one first, except where refusal before
// initialisation is itself checked. The memory counter is read before the work and must return to
// that reading afterwards.
Bytes sha1(const Bytes &msg) {
    Sec_PELIX_HashHandle h = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void;
    // after a failure the digest is still returned and the caller's comparison fails too.
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 0);
    // An empty vector's data() may be null, so an empty message skips Update; Init followed by
    // Final is already the hash of zero bytes.
    if (!msg.empty()) {
        EXPECT_EQ(Sec_PELIX_HASH_Update(h, msg.data(), static_cast<uint32_t>(msg.size())), 0);
    }
    Bytes md(20);
    uint32_t len = 0;
    EXPECT_EQ(Sec_PELIX_HASH_Final(h, md.data(), &len), 0);
    return md;
}

// Wycheproof writes integers as hex with an odd number of digits at times.
Bytes integer_hex(std::string hex) {
    // Two digits make a byte, so an odd count needs a zero in front: "10001" becomes "010001", the
    // three bytes 01 00 01. Padding at the end would change the value.
    if (hex.size() % 2) {
        hex.insert(hex.begin(), '0');
    }
    return pelix_test::from_hex(hex);
}

// Returns 0 for a signature that verifies and 1 for a refusal. The key struct only points into n
// and e, so both vectors must stay alive and unchanged during the call.
uint32_t verify(const Bytes &sig, const Bytes &digest, const Bytes &n, const Bytes &e) {
    Sec_PELIX_RsaPublicKey key = {n.data(), static_cast<uint32_t>(n.size()), e.data(),
                                  static_cast<uint32_t>(e.size())};
    // An empty signature goes in as a null pointer with length 0, whatever data() would return for
    // an empty vector.
    return Sec_PELIX_CoreVerifySignature(sig.empty() ? nullptr : sig.data(),
                                         static_cast<uint32_t>(sig.size()), digest.data(),
                                         static_cast<uint32_t>(digest.size()), &key);
}

// False means the file could not be read or its text did not parse; out is meant for use only
// after true.
bool load_json(const std::string &relative, pelix_json::Value *out) {
    Bytes raw;
    if (!pelix_test::read_file(pelix_test::vectors_path(relative), &raw)) {
        return false;
    }
    std::string text(raw.begin(), raw.end());
    return pelix_json::Parser(text).parse(out);
}

// How a Wycheproof verdict maps onto this check:
//   valid -> 0, invalid -> 1.
//   acceptable: the flags SmallModulus, SmallPublicKey and WeakHash describe
//   1024-bit keys and SHA-1, which is exactly what the library exists to
//   check, so those signatures must verify (0).  MissingNull (a DigestInfo
//   without its NULL parameters; the oldest file only says so in the
//   comment) is not the one encoding we accept, so it gives 1.
uint32_t expected_result(const pelix_json::Value &test) {
    const std::string &result = test["result"].text;
    if (result == "valid") {
        return 0;
    }
    if (result == "invalid") {
        return 1;
    }
    // Reached only when the result is neither "valid" nor "invalid". The wording in the comment or
    // the flag is enough on its own, since older vectors may carry just the wording.
    bool missing_null = test["comment"].text.find("missing NULL") != std::string::npos;
    for (const pelix_json::Value &flag : test["flags"].items) {
        if (flag.text == "MissingNull") {
            missing_null = true;
        }
    }
    return missing_null ? 1 : 0;
}

// The parameter selects the memory method given to Library, so the same vectors run once over the
// heap and once over an arena.
class Wycheproof : public testing::TestWithParam<Memory> {};

TEST_P(Wycheproof, AllSha1Files) {
    PELIX_REQUIRE_VECTORS("rsa");
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    int32_t before = lib.in_use();
    size_t total = 0, passing = 0;
    for (const char *file : {"rsa/history_0.0a10_rsa_signature_test_sha1.json",
                             "rsa/history_0.4_rsa_signature_test_sha1.json",
                             "rsa/history_0.7_rsa_signature_test_sha1.json",
                             "rsa/rsa_pkcs1_1024_sig_gen_test_sha1.json"}) {
        pelix_json::Value doc;
        ASSERT_TRUE(load_json(file, &doc)) << file;
        for (const pelix_json::Value &group : doc["testGroups"].items) {
            Bytes n, e;
            // The files have two layouts: the key's integers stand either directly in the group as
            // n and e, or under privateKey with longer names.
            if (group.has("n")) {
                n = integer_hex(group["n"].text);
                e = integer_hex(group["e"].text);
            } else {
                n = integer_hex(group["privateKey"]["modulus"].text);
                e = integer_hex(group["privateKey"]["publicExponent"].text);
            }
            for (const pelix_json::Value &test : group["tests"].items) {
                const pelix_json::Value &msg = test.has("msg") ? test["msg"] : test["message"];
                uint32_t want = expected_result(test);
                uint32_t got = verify(pelix_test::from_hex(test["sig"].text),
                                      sha1(pelix_test::from_hex(msg.text)), n, e);
                // EXPECT lets the loop go on, so one wrong answer does not hide the others; file
                // and tcId identify the vector.
                EXPECT_EQ(got, want)
                    << file << " tcId " << test["tcId"].number << " " << test["comment"].text;
                ++total;
                passing += want == 0;
                // Checked after every vector, refused ones included, so a leak is reported at the
                // first vector that causes it.
                EXPECT_EQ(lib.in_use(), before);
            }
        }
    }
    // Fixed totals, 418 vectors of which 24 must verify, so a truncated file or a skipped group
    // cannot pass unnoticed.
    EXPECT_EQ(total, 181u + 215u + 14u + 8u);
    // passing counts expected zeros, not the library's answers, so this guards the mapping in
    // expected_result: accepting a missing NULL there would raise the count.
    EXPECT_EQ(passing, 1u + 1u + 14u + 8u);
}

INSTANTIATE_TEST_SUITE_P(Mem, Wycheproof, testing::Values(Memory::Heap, Memory::Arena),
                         pelix_test::memory_name);

// One known-good 1024-bit e = 65537 signature (Wycheproof 0.4, tcId 217,
// message "Hello") and variations of it.
struct Known {
    Bytes n, e, sig, digest;
};

// Makes no hash call, so it can run before a Library exists. The key comes from the first group;
// sig and digest stay empty if that group has no valid test.
Known known_good() {
    pelix_json::Value doc;
    EXPECT_TRUE(load_json("rsa/history_0.4_rsa_signature_test_sha1.json", &doc));
    const pelix_json::Value &group = doc["testGroups"].items.at(0);
    Known k;
    k.n = integer_hex(group["n"].text);
    k.e = integer_hex(group["e"].text);
    for (const pelix_json::Value &test : group["tests"].items) {
        if (test["result"].text == "valid") {
            // Its message is "Hello"; the digest is written out so that no
            // library call is needed before initialisation.
            EXPECT_EQ(test["msg"].text, "48656c6c6f");
            k.sig = pelix_test::from_hex(test["sig"].text);
            k.digest = pelix_test::from_hex("f7ff9e8b7bb2e09b70935a5d785e0cc5d9d0abf0");
        }
    }
    return k;
}

// Gives the shortest big-endian form of the integer; an all-zero input ends up empty. The argument
// is a copy, so the caller's bytes are untouched.
Bytes strip(Bytes b) {
    while (!b.empty() && b[0] == 0) {
        b.erase(b.begin());
    }
    return b;
}

// For an integer the value stays the same and only the length grows; applied to a digest it gives
// 21 bytes, which is a wrong length.
Bytes with_leading_zero(Bytes b) {
    b.insert(b.begin(), 0);
    return b;
}

// Big-endian add of a small value (for n + 1 and the like).
Bytes add_small(Bytes b, unsigned v) {
    // Walks from the last byte to the first with v as the carry, stopping once it is 0. For 01 FF
    // plus 1, the last sum is 0x100, so 00 is stored and 1 carried, giving 02 00. A carry out of
    // the first byte is dropped, so the length never changes.
    for (size_t i = b.size(); i-- > 0 && v != 0;) {
        unsigned sum = b[i] + v;
        b[i] = static_cast<unsigned char>(sum);
        v = sum >> 8;
    }
    return b;
}

class RsaEdges : public testing::TestWithParam<Memory> {};

TEST_P(RsaEdges, KeyAndSignatureCases) {
    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    PELIX_REQUIRE_VECTORS("rsa/history_0.4_rsa_signature_test_sha1.json");
    const Known k = known_good();
    // The rows that add leading zeros need a modulus that starts without any, or their counts of
    // zeros would be wrong.
    const Bytes n = strip(k.n);
    // Both sizes must hold before the table is built: flipped_sig[70] indexes into the signature,
    // and the one-byte-long and one-byte-short rows are measured from 128.
    ASSERT_EQ(n.size(), 128u);
    ASSERT_EQ(k.sig.size(), 128u);
    Bytes flipped_sig = k.sig;
    flipped_sig[70] ^= 0x10;
    Bytes other_digest = k.digest;
    other_digest[19] ^= 1;
    Bytes even_n = n;
    // The last byte is the least significant, so clearing its lowest bit makes the modulus even
    // and changes nothing else.
    even_n.back() &= 0xFE;
    Bytes long_sig = with_leading_zero(k.sig);  // same integer, 129 bytes
    Bytes short_sig(k.sig.begin() + 1, k.sig.end());

    struct Row {
        const char *what;
        Bytes sig, digest, n, e;
        uint32_t want;
    };
    // Leading zeros are accepted in modulus and exponent but not in the signature, whose length
    // must equal that of the stripped modulus. Values at or above n are refused even at the right
    // length. The last row uses 45 bytes because a SHA-1 encoding needs at least 46: 3 fixed
    // bytes, 8 of padding, 15 of DigestInfo prefix and 20 of digest.
    const Row rows[] = {
        {"valid", k.sig, k.digest, n, k.e, 0},
        {"modulus with a leading zero byte", k.sig, k.digest, with_leading_zero(n), k.e, 0},
        {"modulus with two leading zero bytes", k.sig, k.digest,
         with_leading_zero(with_leading_zero(n)), k.e, 0},
        {"exponent with leading zero bytes", k.sig, k.digest, n, Bytes{0, 0, 1, 0, 1}, 0},
        {"other digest", k.sig, other_digest, n, k.e, 1},
        {"digest 19 bytes", k.sig, Bytes(k.digest.begin(), k.digest.end() - 1), n, k.e, 1},
        {"digest 21 bytes", k.sig, with_leading_zero(k.digest), n, k.e, 1},
        {"flipped signature bit", flipped_sig, k.digest, n, k.e, 1},
        {"signature one byte long", long_sig, k.digest, n, k.e, 1},
        {"signature one byte short", short_sig, k.digest, n, k.e, 1},
        {"signature empty", Bytes(), k.digest, n, k.e, 1},
        {"signature = n", n, k.digest, n, k.e, 1},
        {"signature = n + 1", add_small(n, 1), k.digest, n, k.e, 1},
        {"signature = 0", Bytes(128, 0), k.digest, n, k.e, 1},
        {"signature all FF", Bytes(128, 0xFF), k.digest, n, k.e, 1},
        {"exponent 1", k.sig, k.digest, n, Bytes{1}, 1},
        {"exponent 1 with leading zeros", k.sig, k.digest, n, Bytes{0, 0, 1}, 1},
        {"exponent 0", k.sig, k.digest, n, Bytes{0}, 1},
        {"exponent 3 instead", k.sig, k.digest, n, Bytes{3}, 1},
        {"zero modulus", k.sig, k.digest, Bytes(128, 0), k.e, 1},
        {"even modulus", k.sig, k.digest, even_n, k.e, 1},
        {"modulus too short for the encoding", Bytes(45, 0xFF), k.digest, Bytes(45, 0xFF), k.e, 1},
    };
    const int32_t before = lib.in_use();
    for (const Row &r : rows) {
        EXPECT_EQ(verify(r.sig, r.digest, r.n, r.e), r.want) << r.what;
        // Refused rows count as well: a path that leaves early must give back what it took.
        EXPECT_EQ(lib.in_use(), before) << r.what;
    }
}

TEST_P(RsaEdges, IncompleteKeyOrNoKey) {
    PELIX_REQUIRE_VECTORS("rsa/history_0.4_rsa_signature_test_sha1.json");
    const Known k = known_good();
    // These pointers lead into k, which therefore has to outlive every key built from them.
    const unsigned char *n = k.n.data(), *e = k.e.data();
    const uint32_t nl = static_cast<uint32_t>(k.n.size()), el = static_cast<uint32_t>(k.e.size());
    // Each key lacks exactly one of the four parts, either a pointer or a length, while the other
    // three are good.
    const Sec_PELIX_RsaPublicKey keys[] = {
        {nullptr, nl, e, el}, {n, 0, e, el}, {n, nl, nullptr, el}, {n, nl, e, 0}};
    // Passes the key pointer through unchanged, which verify cannot do: it always builds a
    // complete struct, so a null key or null member would never reach the library.
    auto call = [&](const Sec_PELIX_RsaPublicKey *key) {
        return Sec_PELIX_CoreVerifySignature(k.sig.data(), 128, k.digest.data(), 20, key);
    };
    // Before initialisation: incomplete and complete keys alike.
    for (const Sec_PELIX_RsaPublicKey &key : keys) {
        EXPECT_EQ(call(&key), 1u);
    }
    const Sec_PELIX_RsaPublicKey good = {n, nl, e, el};
    EXPECT_EQ(call(&good), 1u);
    EXPECT_EQ(call(nullptr), 1u);

    Library lib(GetParam());
    ASSERT_TRUE(lib.ok());
    const int32_t before = lib.in_use();
    for (const Sec_PELIX_RsaPublicKey &key : keys) {
        EXPECT_EQ(call(&key), 1u);
        EXPECT_EQ(lib.in_use(), before);
    }
    // The same key gave 1 before initialisation, so this 0 shows that the earlier refusal came
    // from the missing set-up, and that the incomplete keys left nothing behind that spoils a good
    // call.
    EXPECT_EQ(call(&good), 0u);
    EXPECT_EQ(lib.in_use(), before);
}

INSTANTIATE_TEST_SUITE_P(Mem, RsaEdges, testing::Values(Memory::Heap, Memory::Arena),
                         pelix_test::memory_name);

// A key beyond the verifier's size limit is refused, not computed.
TEST(RsaLimits, OversizedModulusGivesOne) {
    Library lib(Memory::Heap);
    ASSERT_TRUE(lib.ok());
    // Apart from its size the input is well formed: the modulus is odd, the signature has the same
    // length and a smaller value, and the exponent is 65537.
    Bytes n(2049, 0xFF), sig(2049, 0x01), digest(20, 0);
    EXPECT_EQ(verify(sig, digest, n, Bytes{1, 0, 1}), 1u);
}

// The heap method under allocation failure: every failing allocation of one
// verification, in turn, gives 1 and leaves nothing allocated.
TEST(RsaMemory, EveryHeapAllocationFailingInTurn) {
    PELIX_REQUIRE_VECTORS("rsa/history_0.4_rsa_signature_test_sha1.json");
    const Known k = known_good();
    Library lib(Memory::Heap);
    ASSERT_TRUE(lib.ok());
    // Created after the library is up, so whatever start-up allocates comes before it and live()
    // can be compared with 0.
    pelix_test::FaultHeap heap;
    // The verification is handed over as a callable because it has to be repeated, once for each
    // allocation made to fail.
    const std::vector<pelix_test::FaultRun> runs = pelix_test::each_heap_allocation_failing(
        heap, [&] { return verify(k.sig, k.digest, k.n, k.e); }, 20);
    EXPECT_TRUE(pelix_test::FailuresGive(runs, 1));
    EXPECT_EQ(heap.live(), 0);
    // Opening a hash context: its one allocation failing gives 5 and the
    // handle word 0.
    heap.arm(1);
    // Starts at a non-zero value so that the 0 expected below can only come from Init writing it.
    Sec_PELIX_HashHandle h = 9;
    EXPECT_EQ(Sec_PELIX_HASH_Init(&h, 0), 5);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(heap.live(), 0);
    heap.arm(0);
}

// The toolkit's signature side refuses misuse with a status and leaves the
// out-flag alone, instead of computing with missing parts.
TEST(RsaToolkit, MisuseIsRefused) {
    Library lib(Memory::Arena);
    ASSERT_TRUE(lib.ok());
    const int32_t before = lib.in_use();
    R_DMEM *mem = nullptr;
    ASSERT_EQ(Sec_PELIX_GetMemMethod(&mem), 0);
    PELIX_REQUIRE_VECTORS("rsa/history_0.4_rsa_signature_test_sha1.json");
    const Known k = known_good();
    // The items borrow k's bytes, so k must outlive every context they are set on.
    const R_ITEM n = {k.n.data(), static_cast<uint32_t>(k.n.size())};
    const R_ITEM e = {k.e.data(), static_cast<uint32_t>(k.e.size())};

    // Starts null and must still be null after both refused calls, one without a method and one
    // without memory.
    R2_ALG_CTX *none = nullptr;
    EXPECT_NE(R2_ALG_CTX_new_chain(&none, nullptr, mem), 0);
    EXPECT_NE(R2_ALG_CTX_new_chain(&none, R2_ALG_MFUNC_pkcs1_asn1_verify_small(), nullptr), 0);
    EXPECT_EQ(none, nullptr);
    R2_ALG_CTX_free_chain(nullptr);

    // Each row leaves one part unset, or sets something unknown.
    enum Missing { Digest, Modulus, Exponent, Nothing };
    // Nothing comes last and stands for the complete context, the only pass in which verification
    // may succeed.
    for (int missing = Digest; missing <= Nothing; ++missing) {
        R2_ALG_CTX *ctx = nullptr;
        ASSERT_EQ(R2_ALG_CTX_new_chain(&ctx, R2_ALG_MFUNC_pkcs1_asn1_verify_small(), mem), 0);
        // These three refused settings come before the real ones, so the complete pass also shows
        // that a refused setting does not spoil the context.
        EXPECT_NE(R2_ALG_CTX_set(ctx, 3, 2, R1_DGST_METH_sha1_tiny()), 0);
        EXPECT_NE(R2_ALG_CTX_set(ctx, 33, 18, &n), 0);
        EXPECT_NE(R2_ALG_CTX_set(ctx, 33, 16, nullptr), 0);
        if (missing != Digest) {
            EXPECT_EQ(R2_ALG_CTX_set(ctx, 3, 1, R1_DGST_METH_sha1_tiny()), 0);
        }
        if (missing != Modulus) {
            EXPECT_EQ(R2_ALG_CTX_set(ctx, 33, 16, &n), 0);
        }
        if (missing != Exponent) {
            EXPECT_EQ(R2_ALG_CTX_set(ctx, 33, 17, &e), 0);
        }
        // 7 is neither 0 nor 1, so any write to the flag shows.
        int valid = 7;
        int status = R2_ALG_verify(ctx, &valid, k.sig.data(), 128, k.digest.data(), 20, nullptr);
        if (missing == Nothing) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(valid, 1);
            // The successful call wrote 1, so the flag is set back to 7 before the misuse calls;
            // the check after the branches then covers them too.
            valid = 7;
            int dummy = 0;
            EXPECT_NE(R2_ALG_verify(ctx, &valid, k.sig.data(), 128, k.digest.data(), 20, &dummy),
                      0);
            EXPECT_NE(R2_ALG_verify(ctx, &valid, nullptr, 128, k.digest.data(), 20, nullptr), 0);
            EXPECT_NE(R2_ALG_verify(ctx, nullptr, k.sig.data(), 128, k.digest.data(), 20, nullptr),
                      0);
        } else {
            EXPECT_NE(status, 0) << "missing part " << missing;
        }
        EXPECT_EQ(valid, 7) << "missing part " << missing;
        R2_ALG_CTX_free_chain(ctx);
    }
    EXPECT_EQ(lib.in_use(), before);
}

// Arenas shrinking from ample to the smallest accepted size: the answer is
// the ample one or 1, and the counters return to where they were.  Also
// records the smallest arena in which one hash and one verification fit.
TEST(RsaMemory, ShrinkingArenas) {
    PELIX_REQUIRE_VECTORS("rsa/history_0.4_rsa_signature_test_sha1.json");
    const Known k = known_good();
    uint32_t smallest = 0;
    // Steps of 16 from 4096 reach 240 exactly, which makes 242 arenas. The next value, 224, ends
    // the loop well before the unsigned size could wrap.
    for (uint32_t size = 4096; size >= 240; size -= 16) {
        // A new library for each size, closed at the end of the pass, so no arena inherits
        // anything from the one before.
        Library lib(Memory::Arena, size);
        ASSERT_TRUE(lib.ok()) << size;
        const int32_t before = lib.in_use();
        Sec_PELIX_HashHandle h = 0;
        unsigned char md[20];
        uint32_t len = 0;
        static const unsigned char hello[] = {'H', 'e', 'l', 'l', 'o'};
        // Stops at the first call that fails, which in a small arena is an allowed outcome and
        // only leaves hashed false; md is compared only once all three calls have succeeded.
        bool hashed = Sec_PELIX_HASH_Init(&h, 0) == 0 && Sec_PELIX_HASH_Update(h, hello, 5) == 0 &&
                      Sec_PELIX_HASH_Final(h, md, &len) == 0 &&
                      std::memcmp(md, k.digest.data(), 20) == 0;
        EXPECT_EQ(lib.in_use(), before) << size;
        // Takes the stored digest rather than md, so verification is tried even at sizes where the
        // hash did not fit.
        uint32_t result = verify(k.sig, k.digest, k.n, k.e);
        EXPECT_EQ(lib.in_use(), before) << size;
        if (hashed && result == 0) {
            // Sizes only fall, so the last assignment is the lowest size at which both worked,
            // exact to the 16-byte step.
            smallest = size;
        }
    }
    // Still 0 would mean that no size worked, not even 4096 bytes.
    ASSERT_NE(smallest, 0u);
    RecordProperty("smallest_arena_hash_and_rsa1024", static_cast<int>(smallest));
    std::printf("smallest arena for one hash and one 1024-bit verification: %u bytes\n", smallest);
}

}  // namespace
