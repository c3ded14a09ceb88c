// Certificate reader: hand-made DER for each rule of the walk, the test PKI,
// the public X.509 corpus against its manifest, and every prefix of every
// readable certificate in an exactly sized heap block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/be.h"
#include "crypto/mini_json.h"
#include "support/fault_driver.h"
#include "verify/certificate_reader.h"
#include "verify_support.h"

using pelix_test::as_area;
using pelix_test::Bytes;
using pelix_test::from_hex;
using pelix_test::to_hex;

namespace {

// --- a small DER builder ----------------------------------------------------

Bytes der_length(size_t n) {
    // Lengths below 0x80 take one byte. Longer ones take a byte of 0x80 plus the count of length
    // bytes, then the length, big-endian. For 300 (0x12c) the loop puts 2c in, then 01 before it,
    // and the leading byte becomes 82, giving 82 01 2c.
    if (n < 0x80) {
        return {static_cast<unsigned char>(n)};
    }
    Bytes b;
    for (size_t v = n; v != 0; v >>= 8) {
        b.insert(b.begin(), static_cast<unsigned char>(v));
    }
    b.insert(b.begin(), static_cast<unsigned char>(0x80 | b.size()));
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The length is measured from finished content, so nested elements are built from the inside out
// and their lengths agree without being written by hand.
Bytes tlv(unsigned char tag, const Bytes &content) {
    return cat({{tag}, der_length(content.size()), content});
}

// The terminating zero is left out, as DER strings carry their length instead.
Bytes text(const char *s) {
    return Bytes(s, s + std::strlen(s));
}

const Bytes k_cn_oid = from_hex("06 03 55 04 03");
const Bytes k_org_oid = from_hex("06 03 55 04 0a");

// A SEQUENCE of the OID and a string. The tag is the caller's choice because the reader's answer
// depends on it: 0x13 is PrintableString, 0x14 T61String and 0x0c UTF8String.
Bytes attribute(const Bytes &oid, unsigned char tag, const char *value) {
    return tlv(0x30, cat({oid, tlv(tag, text(value))}));
}
// A SET with a single attribute. The multi-valued case in the table below builds its SET by hand.
Bytes rdn(const Bytes &attr) {
    return tlv(0x31, attr);
}
Bytes name(std::initializer_list<Bytes> rdns) {
    return tlv(0x30, cat(rdns));
}

// MiniCert - a small certificate in parts, each a whole element, so that a
// case changes exactly one of them.
struct MiniCert {
    // The explicit [0] field holding INTEGER 2, which is how X.509 writes version 3.
    Bytes version = from_hex("a0 03 02 01 02");
    Bytes serial = from_hex("02 01 07");
    Bytes tbs_alg = from_hex("30 0d 06 09 2a 86 48 86 f7 0d 01 01 05 05 00");
    Bytes issuer = name({rdn(attribute(k_cn_oid, 0x13, "Root"))});
    // Two UTCTime elements with no content. The certificate still has to be read with result 0, so
    // the reader must not depend on the dates.
    Bytes validity = from_hex("30 04 17 00 17 00");
    Bytes subject = name({rdn(attribute(k_org_oid, 0x13, "Org")),
                          rdn(attribute(k_cn_oid, 0x13, "Tarnwik Fixture"))});
    Bytes spki_alg = from_hex("30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00");
    // Nine content bytes: a leading 00, needed because c1 has its top bit set and would otherwise
    // make the INTEGER negative, then the eight bytes the reader should report.
    Bytes modulus = from_hex("02 09 00 c1 c2 c3 c4 c5 c6 c7 c9");
    Bytes exponent = from_hex("02 03 01 00 01");
    Bytes extra_tbs;  // after the key: extensions and the like
    Bytes sig_alg = from_hex("30 0d 06 09 2a 86 48 86 f7 0d 01 01 05 05 00");
    // The first content byte of a BIT STRING counts unused bits, so length 5 means four signature
    // bytes, 5a to 5d.
    Bytes sig_value = from_hex("03 05 00 5a 5b 5c 5d");

    // The key sits in a BIT STRING: a zero count of unused bits, then a SEQUENCE of modulus and
    // exponent.
    Bytes spki() const {
        return tlv(0x30,
                   cat({spki_alg, tlv(0x03, cat({{0x00}, tlv(0x30, cat({modulus, exponent}))}))}));
    }
    Bytes tbs() const {
        return tlv(0x30,
                   cat({version, serial, tbs_alg, issuer, validity, subject, spki(), extra_tbs}));
    }
    // Assembled afresh on each call, so a part changed beforehand is reflected in the lengths
    // around it. With the default parts tbs() is 128 bytes and the whole certificate 153.
    Bytes der() const { return tlv(0x30, cat({tbs(), sig_alg, sig_value})); }
};

// find - offset of `needle` in `hay` (must be there).
size_t find(const Bytes &hay, const Bytes &needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    EXPECT_NE(it, hay.end());
    return static_cast<size_t>(it - hay.begin());
}

// Null gets a text of its own, so a failure message tells a name that was not recorded from an
// empty one.
std::string span_text(const unsigned char *p, uint32_t n) {
    return p == nullptr ? std::string("(null)") : std::string(reinterpret_cast<const char *>(p), n);
}

class CertificateReader : public pelix_test::LibraryTest {
protected:
    // read - runs the reader over `area` in an exactly sized heap copy, checks
    // that every recorded span lies inside it, and keeps the list for the
    // test's own checks (destroyed at the end of the test).
    int read(const Bytes &area) {
        destroy();
        copy_.reset(new pelix_test::ExactCopy(area));
        list_ = nullptr;
        const int rc = Sec_PELIX_GetCertificates(copy_->data(), copy_->size32(), &list_);
        expect_spans_inside();
        return rc;
    }
    // read_field - as read, then the same area through the internal reader,
    // which names the first field it could not read; the exported answer
    // must agree with it.
    pelix::CertField read_field(const Bytes &area) {
        const int rc = read(area);
        Sec_PELIX_CertificateDataList other = nullptr;
        const pelix::CertField missing =
            pelix::read_certificates(copy_->data(), copy_->size32(), &other);
        EXPECT_EQ(rc, missing == pelix::CERT_WHOLE ? 0 : 1);
        EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&other), 0);
        return missing;
    }
    void expect_spans_inside() const {
        for (const Sec_PELIX_CertificateData *r = list_; r != nullptr; r = r->next) {
            expect_inside(r->tbs, r->tbsLength, "tbs");
            expect_inside(r->signature, r->signatureLength, "signature");
            expect_inside(r->commonName, r->commonNameLength, "commonName");
        }
    }
    void expect_inside(const unsigned char *p, uint32_t n, const char *what) const {
        if (p == nullptr) {
            EXPECT_EQ(n, 0u) << what;
            return;
        }
        EXPECT_GE(p, copy_->data()) << what;
        EXPECT_LE(static_cast<size_t>(p - copy_->data()) + n, copy_->size()) << what;
    }
    size_t offset_of(const unsigned char *p) const {
        return static_cast<size_t>(p - copy_->data());
    }
    void destroy() {
        if (list_ != nullptr) {
            EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&list_), 0);
        }
        list_ = nullptr;
    }
    void TearDown() override {
        destroy();
        LibraryTest::TearDown();
    }

    std::unique_ptr<pelix_test::ExactCopy> copy_;
    Sec_PELIX_CertificateDataList list_ = nullptr;
};

