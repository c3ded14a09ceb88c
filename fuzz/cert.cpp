// Fuzz target: the certificate reader, Sec_PELIX_GetCertificates, on
// arbitrary certificate-area bytes, then Sec_PELIX_CertificateDataList_Destroy.
//
// The input is the area itself.  Properties checked on every input:
// - The result is 0 or 1, and agrees with an independent reading of the same
//   bytes by the acceptance rules below (a second, deliberately plain
//   implementation with a bounds check on every byte); when both accept,
//   every field of the record agrees.
// - Whatever the result, every span the record borrows (tbs, signature,
//   commonName) lies inside the area, and the list holds at most one record.
// - The area is not written, and destroying the list gives back every heap
//   block the read took.
// - The internal reader on the same bytes names CERT_WHOLE exactly when the
//   result is 0, and its record holds the fields before the one it names and
//   none after it (but a common name when it names the subject).
//
// The reference reading: a CertificateEntry (2-byte length, then DER); the
// walk Certificate > tbsCertificate ([0] version, serial, three skipped
// SEQUENCEs, subject with the common-name scan, SubjectPublicKeyInfo >
// algorithm, BIT STRING > RSAPublicKey > modulus (sign byte dropped),
// exponent), signatureAlgorithm, signatureValue; one entry and nothing after
// it, counted with a 16-bit running offset.  Lengths: short form, 1 to 4
// long-form bytes (non-minimal accepted); 0x80, five or more length bytes and
// a length of 0 all fail.  The area is the only bound: any byte needed past
// its end, or any recorded span reaching past it, fails the read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/be.h"
#include "fuzz_support.h"
#include "verify/certificate_reader.h"

