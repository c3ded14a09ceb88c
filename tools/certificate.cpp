// Certificates: the one reason the library's reader or its live root key
// refuses one.  The reader itself says only yes or no; this walks the same
// DER again, one expected element after another, and names the first that
// is not what the reader needs.

#include "certificate.h"
#include "collision.h"
#include "keys.h"

#include "crypto/be.h"

#include <string.h>

namespace pelix_cli {

const char k_max_certificate_text[] = "65,533 bytes";

namespace {

// Der - the bytes not yet read of one DER element's content.
struct Der {
    const unsigned char *p;
    size_t n;
};

// Reads the next element (one-byte tag, definite length) from *in into
// *tag and *value and moves past it; false when it does not fit.
bool next(Der *in, unsigned *tag, Der *value) {
    if (in->n < 2 || (in->p[0] & 0x1f) == 0x1f) {
        return false;
    }
    size_t header = 2;
    size_t length = in->p[1];
    if (length & 0x80) {
        const size_t count = length & 0x7f;
        if (count == 0 || count > 4 || in->n < 2 + count) {
            return false;
        }
        length = pelix::be_value(in->p + 2, static_cast<uint32_t>(count));
        header += count;
    }
    if (length > in->n - header) {
        return false;
    }
    *tag = in->p[0];
    *value = Der{in->p + header, length};
    in->p += header + length;
    in->n -= header + length;
    return true;
}

bool next_is(Der *in, unsigned want, Der *value) {
    unsigned tag = 0;
    return next(in, &tag, value) && tag == want;
}

bool oid_is(const Der &oid, const char *bytes, size_t length) {
    return oid.n == length && memcmp(oid.p, bytes, length) == 0;
}

const char k_rsa_encryption[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";
const char k_sha1_with_rsa[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05";
const char k_sha1_with_rsa_oiw[] = "\x2b\x0e\x03\x02\x1d";

// An object identifier as its name where it is a common one, else dotted.
std::string oid_text(const Der &oid) {
    struct Known {
        const char *bytes;
        size_t length;
        const char *name;
    };
    static const Known known[] = {
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04", 9, "md5WithRSAEncryption"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 9, "RSASSA-PSS"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9, "sha256WithRSAEncryption"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c", 9, "sha384WithRSAEncryption"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d", 9, "sha512WithRSAEncryption"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0e", 9, "sha224WithRSAEncryption"},
        {"\x2a\x86\x48\xce\x3d\x02\x01", 7, "EC (id-ecPublicKey)"},
        {"\x2a\x86\x48\xce\x3d\x04\x03\x02", 8, "ecdsa-with-SHA256"},
        {"\x2a\x86\x48\xce\x3d\x04\x03\x03", 8, "ecdsa-with-SHA384"},
        {"\x2a\x86\x48\xce\x38\x04\x01", 7, "DSA"},
        {"\x2b\x65\x70", 3, "Ed25519"},
        {"\x2b\x65\x71", 3, "Ed448"},
    };
    for (const Known &k : known) {
        if (oid_is(oid, k.bytes, k.length)) {
            return k.name;
        }
    }
    std::string out;
    unsigned long long arc = 0;
    for (size_t i = 0; i < oid.n; ++i) {
        arc = (arc << 7) | (oid.p[i] & 0x7f);
        if (oid.p[i] & 0x80) {
            continue;
        }
        if (out.empty()) {
            const unsigned long long top = arc < 80 ? arc / 40 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return "OID " + (out.empty() ? std::string("(empty)") : out);
}

std::string string_type(unsigned tag) {
    switch (tag) {
        case 0x0c:
            return "UTF8String";
        case 0x13:
            return "PrintableString";
        case 0x14:
            return "T61String";
        case 0x16:
            return "IA5String";
        case 0x1c:
            return "UniversalString";
        case 0x1e:
            return "BMPString";
        default: {
            static const char hex[] = "0123456789abcdef";
            std::string out = "tag 0x";
            out.push_back(hex[(tag >> 4) & 15]);
            out.push_back(hex[tag & 15]);
            return out;
        }
    }
}

// The first attribute of each relative distinguished name, as the reader
// looks at them: empty when a PrintableString or T61String common name is
// there, else why not.
std::string common_name_problem(Der subject) {
    std::string other;
    Der rdn, attribute, oid, value;
    unsigned tag = 0;
    while (next(&subject, &tag, &rdn)) {
        if (tag != 0x31 || !next_is(&rdn, 0x30, &attribute) || !next_is(&attribute, 0x06, &oid) ||
            !oid_is(oid, "\x55\x04\x03", 3) || !next(&attribute, &tag, &value)) {
            continue;
        }
        if ((tag == 0x13 || tag == 0x14) && value.n > 0) {
            return "";
        }
        if (other.empty()) {
            other = value.n == 0 && (tag == 0x13 || tag == 0x14)
                        ? "has an empty common name"
                        : "has a " + string_type(tag) +
                              " common name; the verifier reads only a "
                              "PrintableString or T61String one";
        }
    }
    return other.empty() ? "has no common name (CN) in its subject" : other;
}

}  // namespace

std::string printable_text(const unsigned char *p, size_t length) {
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string unreadable_reason(const unsigned char *der, size_t length, bool from_file) {
    const std::string not_certificate = "is DER, but not an X.509 certificate";
    Der all{der, length}, certificate, tbs, field, skipped;
    unsigned tag = 0;
    if (!next_is(&all, 0x30, &certificate)) {
        return from_file ? "is neither a DER nor a PEM certificate"
                         : "is not DER: it is not one SEQUENCE";
    }
    if (all.n != 0) {
        return "has " + std::to_string(all.n) + " bytes after its DER encoding";
    }
    if (!next(&certificate, &tag, &tbs)) {
        return not_certificate;
    }
    if (tag == 0x02) {
        return "is a private key, not a certificate";
    }
    if (tag != 0x30) {
        return not_certificate;
    }
    Der peek = tbs;
    if (!next(&peek, &tag, &field)) {
        return not_certificate;
    }
    if (tag == 0x06) {
        return "is a public key, not a certificate";
    }
    if (tag == 0x02) {
        return "has no [0] version field: it is a version 1 certificate, and "
               "the verifier reads only version 3";
    }
    if (tag != 0xa0) {
        return not_certificate;
    }
    tbs = peek;
    if (!next_is(&tbs, 0x02, &skipped)) {
        return not_certificate;
    }
    for (int i = 0; i < 3; ++i) {
        if (!next_is(&tbs, 0x30, &skipped)) {
            return not_certificate;
        }
    }
    Der subject, key_info, algorithm, oid, bits, rsa_key, number;
    if (!next_is(&tbs, 0x30, &subject)) {
        return not_certificate;
    }
    const std::string name = common_name_problem(subject);
    if (!name.empty()) {
        return name;
    }
    if (!next_is(&tbs, 0x30, &key_info) || !next_is(&key_info, 0x30, &algorithm) ||
        !next_is(&algorithm, 0x06, &oid)) {
        return "has no subject public key the verifier can read";
    }
    if (!oid_is(oid, k_rsa_encryption, sizeof k_rsa_encryption - 1) &&
        !oid_is(oid, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 9)) {
        return "has a key of type " + oid_text(oid) + ", not an RSA key";
    }
    if (!next_is(&key_info, 0x03, &bits) || bits.n < 1) {
        return "has an unreadable RSA key";
    }
    bits.p += 1;
    bits.n -= 1;
    if (!next_is(&bits, 0x30, &rsa_key) || !next_is(&rsa_key, 0x02, &number) ||
        !next_is(&rsa_key, 0x02, &number)) {
        return "has an unreadable RSA key";
    }
    return "is not one the verifier's certificate reader reads";
}

std::string signature_algorithm(const unsigned char *der, size_t length) {
    Der all{der, length}, certificate, skipped, algorithm, oid;
    if (next_is(&all, 0x30, &certificate) && next_is(&certificate, 0x30, &skipped) &&
        next_is(&certificate, 0x30, &algorithm) && next_is(&algorithm, 0x06, &oid)) {
        if (oid_is(oid, k_sha1_with_rsa, sizeof k_sha1_with_rsa - 1)) {
            return "sha1WithRSAEncryption";
        }
        if (oid_is(oid, k_sha1_with_rsa_oiw, sizeof k_sha1_with_rsa_oiw - 1)) {
            return "sha1WithRSA (OIW)";
        }
        return oid_text(oid);
    }
    return "";
}

bool spans_whole(const unsigned char *der, size_t length) {
    Der all{der, length}, certificate;
    return next_is(&all, 0x30, &certificate) && all.n == 0;
}

std::string live_root_refusal(const unsigned char *der, size_t length,
                              const Sec_PELIX_CertificateData *cert) {
    if (Sec_PELIX_VerifyCertificateChain(0, cert) == 0) {
        return "";
    }
    Der all{der, length}, certificate, skipped, algorithm, oid;
    if (next_is(&all, 0x30, &certificate) && next_is(&certificate, 0x30, &skipped) &&
        next_is(&certificate, 0x30, &algorithm) && next_is(&algorithm, 0x06, &oid) &&
        !oid_is(oid, k_sha1_with_rsa, sizeof k_sha1_with_rsa - 1) &&
        !oid_is(oid, k_sha1_with_rsa_oiw, sizeof k_sha1_with_rsa_oiw - 1)) {
        return "is signed with " + oid_text(oid) + ", not SHA-1 with RSA (sha1WithRSAEncryption)";
    }
    if (cert->commonNameLength < 7 || memcmp(cert->commonName, "Tarnwik", 7) != 0) {
        return "has the common name \"" + printable_text(cert->commonName, cert->commonNameLength) +
               "\", which does not begin with \"Tarnwik\"";
    }
    // The digest as the library's chain check takes it.
    unsigned char digest[20];
    const pelix::Sha1Hit hit = detecting_sha1_of(cert->tbs, cert->tbsLength, digest);
    if (hit.found != 0) {
        return collision_text(hit, " of its signed part") +
               ": a certificate with the same SHA-1 exists, so the library does not take the "
               "signature over it";
    }
    const Sec_PELIX_RsaPublicKey test_root = {TARNWIK_BROWN_M, sizeof TARNWIK_BROWN_M,
                                              TARNWIK_BROWN_E, sizeof TARNWIK_BROWN_E};
    if (Sec_PELIX_CoreVerifySignature(cert->signature, cert->signatureLength, digest, sizeof digest,
                                      &test_root) == 0) {
        return "is signed by the built-in test root key, not the live root key";
    }
    return "is not signed by the built-in live root key";
}

}  // namespace pelix_cli