// --- the walk over hand-made certificates -----------------------------------

TEST_F(CertificateReader, RecordsEveryFieldOfAWellFormedCertificate) {
    const MiniCert m;
    const Bytes der = m.der();
    ASSERT_EQ(read(as_area(der)), 0);
    ASSERT_NE(list_, nullptr);
    const Sec_PELIX_CertificateData &r = *list_;
    EXPECT_EQ(r.next, nullptr);
    const Bytes tbs = m.tbs();
    // The entry length, the Certificate's tag and length bytes, then tbs.
    const size_t outer_content = tbs.size() + m.sig_alg.size() + m.sig_value.size();
    // The content here is 128 + 15 + 7 = 150 bytes, whose length is written 81 96, so tbs starts
    // at 2 + 1 + 2 = 5.
    EXPECT_EQ(offset_of(r.tbs), 2 + 1 + der_length(outer_content).size());
    EXPECT_EQ(r.tbs[0], 0x30);
    EXPECT_EQ(Bytes(r.tbs, r.tbs + r.tbsLength), tbs);
    EXPECT_EQ(to_hex(r.modulus, r.modulusLength), "c1c2c3c4c5c6c7c9");
    EXPECT_EQ(to_hex(r.exponent, r.exponentLength), "010001");
    EXPECT_EQ(to_hex(r.signature, r.signatureLength), "5a5b5c5d");
    EXPECT_EQ(span_text(r.commonName, r.commonNameLength), "Tarnwik Fixture");
    // find() works on the certificate alone, so the two bytes of entry length are added to get the
    // offset in the area.
    EXPECT_EQ(offset_of(r.commonName), 2 + find(der, text("Tarnwik Fixture")));
}

