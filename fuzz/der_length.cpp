// Fuzz target: the DER length rule of the certificate reader
// (pelix::der_read_length over a pelix::ByteCursor).
//
// Input: byte 0 picks the starting offset, the rest is the span the cursor
// bounds (copied into a block of exactly its size).  Lengths are read one
// after another from the start, and each read is held to properties of the
// rule (X.690's length octets, as the reader takes them) rather than to a
// second copy of it:
//   - the cursor stays inside the span, on the same span;
//   - a refusal keeps the cursor, and the length octets really do not fit:
//     the cursor is at the end, or the first octet announces 1 to 4 more
//     than the span holds;
//   - an acceptance consumes the first octet alone (a short length, whose
//     value it is; or 0x80, length 0), the first octet and the 1 to 4 it
//     announces (their big-endian value), or nothing (0x85 and up, length
//     0);
//   - the answer depends only on the octets consumed: the same read over a
//     span that ends right after them gives the same answer.
#include <cstdint>
#include <cstdio>

#include "base/be.h"
#include "fuzz_support.h"
#include "verify/der.h"

namespace {

struct Read {
    bool ok;
    uint32_t length;
    uint32_t pos;
};

Read read_at(const unsigned char *span, uint32_t n, uint32_t at) {
    pelix::ByteCursor c = pelix::cursor_init(span, n);
    c.pos = at;
    Read r{false, 0xdeadbeef, 0};
    r.ok = pelix::der_read_length(&c, &r.length);
    r.pos = c.pos;
    PELIX_FUZZ_CHECK(c.base == span && c.end == n && c.pos <= n, "cursor left its span");
    return r;
}

void check_read(const unsigned char *b, uint32_t n, uint32_t at, const Read &r) {
    const uint32_t more = at < n && b[at] >= 0x81 && b[at] <= 0x84 ? b[at] & 0x7fu : 0;
    if (!r.ok) {
        PELIX_FUZZ_CHECK(r.pos == at, "a refusal moved the cursor");
        PELIX_FUZZ_CHECK(at == n || (more != 0 && static_cast<uint64_t>(at) + 1 + more > n),
                         "refused a length whose octets fit the span");
        return;
    }
    PELIX_FUZZ_CHECK(at < n, "a length read at the end of the span");
    const unsigned char first = b[at];
    const uint32_t consumed = r.pos - at;
    if (first < 0x80) {
        PELIX_FUZZ_CHECK(consumed == 1 && r.length == first, "short length misread");
    } else if (first == 0x80) {
        PELIX_FUZZ_CHECK(consumed == 1 && r.length == 0, "indefinite length misread");
    } else if (more != 0) {
        PELIX_FUZZ_CHECK(consumed == 1 + more, "long length: not all its octets consumed");
        PELIX_FUZZ_CHECK(r.length == pelix::be_value(b + at + 1, more), "long length misread");
    } else {
        PELIX_FUZZ_CHECK(consumed == 0 && r.length == 0, "oversized length form not left alone");
    }
    // Nothing past the octets looked at (those consumed, or the first) counts.
    const uint32_t seen = consumed != 0 ? r.pos : at + 1;
    if (seen < n) {
        pelix_fuzz::ExactCopy prefix(b, seen);
        const Read again = read_at(prefix.data(), seen, at);
        PELIX_FUZZ_CHECK(again.ok && again.length == r.length && again.pos == r.pos,
                         "the answer depends on octets after the length");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    pelix_fuzz::ExactCopy span(data + 1, size - 1);
    const uint32_t n = static_cast<uint32_t>(span.size());
    uint32_t at = n == 0 ? 0 : data[0] % (n + 1);
    for (int steps = 0; steps < 64; ++steps) {
        const Read r = read_at(span.data(), n, at);
        check_read(span.data(), n, at, r);
        if (!r.ok || r.pos == at) {
            break;  // refused, or stuck on a 0x85..0xFF octet
        }
        at = r.pos;
    }
    return 0;
}
