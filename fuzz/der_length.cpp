// Fuzz target: the DER length rule of the certificate reader
// (pelix::der_read_length over a pelix::ByteCursor).
//
// Input: byte 0 picks the starting offset, the rest is the span the cursor
// bounds (copied into a block of exactly its size).  Lengths are read one
// after another from the start, each compared with a plain reading of the
// rule:
//   b < 0x80      length b, one byte consumed
//   0x81..0x84    big-endian value of the next 1 to 4 bytes (non-minimal
//                 accepted), all consumed; refused when they pass the end
//   0x80          length 0, one byte consumed
//   0x85..0xFF    length 0, nothing consumed
//   at the end    refused
// A refusal leaves the cursor where it was; the cursor never passes the end.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "verify/der.h"

namespace {

struct Expect {
    bool ok;
    uint32_t length;
    uint32_t pos;
};

Expect reference(const unsigned char *b, uint32_t n, uint32_t pos) {
    if (pos >= n) {
        return {false, 0, pos};
    }
    const unsigned char first = b[pos];
    if (first < 0x80) {
        return {true, first, pos + 1};
    }
    const uint32_t count = first & 0x7fu;
    if (count == 0) {
        return {true, 0, pos + 1};
    }
    if (count >= 5) {
        return {true, 0, pos};
    }
    if (static_cast<uint64_t>(pos) + 1 + count > n) {
        return {false, 0, pos};
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
        v = v << 8 | b[pos + 1 + i];
    }
    return {true, v, pos + 1 + count};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    pelix_fuzz::ExactCopy span(data + 1, size - 1);
    const uint32_t n = static_cast<uint32_t>(span.size());
    pelix::ByteCursor c = pelix::cursor_init(span.data(), n);
    c.pos = n == 0 ? 0 : data[0] % (n + 1);
    for (int steps = 0; steps < 64; ++steps) {
        const uint32_t at = c.pos;
        const Expect want = reference(span.data(), n, at);
        uint32_t length = 0xdeadbeef;
        const bool ok = pelix::der_read_length(&c, &length);
        if (ok != want.ok || c.pos != want.pos || (ok && length != want.length)) {
            std::fprintf(stderr, "at %u: got ok=%d len=%u pos=%u, want ok=%d len=%u pos=%u\n", at,
                         ok, length, c.pos, want.ok, want.length, want.pos);
            pelix_fuzz::fail("DER length differs from the rule");
        }
        PELIX_FUZZ_CHECK(c.pos <= n && c.end == n && c.base == span.data(), "cursor broken");
        if (!ok || c.pos == at) {
            break;  // refused, or stuck on a 0x85..0xFF byte
        }
    }
    return 0;
}