// Each row changes one part of the good certificate.
struct WalkCase {
    const char *what;
    void (*change)(MiniCert *);
    pelix::CertField missing;  // the first field the reader cannot read
    const char *common_name;   // expected on success
};

const WalkCase k_walk_cases[] = {
    {"version 1: no [0] field", [](MiniCert *m) { m->version.clear(); }, pelix::CERT_VERSION,
     nullptr},
    {"[0] with empty content", [](MiniCert *m) { m->version = from_hex("a0 00"); },
     pelix::CERT_VERSION, nullptr},
    {"[0] value not examined", [](MiniCert *m) { m->version = from_hex("a0 03 02 01 07"); },
     pelix::CERT_WHOLE, "Tarnwik Fixture"},
    {"serial not an INTEGER", [](MiniCert *m) { m->serial = from_hex("04 01 07"); },
     pelix::CERT_SERIAL, nullptr},
    {"issuer with indefinite length", [](MiniCert *m) { m->issuer = from_hex("30 80 00 00"); },
     pelix::CERT_ISSUER, nullptr},
    {"only common name is a UTF8String",
     [](MiniCert *m) { m->subject = name({rdn(attribute(k_cn_oid, 0x0c, "Tarnwik Fixture"))}); },
     pelix::CERT_COMMON_NAME, nullptr},
    {"T61String common name",
     [](MiniCert *m) { m->subject = name({rdn(attribute(k_cn_oid, 0x14, "Tarnwik T61"))}); },
     pelix::CERT_WHOLE, "Tarnwik T61"},
    {"empty PrintableString, then a good one in a later SET",
     [](MiniCert *m) {
         m->subject =
             name({rdn(attribute(k_cn_oid, 0x13, "")), rdn(attribute(k_org_oid, 0x13, "Org")),
                   rdn(attribute(k_cn_oid, 0x13, "Tarnwik Second"))});
     },
     pelix::CERT_WHOLE, "Tarnwik Second"},
    {"UTF8 common name, then a PrintableString one",
     [](MiniCert *m) {
         m->subject = name({rdn(attribute(k_cn_oid, 0x0c, "utf8 name")),
                            rdn(attribute(k_cn_oid, 0x13, "Tarnwik PS"))});
     },
     pelix::CERT_WHOLE, "Tarnwik PS"},
    {"first of two common names wins",
     [](MiniCert *m) {
         m->subject = name({rdn(attribute(k_cn_oid, 0x13, "Tarnwik One")),
                            rdn(attribute(k_cn_oid, 0x13, "Tarnwik Two"))});
     },
     pelix::CERT_WHOLE, "Tarnwik One"},
    {"common name second in a multi-valued RDN is not found",
     [](MiniCert *m) {
         m->subject = name({tlv(0x31, cat({attribute(k_org_oid, 0x13, "Org"),
                                           attribute(k_cn_oid, 0x13, "Tarnwik")}))});
     },
     pelix::CERT_COMMON_NAME, nullptr},
    {"common name value with the length form 81 0f",
     [](MiniCert *m) {
         m->subject =
             name({rdn(tlv(0x30, cat({k_cn_oid, from_hex("13 81 0f"), text("Tarnwik Long 81")})))});
     },
     pelix::CERT_WHOLE, "Tarnwik Long 81"},
    {"common name value length 80 is passed over",
     [](MiniCert *m) {
         m->subject = name({rdn(tlv(0x30, cat({k_cn_oid, from_hex("13 80")})))});
     },
     pelix::CERT_COMMON_NAME, nullptr},
    {"OID of length 3 that is not commonName skips its SET",
     [](MiniCert *m) {
         // The skipped SET's value would read as a common name if the scan
         // went through it byte by byte.
         m->subject = name(
             {rdn(attribute(k_org_oid, 0x13, "\x31\x0b\x30\x09\x06\x03\x55\x04\x03\x13\x02hi")),
              rdn(attribute(k_cn_oid, 0x13, "Tarnwik After"))});
     },
     pelix::CERT_WHOLE, "Tarnwik After"},
    {"subject length 0", [](MiniCert *m) { m->subject = from_hex("30 00"); }, pelix::CERT_SUBJECT,
     nullptr},
    {"subject length with five length bytes",
     [](MiniCert *m) {
         m->subject = cat({from_hex("30 85 00 00 00 00 05"), m->subject});
     },
     pelix::CERT_SUBJECT, nullptr},
    {"modulus first byte not 0 is dropped all the same",
     [](MiniCert *m) { m->modulus = from_hex("02 04 c7 01 02 03"); }, pelix::CERT_WHOLE,
     "Tarnwik Fixture"},
    {"modulus INTEGER with one content byte",
     [](MiniCert *m) { m->modulus = from_hex("02 01 00"); }, pelix::CERT_MODULUS, nullptr},
    {"exponent keeps its leading zero", [](MiniCert *m) { m->exponent = from_hex("02 02 00 e9"); },
     pelix::CERT_WHOLE, "Tarnwik Fixture"},
    {"exponent not an INTEGER", [](MiniCert *m) { m->exponent = from_hex("04 01 03"); },
     pelix::CERT_EXPONENT, nullptr},
    {"signature BIT STRING of length 1", [](MiniCert *m) { m->sig_value = from_hex("03 01 00"); },
     pelix::CERT_WHOLE, "Tarnwik Fixture"},
    {"signature BIT STRING of length 0", [](MiniCert *m) { m->sig_value = from_hex("03 00"); },
     pelix::CERT_SIGNATURE_VALUE, nullptr},
    {"signatureValue not a BIT STRING", [](MiniCert *m) { m->sig_value = from_hex("04 02 00 01"); },
     pelix::CERT_SIGNATURE_VALUE, nullptr},
    {"extensions after the key are not read",
     [](MiniCert *m) { m->extra_tbs = from_hex("a3 03 ff ff ff"); }, pelix::CERT_WHOLE,
     "Tarnwik Fixture"},
    {"a signature algorithm of another kind is not examined",
     [](MiniCert *m) { m->sig_alg = from_hex("30 02 05 00"); }, pelix::CERT_WHOLE,
     "Tarnwik Fixture"},
    {"signatureAlgorithm not a SEQUENCE", [](MiniCert *m) { m->sig_alg = from_hex("05 00"); },
     pelix::CERT_SIGNATURE_ALGORITHM, nullptr},
    {"inner signature algorithm not a SEQUENCE",
     [](MiniCert *m) { m->tbs_alg = from_hex("06 03 2a 03 04"); }, pelix::CERT_TBS_SIGNATURE,
     nullptr},
    {"validity a SET", [](MiniCert *m) { m->validity = from_hex("31 04 17 00 17 00"); },
     pelix::CERT_VALIDITY, nullptr},
    {"key algorithm a bare OID", [](MiniCert *m) { m->spki_alg = from_hex("06 03 2b 65 70"); },
     pelix::CERT_KEY_ALGORITHM, nullptr},
};

