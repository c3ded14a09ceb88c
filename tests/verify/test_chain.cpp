// Certificate chain walk over the test PKI: the live root key chosen by the
// common name, the caller's root key identifier, two-record chains, the
// secure-mode lines in the log, and clean-up on every way out.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "support/fault_driver.h"
#include "verify_support.h"

using pelix_test::as_area;
using pelix_test::Bytes;
using pelix_test::LogCapture;
using pelix_test::pki_file;
using pelix_test::secure_mode_lines;

namespace {

class Chain : public pelix_test::LibraryTest {
protected:
    // read - a one-record list from a test PKI certificate.  The area stays
    // alive with the fixture, since the record borrows from it.
    Sec_PELIX_CertificateData *read(const char *file) {
        areas_.push_back(as_area(pki_file(file)));
        const Bytes &area = areas_.back();
        Sec_PELIX_CertificateDataList list = nullptr;
        EXPECT_EQ(Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list),
                  0)
            << file;
        lists_.push_back(list);
        return list;
    }
    void TearDown() override {
        for (Sec_PELIX_CertificateDataList &list : lists_) {
            if (list == nullptr) {
                continue;
            }
            list->next = nullptr;  // links made by a test are not owned twice
            EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&list), 0);
        }
        LibraryTest::TearDown();
    }

    std::deque<Bytes> areas_;  // grows without moving what records borrow
    std::vector<Sec_PELIX_CertificateDataList> lists_;
};

TEST_F(Chain, GoodSignerVerifiesForRootKeyIdZeroAndLogsTheSecureMode) {
    Sec_PELIX_CertificateData *signer = read("signer.cert.der");
    LogCapture log;
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, signer), 0);
    EXPECT_EQ(log.lines, secure_mode_lines());
    log.lines.clear();
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(1, signer), 1);
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0xFFFFFFFFu, signer), 1);
    EXPECT_EQ(log.lines.size(), 4u);  // the query runs before the identifier is compared
}

TEST_F(Chain, CommonNamePrefixAndRootKey) {
    struct Row {
        const char *file;
        int result;
    } rows[] = {
        {"signer.cert.der", 0},
        {"signer-tarnwik-exact.cert.der", 0},  // "Tarnwik" alone
        {"signer-empty-cn.cert.der", 0},       // the later, non-empty name
        {"signer-tarnwi.cert.der", 1},         // six letters
        {"signer-lowercase.cert.der", 1},      // case matters
        {"signer-test-root.cert.der", 1},      // the test root is never used
        {"chain-leaf.cert.der", 1},            // signed by the intermediate
        {"chain-intermediate.cert.der", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        Sec_PELIX_CertificateData *record = read(row.file);
        LogCapture log;
        EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, record), row.result);
        EXPECT_EQ(log.lines, secure_mode_lines());
    }
}

TEST_F(Chain, TwoRecordsVerifyOnlyLeafFirst) {
    Sec_PELIX_CertificateData *leaf = read("chain-leaf.cert.der");
    Sec_PELIX_CertificateData *intermediate = read("chain-intermediate.cert.der");
    leaf->next = intermediate;
    {
        LogCapture log;
        EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, leaf), 0);
        EXPECT_EQ(log.lines, secure_mode_lines());  // once, at the last record
        EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(1, leaf), 1);
    }
    leaf->next = nullptr;
    intermediate->next = leaf;
    {
        // The intermediate is not signed by the leaf's key: the walk stops
        // at the first record, before the secure-mode query.
        LogCapture log;
        EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, intermediate), 1);
        EXPECT_TRUE(log.lines.empty());
    }
    intermediate->next = nullptr;
    // The good signer under the intermediate's key fails, though both verify
    // on their own against the live root.
    Sec_PELIX_CertificateData *signer = read("signer.cert.der");
    signer->next = intermediate;
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, signer), 1);
}

TEST_F(Chain, TamperedCertificateIsRefused) {
    // One byte of the subject's name inside tbsCertificate, then one byte of
    // the signature.
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which);
        Sec_PELIX_CertificateData *record = read("signer.cert.der");
        ASSERT_EQ(Sec_PELIX_VerifyCertificateChain(0, record), 0);
        unsigned char *byte = const_cast<unsigned char *>(
            which == 0 ? record->commonName + record->commonNameLength - 1
                       : record->signature + 40);
        *byte ^= 0x01;
        EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, record), 1);
        *byte ^= 0x01;
    }
}

