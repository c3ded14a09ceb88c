// der.h - a bounded byte cursor and the DER length rule of the certificate
// reader.  Internal; not exported.
//
// Every byte the reader looks at goes through a ByteCursor.  The cursor is an
// offset into a fixed span [base, base + end): a read or a step that would
// need a byte at or past `end` fails and leaves the cursor where it was, so
// no byte outside the span is examined and no recorded span can reach past
// it.
#ifndef PELIX_VERIFY_DER_H
#define PELIX_VERIFY_DER_H

#include <stdint.h>

namespace pelix {

struct ByteCursor {
    const unsigned char *base;  // first byte of the bounding span
    uint32_t pos;               // offset of the byte under the cursor
    uint32_t end;               // length of the bounding span
};

// cursor_init - a cursor on the first of `length` bytes at `data`.
inline ByteCursor cursor_init(const unsigned char *data, uint32_t length) {
    ByteCursor c;
    c.base = data;
    c.pos = 0;
    c.end = length;
    return c;
}

// cursor_left - bytes from the cursor to the end of the span.
inline uint32_t cursor_left(const ByteCursor *c) {
    return c->end - c->pos;
}

// cursor_peek_byte - the byte under the cursor into *out_byte, cursor kept.
// false at the end of the span.
bool cursor_peek_byte(const ByteCursor *c, unsigned char *out_byte);
// cursor_take_byte - as peek, then moves past the byte.
bool cursor_take_byte(ByteCursor *c, unsigned char *out_byte);
// cursor_skip - moves `count` bytes forward; false (cursor kept) when fewer
// remain.
bool cursor_skip(ByteCursor *c, uint32_t count);
// cursor_span - the address of the byte under the cursor when `count` bytes
// from it lie inside the span, else nullptr.  The cursor does not move.
const unsigned char *cursor_span(const ByteCursor *c, uint32_t count);
// cursor_seek - moves to the absolute offset `offset`, which may lie behind
// the cursor; false (cursor kept) when it lies past the end of the span.
bool cursor_seek(ByteCursor *c, uint64_t offset);
// cursor_read_u16 - a big-endian 16-bit value, moving past its two bytes.
bool cursor_read_u16(ByteCursor *c, uint16_t *out_value);

// der_read_length - reads a DER length at the cursor into *out_length:
//   b < 0x80        the length is b; the cursor moves past b.
//   0x81..0x84      the big-endian value of the 1 to 4 bytes after b
//                   (non-minimal forms accepted); the cursor moves past all.
//   0x80            indefinite form: length 0; the cursor moves past b.
//   0x85..0xFF      length 0; the cursor stays on b.
// A length of 0 means that no length was read.  Returns false, cursor kept,
// only when the length bytes would run past the end of the span.
bool der_read_length(ByteCursor *c, uint32_t *out_length);

}  // namespace pelix

#endif
