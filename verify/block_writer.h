// block_writer.h - the one writer of the SignatureBlock layout that
// block_reader.h reads, for the programs that make blocks: the pelix tool,
// the tests' block fixture and the benchmarks.  Header-only; the library
// itself writes no block.
//
// A block is written in two steps, because its signature covers what comes
// first: block_head gives the signed part (version, L, the certificate area,
// the algorithm: the L + 5 bytes blockDigest covers), append_signature then
// adds signatureLength, an optional unsigned gap and the signature.
#ifndef PELIX_VERIFY_BLOCK_WRITER_H
#define PELIX_VERIFY_BLOCK_WRITER_H

#include "base/be.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace pelix {

using BlockBytes = std::vector<unsigned char>;

// The fields of the blocks this library accepts.
constexpr uint16_t k_block_version = 1;
constexpr uint8_t k_block_algorithm = 1;

// certificate_entry - one CertificateEntry: the 2-byte length of the DER,
// then the DER.
inline BlockBytes certificate_entry(const unsigned char *der, size_t length) {
    BlockBytes entry;
    append_be16(&entry, length);
    entry.insert(entry.end(), der, der + length);
    return entry;
}
inline BlockBytes certificate_entry(const BlockBytes &der) {
    return certificate_entry(der.data(), der.size());
}

// block_head - the signed part of a block over the certificate area `area`.
inline BlockBytes block_head(const BlockBytes &area, uint16_t version = k_block_version,
                             uint8_t algorithm = k_block_algorithm) {
    BlockBytes head;
    append_be16(&head, version);
    append_be16(&head, area.size());
    head.insert(head.end(), area.begin(), area.end());
    head.push_back(algorithm);
    return head;
}

// append_signature - completes the block `head`: signatureLength, the `gap`
// bytes (which nothing signs; none in a block the tool writes), the
// signature.
inline void append_signature(BlockBytes *block, const BlockBytes &signature,
                             const BlockBytes &gap = BlockBytes()) {
    append_be16(block, signature.size());
    block->insert(block->end(), gap.begin(), gap.end());
    block->insert(block->end(), signature.begin(), signature.end());
}

}  // namespace pelix

#endif
