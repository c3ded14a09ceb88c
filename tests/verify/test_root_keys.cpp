// Root-key getters and the secure-mode query with its two log lines.
#include <gtest/gtest.h>

#include <cstring>

#include "verify_support.h"

namespace {

using Getter = int (*)(const unsigned char *, uint32_t, const unsigned char **, uint32_t *,
                       const unsigned char **, uint32_t *, uint32_t *);

// Starts every output at a distinct marker value, so a getter that writes even one of them on a
// refused call is noticed. The two marker pointers are not real addresses; they are only compared
// and must not be dereferenced.
struct Out {
    const unsigned char *modulus = reinterpret_cast<const unsigned char *>(0x1);
    uint32_t modulus_length = 77;
    const unsigned char *exponent = reinterpret_cast<const unsigned char *>(0x2);
    uint32_t exponent_length = 78;
    uint32_t root_key_id = 79;
    // Takes the name as a void pointer so that string literals and unsigned char buffers both pass
    // without a cast at the call site.
    int call(Getter g, const void *name, uint32_t length) {
        return g(static_cast<const unsigned char *>(name), length, &modulus, &modulus_length,
                 &exponent, &exponent_length, &root_key_id);
    }
    // Repeats the initial values above, so a changed marker has to be changed in both places or
    // refused calls will appear to have written.
    bool untouched() const {
        return modulus == reinterpret_cast<const unsigned char *>(0x1) && modulus_length == 77 &&
               exponent == reinterpret_cast<const unsigned char *>(0x2) && exponent_length == 78 &&
               root_key_id == 79;
    }
};

// Pairs a getter with the key arrays it must hand out; the pointers are compared by address, not
// by content.
struct GetterCase {
    const char *name;
    Getter getter;
    const unsigned char *modulus;
    const unsigned char *exponent;
};
const GetterCase k_getters[] = {
    {"live", Sec_PELIX_GetLiveRootPublicKey, TARNWIK_RED_M, TARNWIK_RED_E},
    {"test", Sec_PELIX_GetTestRootPublicKey, TARNWIK_BROWN_M, TARNWIK_BROWN_E},
};

// Each row gives its length explicitly instead of using strlen: "Tarnwik\0zz" is 7 letters, a zero
// byte and 2 more, so 10, and "TarnwikX" is cut to 7 before the X.
TEST(RootKeys, PrefixRule) {
    struct Row {
        const char *name;
        uint32_t length;
        int result;
    } rows[] = {
        {"Tarnwik", 7, 0},      {"Tarnwik Content Signer", 22, 0},
        {"Tarnwik\0zz", 10, 0},  // no terminator takes part
        {"TarnwikX", 7, 0},      // only the first seven bytes count
        {"Tarnwi", 6, 2},       {"tarnwik signer", 14, 2},
        {"TARNWIK", 7, 2},      {"Tarnwiq", 7, 2},
        {"Xarnwik", 7, 2},
    };
    for (const GetterCase &g : k_getters) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(g.name) + " " + row.name);
            // A fresh set of markers for each row, since a successful row overwrites them and
            // would spoil the check of a later refusal.
            Out out;
            ASSERT_EQ(out.call(g.getter, row.name, row.length), row.result);
            if (row.result != 0) {
                EXPECT_TRUE(out.untouched());
                continue;
            }
            EXPECT_EQ(out.modulus, g.modulus);  // lent, not copied
            EXPECT_EQ(out.modulus_length, 128u);
            EXPECT_EQ(out.exponent, g.exponent);
            EXPECT_EQ(out.exponent_length, 3u);
            EXPECT_EQ(out.root_key_id, 0u);
        }
    }
}

TEST(RootKeys, ShortNameIsNotRead) {
    // A six-byte name in a six-byte heap block: reading a seventh byte would
    // be caught by AddressSanitizer, and a null name with a short length
    // must not be touched at all.
    std::unique_ptr<unsigned char[]> six(new unsigned char[6]);
    // Copies the six letters without the literal's terminator, which leaves the block with no
    // spare byte.
    std::memcpy(six.get(), "Tarnwi", 6);
    for (const GetterCase &g : k_getters) {
        SCOPED_TRACE(g.name);
        // One set of markers serves all three calls, because each must be refused and leave it as
        // it was.
        Out out;
        EXPECT_EQ(out.call(g.getter, six.get(), 6), 2);
        EXPECT_EQ(out.call(g.getter, nullptr, 0), 2);
        EXPECT_EQ(out.call(g.getter, nullptr, 6), 2);
        EXPECT_TRUE(out.untouched());
    }
}

TEST(RootKeys, NullArgumentsAreRefused) {
    const unsigned char *m = nullptr, *e = nullptr;
    uint32_t ml = 0, el = 0, id = 9;
    const unsigned char *name = reinterpret_cast<const unsigned char *>("Tarnwik");
    for (const GetterCase &g : k_getters) {
        EXPECT_EQ(g.getter(nullptr, 7, &m, &ml, &e, &el, &id), 2);
        EXPECT_EQ(g.getter(name, 7, nullptr, &ml, &e, &el, &id), 2);
        // The only missing argument is the last one, so the null check on m below also shows that
        // nothing is written before all outputs have been checked.
        EXPECT_EQ(g.getter(name, 7, &m, &ml, &e, &el, nullptr), 2);
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(id, 9u);
}

TEST(RootKeys, LiveAndTestKeysDiffer) {
    EXPECT_NE(std::memcmp(TARNWIK_RED_M, TARNWIK_BROWN_M, 128), 0);
    EXPECT_GE(TARNWIK_RED_M[0], 0x80);  // a full 1024-bit modulus
    EXPECT_GE(TARNWIK_BROWN_M[0], 0x80);
}

TEST(SecureMode, WritesLiveBetweenItsTwoLogLines) {
    pelix_test::LogCapture log;
    int32_t mode = 0;
    EXPECT_EQ(Sec_PELIX_GetSecure_mode(&mode), 0);
    EXPECT_EQ(mode, SECURE_MODE_LIVE);
    EXPECT_EQ(log.lines, pelix_test::secure_mode_lines());
}

TEST(SecureMode, NullAddressLogsNothing) {
    pelix_test::LogCapture log;
    EXPECT_EQ(Sec_PELIX_GetSecure_mode(nullptr), 2);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace

namespace {

TEST(LogLayer, WithoutASinkLinesGoToStderrInLogcatForm) {
    // Capture has to begin before the query and no LogCapture may be alive here, or the lines
    // would not reach stderr. The comparison is exact, so any extra output or a missing final
    // newline fails the test.
    testing::internal::CaptureStderr();
    int32_t mode = 0;
    EXPECT_EQ(Sec_PELIX_GetSecure_mode(&mode), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "I/[PELIX Lib] : LIVE\nI/[PELIX Lib] : RESULT OK\n");
}

}  // namespace
