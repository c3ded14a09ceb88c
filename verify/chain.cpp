// Certificate chain walk: each record's tbsCertificate must be signed with
// the next record's key, the last one's with the live root key.

#include "pelix.h"

namespace pelix {
namespace {

// ChainStep - what one record's check holds: an open hash context and a
// digest buffer, both given back on every way out.
class ChainStep {
public:
    ChainStep() = default;
    ChainStep(const ChainStep &) = delete;
    ChainStep &operator=(const ChainStep &) = delete;
    ~ChainStep() {
        if (hash_ != 0) (void)Sec_PELIX_HASH_Final(hash_, nullptr, nullptr);
        Sec_PELIX_Internal_free(digest_);
    }

    // digest_tbs - the SHA-1 digest of the record's tbsCertificate into a
    // fresh buffer; false on any hash failure, a zero length or no memory.
    bool digest_tbs(const Sec_PELIX_CertificateData *record) {
        if (Sec_PELIX_HASH_Init(&hash_, 0) != 0) {
            hash_ = 0;
            return false;
        }
        if (Sec_PELIX_HASH_Update(hash_, record->tbs, record->tbsLength) != 0)
            return false;
        if (Sec_PELIX_HASH_Final(hash_, nullptr, &digest_length_) != 0 ||
            digest_length_ == 0)
            return false;
        digest_ = static_cast<unsigned char *>(
            Sec_PELIX_Internal_malloc(digest_length_));
        if (digest_ == nullptr) return false;
        // Taking the digest closes the context whatever it reports.
        const Sec_PELIX_HashHandle handle = hash_;
        hash_ = 0;
        return Sec_PELIX_HASH_Final(handle, digest_, &digest_length_) == 0;
    }

    // signature_verifies - the record's signature over the digest, under
    // `key`.
    bool signature_verifies(const Sec_PELIX_CertificateData *record,
                            const Sec_PELIX_RsaPublicKey *key) const {
        return Sec_PELIX_CoreVerifySignature(record->signature,
                                             record->signatureLength, digest_,
                                             digest_length_, key) == 0;
    }

private:
    Sec_PELIX_HashHandle hash_ = 0;
    unsigned char *digest_ = nullptr;
    uint32_t digest_length_ = 0;
};

// embedded_key - the RsaPublicKey held in a record's fields 2 to 5.
Sec_PELIX_RsaPublicKey embedded_key(const Sec_PELIX_CertificateData *record) {
    Sec_PELIX_RsaPublicKey key;
    key.modulus = record->modulus;
    key.modulusLength = record->modulusLength;
    key.exponent = record->exponent;
    key.exponentLength = record->exponentLength;
    return key;
}

// last_record_verifies - the end of the chain must be signed with the live
// root key, which the common name selects, and the caller must expect that
// key's identifier.  The library runs in live mode only, so the secure-mode
// answer does not change which key is used.
bool last_record_verifies(uint32_t rootKeyId,
                          const Sec_PELIX_CertificateData *record,
                          const ChainStep &step) {
    int32_t mode = 0;
    if (Sec_PELIX_GetSecure_mode(&mode) != 0) return false;
    Sec_PELIX_RsaPublicKey root = {nullptr, 0, nullptr, 0};
    uint32_t root_key_id = 0;
    if (Sec_PELIX_GetLiveRootPublicKey(record->commonName,
                                       record->commonNameLength, &root.modulus,
                                       &root.modulusLength, &root.exponent,
                                       &root.exponentLength, &root_key_id) != 0)
        return false;
    if (!step.signature_verifies(record, &root)) return false;
    return rootKeyId == root_key_id;
}

}  // namespace
}  // namespace pelix

extern "C" {

int Sec_PELIX_VerifyCertificateChain(uint32_t rootKeyId,
                                     const Sec_PELIX_CertificateData *list) {
    if (list == nullptr) return 1;
    for (const Sec_PELIX_CertificateData *record = list; record != nullptr;
         record = record->next) {
        pelix::ChainStep step;
        if (!step.digest_tbs(record)) return 1;
        if (record->next != nullptr) {
            const Sec_PELIX_RsaPublicKey key = pelix::embedded_key(record->next);
            if (!step.signature_verifies(record, &key)) return 1;
        } else if (!pelix::last_record_verifies(rootKeyId, record, step)) {
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
