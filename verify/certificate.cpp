// Certificate reader: one X.509 certificate from a certificate area into a
// CertificateData record.
//
// The reader accepts a fixed subset of DER, one expected tag after another,
// and steps over everything it does not need.  Every byte goes through one
// ByteCursor bounded by the certificate area, so no byte past the area is
// looked at and every recorded span lies inside it.  Lengths inside the
// certificate are not checked against the lengths that enclose them: only
// the area bounds the walk.

#include "pelix.h"

#include "core/library_call.h"
#include "verify/certificate_reader.h"
#include "verify/der.h"

#include <string.h>

namespace pelix {
namespace {

const unsigned char k_tag_integer = 0x02;
const unsigned char k_tag_bit_string = 0x03;
const unsigned char k_tag_oid = 0x06;
const unsigned char k_tag_printable_string = 0x13;
const unsigned char k_tag_t61_string = 0x14;
const unsigned char k_tag_sequence = 0x30;
const unsigned char k_tag_set = 0x31;
const unsigned char k_tag_version = 0xA0;  // [0] EXPLICIT

const unsigned char k_oid_common_name[3] = {0x55, 0x04, 0x03};  // 2.5.4.3

// expect_tag - takes the byte under the cursor (moving past it whether or
// not it matches) and tells whether it is `tag`.
bool expect_tag(ByteCursor *c, unsigned char tag) {
    unsigned char b = 0;
    return cursor_take_byte(c, &b) && b == tag;
}

// read_nonzero_length - a DER length for a step of the walk, where a length
// of 0 (no length read) fails like a length that runs past the area.
bool read_nonzero_length(ByteCursor *c, uint32_t *out_length) {
    return der_read_length(c, out_length) && *out_length != 0;
}

// expect_and_skip - expect `tag`, read a length, step over the content.
bool expect_and_skip(ByteCursor *c, unsigned char tag) {
    uint32_t length = 0;
    return expect_tag(c, tag) && read_nonzero_length(c, &length) && cursor_skip(c, length);
}

// copy_integer - takes `length` bytes under the cursor into a fresh block
// from the library memory context and moves past them.  The caller's
// pointer is set only once the copy is complete.
bool copy_integer(ByteCursor *c, uint32_t length, unsigned char **out_copy) {
    const unsigned char *src = cursor_span(c, length);
    if (src == nullptr) {
        return false;
    }
    unsigned char *copy = static_cast<unsigned char *>(Sec_PELIX_Internal_malloc(length));
    if (copy == nullptr) {
        return false;
    }
    Sec_PELIX_memcpy(copy, src, length);
    *out_copy = copy;
    return cursor_skip(c, length);
}

// scan_common_name - looks through the subject, which ends at offset
// `subject_end`, for the first RDN whose first attribute is a commonName with
// a non-empty PrintableString or T61String value, and records its value.
// Anything that does not have that shape is passed over, a byte at a time
// where the shape breaks early.  false only when the scan would need a byte
// past the area; not finding a common name is not a failure here.
bool scan_common_name(ByteCursor *c, uint64_t subject_end, Sec_PELIX_CertificateData *record) {
    while (record->commonName == nullptr && c->pos < subject_end) {
        unsigned char b = 0;
        uint32_t length = 0;
        if (!cursor_take_byte(c, &b)) {
            return false;
        }
        if (b != k_tag_set) {
            continue;
        }
        if (!der_read_length(c, &length)) {
            return false;
        }
        if (length == 0) {
            continue;
        }
        const uint64_t set_end = static_cast<uint64_t>(c->pos) + length;
        if (!cursor_take_byte(c, &b)) {
            return false;
        }
        if (b != k_tag_sequence) {
            continue;
        }
        if (!der_read_length(c, &length)) {
            return false;
        }
        if (length == 0) {
            continue;
        }
        if (!cursor_take_byte(c, &b)) {
            return false;
        }
        if (b != k_tag_oid) {
            continue;
        }
        if (!der_read_length(c, &length)) {
            return false;
        }
        if (length == 0) {
            continue;
        }
        if (length != sizeof k_oid_common_name) {
            if (!cursor_seek(c, set_end)) {
                return false;
            }
            continue;
        }
        const unsigned char *oid = cursor_span(c, sizeof k_oid_common_name);
        if (oid == nullptr) {
            return false;
        }
        if (memcmp(oid, k_oid_common_name, sizeof k_oid_common_name) != 0) {
            if (!cursor_seek(c, set_end)) {
                return false;
            }
            continue;
        }
        if (!cursor_skip(c, sizeof k_oid_common_name)) {
            return false;
        }
        // Other string types are not taken; the scan resumes at their tag.
        if (!cursor_peek_byte(c, &b)) {
            return false;
        }
        if (b != k_tag_printable_string && b != k_tag_t61_string) {
            continue;
        }
        if (!cursor_skip(c, 1)) {
            return false;
        }
        if (!der_read_length(c, &length)) {
            return false;
        }
        if (length == 0) {
            continue;
        }
        const unsigned char *value = cursor_span(c, length);
        if (value == nullptr) {
            return false;
        }
        record->commonName = value;
        record->commonNameLength = length;
    }
    return true;
}

// walk_certificate - reads the certificate under the cursor into the
// zero-filled `record` and returns the first field it could not read, or
// CERT_WHOLE.  Fields are recorded as they are met, so a failed walk leaves
// what it had found so far.
CertField walk_certificate(ByteCursor *c, Sec_PELIX_CertificateData *record) {
    uint32_t length = 0;

    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
    //                            signatureValue }
    if (!expect_tag(c, k_tag_sequence) || !read_nonzero_length(c, &length)) {
        return CERT_CERTIFICATE;
    }
    const uint32_t tbs_start = c->pos;
    if (!expect_tag(c, k_tag_sequence) || !read_nonzero_length(c, &length)) {
        return CERT_TBS;
    }
    const uint32_t tbs_content = c->pos;
    if (!cursor_skip(c, length)) {
        return CERT_TBS;
    }
    record->tbs = c->base + tbs_start;
    record->tbsLength = c->pos - tbs_start;

    if (!expect_and_skip(c, k_tag_sequence)) {
        return CERT_SIGNATURE_ALGORITHM;
    }
    if (!expect_tag(c, k_tag_bit_string) || !read_nonzero_length(c, &length)) {
        return CERT_SIGNATURE_VALUE;
    }
    if (!cursor_skip(c, 1)) {
        return CERT_SIGNATURE_VALUE;  // the unused-bits octet
    }
    const unsigned char *signature = cursor_span(c, length - 1);
    if (signature == nullptr) {
        return CERT_SIGNATURE_VALUE;
    }
    record->signature = signature;
    record->signatureLength = length - 1;

    // tbsCertificate: version, serialNumber, signature, issuer, validity,
    // subject, subjectPublicKeyInfo, then whatever follows, unread.  The
    // cursor came through tbs_content, so the seek back cannot fail.
    (void)cursor_seek(c, tbs_content);
    static const unsigned char k_stepped_over[CERT_SUBJECT - CERT_VERSION] = {
        k_tag_version, k_tag_integer, k_tag_sequence, k_tag_sequence, k_tag_sequence};
    for (uint32_t i = 0; i < sizeof k_stepped_over; i++) {
        if (!expect_and_skip(c, k_stepped_over[i])) {
            return static_cast<CertField>(CERT_VERSION + i);
        }
    }
    if (!expect_tag(c, k_tag_sequence) || !read_nonzero_length(c, &length)) {
        return CERT_SUBJECT;
    }
    const uint64_t subject_end = static_cast<uint64_t>(c->pos) + length;
    if (!scan_common_name(c, subject_end, record) || record->commonName == nullptr) {
        return CERT_COMMON_NAME;
    }
    if (!cursor_seek(c, subject_end)) {
        return CERT_SUBJECT;
    }

    // SubjectPublicKeyInfo ::= SEQUENCE { algorithm, BIT STRING wrapping
    // RSAPublicKey ::= SEQUENCE { modulus, publicExponent } }.  The algorithm
    // is not examined: the key is taken to be RSA.
    if (!expect_tag(c, k_tag_sequence) || !read_nonzero_length(c, &length)) {
        return CERT_KEY_INFO;
    }
    if (!expect_and_skip(c, k_tag_sequence)) {
        return CERT_KEY_ALGORITHM;
    }
    if (!expect_tag(c, k_tag_bit_string) || !read_nonzero_length(c, &length)) {
        return CERT_KEY_BITS;
    }
    if (!cursor_skip(c, 1)) {
        return CERT_KEY_BITS;  // the unused-bits octet
    }
    if (!expect_tag(c, k_tag_sequence) || !read_nonzero_length(c, &length)) {
        return CERT_RSA_KEY;
    }

    // The modulus always loses its first content byte, the sign byte of a
    // positive INTEGER.  With nothing left after it the key is unusable, and
    // the read fails rather than asking the memory context for 0 bytes.
    if (!expect_tag(c, k_tag_integer) || !read_nonzero_length(c, &length)) {
        return CERT_MODULUS;
    }
    if (!cursor_skip(c, 1)) {
        return CERT_MODULUS;
    }
    if (length == 1) {
        return CERT_MODULUS;
    }
    record->modulusLength = length - 1;
    if (!copy_integer(c, length - 1, &record->modulus)) {
        return CERT_MODULUS;
    }

    // The exponent keeps every content byte, a leading zero included.
    if (!expect_tag(c, k_tag_integer) || !read_nonzero_length(c, &length)) {
        return CERT_EXPONENT;
    }
    record->exponentLength = length;
    return copy_integer(c, length, &record->exponent) ? CERT_WHOLE : CERT_EXPONENT;
}

}  // namespace

CertField read_certificates(const unsigned char *area, uint32_t length,
                            Sec_PELIX_CertificateDataList *listHead) {
    if (listHead == nullptr) {
        return CERT_RECORD;
    }
    if (area == nullptr || length == 0) {
        return CERT_ENTRY_LENGTH;
    }
    // The record and both copies come from one memory context: a close waits
    // until the read is over.  Refused, the record cannot be taken.
    const LibraryCall call;

    // The record joins the caller's list before it is filled, so whatever
    // the walk takes is released with the list.
    Sec_PELIX_CertificateData *record = static_cast<Sec_PELIX_CertificateData *>(
        Sec_PELIX_Internal_malloc(sizeof(Sec_PELIX_CertificateData)));
    *listHead = record;
    if (record == nullptr) {
        return CERT_RECORD;
    }
    memset(record, 0, sizeof *record);

    ByteCursor cursor = cursor_init(area, length);
    uint16_t entry_length = 0;
    if (!cursor_read_u16(&cursor, &entry_length)) {
        return CERT_ENTRY_LENGTH;
    }
    const CertField missing = walk_certificate(&cursor, record);
    if (missing != CERT_WHOLE) {
        return missing;
    }

    // The entry length only advances the running offset, a 16-bit count of
    // the area consumed; the DER lengths bound the walk.  One entry is read,
    // so any bytes the offset leaves over make the area unacceptable.
    const uint16_t consumed = static_cast<uint16_t>(2u + entry_length);
    return consumed < length ? CERT_AREA_END : CERT_WHOLE;
}

}  // namespace pelix

extern "C" {

int Sec_PELIX_GetCertificates(const unsigned char *area, uint32_t areaLength,
                              Sec_PELIX_CertificateDataList *listHead) {
    return pelix::read_certificates(area, areaLength, listHead) == pelix::CERT_WHOLE ? 0 : 1;
}

int Sec_PELIX_CertificateDataList_Destroy(Sec_PELIX_CertificateDataList *listHead) {
    if (listHead == nullptr) {
        return 1;
    }
    const pelix::LibraryCall call(pelix::CallKind::GIVES_BACK);
    Sec_PELIX_CertificateData *record = *listHead;
    while (record != nullptr) {
        Sec_PELIX_CertificateData *next = record->next;
        if (record->modulus != nullptr) {
            Sec_PELIX_Internal_free(record->modulus);
            record->modulus = nullptr;
        }
        if (record->exponent != nullptr) {
            Sec_PELIX_Internal_free(record->exponent);
            record->exponent = nullptr;
        }
        Sec_PELIX_Internal_free(record);
        record = next;
    }
    return 0;
}

}  // extern "C"
