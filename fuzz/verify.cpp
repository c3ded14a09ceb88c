// Fuzz target: the whole verification, Sec_PELIX_VerifySignature, on
// arbitrary SignatureBlock bytes.
//
// Input: one selector byte, then the block.
//   bit 0      0: library memory context over the heap; 1: over an arena
//   bits 1-3   arena size: 0-3 a roomy 16 KiB, 4-7 small arenas (240, 1024,
//              2048, 4096 bytes) that run out part-way
//   bit 4      rootKeyId 1 instead of 0 (never the live root's identifier)
//   bit 5      content digest with its last byte flipped
//   bit 6      content digest one byte longer (a 21st byte appended)
//
// Properties checked on every input:
// - The block reader (verify/block_reader.h) keeps every span inside the
//   block, reports missing only a field the block is too short for, and ends
//   a whole block with its signature.
// - The result is one of the codes 0 to 15; 15 only for a block too short
//   for a field it announces (as the reader finds them), and a block that
//   short gets 15 or a code of the field checks before it (1, 4, 5), never
//   one of the checks that need the whole block.
// - More bytes between the signatureLength field and the signature (which
//   the format neither reads nor signs) leave the result as it was.
// - 0 only for an authentic block: rootKeyId 0, the true content digest, and
//   the block equal to one of the good blocks (fuzz/good/*.blk) in everything
//   the signature covers or the format reads: the first L + 7 bytes (version,
//   L, certificate area, algorithm, signatureLength) and the last S bytes
//   (the signature).  Bytes between the signatureLength field and the
//   signature are neither read nor signed, so they may be anything, of any
//   length.
// - Conversely such a block is accepted whenever memory suffices (heap or the
//   roomy arena): gap bytes never make a good block fail.
// - Every input runs over the heap; when bit 0 asks, over an arena as well,
//   and the two results agree (a small arena may only turn the verdict into
//   a memory-failure code).
// - Every block the call took is given back: the heap seam's count of live
//   blocks, or the arena's bytes_in_use, is back to its value before the
//   call, and the arena refused no release (num_errors unchanged).
// - The caller's block and digest are not written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "verify/block_reader.h"