namespace {

struct Ref {
    bool ok = false;
    size_t tbs = 0, tbs_len = 0;
    size_t mod = 0, mod_len = 0;
    size_t exp = 0, exp_len = 0;
    size_t sig = 0, sig_len = 0;
    size_t cn = 0, cn_len = 0;
    bool cn_found = false;
    bool empty_modulus = false;  // a one-byte modulus INTEGER: left open
};

// A bounded cursor: every read fails once it would pass the area's end.
struct Cur {
    const unsigned char *b;
    uint64_t n;
    uint64_t pos;
    bool byte(unsigned char *out) {
        if (pos >= n) {
            return false;
        }
        *out = b[pos++];
        return true;
    }
    // The DER length rule.  false: a byte past the end was needed.  *len 0
    // means no length was read.
    bool length(uint64_t *len) {
        if (pos >= n) {
            return false;
        }
        unsigned char first = b[pos];
        if (first < 0x80) {
            ++pos;
            *len = first;
            return true;
        }
        unsigned count = first & 0x7f;
        if (count == 0) {
            ++pos;
            *len = 0;
            return true;
        }
        if (count >= 5) {
            *len = 0;
            return true;
        }
        if (pos + 1 + count > n) {
            return false;
        }
        *len = pelix::be_value(b + pos + 1, count);
        pos += 1 + count;
        return true;
    }
    bool expect(unsigned char tag) {
        unsigned char t;
        return byte(&t) && t == tag;
    }
    bool nonzero_length(uint64_t *len) { return length(len) && *len != 0; }
    bool tag_and_skip(unsigned char tag) {
        uint64_t len;
        if (!expect(tag) || !nonzero_length(&len)) {
            return false;
        }
        pos += len;
        return true;
    }
};

bool ref_common_name(Cur &c, uint64_t subject_end, Ref *r) {
    while (!r->cn_found && c.pos < subject_end) {
        unsigned char t;
        uint64_t len;
        if (!c.byte(&t)) {
            return false;
        }
        if (t != 0x31) {
            continue;
        }
        if (!c.length(&len)) {
            return false;
        }
        if (len == 0) {
            continue;
        }
        const uint64_t set_end = c.pos + len;
        if (!c.byte(&t)) {
            return false;
        }
        if (t != 0x30) {
            continue;
        }
        if (!c.length(&len)) {
            return false;
        }
        if (len == 0) {
            continue;
        }
        if (!c.byte(&t)) {
            return false;
        }
        if (t != 0x06) {
            continue;
        }
        if (!c.length(&len)) {
            return false;
        }
        if (len == 0) {
            continue;
        }
        if (len != 3) {
            c.pos = set_end;
            continue;
        }
        if (c.pos + 3 > c.n) {
            return false;
        }
        if (std::memcmp(c.b + c.pos, "\x55\x04\x03", 3) != 0) {
            c.pos = set_end;
            continue;
        }
        c.pos += 3;
        if (c.pos >= c.n) {
            return false;
        }
        t = c.b[c.pos];
        if (t != 0x13 && t != 0x14) {
            continue;
        }
        ++c.pos;
        if (!c.length(&len)) {
            return false;
        }
        if (len == 0) {
            continue;
        }
        if (c.pos + len > c.n) {
            return false;
        }
        r->cn = c.pos;
        r->cn_len = len;
        r->cn_found = true;
    }
    return true;
}

bool ref_walk(Cur &c, Ref *r) {
    uint64_t len;
    if (!c.expect(0x30) || !c.nonzero_length(&len)) {
        return false;
    }
    r->tbs = c.pos;
    if (!c.expect(0x30) || !c.nonzero_length(&len)) {
        return false;
    }
    const uint64_t tbs_content = c.pos;
    c.pos += len;
    if (c.pos > c.n) {
        return false;
    }
    r->tbs_len = c.pos - r->tbs;
    if (!c.tag_and_skip(0x30)) {
        return false;
    }
    if (!c.expect(0x03) || !c.nonzero_length(&len)) {
        return false;
    }
    if (c.pos + len > c.n) {
        return false;
    }
    r->sig = c.pos + 1;
    r->sig_len = len - 1;

    c.pos = tbs_content;
    if (!c.tag_and_skip(0xA0) || !c.tag_and_skip(0x02)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!c.tag_and_skip(0x30)) {
            return false;
        }
    }
    if (!c.expect(0x30) || !c.nonzero_length(&len)) {
        return false;
    }
    const uint64_t subject_end = c.pos + len;
    if (!ref_common_name(c, subject_end, r) || !r->cn_found) {
        return false;
    }
    c.pos = subject_end;
    if (!c.expect(0x30) || !c.nonzero_length(&len)) {
        return false;  // enter SPKI
    }
    if (!c.tag_and_skip(0x30)) {
        return false;  // algorithm
    }
    if (!c.expect(0x03) || !c.nonzero_length(&len)) {
        return false;
    }
    c.pos += 1;  // unused-bits octet
    if (!c.expect(0x30) || !c.nonzero_length(&len)) {
        return false;  // enter RSAPublicKey
    }
    if (!c.expect(0x02) || !c.nonzero_length(&len)) {
        return false;
    }
    if (c.pos + len > c.n) {
        return false;
    }
    r->mod = c.pos + 1;
    r->mod_len = len - 1;
    r->empty_modulus = len == 1;
    c.pos += len;
    if (!c.expect(0x02) || !c.nonzero_length(&len)) {
        return false;
    }
    if (c.pos + len > c.n) {
        return false;
    }
    r->exp = c.pos;
    r->exp_len = len;
    return true;
}

Ref ref_read(const unsigned char *area, size_t n) {
    Ref r;
    if (n < 2) {
        return r;
    }
    const uint32_t entry_length = pelix::be16(area);
    Cur c{area, n, 2};
    if (!ref_walk(c, &r)) {
        return r;
    }
    const uint16_t consumed = static_cast<uint16_t>(2 + entry_length);
    r.ok = consumed >= n;
    return r;
}

bool inside(const unsigned char *area, size_t n, const unsigned char *p, size_t len) {
    if (p == nullptr) {
        return len == 0;
    }
    return p >= area && p <= area + n && len <= static_cast<size_t>(area + n - p);
}