TEST_F(CertificateReader, WalkCases) {
    for (const WalkCase &c : k_walk_cases) {
        SCOPED_TRACE(c.what);
        MiniCert m;
        c.change(&m);
        EXPECT_EQ(read_field(as_area(m.der())), c.missing);
        ASSERT_NE(list_, nullptr);  // the record stays in the list either way
        if (c.missing == pelix::CERT_WHOLE) {
            EXPECT_EQ(span_text(list_->commonName, list_->commonNameLength), c.common_name);
        }
    }
}

// Checks the values behind three rows of the table that look at nothing but the result and the
// name. The modulus loses its first byte, c7, although it is not 00; the exponent keeps its 00;
// and a BIT STRING of length 1 holds just the unused-bits byte, leaving a signature of 1 - 1 = 0
// bytes.
TEST_F(CertificateReader, KeyAndSignatureEdgeValues) {
    MiniCert m;
    m.modulus = from_hex("02 04 c7 01 02 03");
    m.exponent = from_hex("02 02 00 e9");
    m.sig_value = from_hex("03 01 00");
    ASSERT_EQ(read(as_area(m.der())), 0);
    EXPECT_EQ(to_hex(list_->modulus, list_->modulusLength), "010203");
    EXPECT_EQ(to_hex(list_->exponent, list_->exponentLength), "00e9");
    EXPECT_EQ(list_->signatureLength, 0u);
}

