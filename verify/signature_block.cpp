// Signature block verification: header checks, the certificate, the
// two-stage digest and the block's own signature.  The layout of a block is
// verify/block_reader.h's.
//
// blockDigest = SHA-1(first L + 5 bytes); signedDigest = SHA-1(blockDigest ||
// contentDigest); the signature must cover signedDigest.
//
// The caller's block is read once.  Its header fields are read as they are
// checked, and then the certificate area and the signature are copied into
// working memory beside them; the certificate, its chain, blockDigest and
// the signature check all work on that copy.  A block that changes during
// the call (a file another process rewrites while it is mapped, an array the
// virtual machine lends without copying) therefore cannot show one
// certificate to the chain check and another to the signature check.

#include "pelix.h"

#include "base/be.h"
#include "core/library_call.h"
#include "core/owner.h"
#include "core/take_digest.h"
#include "verify/block_reader.h"

#include <utility>

namespace {

using pelix::CertificateList;
using pelix::LibraryBlock;
using pelix::Owner;
using pelix::put_be16;

// Digests `length` bytes at `data` into a buffer from the library memory
// context.  Codes: `init_fail`, `update_fail`, `final_fail` for the three
// hash steps, SEC_PELIX_VERIFY_NO_MEMORY for the buffer.
uint32_t digest_into(const unsigned char *data, uint32_t length, Owner<LibraryBlock> *out,
                     uint32_t *out_length, uint32_t init_fail, uint32_t update_fail,
                     uint32_t final_fail) {
    switch (pelix::digest_bytes(data, length, out, out_length)) {
        case pelix::DIGEST_TAKEN:
            return SEC_PELIX_VERIFY_OK;
        case pelix::DIGEST_NO_CONTEXT:
            return init_fail;
        case pelix::DIGEST_NOT_FED:
            return update_fail;
        case pelix::DIGEST_NO_BUFFER:
            return SEC_PELIX_VERIFY_NO_MEMORY;
        case pelix::DIGEST_NO_LENGTH:
        case pelix::DIGEST_NOT_TAKEN:
            break;
    }
    return final_fail;
}

// copy_block - the private copy of a block whose fields `seen` holds (read
// from `block` by read_block, every field present): the header rebuilt from
// the values read, the certificate area copied after it, and then the S
// signature bytes, so that the copy is the block without its unsigned gap.
// No byte of `block` is read twice: where the signature reaches back over the
// header, its first bytes are taken from the copy of the header.  On success
// *out holds the copy and *out_layout its fields; false when no memory.
bool copy_block(const unsigned char *block, uint32_t length, pelix::BlockLayout seen,
                Owner<LibraryBlock> *out, pelix::BlockLayout *out_layout) {
    const uint32_t header = seen.header_length;  // L + 7, at most 65,542
    const uint32_t signature = seen.signature_length;
    Owner<LibraryBlock> copy(LibraryBlock::take(header + signature));
    if (!copy) {
        return false;
    }
    unsigned char *image = copy.get();
    put_be16(image, seen.version);
    put_be16(image + 2, seen.area_length);
    Sec_PELIX_memcpy(image + 4, seen.area, seen.area_length);
    image[4 + seen.area_length] = static_cast<unsigned char>(seen.algorithm);
    put_be16(image + 5 + seen.area_length, signature);

    const uint32_t start = length - signature;  // the signature's offset in `block`
    const uint32_t from_header = start < header ? header - start : 0;
    Sec_PELIX_memcpy(image + header, image + start, from_header);
    Sec_PELIX_memcpy(image + header + from_header, block + start + from_header,
                     signature - from_header);

    if (pelix::read_block(image, header + signature, out_layout) != pelix::BLOCK_WHOLE) {
        return false;  // cannot happen: the copy holds every field it announces
    }
    *out = std::move(copy);
    return true;
}

// Everything after the argument and initialisation checks.  The owners give
// back the hash context, the certificate list and the three buffers on every
// path.
uint32_t verify_block(uint32_t rootKeyId, const unsigned char *block, uint32_t blockLength,
                      const unsigned char *contentDigest, uint32_t contentDigestLength) {
    // Header.  Each field is checked as soon as it can be read, and a block
    // too short to hold the next field it announces is refused before that
    // field is looked at: fewer than 4 bytes before the version, fewer than
    // L + 7 before the algorithm, fewer than S before the certificate.
    pelix::BlockLayout layout;
    const pelix::BlockField missing = pelix::read_block(block, blockLength, &layout);
    if (!pelix::block_holds(missing, pelix::BLOCK_AREA_LENGTH)) {
        return SEC_PELIX_VERIFY_SHORT_BLOCK;
    }
    if (layout.version != 1) {
        return SEC_PELIX_VERIFY_BAD_VERSION;
    }
    if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE_LENGTH)) {
        return SEC_PELIX_VERIFY_SHORT_BLOCK;
    }
    if (layout.algorithm != 1) {
        return SEC_PELIX_VERIFY_BAD_ALGORITHM;
    }
    if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE)) {
        return SEC_PELIX_VERIFY_SHORT_BLOCK;
    }

    // From here on only the copy is read.  It is declared before the
    // certificate list, whose records borrow spans of it, so it outlives them.
    Owner<LibraryBlock> copy;
    if (!copy_block(block, blockLength, layout, &copy, &layout)) {
        return SEC_PELIX_VERIFY_NO_MEMORY;
    }

    // The certificate and its chain.
    Owner<CertificateList> certificates;
    if (Sec_PELIX_GetCertificates(layout.area, layout.area_length, certificates.out()) != 0) {
        return SEC_PELIX_VERIFY_BAD_CERTIFICATE_AREA;
    }
    if (Sec_PELIX_VerifyCertificateChain(rootKeyId, certificates.get()) != 0) {
        return SEC_PELIX_VERIFY_CERTIFICATE_REJECTED;
    }

    // blockDigest over version, L, the certificate area and the algorithm.
    Owner<LibraryBlock> block_digest;
    uint32_t block_digest_length = 0;
    uint32_t result =
        digest_into(copy.get(), layout.signed_length, &block_digest, &block_digest_length,
                    SEC_PELIX_VERIFY_BLOCK_HASH_INIT, SEC_PELIX_VERIFY_BLOCK_HASH_UPDATE,
                    SEC_PELIX_VERIFY_BLOCK_HASH_FINAL);
    if (result != SEC_PELIX_VERIFY_OK) {
        return result;
    }

    // blockDigest || contentDigest.  A total that does not fit a 32-bit
    // length cannot be allocated either.
    if (contentDigestLength > UINT32_MAX - block_digest_length) {
        return SEC_PELIX_VERIFY_NO_MEMORY;
    }
    const uint32_t message_length = block_digest_length + contentDigestLength;
    Owner<LibraryBlock> message(LibraryBlock::take(message_length));
    if (!message) {
        return SEC_PELIX_VERIFY_NO_MEMORY;
    }
    Sec_PELIX_memcpy(message.get(), block_digest.get(), block_digest_length);
    Sec_PELIX_memcpy(message.get() + block_digest_length, contentDigest, contentDigestLength);

    Owner<LibraryBlock> signed_digest;
    uint32_t signed_digest_length = 0;
    result = digest_into(message.get(), message_length, &signed_digest, &signed_digest_length,
                         SEC_PELIX_VERIFY_SIGNED_HASH_INIT, SEC_PELIX_VERIFY_SIGNED_HASH_UPDATE,
                         SEC_PELIX_VERIFY_SIGNED_HASH_FINAL);
    if (result != SEC_PELIX_VERIFY_OK) {
        return result;
    }

    // The block's signature, the last S bytes, under the certificate's key.
    const Sec_PELIX_CertificateData *signer = certificates.get();
    Sec_PELIX_RsaPublicKey key;
    key.modulus = signer->modulus;
    key.modulusLength = signer->modulusLength;
    key.exponent = signer->exponent;
    key.exponentLength = signer->exponentLength;
    if (Sec_PELIX_CoreVerifySignature(layout.signature, layout.signature_length,
                                      signed_digest.get(), signed_digest_length, &key) != 0) {
        return SEC_PELIX_VERIFY_BAD_SIGNATURE;
    }
    return SEC_PELIX_VERIFY_OK;
}

}  // namespace

extern "C" uint32_t Sec_PELIX_VerifySignature(uint32_t rootKeyId, const unsigned char *block,
                                              uint32_t blockLength,
                                              const unsigned char *contentDigest,
                                              uint32_t contentDigestLength) {
    if (block == nullptr || blockLength == 0 || contentDigest == nullptr ||
        contentDigestLength == 0) {
        return SEC_PELIX_VERIFY_BAD_ARGUMENT;
    }
    // Counted in flight until every owner of verify_block has given back
    // what it took, so that a close waits for all of it.
    const pelix::LibraryCall call;
    if (call.context() == nullptr) {
        return SEC_PELIX_VERIFY_NOT_INITIALISED;
    }
    return verify_block(rootKeyId, block, blockLength, contentDigest, contentDigestLength);
}
