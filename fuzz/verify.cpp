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
// - The result is one of the codes 0 to 14, or 15 exactly when the block is
//   too short for the header it announces (fewer than 4 bytes, fewer than
//   L + 7, or fewer than S).
// - 0 only for an authentic block: rootKeyId 0, the true content digest, and
//   the block equal to one of the good blocks (fuzz/good/*.blk) in everything
//   the signature covers or the format reads: the first L + 7 bytes (version,
//   L, certificate area, algorithm, signatureLength) and the last S bytes
//   (the signature).  Bytes between the signatureLength field and the
//   signature are neither read nor signed, so they may be anything, of any
//   length.
// - Conversely such a block is accepted whenever memory suffices (heap or the
//   roomy arena): gap bytes never make a good block fail.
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

namespace {

using pelix_fuzz::Bytes;

// SHA-1("pelix fuzz content"), the digest the good blocks are signed over
// (fuzz/make_corpus.py makes them).
const unsigned char k_content_digest[20] = {
    0xe6, 0x6f, 0x27, 0xa4, 0x5b, 0x3a, 0x6b, 0x60, 0xd9, 0x5b,
    0x3a, 0x68, 0x89, 0x6a, 0x4f, 0x3e, 0xe5, 0x78, 0x56, 0xc3};

std::vector<Bytes> g_good;

uint32_t be16(const unsigned char *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// True when `b` carries exactly a good block's signed part, signatureLength
// and signature, with anything between the last two.
// Too short for what its header announces.
bool is_short(const unsigned char *b, size_t n) {
    if (n < 4) return true;
    const size_t l = be16(b + 2);
    if (be16(b) != 1) return false;  // the version is checked first
    if (n < l + 7) return true;
    if (b[4 + l] != 1) return false;  // then the algorithm
    return n < be16(b + 5 + l);
}

bool is_authentic_form(const unsigned char *b, size_t n) {
    if (n < 7) return false;
    size_t l = be16(b + 2);
    if (n < l + 7) return false;
    size_t s = be16(b + 5 + l);
    if (n < s) return false;
    for (const Bytes &g : g_good) {
        if (g.size() < l + 7 || std::memcmp(g.data(), b, l + 7) != 0) continue;
        if (std::memcmp(g.data() + g.size() - s, b + n - s, s) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    pelix_fuzz::quiet_log();
    for (const std::string &f : pelix_fuzz::list_files(PELIX_FUZZ_DIR "/good")) {
        Bytes b;
        if (!pelix_fuzz::read_file(f, &b)) pelix_fuzz::fail("cannot read a good block");
        g_good.push_back(b);
    }
    if (g_good.empty()) pelix_fuzz::fail("no good blocks in fuzz/good");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 70000) return 0;
    const uint8_t sel = data[0];
    pelix_fuzz::ExactCopy block(data + 1, size - 1);

    const bool over_arena = sel & 1;
    static const uint32_t k_sizes[8] = {16384, 16384, 16384, 16384, 240, 1024, 2048, 4096};
    const uint32_t arena_size = k_sizes[(sel >> 1) & 7];
    const uint32_t root_key_id = (sel & 0x10) ? 1 : 0;
    unsigned char digest[21];
    std::memcpy(digest, k_content_digest, 20);
    digest[20] = 0x5a;
    if (sel & 0x20) digest[19] ^= 1;
    const uint32_t digest_length = (sel & 0x40) ? 21 : 20;
    unsigned char digest_before[21];
    std::memcpy(digest_before, digest, sizeof digest);

    pelix_fuzz::HeapCounter heap;
    R_DMEM_STATIC_HEADER *h = nullptr;
    int32_t in_use = 0;
    uint32_t errors = 0;
    if (over_arena) {
        PELIX_FUZZ_CHECK(pelix_fuzz::init_library_arena(arena_size), "arena init");
        R_DMEM *ctx = nullptr;
        Sec_PELIX_GetMemMethod(&ctx);
        h = pelix_fuzz::arena_header(ctx);
        in_use = h->bytes_in_use;
        errors = h->num_errors;
    } else {
        PELIX_FUZZ_CHECK(Sec_PELIX_Lib_Init(nullptr, 0) == 0, "heap init");
    }
    const long live_before = heap.live();

    const uint32_t result = Sec_PELIX_VerifySignature(
        root_key_id, block.data(), static_cast<uint32_t>(block.size()), digest, digest_length);

    PELIX_FUZZ_CHECK(result <= SEC_PELIX_VERIFY_SHORT_BLOCK, "result outside 0..15");
    if (block.size() != 0) {
        PELIX_FUZZ_CHECK((result == SEC_PELIX_VERIFY_SHORT_BLOCK) ==
                             is_short(block.data(), block.size()),
                         "15 must mean exactly a block too short for its header");
    }
    const bool authentic = root_key_id == 0 && (sel & 0x60) == 0 &&
                           is_authentic_form(block.data(), block.size());
    if (result == 0) {
        PELIX_FUZZ_CHECK(authentic, "a block that is not authentic was accepted");
    }
    if (authentic && (!over_arena || arena_size >= 16384)) {
        PELIX_FUZZ_CHECK(result == 0, "an authentic block was refused");
    }
    PELIX_FUZZ_CHECK(std::memcmp(block.data(), data + 1, size - 1) == 0, "the block was written");
    PELIX_FUZZ_CHECK(std::memcmp(digest, digest_before, sizeof digest) == 0,
                     "the content digest was written");
    if (over_arena) {
        PELIX_FUZZ_CHECK(h->bytes_in_use == in_use, "arena blocks left after the call");
        PELIX_FUZZ_CHECK(h->num_errors == errors, "the arena refused a release");
        pelix_fuzz::close_library();
    } else {
        PELIX_FUZZ_CHECK(heap.live() == live_before, "heap blocks left after the call");
        Sec_PELIX_Lib_Close();
    }
    PELIX_FUZZ_CHECK(heap.live() == 0, "heap blocks left after close");
    return 0;
}