TEST_F(CertificateReader, OuterLengthForms) {
    const MiniCert m;
    // The content of the outer SEQUENCE without its header, so that each row can put its own
    // length in front. It is 150 bytes long, yet both accepted rows claim a length of 1.
    const Bytes tbs_and_rest = cat({m.tbs(), m.sig_alg, m.sig_value});
    struct Row {
        const char *length;
        int result;
    } rows[] = {
        {"84 00 00 00 01", 0},  // the Certificate's own length is used for nothing else
        {"82 00 01", 0},       {"80", 1}, {"85 00 00 00 00 01", 1}, {"00", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        EXPECT_EQ(read(as_area(cat({{0x30}, from_hex(row.length), tbs_and_rest}))), row.result);
    }
}

// --- the area around the entry ----------------------------------------------

TEST_F(CertificateReader, RunningOffsetDecidesWhetherBytesRemain) {
    const Bytes der = MiniCert().der();
    const auto with_entry_length = [&](uint32_t len, size_t extra) {
        Bytes area = as_area(der);
        pelix::put_be16(area.data(), len);
        area.insert(area.end(), extra, 0x00);
        return area;
    };
    struct Row {
        const char *what;
        uint32_t entry_length;
        size_t extra;
        int result;
    } rows[] = {
        {"exact", static_cast<uint32_t>(der.size()), 0, 0},
        {"one extra byte", static_cast<uint32_t>(der.size()), 1, 1},
        {"entry length claims more than the area", static_cast<uint32_t>(der.size() + 100), 0, 0},
        {"entry length short of the DER", 10, 0, 1},
        {"65534 wraps the offset to 0", 65534, 0, 1},
        {"65535 wraps the offset to 1", 65535, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(read_field(with_entry_length(row.entry_length, row.extra)),
                  row.result == 0 ? pelix::CERT_WHOLE : pelix::CERT_AREA_END);
        ASSERT_NE(list_, nullptr);
        // The certificate itself was read completely in every row.
        EXPECT_NE(list_->exponent, nullptr);
        EXPECT_EQ(span_text(list_->commonName, list_->commonNameLength), "Tarnwik Fixture");
    }
}

TEST_F(CertificateReader, SecondEntryIsRefusedWithTheFirstRecordKept) {
    const Bytes first = as_area(MiniCert().der());
    MiniCert other;
    other.subject = name({rdn(attribute(k_cn_oid, 0x13, "Tarnwik Other"))});
    // The bytes after the first entry make the result 1; the second certificate is not added to
    // the list, and the first record stays complete.
    EXPECT_EQ(read(cat({first, as_area(other.der())})), 1);
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->next, nullptr);
    EXPECT_EQ(span_text(list_->commonName, list_->commonNameLength), "Tarnwik Fixture");
    EXPECT_NE(list_->exponent, nullptr);
}

TEST_F(CertificateReader, MissingArgumentsLeaveTheListAlone) {
    const Bytes area = as_area(MiniCert().der());
    // A record on the stack that marks the list pointer. If the pointer still leads here after the
    // calls, they did not write to it; it must not be handed to the destroy function.
    Sec_PELIX_CertificateData sentinel{};
    Sec_PELIX_CertificateDataList list = &sentinel;
    EXPECT_EQ(Sec_PELIX_GetCertificates(nullptr, static_cast<uint32_t>(area.size()), &list), 1);
    EXPECT_EQ(Sec_PELIX_GetCertificates(area.data(), 0, &list), 1);
    EXPECT_EQ(list, &sentinel);
    EXPECT_EQ(Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), nullptr),
              1);
}

