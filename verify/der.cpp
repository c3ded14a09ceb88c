// The bounded cursor and the DER length rule.

#include "verify/der.h"

#include "base/be.h"

namespace pelix {

bool cursor_peek_byte(const ByteCursor *c, unsigned char *out_byte) {
    if (c->pos >= c->end) {
        return false;
    }
    *out_byte = c->base[c->pos];
    return true;
}

bool cursor_take_byte(ByteCursor *c, unsigned char *out_byte) {
    if (!cursor_peek_byte(c, out_byte)) {
        return false;
    }
    c->pos++;
    return true;
}

bool cursor_skip(ByteCursor *c, uint32_t count) {
    // Comparing with the bytes left, rather than testing pos + count against end, avoids 32-bit
    // wraparound: at pos 10 of 20, a count of 0xFFFFFFFF would sum to 9 and appear to fit.
    if (count > cursor_left(c)) {
        return false;
    }
    c->pos += count;
    return true;
}

const unsigned char *cursor_span(const ByteCursor *c, uint32_t count) {
    if (count > cursor_left(c)) {
        return nullptr;
    }
    return c->base + c->pos;
}

bool cursor_seek(ByteCursor *c, uint64_t offset) {
    // The test is made on the full 64-bit offset, before the narrowing below could drop high bits.
    // An offset equal to end is accepted and leaves a cursor with no bytes left.
    if (offset > c->end) {
        return false;
    }
    c->pos = static_cast<uint32_t>(offset);
    return true;
}

bool cursor_read_u16(ByteCursor *c, uint16_t *out_value) {
    const unsigned char *p = cursor_span(c, 2);
    if (p == nullptr) {
        return false;
    }
    *out_value = static_cast<uint16_t>(be16(p));
    c->pos += 2;
    return true;
}

bool der_read_length(ByteCursor *c, uint32_t *out_length) {
    unsigned char first = 0;
    if (!cursor_peek_byte(c, &first)) {
        return false;
    }
    if (first < 0x80) {
        c->pos++;
        *out_length = first;
        return true;
    }
    const uint32_t count = first & 0x7Fu;
    if (count == 0) {  // indefinite form: no length
        c->pos++;
        *out_length = 0;
        return true;
    }
    // A fifth length byte could overflow the 32-bit result.
    if (count > 4) {  // too many length bytes: no length, cursor stays
        *out_length = 0;
        return true;
    }
    // The peek left the cursor on the first byte, so the span covers it too. For 82 01 00, count
    // is 2, three bytes are needed and the length is 256.
    const unsigned char *bytes = cursor_span(c, 1 + count);
    if (bytes == nullptr) {
        return false;
    }
    c->pos += 1 + count;
    *out_length = be_value(bytes + 1, count);
    return true;
}

}  // namespace pelix
