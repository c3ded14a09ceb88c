// Certificates: the one reason the library's reader or its live root key
// refuses one.  The reader names the first field it could not read; what
// this file adds, from a stricter walk of its own over the same DER, is
// advice about why, never a verdict of its own.

#include "certificate.h"
#include "collision.h"
#include "keys.h"

#include "base/be.h"

#include <string.h>

namespace pelix_cli {

// Puts a refused certificate's trouble into words. next and next_is move a Der cursor over the raw
// bytes with bounds checks, and the other functions build on them. unreadable_reason joins the
// text for the reader's field with whatever advice finds in that walk; live_root_refusal asks the
// library first and then tries algorithm, name, collision and test root in that order. No state is
// shared: a walk starts afresh from the caller's bytes, and an element that does not fit gives an
// empty or more general answer, not an error.
const char k_max_certificate_text[] = "65,533 bytes";

namespace {

// Der - the bytes not yet read of one DER element's content.
struct Der {
    // Points into the caller's buffer, since nothing is copied; the buffer has to outlive the
    // cursor and every value taken from it.
    const unsigned char *p;
    size_t n;
};

// Reads the next element (one-byte tag, definite length) from *in into
// *tag and *value and moves past it; false when it does not fit.
bool next(Der *in, unsigned *tag, Der *value) {
    // An element needs at least a tag byte and a length byte. Low five tag bits all set announce a
    // tag number in further bytes, which this walk does not read.
    if (in->n < 2 || (in->p[0] & 0x1f) == 0x1f) {
        return false;
    }
    size_t header = 2;
    size_t length = in->p[1];
    // Long form: the low seven bits count the length bytes that follow. 82 01 00 gives count 2,
    // length 256 and header 4. Count 0 is the indefinite form, and more than four bytes would not
    // fit 32 bits.
    if (length & 0x80) {
        const size_t count = length & 0x7f;
        if (count == 0 || count > 4 || in->n < 2 + count) {
            return false;
        }
        length = pelix::be_value(in->p + 2, static_cast<uint32_t>(count));
        header += count;
    }
    // The checks above keep header within in->n, so the subtraction cannot wrap; adding header to
    // a huge length could.
    if (length > in->n - header) {
        return false;
    }
    *tag = in->p[0];
    *value = Der{in->p + header, length};
    // The cursor moves only once everything has fitted, so a failed call leaves *in as it was.
    // *value is written before this, so it must not be the same object as *in.
    in->p += header + length;
    in->n -= header + length;
    return true;
}

// The cursor also moves past an element whose tag is not the wanted one, so a caller that wants to
// try another tag has to keep a copy.
bool next_is(Der *in, unsigned want, Der *value) {
    unsigned tag = 0;
    return next(in, &tag, value) && tag == want;
}

// Comparing lengths first keeps memcmp inside the identifier and stops a mere prefix from
// matching.
bool oid_is(const Der &oid, const char *bytes, size_t length) {
    return oid.n == length && memcmp(oid.p, bytes, length) == 0;
}

// The identifiers' content bytes, without tag and length. The arrays also hold a closing zero, so
// their users pass sizeof less 1.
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
    // The two SHA-1 with RSA identifiers are not in this table; signature_algorithm names them
    // before it comes here.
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
        // A byte adds seven bits, and its high bit says that the arc goes on: 86 48 gives 6, then
        // 6 * 128 + 72 = 840.
        arc = (arc << 7) | (oid.p[i] & 0x7f);
        if (oid.p[i] & 0x80) {
            continue;
        }
        if (out.empty()) {
            // The first number packs two arcs as 40 * top + second. 0x2a is 42 and gives 1.2; from
            // 80 on top is 2, so 0x55, which is 85, gives 2.5.
            const unsigned long long top = arc < 80 ? arc / 40 : 2;
            out = std::to_string(top) + "." + std::to_string(arc - top * 40);
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return "OID " + (out.empty() ? std::string("(empty)") : out);
}

// The tag was read from one byte, so two hex digits show an unlisted one whole, such as "tag
// 0x82".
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
// looks at them: what kind of common name is there instead of a non-empty
// PrintableString or T61String one; empty when nothing is worth saying.
std::string common_name_advice(Der subject) {
    Der rdn, attribute, oid, value;
    unsigned tag = 0;
    // subject is the function's own copy, so the caller's cursor stays put. The loop ends at the
    // end of the name or at the first element that does not fit.
    while (next(&subject, &tag, &rdn)) {
        if (tag != 0x31 || !next_is(&rdn, 0x30, &attribute) || !next_is(&attribute, 0x06, &oid) ||
            !oid_is(oid, "\x55\x04\x03", 3) || !next(&attribute, &tag, &value)) {
            continue;
        }
        if (tag == 0x13 || tag == 0x14) {
            if (value.n == 0) {
                return "its common name is empty";
            }
            continue;
        }
        return "its common name is a " + string_type(tag);
    }
    return "";
}

// The reader's verdict: the field it stopped at.
const char *field_text(pelix::CertField missing) {
    // There is no default case: a CertField value without a case of its own would get the last
    // sentence, which says the certificate was read.
    switch (missing) {
        case pelix::CERT_RECORD:
            return "could not be given a record to read into";
        case pelix::CERT_ENTRY_LENGTH:
            return "has no entry length";
        case pelix::CERT_CERTIFICATE:
            return "does not begin with the SEQUENCE of a certificate";
        case pelix::CERT_TBS:
            return "has no readable tbsCertificate";
        case pelix::CERT_SIGNATURE_ALGORITHM:
            return "has no readable signatureAlgorithm";
        case pelix::CERT_SIGNATURE_VALUE:
            return "has no readable signatureValue";
        case pelix::CERT_VERSION:
            return "has no [0] version field";
        case pelix::CERT_SERIAL:
            return "has no readable serialNumber";
        case pelix::CERT_TBS_SIGNATURE:
            return "has no readable signature algorithm in its signed part";
        case pelix::CERT_ISSUER:
            return "has no readable issuer";
        case pelix::CERT_VALIDITY:
            return "has no readable validity";
        case pelix::CERT_SUBJECT:
            return "has no readable subject";
        case pelix::CERT_COMMON_NAME:
            return "has no PrintableString or T61String common name (CN) in its subject";
        case pelix::CERT_KEY_INFO:
            return "has no readable subjectPublicKeyInfo";
        case pelix::CERT_KEY_ALGORITHM:
            return "has no readable key algorithm";
        case pelix::CERT_KEY_BITS:
            return "has no readable subjectPublicKey";
        case pelix::CERT_RSA_KEY:
            return "has no RSAPublicKey in its subjectPublicKey";
        case pelix::CERT_MODULUS:
            return "has no usable RSA modulus";
        case pelix::CERT_EXPONENT:
            return "has no readable RSA public exponent";
        case pelix::CERT_AREA_END:
            return "leaves bytes of its certificate area unread";
        case pelix::CERT_WHOLE:
            break;
    }
    return "is read by the verifier's certificate reader";
}

// What the tool's own walk sees behind the reader's verdict: empty when it
// has nothing to add.
std::string advice(const unsigned char *der, size_t length, bool from_file,
                   pelix::CertField missing) {
    Der all{der, length}, certificate, tbs, field, skipped;
    unsigned tag = 0;
    if (!next_is(&all, 0x30, &certificate)) {
        return from_file ? "the file is neither a DER nor a PEM certificate"
                         : "the bytes are not DER: they are not one SEQUENCE";
    }
    // What is left in `all` follows the outer SEQUENCE. This is tested before the field is looked
    // at, so trailing bytes are the advice wherever the reader stopped.
    if (all.n != 0) {
        return "there are " + std::to_string(all.n) + " bytes after the DER encoding";
    }
    if (!next(&certificate, &tag, &tbs)) {
        return "";
    }
    // A certificate's first inner element is a SEQUENCE, while the usual private key encodings
    // start with an INTEGER version.
    if (tag == 0x02) {
        return "it is a private key, not a certificate";
    }
    Der peek = tbs;
    if (tag != 0x30 || !next(&peek, &tag, &field)) {
        return "";
    }
    // A public key's first SEQUENCE is its algorithm, which opens with an object identifier; a
    // tbsCertificate does not.
    if (tag == 0x06) {
        return "it is a public key, not a certificate";
    }
    // Version 1 is the default and DER leaves it out, so the serial number, an INTEGER, comes
    // first.
    if (tag == 0x02 && missing == pelix::CERT_VERSION) {
        return "it is a version 1 certificate, and the verifier reads only version 3";
    }
    if (tag != 0xa0 || !next_is(&peek, 0x02, &skipped)) {
        return "";
    }
    // Steps over the signature algorithm, the issuer and the validity, which stand in this order
    // before the subject.
    for (int i = 0; i < 3; ++i) {
        if (!next_is(&peek, 0x30, &skipped)) {
            return "";
        }
    }
    Der subject, key_info, algorithm, oid;
    if (!next_is(&peek, 0x30, &subject)) {
        return "";
    }
    if (missing == pelix::CERT_COMMON_NAME) {
        return common_name_advice(subject);
    }
    // The comparison relies on the order of CertField: the values from CERT_KEY_INFO on must be
    // stops at the key or later. The two identifiers excluded, rsaEncryption and RSASSA-PSS, both
    // mark RSA keys, for which this advice would be false.
    if (missing >= pelix::CERT_KEY_INFO && next_is(&peek, 0x30, &key_info) &&
        next_is(&key_info, 0x30, &algorithm) && next_is(&algorithm, 0x06, &oid) &&
        !oid_is(oid, k_rsa_encryption, sizeof k_rsa_encryption - 1) &&
        !oid_is(oid, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 9)) {
        return "its key is of type " + oid_text(oid) + ", not an RSA key";
    }
    return "";
}

}  // namespace

// The backslash is escaped too, so the text stays unambiguous: a newline byte gives \x0a, while
// those four characters in the input give \x5cx0a.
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

std::string unreadable_reason(const unsigned char *der, size_t length, bool from_file,
                              pelix::CertField missing) {
    const std::string hint = advice(der, length, from_file, missing);
    return std::string(field_text(missing)) + (hint.empty() ? "" : " (hint: " + hint + ")");
}

// Steps over the signed part, so the SEQUENCE read next is the outer algorithm, not the copy
// inside the signed part.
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
    // The library's answer alone decides. All that follows picks the words, and its order settles
    // which reason is told when several hold.
    if (Sec_PELIX_VerifyCertificateChain(0, cert) == 0) {
        return "";
    }
    Der all{der, length}, certificate, skipped, algorithm, oid;
    // If the walk fails, the condition is false and the later reasons are tried instead.
    if (next_is(&all, 0x30, &certificate) && next_is(&certificate, 0x30, &skipped) &&
        next_is(&certificate, 0x30, &algorithm) && next_is(&algorithm, 0x06, &oid) &&
        !oid_is(oid, k_sha1_with_rsa, sizeof k_sha1_with_rsa - 1) &&
        !oid_is(oid, k_sha1_with_rsa_oiw, sizeof k_sha1_with_rsa_oiw - 1)) {
        return "is signed with " + oid_text(oid) + ", not SHA-1 with RSA (sha1WithRSAEncryption)";
    }
    // The length test keeps memcmp inside a name shorter than the seven letters.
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
    // The digest taken above serves here again. A match with this key changes the sentence, not
    // the refusal.
    const Sec_PELIX_RsaPublicKey test_root = {TARNWIK_BROWN_M, sizeof TARNWIK_BROWN_M,
                                              TARNWIK_BROWN_E, sizeof TARNWIK_BROWN_E};
    if (Sec_PELIX_CoreVerifySignature(cert->signature, cert->signatureLength, digest, sizeof digest,
                                      &test_root) == 0) {
        return "is signed by the built-in test root key, not the live root key";
    }
    return "is not signed by the built-in live root key";
}

}  // namespace pelix_cli