TEST_F(Chain, EmptyListIsRefusedAndLogsNothing) {
    LogCapture log;
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, nullptr), 1);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Chain, ListIsNotChanged) {
    Sec_PELIX_CertificateData *leaf = read("chain-leaf.cert.der");
    Sec_PELIX_CertificateData *intermediate = read("chain-intermediate.cert.der");
    leaf->next = intermediate;
    Sec_PELIX_CertificateData before[2] = {*leaf, *intermediate};
    const Bytes modulus(intermediate->modulus, intermediate->modulus + intermediate->modulusLength);
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, leaf), 0);
    EXPECT_EQ(std::memcmp(&before[0], leaf, sizeof *leaf), 0);
    EXPECT_EQ(std::memcmp(&before[1], intermediate, sizeof *intermediate), 0);
    EXPECT_EQ(Bytes(intermediate->modulus, intermediate->modulus + intermediate->modulusLength),
              modulus);
}

TEST_F(Chain, EveryRefusedAllocationFailsCleanly) {
    Sec_PELIX_CertificateData *leaf = read("chain-leaf.cert.der");
    leaf->next = read("chain-intermediate.cert.der");
    pelix_test::QuietLog quiet;
    const std::vector<pelix_test::FaultRun> runs = pelix_test::each_heap_allocation_failing(
        heap_, [&] { return static_cast<uint32_t>(Sec_PELIX_VerifyCertificateChain(0, leaf)); },
        200);
    EXPECT_TRUE(pelix_test::FailuresGive(runs, 1));
}

TEST(ChainUninitialised, NoMemoryContextIsRefused) {
    // A record made by hand from the good signer's bytes: without a library
    // memory context no hash context can be opened.
    const Bytes area = as_area(pki_file("signer.cert.der"));
    pelix_test::Library library;
    ASSERT_EQ(library.status(), 0);
    Sec_PELIX_CertificateDataList list = nullptr;
    ASSERT_EQ(Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list), 0);
    Sec_PELIX_CertificateData copy = *list;
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, &copy), 0);
    // Keep the key bytes past the close: the record's copies go with it.
    const Bytes modulus(list->modulus, list->modulus + list->modulusLength);
    const Bytes exponent(list->exponent, list->exponent + list->exponentLength);
    EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&list), 0);
    EXPECT_EQ(library.close(), 0);
    copy.modulus = const_cast<unsigned char *>(modulus.data());
    copy.exponent = const_cast<unsigned char *>(exponent.data());
    LogCapture log;
    EXPECT_EQ(Sec_PELIX_VerifyCertificateChain(0, &copy), 1);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace

#include "support/test_support.h"

namespace {

// Read and walk the good signer over arenas from the smallest accepted size
// upwards until both fit: each run either succeeds or fails with 1, and the
// arena ends as it began, whole and with nothing in use beyond its starting
// state; larger arenas then work too.
TEST(ChainOverArena, EveryArenaSizeGivesEverythingBack) {
    const Bytes area = as_area(pki_file("signer.cert.der"));
    pelix_test::QuietLog quiet;
    auto read_and_walk = [&] {
        Sec_PELIX_CertificateDataList list = nullptr;
        int rc = Sec_PELIX_GetCertificates(area.data(), static_cast<uint32_t>(area.size()), &list);
        EXPECT_TRUE(rc == 0 || rc == 1);
        if (rc == 0) {
            rc = Sec_PELIX_VerifyCertificateChain(0, list);
            EXPECT_TRUE(rc == 0 || rc == 1);
        }
        if (list != nullptr) {
            EXPECT_EQ(Sec_PELIX_CertificateDataList_Destroy(&list), 0);
        }
        return static_cast<uint32_t>(rc);
    };
    pelix_test::ArenaSizes sizes;
    sizes.limit = 8192;
    const std::vector<pelix_test::FaultRun> runs =
        pelix_test::each_arena_allocation_failing(read_and_walk, 0, sizes);
    ASSERT_FALSE(runs.empty());
    ASSERT_EQ(runs.back().result, 0u);
    const uint32_t enough = sizes.from + static_cast<uint32_t>(runs.size() - 1) * sizes.step;
    for (uint32_t size : {enough + 16, enough + 1000, 8192u}) {
        SCOPED_TRACE(size);
        pelix_test::Library library(pelix_test::Memory::Arena, size);
        ASSERT_EQ(library.status(), 0);
        EXPECT_EQ(read_and_walk(), 0u) << "more memory made the walk fail";
    }
}

}  // namespace
