// Signature block verification: header checks, the certificate, the
// two-stage digest and the block's own signature.  The layout of a block is
// verify/block_reader.h's.
//
// blockDigest = SHA-1(first L + 5 bytes); signedDigest = SHA-1(blockDigest ||
// contentDigest); the signature must cover signedDigest.

#include "pelix.h"

#include "verify/block_reader.h"

namespace {

// WorkBuffer - one block of working memory from the library memory context,
// given back when the guard goes out of scope.
class WorkBuffer {
public:
    WorkBuffer() = default;
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;
    ~WorkBuffer() { Sec_PELIX_Internal_free(block_); }

    bool take(uint32_t size) {
        block_ = static_cast<unsigned char *>(Sec_PELIX_Internal_malloc(size));
        return block_ != nullptr;
    }
    unsigned char *get() const { return block_; }

private:
    unsigned char *block_ = nullptr;
};

// OpenHash - a hash context that is discarded unless its digest was taken.
// release() is called just before the call that takes the digest, because
// that call closes the context whatever it reports.
class OpenHash {
public:
    OpenHash() = default;
    OpenHash(const OpenHash &) = delete;
    OpenHash &operator=(const OpenHash &) = delete;
    ~OpenHash() { discard(); }

    Sec_PELIX_HashHandle *out() { return &handle_; }
    Sec_PELIX_HashHandle handle() const { return handle_; }
    Sec_PELIX_HashHandle release() {
        Sec_PELIX_HashHandle h = handle_;
        handle_ = 0;
        return h;
    }
    void discard() {
        if (handle_ != 0) (void)Sec_PELIX_HASH_Final(release(), nullptr, nullptr);
    }

private:
    Sec_PELIX_HashHandle handle_ = 0;
};

// CertificateList - owns the list that the certificate reader fills, also
// when the reader failed after putting a record into it.
class CertificateList {
public:
    CertificateList() = default;
    CertificateList(const CertificateList &) = delete;
    CertificateList &operator=(const CertificateList &) = delete;
    ~CertificateList() {
        if (head_ != nullptr) (void)Sec_PELIX_CertificateDataList_Destroy(&head_);
    }

