// certificate_reader.h - the one reader of a certificate area.  Internal;
// not exported.
//
// The area is one CertificateEntry: a 2-byte big-endian entry length, then
// one DER X.509 certificate.  Sec_PELIX_GetCertificates answers 0 exactly
// when read_certificates returns CERT_WHOLE.
#ifndef PELIX_VERIFY_CERTIFICATE_READER_H
#define PELIX_VERIFY_CERTIFICATE_READER_H

#include "pelix.h"

#include <stdint.h>

namespace pelix {

// The fields in the order they are read: the outer signature before the
// tbsCertificate's own fields, since the reader steps over tbsCertificate
// first and comes back.  CERT_WHOLE stands for none: the area holds a
// certificate the reader takes.
enum CertField : uint32_t {
    CERT_RECORD,               // no list head, or no memory for the record
    CERT_ENTRY_LENGTH,         // the 2-byte entry length
    CERT_CERTIFICATE,          // Certificate SEQUENCE
    CERT_TBS,                  // tbsCertificate SEQUENCE
    CERT_SIGNATURE_ALGORITHM,  // signatureAlgorithm SEQUENCE
    CERT_SIGNATURE_VALUE,      // signatureValue BIT STRING
    CERT_VERSION,              // [0] EXPLICIT version
    CERT_SERIAL,               // serialNumber INTEGER
    CERT_TBS_SIGNATURE,        // signature SEQUENCE inside tbsCertificate
    CERT_ISSUER,               // issuer SEQUENCE
    CERT_VALIDITY,             // validity SEQUENCE
    CERT_SUBJECT,              // subject SEQUENCE
    CERT_COMMON_NAME,          // a PrintableString or T61String commonName
    CERT_KEY_INFO,             // subjectPublicKeyInfo SEQUENCE
    CERT_KEY_ALGORITHM,        // its algorithm SEQUENCE, never examined
    CERT_KEY_BITS,             // subjectPublicKey BIT STRING
    CERT_RSA_KEY,              // RSAPublicKey SEQUENCE
    CERT_MODULUS,              // modulus INTEGER, more than its sign byte
    CERT_EXPONENT,             // publicExponent INTEGER
    CERT_AREA_END,             // the entry length leaves area bytes over
    CERT_WHOLE
};

// read_certificates - reads the `length` bytes at `area` into a fresh
// record that it stores at *listHead (nullptr when none could be had), and
// returns the first field it could not read, or CERT_WHOLE.  A field the
// memory context refuses to copy counts as not read.  The record keeps what
// was found before that field, and nothing from the fields after it, with
// one exception: a subject whose length runs past the area is found so only
// after the common-name scan, and keeps the common name it found.  No byte
// outside the area is read.  The list is released with
// Sec_PELIX_CertificateDataList_Destroy whatever the answer.
CertField read_certificates(const unsigned char *area, uint32_t length,
                            Sec_PELIX_CertificateDataList *listHead);

// cert_holds - whether an area whose first unread field is `missing` has
// `field` read.
inline bool cert_holds(CertField missing, CertField field) {
    return field < missing;
}

}  // namespace pelix

#endif