namespace {

using pelix_fuzz::Bytes;

// SHA-1("pelix fuzz content"), the digest the good blocks are signed over
// (fuzz/make_corpus.py makes them).
const unsigned char k_content_digest[20] = {0xe6, 0x6f, 0x27, 0xa4, 0x5b, 0x3a, 0x6b,
                                            0x60, 0xd9, 0x5b, 0x3a, 0x68, 0x89, 0x6a,
                                            0x4f, 0x3e, 0xe5, 0x78, 0x56, 0xc3};

std::vector<Bytes> g_good;

// The reader's split of `b`, checked for what holds of every block: each
// span it gives lies inside the block, a missing field is one the block is
// too short for, and a whole block ends with its signature.
pelix::BlockField split(const unsigned char *b, size_t n, pelix::BlockLayout *layout) {
    const pelix::BlockField missing = pelix::read_block(b, static_cast<uint32_t>(n), layout);
    auto inside = [&](const unsigned char *p, size_t len) {
        return p == nullptr || (p >= b && len <= n && static_cast<size_t>(p - b) <= n - len);
    };
    PELIX_FUZZ_CHECK(
        inside(layout->area, layout->area_length) && inside(layout->gap, layout->gap_length) &&
            inside(layout->signature, layout->signature_length) && layout->signed_length <= n,
        "the block reader points outside the block");
    if (missing == pelix::BLOCK_WHOLE) {
        PELIX_FUZZ_CHECK(
            layout->signature != nullptr && layout->signature + layout->signature_length == b + n,
            "a whole block must end with its signature");
    } else {
        PELIX_FUZZ_CHECK(layout->needed > n, "a field reported missing fits the block");
    }
    return missing;
}

// True when `b` carries exactly a good block's header (version, L, the
// certificate area, algorithm and signatureLength) and signature, with
// anything between the two.
bool is_authentic_form(const unsigned char *b, size_t n) {
    pelix::BlockLayout l;
    if (split(b, n, &l) != pelix::BLOCK_WHOLE) {
        return false;
    }
    const size_t header = static_cast<size_t>(l.gap - b);
    const size_t s = l.signature_length;
    for (const Bytes &g : g_good) {
        if (g.size() < header || std::memcmp(g.data(), b, header) != 0) {
            continue;
        }
        if (std::memcmp(g.data() + g.size() - s, l.signature, s) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    pelix_fuzz::quiet_log();
    for (const std::string &f : pelix_fuzz::list_files(PELIX_FUZZ_DIR "/good")) {
        Bytes b;
        if (!pelix_fuzz::read_file(f, &b)) {
            pelix_fuzz::fail("cannot read a good block");
        }
        g_good.push_back(b);
    }
    if (g_good.empty()) {
        pelix_fuzz::fail("no good blocks in fuzz/good");
    }
    return 0;
}

namespace {

struct Call {
    uint32_t root_key_id;
    const unsigned char *digest;
    uint32_t digest_length;
    bool over_arena;
    uint32_t arena_size;
};

// One verification from a fresh library memory context, with the checks that
// hold for every input; returns its result.
uint32_t run(const Call &c, const pelix_fuzz::ExactCopy &block, const uint8_t *original) {
    pelix_fuzz::CheckedLibrary library(c.over_arena ? c.arena_size : 0);

    const uint32_t result =
        Sec_PELIX_VerifySignature(c.root_key_id, block.data(), static_cast<uint32_t>(block.size()),
                                  c.digest, c.digest_length);

    PELIX_FUZZ_CHECK(result <= SEC_PELIX_VERIFY_SHORT_BLOCK, "result outside 0..15");
    if (block.size() != 0) {
        pelix::BlockLayout layout;
        const bool whole = split(block.data(), block.size(), &layout) == pelix::BLOCK_WHOLE;
        PELIX_FUZZ_CHECK(result != SEC_PELIX_VERIFY_SHORT_BLOCK || !whole,
                         "15 for a block that holds every field it announces");
        PELIX_FUZZ_CHECK(result == SEC_PELIX_VERIFY_SHORT_BLOCK || whole ||
                             result == SEC_PELIX_VERIFY_BAD_ARGUMENT ||
                             result == SEC_PELIX_VERIFY_BAD_VERSION ||
                             result == SEC_PELIX_VERIFY_BAD_ALGORITHM,
                         "a block too short for its header got past the field checks");
    }
    PELIX_FUZZ_CHECK(block.size() == 0 || std::memcmp(block.data(), original, block.size()) == 0,
                     "the block was written");
    library.finish();
    PELIX_FUZZ_CHECK(library.heap_live() == 0, "heap blocks left after close");
    return result;
}

// Codes a verification may give instead of its verdict when working memory
// runs out: 3 for a buffer, 6 in the reader, 7 in the chain, 8 and 11 for a
// hash context, 14 in the RSA check.
bool is_memory_failure(uint32_t r) {
    return r == 3 || r == 6 || r == 7 || r == 8 || r == 11 || r == 14;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) {
        return 0;
    }
    const uint8_t sel = data[0];
    pelix_fuzz::ExactCopy block(data + 1, size - 1);

    static const uint32_t k_sizes[8] = {16384, 16384, 16384, 16384, 240, 1024, 2048, 4096};
    unsigned char digest[21];
    std::memcpy(digest, k_content_digest, 20);
    digest[20] = 0x5a;
    if (sel & 0x20) {
        digest[19] ^= 1;
    }
    Call c{(sel & 0x10) ? 1u : 0u, digest, (sel & 0x40) ? 21u : 20u, false,
           k_sizes[(sel >> 1) & 7]};
    unsigned char digest_before[21];
    std::memcpy(digest_before, digest, sizeof digest);

    // Over the heap always; over an arena too when the selector asks, and
    // then the two must agree (a small arena may only add memory failures).
    const uint32_t result = run(c, block, data + 1);
    const bool authentic =
        c.root_key_id == 0 && (sel & 0x60) == 0 && is_authentic_form(block.data(), block.size());
    if (result == 0) {
        PELIX_FUZZ_CHECK(authentic, "a block that is not authentic was accepted");
    }
    if (authentic) {
        PELIX_FUZZ_CHECK(result == 0, "an authentic block was refused");
    }
    if (sel & 1) {
        c.over_arena = true;
        const uint32_t on_arena = run(c, block, data + 1);
        if (c.arena_size >= 16384) {
            PELIX_FUZZ_CHECK(on_arena == result, "arena and heap disagree");
        } else if (on_arena != result) {
            PELIX_FUZZ_CHECK(is_memory_failure(on_arena),
                             "a small arena changed the verdict other than by running out");
        }
    }
    // The format reads neither the bytes between signatureLength and the
    // signature nor how many there are: more of them change nothing.
    pelix::BlockLayout l;
    if (block.size() != 0 && split(block.data(), block.size(), &l) == pelix::BLOCK_WHOLE &&
        l.signature >= l.gap) {
        const size_t at = static_cast<size_t>(l.gap - block.data());
        Bytes longer(block.data(), block.data() + at);
        longer.insert(longer.end(), 1 + (sel >> 5) % 7u, sel);
        longer.insert(longer.end(), block.data() + at, block.data() + block.size());
        c.over_arena = false;
        const pelix_fuzz::ExactCopy wider(longer);
        PELIX_FUZZ_CHECK(run(c, wider, longer.data()) == result,
                         "bytes added between signatureLength and the signature changed the "
                         "verdict");
    }
    PELIX_FUZZ_CHECK(std::memcmp(digest, digest_before, sizeof digest) == 0,
                     "the content digest was written");
    return 0;
}