    Sec_PELIX_CertificateDataList *out() { return &head_; }
    const Sec_PELIX_CertificateData *first() const { return head_; }

private:
    Sec_PELIX_CertificateDataList head_ = nullptr;
};

// Digests `length` bytes at `data` into a fresh buffer of the length the hash
// context reports.  Codes: `init_fail`, `update_fail`, `final_fail` for the
// three hash steps, SEC_PELIX_VERIFY_NO_MEMORY for the buffer.
uint32_t digest_into(const unsigned char *data, uint32_t length,
                     WorkBuffer *out, uint32_t *out_length, uint32_t init_fail,
                     uint32_t update_fail, uint32_t final_fail) {
    OpenHash hash;
    if (Sec_PELIX_HASH_Init(hash.out(), 0) != 0) return init_fail;
    if (Sec_PELIX_HASH_Update(hash.handle(), data, length) != 0) return update_fail;
    uint32_t digest_length = 0;
    if (Sec_PELIX_HASH_Final(hash.handle(), nullptr, &digest_length) != 0 ||
        digest_length == 0)
        return final_fail;
    if (!out->take(digest_length)) return SEC_PELIX_VERIFY_NO_MEMORY;
    if (Sec_PELIX_HASH_Final(hash.release(), out->get(), &digest_length) != 0)
        return final_fail;
    *out_length = digest_length;
    return SEC_PELIX_VERIFY_OK;
}

// Everything after the argument and initialisation checks.  The guards give
// back the hash context, the certificate list and the three buffers on every
// path.
uint32_t verify_block(uint32_t rootKeyId, const unsigned char *block,
                      uint32_t blockLength, const unsigned char *contentDigest,
                      uint32_t contentDigestLength) {
    // Header.  Each field is checked as soon as it can be read, and a block
    // too short to hold the next field it announces is refused before that
    // field is looked at: fewer than 4 bytes before the version, fewer than
    // L + 7 before the algorithm, fewer than S before the certificate.
    pelix::BlockLayout layout;
    const pelix::BlockField missing = pelix::read_block(block, blockLength, &layout);
    if (!pelix::block_holds(missing, pelix::BLOCK_AREA_LENGTH))
        return SEC_PELIX_VERIFY_SHORT_BLOCK;
    if (layout.version != 1) return SEC_PELIX_VERIFY_BAD_VERSION;
    if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE_LENGTH))
        return SEC_PELIX_VERIFY_SHORT_BLOCK;
    if (layout.algorithm != 1) return SEC_PELIX_VERIFY_BAD_ALGORITHM;
    if (!pelix::block_holds(missing, pelix::BLOCK_SIGNATURE))
        return SEC_PELIX_VERIFY_SHORT_BLOCK;

    // The certificate and its chain.
    CertificateList certificates;
    if (Sec_PELIX_GetCertificates(layout.area, layout.area_length,
                                  certificates.out()) != 0)
        return SEC_PELIX_VERIFY_BAD_CERTIFICATE_AREA;
    if (Sec_PELIX_VerifyCertificateChain(rootKeyId, certificates.first()) != 0)
        return SEC_PELIX_VERIFY_CERTIFICATE_REJECTED;

    // blockDigest over version, L, the certificate area and the algorithm.
    WorkBuffer block_digest;
    uint32_t block_digest_length = 0;
    uint32_t result = digest_into(block, layout.signed_length, &block_digest,
                                  &block_digest_length,
                                  SEC_PELIX_VERIFY_BLOCK_HASH_INIT,
                                  SEC_PELIX_VERIFY_BLOCK_HASH_UPDATE,
                                  SEC_PELIX_VERIFY_BLOCK_HASH_FINAL);
    if (result != SEC_PELIX_VERIFY_OK) return result;

    // blockDigest || contentDigest.  A total that does not fit a 32-bit
    // length cannot be allocated either.
    if (contentDigestLength > UINT32_MAX - block_digest_length)
        return SEC_PELIX_VERIFY_NO_MEMORY;
    const uint32_t message_length = block_digest_length + contentDigestLength;
    WorkBuffer message;
    if (!message.take(message_length)) return SEC_PELIX_VERIFY_NO_MEMORY;
    Sec_PELIX_memcpy(message.get(), block_digest.get(), block_digest_length);
    Sec_PELIX_memcpy(message.get() + block_digest_length, contentDigest,
                     contentDigestLength);

    WorkBuffer signed_digest;
    uint32_t signed_digest_length = 0;
    result = digest_into(message.get(), message_length, &signed_digest,
                         &signed_digest_length, SEC_PELIX_VERIFY_SIGNED_HASH_INIT,
                         SEC_PELIX_VERIFY_SIGNED_HASH_UPDATE,
                         SEC_PELIX_VERIFY_SIGNED_HASH_FINAL);
    if (result != SEC_PELIX_VERIFY_OK) return result;

    // The block's signature, the last S bytes, under the certificate's key.
    const Sec_PELIX_CertificateData *signer = certificates.first();
    Sec_PELIX_RsaPublicKey key;
    key.modulus = signer->modulus;
    key.modulusLength = signer->modulusLength;
    key.exponent = signer->exponent;
    key.exponentLength = signer->exponentLength;
    if (Sec_PELIX_CoreVerifySignature(layout.signature, layout.signature_length,
                                      signed_digest.get(),
                                      signed_digest_length, &key) != 0)
        return SEC_PELIX_VERIFY_BAD_SIGNATURE;
    return SEC_PELIX_VERIFY_OK;
}

}  // namespace

extern "C" uint32_t Sec_PELIX_VerifySignature(uint32_t rootKeyId,
                                              const unsigned char *block,
                                              uint32_t blockLength,
                                              const unsigned char *contentDigest,
                                              uint32_t contentDigestLength) {
    if (block == nullptr || blockLength == 0 || contentDigest == nullptr ||
        contentDigestLength == 0)
        return SEC_PELIX_VERIFY_BAD_ARGUMENT;
    R_DMEM *context = nullptr;
    if (Sec_PELIX_GetMemMethod(&context) != 0) return SEC_PELIX_VERIFY_NOT_INITIALISED;
    return verify_block(rootKeyId, block, blockLength, contentDigest,
                        contentDigestLength);
}
