// Sec_PELIX_VerifySignature over blocks signed by OpenSSL: every result code,
// the order of the checks, short blocks, and that each call gives back all
// the memory it took, over the heap and over an arena.

#include "support/block_fixture.h"

#include "pelix.h"

#include "base/be.h"
#include "support/fault_driver.h"
#include "support/library.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using pelix_block::BlockFields;
using pelix_block::Bytes;
using pelix_block::entry;
using pelix_block::make_block;
using pelix_block::pki_certificate;
using pelix_block::sha1;
using pelix_test::Memory;

const char *memory_name(Memory m) {
    return m == Memory::Heap ? "heap" : "arena";
}

// ---------------------------------------------------------------------------
// The library over the counting heap or over an arena, its log lines
// captured, and what it holds: live heap blocks, or the arena's bytes in use.

struct Session {
    explicit Session(Memory memory, uint32_t arena_size = 256 * 1024)
        : memory(memory), library(memory, arena_size) {}
    int status() const { return library.status(); }
    long held() const {
        return memory == Memory::Heap ? heap.live() : pelix_test::LibraryArenaBytesInUse();
    }
    std::vector<std::string> log_text() const {
        std::vector<std::string> out;
        for (const pelix_test::LogLine &line : log.lines) {
            out.push_back(line.tag + line.text);
        }
        return out;
    }

    Memory memory;
    pelix_test::FaultHeap heap;
    pelix_test::LogCapture log;
    pelix_test::Library library;
};

// The verification on copies of block and digest that are exactly as long
// as they claim, so that a read past either end is caught by the sanitizers.
uint32_t verify_copies(const Bytes &block, const Bytes &digest, uint32_t root_key_id = 0) {
    const pelix_test::ExactCopy b(block), d(digest);
    return Sec_PELIX_VerifySignature(root_key_id, b.data(), b.size32(), d.data(), d.size32());
}

// The same, checking that the call gave back everything it took.
uint32_t verify(const Session &session, const Bytes &block, const Bytes &digest,
                uint32_t root_key_id = 0) {
    const long before = session.held();
    const uint32_t result = verify_copies(block, digest, root_key_id);
    EXPECT_EQ(session.held(), before) << "memory not given back, result " << result;
    return result;
}

// ---------------------------------------------------------------------------
// Material.

const Bytes &content_digest() {
    static const Bytes d = sha1(Bytes{'c', 'o', 'n', 't', 'e', 'n', 't'});
    return d;
}

Bytes area_of(const std::string &certificate) {
    return entry(pki_certificate(certificate));
}

Bytes signed_block(const std::string &certificate = "signer.cert.der",
                   const std::string &key = "signer.key.pem") {
    return pelix_block::signed_block(content_digest(), certificate, key);
}

const Bytes &good_block() {
    static const Bytes b = signed_block();
    return b;
}

void set_be16(Bytes *b, size_t offset, size_t value) {
    pelix::put_be16(b->data() + offset, static_cast<uint32_t>(value));
}

// Skips one DER tag and length at `at`; returns the offset of the content and
// stores the content length.
size_t der_header(const Bytes &b, size_t at, size_t *length) {
    size_t pos = at + 1;
    unsigned first = b[pos++];
    if (first < 0x80) {
        *length = first;
        return pos;
    }
    const uint32_t n = first & 0x7f;
    *length = pelix::be_value(&b[pos], n);
    return pos + n;
}

// Offset, inside a block, of the last byte of the certificate's outer
// signatureAlgorithm OID: a byte that no signature covers.
size_t outer_signature_algorithm_byte(const Bytes &block) {
    size_t length = 0;
    size_t cert = pelix_block::area_offset(block) + 2;  // after the entry length
    size_t tbs = der_header(block, cert, &length);      // into Certificate
    size_t tbs_content = der_header(block, tbs, &length);
    size_t alg = tbs_content + length;             // signatureAlgorithm
    size_t oid = der_header(block, alg, &length);  // its OID
    size_t oid_content = der_header(block, oid, &length);
    return oid_content + length - 1;
}

struct Case {
    const char *name;
    std::function<Bytes()> block;
    Bytes digest;
    uint32_t root_key_id;
    uint32_t expected;
};

