// The SignatureBlock layout, read through the bounded cursor.

#include "verify/block_reader.h"

#include "verify/der.h"

namespace pelix {

BlockField read_block(const unsigned char *block, uint32_t length, BlockLayout *out) {
    *out = BlockLayout();
    ByteCursor c = cursor_init(block, length);
    uint16_t word = 0;

    out->needed = 2;
    if (!cursor_read_u16(&c, &word)) {
        return BLOCK_VERSION;
    }
    out->version = word;
    out->needed = 4;
    if (!cursor_read_u16(&c, &word)) {
        return BLOCK_AREA_LENGTH;
    }
    const uint32_t area_length = word;
    out->area_length = area_length;
    out->header_length = area_length + 7;

    out->needed = c.pos + area_length;
    const unsigned char *area = cursor_span(&c, area_length);
    if (area == nullptr) {
        return BLOCK_CERTIFICATE_AREA;
    }
    out->area = area;
    (void)cursor_skip(&c, area_length);

    out->needed = c.pos + 1;
    unsigned char algorithm = 0;
    if (!cursor_take_byte(&c, &algorithm)) {
        return BLOCK_ALGORITHM;
    }
    out->algorithm = algorithm;
    out->signed_length = c.pos;

    out->needed = c.pos + 2;
    if (!cursor_read_u16(&c, &word)) {
        return BLOCK_SIGNATURE_LENGTH;
    }
    const uint32_t signature_length = word;
    out->signature_length = signature_length;

    // The signature is the last S bytes wherever that puts it; the gap is
    // what lies between the header and the signature, if anything does.
    out->needed = signature_length;
    if (signature_length > length) {
        return BLOCK_SIGNATURE;
    }
    const uint32_t header_end = c.pos;  // header_length
    (void)cursor_seek(&c, length - signature_length);
    out->signature = cursor_span(&c, signature_length);
    out->gap = c.base + header_end;
    out->gap_length = c.pos > header_end ? c.pos - header_end : 0;
    out->needed = 0;
    return BLOCK_WHOLE;
}

}  // namespace pelix
