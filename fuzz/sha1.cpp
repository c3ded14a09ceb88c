// Fuzz target: SHA-1 with collision detection on every kernel this CPU runs.
//
// Input layout:
//   byte 0     chunk size for feeding: 0 all at once, else 1 + (b - 1) * 3
//   then       the message
//
// Properties:
// - Every kernel gives the same digest and the same detection record.
// - No detection means plain SHA-1 (OpenSSL's): the digest departs from it
//   only when a block completed an attack.
// - When no block of the padded message keeps any vector after the
//   unavoidable conditions, nothing is detected.
// - A detection names a block whose conditions kept the vector it names.
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/select.h"
#include "crypto/sha1.h"
#include "fuzz_support.h"

namespace {

struct Result {
    uint8_t digest[20];
    pelix::Sha1Hit hit;
};

Result hash_with(const pelix::Sha1Kernel *k, const uint8_t *msg, size_t len, size_t chunk) {
    pelix::Sha1State s;
    pelix::sha1_begin(&s, k);
    for (size_t done = 0; done < len;) {
        const size_t n = chunk == 0 || chunk > len - done ? len - done : chunk;
        pelix::sha1_absorb(&s, msg + done, n);
        done += n;
    }
    Result r;
    pelix::sha1_finish(&s, r.digest, &r.hit);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t chunk = data[0] == 0 ? 0 : 1 + (data[0] - 1u) * 3u;
    const uint8_t *msg = data + 1;
    const size_t len = size - 1;

    size_t count = 0;
    const pelix::Sha1Kernel *kernels = pelix::sha1_kernels(&count);
    const Result first = hash_with(&kernels[0], msg, len, chunk);
    for (size_t i = 1; i < count; ++i) {
        if (!pelix::sha1_kernel_runs_here(&kernels[i])) {
            continue;
        }
        const Result r = hash_with(&kernels[i], msg, len, chunk);
        PELIX_FUZZ_CHECK(std::memcmp(r.digest, first.digest, 20) == 0, "kernels differ");
        PELIX_FUZZ_CHECK(r.hit.found == first.hit.found &&
                             (first.hit.found == 0 ||
                              (r.hit.vector == first.hit.vector && r.hit.block == first.hit.block)),
                         "kernels report different detections");
    }

    uint8_t plain[20];
    SHA1(msg, len, plain);
    const bool same = std::memcmp(first.digest, plain, 20) == 0;
    PELIX_FUZZ_CHECK(same || first.hit.found != 0, "digest departs from SHA-1 without a detection");

    // The padded message's blocks, as the state compresses them.
    std::vector<uint8_t> padded(msg, msg + len);
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) {
        padded.push_back(0);
    }
    const uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 7; i >= 0; --i) {
        padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    uint32_t any = 0;
    uint32_t at_hit = 0;
    for (size_t b = 0; b < padded.size() / 64; ++b) {
        uint32_t w[80];
        pelix::sha1_expand(w, padded.data() + 64 * b);
        const uint32_t mask = pelix::sha1_dv_conditions(w);
        any |= mask;
        if (first.hit.found != 0 && b == first.hit.block) {
            at_hit = mask;
        }
    }
    PELIX_FUZZ_CHECK(any != 0 || (first.hit.found == 0 && same),
                     "a detection without a block that passed the conditions");
    PELIX_FUZZ_CHECK(first.hit.found == 0 || (at_hit >> first.hit.vector & 1) != 0,
                     "the detected block's conditions did not keep its vector");
    return 0;
}