std::vector<Case> cases() {
    const Bytes &d = content_digest();
    Bytes other_digest = d;
    other_digest[19] ^= 1;
    Bytes long_digest(32);
    for (size_t i = 0; i < long_digest.size(); ++i) {
        long_digest[i] = static_cast<unsigned char>(i * 7);
    }

    auto with = [](std::function<void(BlockFields *)> edit) {
        return [edit]() {
            BlockFields fields;
            fields.area = area_of("signer.cert.der");
            fields.content_digest = content_digest();
            edit(&fields);
            return make_block(fields);
        };
    };
    auto edited = [](std::function<void(Bytes *)> edit) {
        return [edit]() {
            Bytes b = good_block();
            edit(&b);
            return b;
        };
    };
    auto sig_field = [](const Bytes &b) { return pelix_block::signature_length_offset(b); };

    return {
        {"good block", [] { return good_block(); }, d, 0, 0},
        {"rootKeyId 1", [] { return good_block(); }, d, 1, 7},
        {"version bytes 01 00", edited([](Bytes *b) {
             (*b)[0] = 1;
             (*b)[1] = 0;
         }),
         d, 0, 4},
        {"version 2 and algorithm 2", with([](BlockFields *p) {
             p->version = 2;
             p->algorithm = 2;
         }),
         d, 0, 4},
        {"algorithm 0", with([](BlockFields *p) { p->algorithm = 0; }), d, 0, 5},
        {"certificate area length 0", with([](BlockFields *p) { p->area.clear(); }), d, 0, 6},
        {"second entry", with([](BlockFields *p) {
             Bytes second = area_of("signer.cert.der");
             p->area.insert(p->area.end(), second.begin(), second.end());
         }),
         d, 0, 6},
        {"version 1 certificate",
         with([](BlockFields *p) { p->area = area_of("signer-v1.cert.der"); }), d, 0, 6},
        {"UTF8String common name",
         with([](BlockFields *p) { p->area = area_of("signer-utf8-cn.cert.der"); }), d, 0, 6},
        {"certificate under the test root",
         [] { return signed_block("signer-test-root.cert.der"); }, d, 0, 7},
        {"common name Tarnwi", [] { return signed_block("signer-tarnwi.cert.der"); }, d, 0, 7},
        {"lower-case common name", [] { return signed_block("signer-lowercase.cert.der"); }, d, 0,
         7},
        {"chain leaf without its intermediate",
         [] { return signed_block("chain-leaf.cert.der", "chain-leaf.key.pem"); }, d, 0, 7},
        {"common name exactly Tarnwik",
         [] { return signed_block("signer-tarnwik-exact.cert.der"); }, d, 0, 0},
        {"unsigned byte of the certificate changed",
         edited([](Bytes *b) { (*b)[outer_signature_algorithm_byte(*b)] ^= 0x01; }), d, 0, 14},
        {"entry length claims more than the area", edited([](Bytes *b) {
             const size_t at = pelix_block::area_offset(*b);
             set_be16(b, at, pelix::be16(b->data() + at) + 1);
         }),
         d, 0, 14},
        {"signed by another key",
         [] { return signed_block("signer.cert.der", "test-root.key.pem"); }, d, 0, 14},
        {"extra bytes before the signature", with([](BlockFields *p) {
             p->gap = Bytes{0, 1, 2, 3, 0xff};
         }),
         d, 0, 0},
        {"signatureLength 0", edited([sig_field](Bytes *b) {
             size_t at = sig_field(*b);
             b->resize(at + 2);
             set_be16(b, at, 0);
         }),
         d, 0, 14},
        {"signatureLength one short",
         edited([sig_field](Bytes *b) { set_be16(b, sig_field(*b), 127); }), d, 0, 14},
        {"signatureLength one long (leading zero)", edited([sig_field](Bytes *b) {
             size_t at = sig_field(*b);
             set_be16(b, at, 129);
             b->insert(b->begin() + static_cast<long>(at + 2), 0);
         }),
         d, 0, 14},
        {"signature byte changed", edited([](Bytes *b) { b->back() ^= 0x40; }), d, 0, 14},
        {"another content digest", [] { return good_block(); }, other_digest, 0, 14},
        {"32-byte content digest",
         with([long_digest](BlockFields *p) { p->content_digest = long_digest; }), long_digest, 0,
         0},
        {"32-byte content digest, first 20 given",
         with([long_digest](BlockFields *p) { p->content_digest = long_digest; }),
         Bytes(long_digest.begin(), long_digest.begin() + 20), 0, 14},
        {"signatureLength equal to the block length",
         edited([sig_field](Bytes *b) { set_be16(b, sig_field(*b), b->size()); }), d, 0, 14},

        // Blocks too short for the header they announce.
        {"1 byte", [] { return Bytes{0}; }, d, 0, 15},
        {"3 bytes",
         [] {
             return Bytes{0, 1, 0};
         },
         d, 0, 15},
        {"2 bytes 01 00: too short before the version counts",
         [] {
             return Bytes{1, 0};
         },
         d, 0, 15},
        {"4 bytes announcing L = 0",
         [] {
             return Bytes{0, 1, 0, 0};
         },
         d, 0, 15},
        {"wrong version before the missing area",
         [] { return Bytes{0, 2, 0x02, 0x5a, 0, 0, 0, 0, 0, 0}; }, d, 0, 4},
        {"L = 65535 in a 7-byte block", [] { return Bytes{0, 1, 0xff, 0xff, 0x30, 0x82, 1}; }, d, 0,
         15},
        {"ends after the area", edited([sig_field](Bytes *b) { b->resize(sig_field(*b) - 1); }), d,
         0, 15},
        {"ends after the algorithm byte",
         edited([sig_field](Bytes *b) { b->resize(sig_field(*b)); }), d, 0, 15},
        {"ends inside signatureLength",
         edited([sig_field](Bytes *b) { b->resize(sig_field(*b) + 1); }), d, 0, 15},
        {"ends inside signatureLength, algorithm 0", edited([sig_field](Bytes *b) {
             b->resize(sig_field(*b) + 1);
             (*b)[sig_field(*b) - 1] = 0;
         }),
         d, 0, 15},
        {"signatureLength beyond the block",
         edited([sig_field](Bytes *b) { set_be16(b, sig_field(*b), b->size() + 1); }), d, 0, 15},
        {"signatureLength beyond the block, algorithm 0", edited([sig_field](Bytes *b) {
             set_be16(b, sig_field(*b), b->size() + 1);
             (*b)[sig_field(*b) - 1] = 0;
         }),
         d, 0, 5},
    };
}