TEST_F(CertificateReader, TooShortForTheEntryLength) {
    EXPECT_EQ(read(from_hex("00")), 1);
    EXPECT_NE(list_, nullptr);  // a record was taken and is released with the list
}

TEST_F(CertificateReader, EveryRefusedAllocationFailsCleanly) {
    const Bytes area = as_area(MiniCert().der());
    // The record, the modulus copy, the exponent copy.
    const std::vector<pelix_test::FaultRun> runs =
        pelix_test::each_heap_allocation_failing(heap_, [&] {
            const int rc = read(area);
            // Just the first allocation, the record itself, leaves no list when it fails. If a
            // later one fails, the record is already in the list and the caller has to release it.
            EXPECT_EQ(list_ == nullptr, heap_.failed() && heap_.allocations() == 1);
            // Released inside the run, so that no block from one run is still held in the next.
            destroy();
            return static_cast<uint32_t>(rc);
        });
    // Three runs with one allocation failing in each, and one run that gets through.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_TRUE(pelix_test::FailuresGive(runs, 1));
}

// A plain TEST without the fixture, so nothing has started the library and the reader has no
// memory context to take a record from.
TEST(CertificateReaderUninitialised, NoMemoryContextNoRecord) {
    const Bytes area = as_area(MiniCert().der());
    Sec_PELIX_CertificateDataList list = nullptr;
    EXPECT_EQ(Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list), 1);
    EXPECT_EQ(list, nullptr);
}

TEST_F(CertificateReader, DestroyNullAndEmpty) {
    // A null list pointer is an error, while a pointer to an empty list is a success with nothing
    // to do.
    EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(nullptr), 1);
    Sec_PELIX_CertificateDataList empty = nullptr;
    EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&empty), 0);
}

TEST_F(CertificateReader, DestroyWalksALinkedList) {
    // Two read records linked by hand, as a chain would hold them.
    const Bytes area = as_area(MiniCert().der());
    Sec_PELIX_CertificateDataList first = nullptr, second = nullptr;
    ASSERT_EQ(Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &first),
              0);
    ASSERT_EQ(Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &second),
              0);
    // From here the first list owns both records, so `second` must not be destroyed separately.
    first->next = second;
    EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&first), 0);
    // The ledger's check at the end of the test shows that all six blocks went.
}

// --- the test PKI -----------------------------------------------------------

