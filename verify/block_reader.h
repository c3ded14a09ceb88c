// block_reader.h - the one reader of the SignatureBlock layout.  Internal;
// not exported.
//
// A SignatureBlock (all integers big-endian):
//   0      2  version
//   2      2  certificateAreaLength L
//   4      L  certificate area (one CertificateEntry)
//   4+L    1  algorithm
//   5+L    2  signatureLength S
//   7+L       the unsigned gap: anything up to the signature, neither read
//             nor signed
//   len-S  S  signature, always the last S bytes of the block
//
// blockDigest covers the first L + 5 bytes: version, L, the certificate
// area and the algorithm.
#ifndef PELIX_VERIFY_BLOCK_READER_H
#define PELIX_VERIFY_BLOCK_READER_H

#include <stdint.h>

namespace pelix {

// The fields in the order they are read.  BLOCK_WHOLE stands for none: the
// block holds every field it announces.
enum BlockField : uint32_t {
    BLOCK_VERSION,
    BLOCK_AREA_LENGTH,
    BLOCK_CERTIFICATE_AREA,
    BLOCK_ALGORITHM,
    BLOCK_SIGNATURE_LENGTH,
    BLOCK_SIGNATURE,
    BLOCK_WHOLE
};

// BlockLayout - the fields of one block.  Spans point into the block.
struct BlockLayout {
    uint32_t version;
    uint32_t area_length;       // L
    uint32_t header_length;     // L + 7, version to signatureLength
    const unsigned char *area;  // the L bytes of the certificate area
    uint32_t algorithm;
    uint32_t signed_length;          // L + 5, the bytes blockDigest covers
    uint32_t signature_length;       // S
    const unsigned char *gap;        // the byte at header_length
    uint32_t gap_length;             // bytes from there to the signature; 0
                                     // also when the signature reaches back
                                     // over the header (signature < gap)
    const unsigned char *signature;  // the last S bytes
    uint32_t needed;                 // when a field is missing: the block
                                     // length that would hold it
};

// read_block - splits the `length` bytes at `block` into *out, field by
// field, and returns the first field the block is too short to hold, or
// BLOCK_WHOLE.  Fields before the missing one are filled in; it and the
// ones after it stay zero.  No byte outside the block is read.
BlockField read_block(const unsigned char *block, uint32_t length, BlockLayout *out);

// block_holds - whether a block whose first missing field is `missing`
// holds `field`.
inline bool block_holds(BlockField missing, BlockField field) {
    return field < missing;
}

}  // namespace pelix

#endif