class BlockTable : public ::testing::TestWithParam<Memory> {};

TEST_P(BlockTable, EachBlockGetsItsCode) {
    Session library(GetParam());
    ASSERT_EQ(library.status(), 0);
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(library, c.block(), c.digest, c.root_key_id), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, BlockTable, ::testing::Values(Memory::Heap, Memory::Arena),
                         [](const ::testing::TestParamInfo<Memory> &i) {
                             return std::string(memory_name(i.param));
                         });

// Every prefix of the good block, each in a buffer of exactly its length:
// nothing past the end is read, and the code depends only on which field is
// cut off.
TEST(BlockPrefixes, EveryPrefixOfTheGoodBlock) {
    Session library(Memory::Heap);
    const Bytes &good = good_block();
    const size_t header = pelix_block::signature_length_offset(good) + 2;  // L + 7
    for (size_t n = 0; n <= good.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        uint32_t expected = n == 0 ? 1 : n < header ? 15 : n < good.size() ? 14 : 0;
        EXPECT_EQ(verify(library, Bytes(good.begin(), good.begin() + static_cast<long>(n)),
                         content_digest()),
                  expected);
    }
}

// The secure-mode query's two lines appear once for a block that reaches the
// certificate check, and not at all for one refused before it.
TEST(BlockLog, SecureModeIsAskedOnlyWhenTheCertificateIsChecked) {
    Session library(Memory::Heap);
    EXPECT_EQ(verify(library, good_block(), content_digest()), 0u);
    EXPECT_EQ(library.log_text(),
              (std::vector<std::string>{"[PELIX Lib] LIVE", "[PELIX Lib] RESULT OK"}));
    library.log.lines.clear();
    Bytes bad_version = good_block();
    bad_version[1] = 2;
    EXPECT_EQ(verify(library, bad_version, content_digest()), 4u);
    EXPECT_TRUE(library.log.lines.empty());
}

// ---------------------------------------------------------------------------
// Arguments and library state.

TEST(BlockArguments, MissingArgumentsGiveOneInEveryState) {
    const Bytes &b = good_block();
    const Bytes &d = content_digest();
    auto check_all = [&] {
        EXPECT_EQ(
            Sec_PELIX_VerifySignature(0, nullptr, static_cast<uint32_t>(b.size()), d.data(), 20),
            1u);
        EXPECT_EQ(Sec_PELIX_VerifySignature(0, b.data(), 0, d.data(), 20), 1u);
        EXPECT_EQ(
            Sec_PELIX_VerifySignature(0, b.data(), static_cast<uint32_t>(b.size()), nullptr, 20),
            1u);
        EXPECT_EQ(
            Sec_PELIX_VerifySignature(0, b.data(), static_cast<uint32_t>(b.size()), d.data(), 0),
            1u);
    };
    check_all();  // before initialisation
    {
        Session library(Memory::Heap);
        ASSERT_EQ(library.status(), 0);
        const long before = library.held();
        check_all();
        EXPECT_EQ(library.held(), before);
    }
}

