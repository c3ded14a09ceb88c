// certificate.h - why the library refuses a certificate, in one sentence.
#ifndef PELIX_TOOLS_CERTIFICATE_H
#define PELIX_TOOLS_CERTIFICATE_H

#include "cli.h"
#include "pelix.h"
#include "verify/certificate_reader.h"

#include <string>

namespace pelix_cli {

// Largest certificate a block can carry: the certificate area (the 2-byte
// entry length plus the DER bytes) must fit the 16-bit certificateAreaLength.
constexpr size_t k_max_certificate = 65533;
// The same limit as every text states it.
extern const char k_max_certificate_text[];

// unreadable_reason - why the library's certificate reader refuses the DER
// bytes of one certificate, as the rest of a sentence that begins with the
// certificate's name: the field the reader stopped at (`missing`, not
// CERT_WHOLE), then, where the tool sees more, its advice in parentheses
// ("has no [0] version field (hint: it is a version 1 certificate ...)").
// `from_file` says the bytes are a file's, which could have been PEM.
std::string unreadable_reason(const unsigned char *der, size_t length, bool from_file,
                              pelix::CertField missing);

// live_root_refusal - why the library's live root key refuses a certificate
// its reader read (`der` and `cert` the same certificate), as the rest of a
// sentence; empty when the live root key accepts it.
std::string live_root_refusal(const unsigned char *der, size_t length,
                              const Sec_PELIX_CertificateData *cert);

// signature_algorithm - the name of the certificate's outer signature
// algorithm ("sha1WithRSAEncryption", "sha256WithRSAEncryption", an OID in
// dotted form for others); empty when it cannot be found.
std::string signature_algorithm(const unsigned char *der, size_t length);

// spans_whole - whether the bytes are exactly one DER SEQUENCE, as a DER
// certificate file is.
bool spans_whole(const unsigned char *der, size_t length);

// printable_text - bytes as text; those outside printable ASCII, and the
// backslash, as \xNN.
std::string printable_text(const unsigned char *p, size_t length);

}  // namespace pelix_cli

#endif
