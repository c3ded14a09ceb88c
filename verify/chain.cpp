// Certificate chain walk: each record's tbsCertificate must be signed with
// the next record's key, the last one's with the live root key.

#include "pelix.h"

#include "core/library_call.h"
#include "core/owner.h"
#include "core/take_digest.h"

namespace pelix {
namespace {

// TbsDigest - the SHA-1 digest of one record's tbsCertificate, in a buffer
// from the library memory context given back with it.
struct TbsDigest {
    Owner<LibraryBlock> bytes;
    uint32_t length = 0;
};

// digest_tbs - false on any hash failure, a zero length or no memory.
bool digest_tbs(const Sec_PELIX_CertificateData *record, TbsDigest *out) {
    return digest_bytes(record->tbs, record->tbsLength, &out->bytes, &out->length) == DIGEST_TAKEN;
}

// signature_verifies - the record's signature over the digest, under `key`.
bool signature_verifies(const Sec_PELIX_CertificateData *record, const TbsDigest &digest,
                        const Sec_PELIX_RsaPublicKey *key) {
    return Sec_PELIX_CoreVerifySignature(record->signature, record->signatureLength,
                                         digest.bytes.get(), digest.length, key) == 0;
}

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
bool last_record_verifies(uint32_t rootKeyId, const Sec_PELIX_CertificateData *record,
                          const TbsDigest &digest) {
    int32_t mode = 0;
    if (Sec_PELIX_GetSecure_mode(&mode) != 0) {
        return false;
    }
    Sec_PELIX_RsaPublicKey root = {nullptr, 0, nullptr, 0};
    uint32_t root_key_id = 0;
    if (Sec_PELIX_GetLiveRootPublicKey(record->commonName, record->commonNameLength, &root.modulus,
                                       &root.modulusLength, &root.exponent, &root.exponentLength,
                                       &root_key_id) != 0) {
        return false;
    }
    if (!signature_verifies(record, digest, &root)) {
        return false;
    }
    return rootKeyId == root_key_id;
}

}  // namespace
}  // namespace pelix

extern "C" {

int Sec_PELIX_VerifyCertificateChain(uint32_t rootKeyId, const Sec_PELIX_CertificateData *list) {
    if (list == nullptr) {
        return 1;
    }
    const pelix::LibraryCall call;
    for (const Sec_PELIX_CertificateData *record = list; record != nullptr; record = record->next) {
        pelix::TbsDigest digest;
        if (!pelix::digest_tbs(record, &digest)) {
            return 1;
        }
        if (record->next != nullptr) {
            const Sec_PELIX_RsaPublicKey key = pelix::embedded_key(record->next);
            if (!pelix::signature_verifies(record, digest, &key)) {
                return 1;
            }
        } else if (!pelix::last_record_verifies(rootKeyId, record, digest)) {
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