TEST(BlockArguments, NotInitialisedGivesTwo) {
    const Bytes &b = good_block();
    const Bytes &d = content_digest();
    EXPECT_EQ(Sec_PELIX_VerifySignature(0, b.data(), static_cast<uint32_t>(b.size()), d.data(), 20),
              2u);
    {
        Session library(Memory::Heap);
        EXPECT_EQ(verify(library, b, d), 0u);
    }
    // After a close, too; a short block is not looked at either.
    EXPECT_EQ(Sec_PELIX_VerifySignature(0, b.data(), static_cast<uint32_t>(b.size()), d.data(), 20),
              2u);
    const unsigned char tiny[1] = {0};
    EXPECT_EQ(Sec_PELIX_VerifySignature(0, tiny, 1, d.data(), 20), 2u);
}

TEST(BlockArguments, HugeContentDigestLengthIsRefusedAsNoMemory) {
    // blockDigest plus the content digest would not fit a 32-bit length; the
    // content digest is never read (its buffer here is only 20 bytes).
    Session library(Memory::Heap);
    const Bytes &b = good_block();
    const Bytes &d = content_digest();
    const long before = library.held();
    EXPECT_EQ(Sec_PELIX_VerifySignature(0, b.data(), static_cast<uint32_t>(b.size()), d.data(),
                                        0xfffffff0u),
              3u);
    EXPECT_EQ(library.held(), before);
}

// ---------------------------------------------------------------------------
// A block that changes while it is checked.  The forged block carries the
// good signer's certificate with the modulus of a key the live root never
// certified (the chain leaf's), and is signed with that key.  With the real
// modulus in its place the certificate is the live root's again, but the
// signature is not its key's.  The digest seam rewrites the modulus in the
// caller's buffer just before the chain digests the tbsCertificate (update
// 1) and again before blockDigest (update 2), in every combination of the
// two moduli.  Had the certificate been read from the caller's bytes more
// than once, the forged, real, forged order would pass: the key copied at
// parsing, the tbsCertificate the root signed, and the header the forged
// signature covers.  The verdict must be that of the block as it stood when
// the call began, whatever happens to the buffer afterwards.

struct ShiftingModulus {
    unsigned char *block;
    size_t at;              // offset of the modulus in the block
    const Bytes *after[2];  // what update 1 and update 2 find in its place
};

void shift_modulus(void *user, uint32_t number) {
    const ShiftingModulus *s = static_cast<const ShiftingModulus *>(user);
    if (number >= 1 && number <= 2) {
        const Bytes &m = *s->after[number - 1];
        std::copy(m.begin(), m.end(), s->block + s->at);
    }
}

TEST(BlockUnderChange, TheVerdictIsThatOfTheBlockAsTheCallFoundIt) {
    const Bytes real = pelix_block::key_modulus("signer.key.pem");
    const Bytes fake = pelix_block::key_modulus("chain-leaf.key.pem");
    ASSERT_EQ(real.size(), fake.size());
    Bytes certificate = pki_certificate("signer.cert.der");
    auto in_certificate =
        std::search(certificate.begin(), certificate.end(), real.begin(), real.end());
    ASSERT_NE(in_certificate, certificate.end());
    std::copy(fake.begin(), fake.end(), in_certificate);
    BlockFields fields;
    fields.area = entry(certificate);
    fields.content_digest = content_digest();
    fields.key = "chain-leaf.key.pem";
    const Bytes forged = make_block(fields);
    const size_t at = static_cast<size_t>(
        std::search(forged.begin(), forged.end(), fake.begin(), fake.end()) - forged.begin());
    ASSERT_LT(at, forged.size());

    const Bytes *moduli[2] = {&fake, &real};
    for (Memory memory : {Memory::Heap, Memory::Arena}) {
        Session library(memory);
        for (int order = 0; order < 8; ++order) {
            const Bytes &first = *moduli[order & 1];
            SCOPED_TRACE(std::string(memory_name(memory)) + ": " + (order & 1 ? "real" : "forged") +
                         ", then " + (order & 2 ? "real" : "forged") + ", then " +
                         (order & 4 ? "real" : "forged"));
            Bytes block = forged;
            std::copy(first.begin(), first.end(), block.begin() + static_cast<long>(at));
            ShiftingModulus shifting = {
                block.data(), at, {moduli[(order >> 1) & 1], moduli[order >> 2]}};
            const long before = library.held();
            pelix_test::set_digest_update_hook(shift_modulus, &shifting);
            const uint32_t result = Sec_PELIX_VerifySignature(
                0, block.data(), static_cast<uint32_t>(block.size()), content_digest().data(),
                static_cast<uint32_t>(content_digest().size()));
            pelix_test::set_digest_update_hook(nullptr, nullptr);
            EXPECT_EQ(library.held(), before);
            // Forged modulus: the live root refuses the certificate.  Real
            // modulus: the signature is not that key's.
            EXPECT_NE(result, 0u) << "a certificate the live root never signed was accepted";
            EXPECT_EQ(result, &first == &fake ? 7u : 14u);
        }
    }
}

