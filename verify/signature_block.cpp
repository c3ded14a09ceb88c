// Signature block verification: header checks, the certificate, the
// two-stage digest and the block's own signature.
//
// A SignatureBlock (all integers big-endian):
//   0      2  version, must be 1
//   2      2  certificateAreaLength L
//   4      L  certificate area (one CertificateEntry)
//   4+L    1  algorithm, must be 1 (RSA PKCS #1 v1.5 with SHA-1)
//   5+L    2  signatureLength S
//   len-S  S  signature (always the last S bytes; anything between the
//             signatureLength field and the signature is ignored)
//
// blockDigest = SHA-1(first L + 5 bytes); signedDigest = SHA-1(blockDigest ||
// contentDigest); the signature must cover signedDigest.

#include "pelix.h"

namespace {

// Offsets and sizes of the fixed header fields.
constexpr uint32_t k_version_and_area_length = 4;  // version + L
constexpr uint32_t k_algorithm_and_sig_length = 3;  // algorithm + S

uint32_t read_be16(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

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
    // field is read.
    if (blockLength < k_version_and_area_length) return SEC_PELIX_VERIFY_SHORT_BLOCK;
    const uint32_t version = read_be16(block);
    const uint32_t area_length = read_be16(block + 2);
    if (version != 1) return SEC_PELIX_VERIFY_BAD_VERSION;
    const uint32_t signed_header_length =
        k_version_and_area_length + area_length + 1;  // up to the algorithm
    if (blockLength < k_version_and_area_length + area_length +
                          k_algorithm_and_sig_length)
        return SEC_PELIX_VERIFY_SHORT_BLOCK;
    const uint32_t algorithm = block[k_version_and_area_length + area_length];
    const uint32_t signature_length = read_be16(block + signed_header_length);
    if (algorithm != 1) return SEC_PELIX_VERIFY_BAD_ALGORITHM;
    if (blockLength < signature_length) return SEC_PELIX_VERIFY_SHORT_BLOCK;

    // The certificate and its chain.
    CertificateList certificates;
    if (Sec_PELIX_GetCertificates(block + k_version_and_area_length, area_length,
                                  certificates.out()) != 0)
        return SEC_PELIX_VERIFY_BAD_CERTIFICATE_AREA;
    if (Sec_PELIX_VerifyCertificateChain(rootKeyId, certificates.first()) != 0)
        return SEC_PELIX_VERIFY_CERTIFICATE_REJECTED;

    // blockDigest over version, L, the certificate area and the algorithm.
    WorkBuffer block_digest;
    uint32_t block_digest_length = 0;
    uint32_t result = digest_into(block, signed_header_length, &block_digest,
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
    if (Sec_PELIX_CoreVerifySignature(block + (blockLength - signature_length),
                                      signature_length, signed_digest.get(),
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