TEST_F(CertificateReader, TestPkiCertificates) {
    struct Row {
        const char *file;
        int result;
        const char *common_name;
    } rows[] = {
        {"signer.cert.der", 0, "Tarnwik Content Signer"},
        {"signer-tarnwik-exact.cert.der", 0, "Tarnwik"},
        {"signer-tarnwi.cert.der", 0, "Tarnwi"},
        {"signer-lowercase.cert.der", 0, "tarnwik signer"},
        {"signer-test-root.cert.der", 0, "Tarnwik Content Signer"},
        {"signer-empty-cn.cert.der", 0, "Tarnwik Content Signer"},
        {"chain-intermediate.cert.der", 0, "Tarnwik Intermediate CA"},
        {"chain-leaf.cert.der", 0, "Tarnwik Chain Leaf"},
        {"live-root.cert.der", 0, "Pelix Test Live Root"},
        {"signer-utf8-cn.cert.der", 1, nullptr},
        {"signer-v1.cert.der", 1, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const Bytes der = pelix_test::pki_file(row.file);
        EXPECT_EQ(read(as_area(der)), row.result);
        ASSERT_NE(list_, nullptr);
        if (row.result == 0) {
            EXPECT_EQ(span_text(list_->commonName, list_->commonNameLength), row.common_name);
            // 128 bytes is a 1024-bit modulus without the leading byte the reader drops; an RSA
            // signature is as long as its modulus, hence the same number below.
            EXPECT_EQ(list_->modulusLength, 128u);
            EXPECT_EQ(to_hex(list_->exponent, list_->exponentLength), "010001");
            EXPECT_EQ(list_->signatureLength, 128u);
        }
    }
}

// --- the public corpus against its manifest ---------------------------------

struct Facts {
    std::string file;
    int version_present = 0;
    size_t tbs_off = 0, tbs_len = 0, sig_off = 0, sig_len = 0;
    std::string modulus_first, modulus_hex, exponent_hex;
    long cn_off = -1;
    size_t cn_len = 0;
    // The manifest is turned into the reader's answer: 0 needs both the version field and a usable
    // common name, and lacking either gives 1.
    int expected() const { return version_present && cn_off >= 0 ? 0 : 1; }
};

// The facts of each certificate of vectors/x509/manifest.json (none when the
// vectors are absent).  cn_* locate the common name the reader should find
// (-1 and 0 for none): the value of the first RDN whose first attribute is a
// commonName held in a non-empty PrintableString or T61String.
std::vector<Facts> corpus_facts() {
    std::vector<Facts> out;
    Bytes raw;
    // A missing manifest is not a failure here; the empty result lets one caller skip and the
    // other go on with its remaining certificates.
    if (!pelix_test::read_file(pelix_test::vectors_path("x509/manifest.json"), &raw)) {
        return out;
    }
    const std::string text(raw.begin(), raw.end());
    pelix_json::Value doc;
    EXPECT_TRUE(pelix_json::Parser(text).parse(&doc)) << "manifest.json does not parse";
    auto size = [](const pelix_json::Value &v) { return static_cast<size_t>(v.number); };
    for (const pelix_json::Value &c : doc["certificates"].items) {
        Facts f;
        f.file = c["file"].text;
        f.version_present = c["version_field_present"].boolean ? 1 : 0;
        f.tbs_off = size(c["tbsCertificate"]["offset"]);
        f.tbs_len = size(c["tbsCertificate"]["length"]);
        f.sig_off = size(c["signatureValue"]["offset"]);
        f.sig_len = size(c["signatureValue"]["length"]);
        const pelix_json::Value &key = c["subjectPublicKey"];
        f.modulus_first = key["modulus_integer_first_byte"].text;
        f.modulus_hex = key["modulus_hex"].text;
        f.exponent_hex = key["exponent_hex"].text;
        for (const pelix_json::Value &rdn : c["subject"]["rdns"].items) {
            // An empty SET has no first attribute to look at, and items[0] would read past its
            // end.
            if (rdn.items.empty()) {
                continue;
            }
            const pelix_json::Value &first = rdn.items[0];
            const std::string &tag = first["tag"].text;
            // Repeats the reader's rule on the manifest's data: commonName, PrintableString or
            // T61String, at least one byte. The break below keeps the first match, as the reader
            // does.
            if (first["oid"].text == "2.5.4.3" && (tag == "0x13" || tag == "0x14") &&
                first["value_length"].number > 0) {
                f.cn_off = static_cast<long>(first["value_offset"].number);
                f.cn_len = size(first["value_length"]);
                break;
            }
        }
        out.push_back(f);
    }
    return out;
}

Bytes corpus_file(const Facts &f) {
    Bytes der;
    // Manifest paths are relative to the shared folder above vectors/.
    EXPECT_TRUE(pelix_test::read_file(pelix_test::vectors_path("../" + f.file), &der)) << f.file;
    return der;
}

TEST_F(CertificateReader, PublicCorpusMatchesItsManifest) {
    const std::vector<Facts> corpus = corpus_facts();
    if (corpus.empty()) {
        GTEST_SKIP() << "no X.509 vectors";
    }
    // The exact count makes a change in the corpus show up here.
    EXPECT_EQ(corpus.size(), 28u);
    int readable = 0;
    for (const Facts &f : corpus) {
        SCOPED_TRACE(f.file);
        const Bytes der = corpus_file(f);
        // The entry length and the running offset are 16 bits wide. The largest size let through
        // is 65533, and 2 + 65533 = 65535 still fits.
        ASSERT_LT(der.size(), 65534u);
        EXPECT_EQ(read(as_area(der)), f.expected());
        ASSERT_NE(list_, nullptr);
        // For a refused certificate the result and the presence of a record are checked, not the
        // fields, which may be incomplete.
        if (f.expected() != 0) {
            continue;
        }
        readable++;
        const Sec_PELIX_CertificateData &r = *list_;
        // Offsets in the area are the DER file's plus the 2-byte entry length.
        EXPECT_EQ(offset_of(r.tbs), f.tbs_off + 2);
        EXPECT_EQ(r.tbsLength, f.tbs_len);
        EXPECT_EQ(offset_of(r.signature), f.sig_off + 2);
        EXPECT_EQ(r.signatureLength, f.sig_len);
        EXPECT_EQ(offset_of(r.commonName), static_cast<size_t>(f.cn_off) + 2);
        EXPECT_EQ(r.commonNameLength, f.cn_len);
        // The reader drops the modulus INTEGER's first byte whatever it is;
        // the manifest removes it only when it is 00.
        const std::string modulus =
            f.modulus_first == "00" ? f.modulus_hex : f.modulus_hex.substr(2);
        EXPECT_EQ(to_hex(r.modulus, r.modulusLength), modulus);
        EXPECT_EQ(to_hex(r.exponent, r.exponentLength), f.exponent_hex);
    }
    // Keeps the test from passing when nearly all certificates took the early continue and few
    // fields were compared.
    EXPECT_GE(readable, 15);
}

// --- bounds: every prefix of every readable certificate ---------------------

TEST_F(CertificateReader, EveryPrefixStaysInsideItsArea) {
    std::vector<Bytes> areas;
    for (const char *file :
         {"signer.cert.der", "signer-empty-cn.cert.der", "chain-leaf.cert.der"}) {
        areas.push_back(as_area(pelix_test::pki_file(file)));
    }
    for (const Facts &f : corpus_facts()) {
        if (f.expected() == 0) {
            areas.push_back(as_area(corpus_file(f)));
        }
    }
    areas.push_back(as_area(MiniCert().der()));
    // Three PKI files and the hand-made certificate are there even without the public vectors.
    ASSERT_GE(areas.size(), 4u);
    for (const Bytes &area : areas) {
        // Starts at 1 because a length of 0 is refused as a missing argument before any walking.
        for (size_t len = 1; len <= area.size(); len++) {
            // read() copies exactly `len` bytes into their own heap block, so
            // AddressSanitizer reports any byte examined past the end, and it
            // checks every recorded span against the block.
            const int rc = read(Bytes(area.begin(), area.begin() + static_cast<long>(len)));
            ASSERT_TRUE(rc == 0 || rc == 1) << len;
            // A shorter prefix may give either answer, since an entry length that claims more than
            // the area is accepted; the whole area has to give 0.
            if (len == area.size()) {
                EXPECT_EQ(rc, 0);
            }
            // The checks inside read() record a failure without stopping, so the loop ends here
            // instead of repeating it for the remaining prefixes.
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace

namespace {

// Every byte of two readable certificates replaced in turn by values that
// matter to the length rule and the tags: whatever the walk makes of it, it
// answers 0 or 1, stays inside the area (exactly sized, so AddressSanitizer
// sees any stray read) and records only spans inside it.
TEST_F(CertificateReader, SingleByteChangesStayInsideTheArea) {
    // 03, 13, 30 and 31 are tags the walk looks for. 7f is the longest short length, 80 the
    // indefinite form, 81, 82 and 84 accepted long forms, and 85 one length byte too many. For the
    // 155-byte hand-made area this makes 155 * 13 = 2015 reads.
    const unsigned char values[] = {0x00, 0x01, 0x03, 0x13, 0x30, 0x31, 0x7f,
                                    0x80, 0x81, 0x82, 0x84, 0x85, 0xff};
    for (const Bytes &area :
         {as_area(pelix_test::pki_file("signer-empty-cn.cert.der")), as_area(MiniCert().der())}) {
        for (size_t at = 0; at < area.size(); at++) {
            for (unsigned char v : values) {
                // A fresh copy for each value keeps the change to a single byte; where the value
                // equals the original byte, the certificate is simply read unchanged.
                Bytes changed = area;
                changed[at] = v;
                const int rc = read(changed);
                ASSERT_TRUE(rc == 0 || rc == 1) << at;
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

}  // namespace