// ---------------------------------------------------------------------------
// Failing toolkit steps.  The certificate chain takes one digest (one update,
// one length query, one final) before the block's two digests, so the nth
// failing operation lands on the chain (7), blockDigest or signedDigest.

struct ToolkitFailure {
    const char *operation;
    void (*arm)(uint32_t n);
    uint32_t expected[4];  // for n = 1, 2, 3, 4
};

TEST(BlockToolkitFailures, EachDigestStepHasItsCode) {
    const ToolkitFailure failures[] = {
        {"update", pelix_test::fail_nth_digest_update, {7, 9, 12, 0}},
        {"length query", pelix_test::fail_nth_digest_ctrl, {7, 10, 13, 0}},
        {"final", pelix_test::fail_nth_digest_final, {7, 10, 13, 0}},
    };
    for (Memory memory : {Memory::Heap, Memory::Arena}) {
        Session library(memory);
        for (const ToolkitFailure &f : failures) {
            for (uint32_t n = 1; n <= 4; ++n) {
                SCOPED_TRACE(std::string(memory_name(memory)) + ": " + f.operation + " number " +
                             std::to_string(n) + " fails");
                f.arm(n);
                EXPECT_EQ(verify(library, good_block(), content_digest()), f.expected[n - 1]);
                f.arm(0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Running out of memory at every allocation in turn.  The codes met must follow
// the order of the steps: the private copy of the block (3), certificate
// reader (6), chain (7), blockDigest's context (8), its buffer (3), the
// concatenation (3), signedDigest's context (11), its buffer (3), the RSA
// check (14), and finally success.

const std::vector<uint32_t> k_step_order = {3, 6, 7, 8, 3, 3, 11, 3, 14, 0};

// True when `seen`, with repeats collapsed, appears in order within the step
// order.
bool follows_step_order(const std::vector<uint32_t> &seen) {
    size_t at = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i > 0 && seen[i] == seen[i - 1]) {
            continue;
        }
        while (at < k_step_order.size() && k_step_order[at] != seen[i]) {
            ++at;
        }
        if (at == k_step_order.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

std::string codes_text(const std::vector<uint32_t> &seen) {
    std::string s;
    for (uint32_t c : seen) {
        s += std::to_string(c) + " ";
    }
    return s;
}

// Over the heap allocation n is refused, for each n; over arenas of every
// 16 bytes from the smallest up, the first allocation that does not fit
// fails.  Over the heap every step's own code is met.
class BlockMemoryFailures : public ::testing::TestWithParam<Memory> {};

TEST_P(BlockMemoryFailures, EachAllocationFailingInTurn) {
    pelix_test::QuietLog quiet;
    const std::vector<uint32_t> seen = pelix_test::results_of(pelix_test::each_allocation_failing(
        GetParam(), [] { return verify_copies(good_block(), content_digest()); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0u) << codes_text(seen);
    EXPECT_TRUE(follows_step_order(seen)) << codes_text(seen);
    for (uint32_t code : {3u, 8u, 11u}) {
        if (GetParam() == Memory::Heap) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), code), seen.end())
                << "code " << code << " never met: " << codes_text(seen);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, BlockMemoryFailures,
                         ::testing::Values(Memory::Heap, Memory::Arena),
                         [](const ::testing::TestParamInfo<Memory> &i) {
                             return std::string(memory_name(i.param));
                         });

}  // namespace
