// SHA-1 buffering and padding over the compression kernels (sha1.h), and the
// record of the first block that completed a collision attack.

#include "crypto/sha1.h"

#include "base/be.h"
#include "crypto/select.h"

#include <string.h>

namespace pelix {

// A hash context's size feeds the smallest arenas the library documents.
static_assert(sizeof(Sha1State) == 104, "Sha1State grew");

namespace {

// The state keeps a table index, not a pointer, so each call looks the kernel up again; an index
// past the end falls back to entry 0.
const Sha1Kernel *kernel_of(const Sha1State *s) {
    size_t count = 0;
    const Sha1Kernel *table = sha1_kernels(&count);
    return &table[s->kernel < count ? s->kernel : 0];
}

// `blocks` blocks through the kernel; the first detected block of the
// message is kept by its number.  Out of line: it has three callers, and
// the library has a size limit.
__attribute__((noinline)) void compress(Sha1State *s, Sha1Blocks kernel, const uint8_t *data,
                                        size_t blocks) {
    Sha1Hit hit = {0, 0, 0};
    kernel(s->h, data, blocks, &hit);
    if (hit.found != 0 && s->hit == 0) {
        const uint64_t number = s->blocks + hit.block;
        s->hit = static_cast<uint16_t>(1 + hit.vector);
        s->hit_block = number < 0xFFFFFFFFu ? static_cast<uint32_t>(number) : 0xFFFFFFFFu;
    }
    s->blocks += blocks;
}

}  // namespace

void sha1_begin(Sha1State *s, const Sha1Kernel *k) {
    s->h[0] = 0x67452301u;
    s->h[1] = 0xEFCDAB89u;
    s->h[2] = 0x98BADCFEu;
    s->h[3] = 0x10325476u;
    s->h[4] = 0xC3D2E1F0u;
    s->index = 0;
    s->blocks = 0;
    s->hit = 0;
    s->hit_block = 0;
    size_t count = 0;
    s->kernel = static_cast<uint16_t>(k - sha1_kernels(&count));
    memset(s->block, 0, sizeof s->block);
}

void sha1_absorb(Sha1State *s, const uint8_t *data, size_t len) {
    if (len == 0) {
        return;
    }
    const Sha1Blocks compress_blocks = kernel_of(s)->blocks;
    if (s->index != 0) {
        const size_t room = 64 - s->index;
        const size_t take = len < room ? len : room;
        memcpy(s->block + s->index, data, take);
        s->index += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        if (s->index < 64) {
            return;
        }
        compress(s, compress_blocks, s->block, 1);
        s->index = 0;
    }
    // Whole blocks straight from the caller's bytes, in one kernel call.
    const size_t whole = len / 64;
    if (whole != 0) {
        compress(s, compress_blocks, data, whole);
        data += 64 * whole;
        len -= 64 * whole;
    }
    if (len != 0) {
        memcpy(s->block, data, len);
        s->index = static_cast<uint32_t>(len);
    }
}

void sha1_finish(Sha1State *s, uint8_t out[20], Sha1Hit *out_hit) {
    const Sha1Blocks compress_blocks = kernel_of(s)->blocks;
    // Message length in bits, modulo 2^64 as the standard has it.
    const uint64_t bits = (s->blocks << 9) + (static_cast<uint64_t>(s->index) << 3);
    uint32_t i = s->index;
    s->block[i++] = 0x80;
    if (i > 56) {
        memset(s->block + i, 0, 64 - i);
        compress(s, compress_blocks, s->block, 1);
        i = 0;
    }
    memset(s->block + i, 0, 56 - i);
    put_be32(s->block + 56, static_cast<uint32_t>(bits >> 32));
    put_be32(s->block + 60, static_cast<uint32_t>(bits));
    compress(s, compress_blocks, s->block, 1);
    for (int w = 0; w < 5; ++w) {
        put_be32(out + 4 * w, s->h[w]);
    }
    if (out_hit != nullptr) {
        out_hit->found = s->hit != 0 ? 1 : 0;
        out_hit->vector = s->hit != 0 ? s->hit - 1u : 0;
        out_hit->block = s->hit_block;
    }
    sha1_begin(s, kernel_of(s));
}

}  // namespace pelix