[[noreturn]] void mismatch(const char *what, const Ref &r, int result) {
    std::fprintf(stderr, "reader and reference disagree (%s): reader %d, reference %d\n", what,
                 result, r.ok ? 0 : 1);
    pelix_fuzz::fail("certificate reader differs from the reference reading");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 70000) {
        return 0;
    }
    pelix_fuzz::ExactCopy area(data, size);
    const unsigned char *a = area.data();

    pelix_test::FaultHeap heap;
    pelix_test::Library library;
    PELIX_FUZZ_CHECK(library.ok(), "heap init");
    const long live_before = heap.live();

    Sec_PELIX_CertificateDataList list = nullptr;
    const int result = Sec_PELIX_GetCertificates(a, static_cast<uint32_t>(size), &list);
    PELIX_FUZZ_CHECK(result == 0 || result == 1, "result other than 0 or 1");
    PELIX_FUZZ_CHECK(list != nullptr, "no record in the list though memory sufficed");
    PELIX_FUZZ_CHECK(list->next == nullptr, "more than one record");
    const Sec_PELIX_CertificateData *d = list;
    PELIX_FUZZ_CHECK(inside(a, size, d->tbs, d->tbsLength), "tbs span leaves the area");
    PELIX_FUZZ_CHECK(inside(a, size, d->signature, d->signatureLength),
                     "signature span leaves the area");
    PELIX_FUZZ_CHECK(inside(a, size, d->commonName, d->commonNameLength),
                     "common-name span leaves the area");

    const Ref r = ref_read(a, size);
    if (r.empty_modulus && r.ok) {
        // Left open: a zero-byte modulus may be refused or kept empty.
        if (result == 0) {
            PELIX_FUZZ_CHECK(d->modulusLength == 0, "empty modulus has a length");
        }
    } else if ((result == 0) != r.ok) {
        mismatch("result", r, result);
    }
    if (result == 0 && r.ok) {
        if (d->tbs != a + r.tbs || d->tbsLength != r.tbs_len) {
            mismatch("tbs", r, result);
        }
        if (d->signature != a + r.sig || d->signatureLength != r.sig_len) {
            mismatch("signature", r, result);
        }
        if (d->commonName != a + r.cn || d->commonNameLength != r.cn_len) {
            mismatch("common name", r, result);
        }
        if (d->modulusLength != r.mod_len ||
            (r.mod_len != 0 && std::memcmp(d->modulus, a + r.mod, r.mod_len) != 0)) {
            mismatch("modulus", r, result);
        }
        if (d->exponentLength != r.exp_len || std::memcmp(d->exponent, a + r.exp, r.exp_len) != 0) {
            mismatch("exponent", r, result);
        }
    }

    PELIX_FUZZ_CHECK(Sec_PELIX_CertificateDataList_Destroy(&list) == 0, "destroy");
    PELIX_FUZZ_CHECK(heap.live() == live_before, "heap blocks left after destroying the list");
    PELIX_FUZZ_CHECK(std::memcmp(a, data, size) == 0, "the area was written");

    const pelix::CertField missing =
        pelix::read_certificates(a, static_cast<uint32_t>(size), &list);
    PELIX_FUZZ_CHECK((missing == pelix::CERT_WHOLE) == (result == 0),
                     "the named field disagrees with the result");
    PELIX_FUZZ_CHECK(list != nullptr, "no record from the internal reader");
    d = list;
    PELIX_FUZZ_CHECK((d->tbs != nullptr) == pelix::cert_holds(missing, pelix::CERT_TBS),
                     "tbs recorded against the named field");
    PELIX_FUZZ_CHECK(
        (d->signature != nullptr) == pelix::cert_holds(missing, pelix::CERT_SIGNATURE_VALUE),
        "signature recorded against the named field");
    // A subject that runs past the area is found so only once the scan is
    // over, and whatever common name it found stays recorded.
    PELIX_FUZZ_CHECK(
        missing == pelix::CERT_SUBJECT ||
            (d->commonName != nullptr) == pelix::cert_holds(missing, pelix::CERT_COMMON_NAME),
        "common name recorded against the named field");
    PELIX_FUZZ_CHECK((d->modulus != nullptr) == pelix::cert_holds(missing, pelix::CERT_MODULUS),
                     "modulus recorded against the named field");
    PELIX_FUZZ_CHECK((d->exponent != nullptr) == pelix::cert_holds(missing, pelix::CERT_EXPONENT),
                     "exponent recorded against the named field");
    PELIX_FUZZ_CHECK(Sec_PELIX_CertificateDataList_Destroy(&list) == 0, "destroy");
    PELIX_FUZZ_CHECK(heap.live() == live_before, "heap blocks left after the second read");
    library.close();
    PELIX_FUZZ_CHECK(heap.live() == 0, "heap blocks left after close");
    return 0;
}
