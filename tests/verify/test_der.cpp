// The DER length rule and the bounded cursor under the certificate reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/test_support.h"
#include "verify/der.h"

using pelix_test::Bytes;
using pelix_test::from_hex;

namespace {

struct LengthCase {
    const char *bytes;  // the whole span; the cursor starts at its first byte
    bool ok;
    uint32_t length;
    uint32_t pos_after;
};

TEST(DerLength, Forms) {
    const LengthCase cases[] = {
        {"00", true, 0, 1},  // short form zero: no length
        {"05", true, 5, 1},
        {"7f", true, 127, 1},
        {"8105", true, 5, 2},  // long form below 128 is accepted
        {"81ff", true, 255, 2},
        {"820005", true, 5, 3},  // leading zero byte accepted
        {"820100", true, 256, 3},
        {"83010203", true, 0x010203, 4},
        {"84ffffffff", true, 0xffffffff, 5},
        {"8400000000", true, 0, 5},     // zero value in long form
        {"80", true, 0, 1},             // indefinite: moves past 0x80
        {"85 0102030405", true, 0, 0},  // five length bytes: cursor stays
        {"ff", true, 0, 0},
        {"", false, 0, 0},    // nothing to read
        {"81", false, 0, 0},  // length bytes past the bound
        {"8401 0203", false, 0, 0},
    };
    for (const LengthCase &c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes in = from_hex(c.bytes);
        // An exact-size heap copy, so a read past the bound is caught.
        const pelix_test::ExactCopy copy(in);
        pelix::ByteCursor cur = pelix::cursor_init(copy.data(), copy.size32());
        uint32_t length = 12345;
        EXPECT_EQ(pelix::der_read_length(&cur, &length), c.ok);
        EXPECT_EQ(cur.pos, c.pos_after);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(DerLength, ReadsFromTheCursorNotTheSpanStart) {
    const Bytes in = from_hex("30 81 80");
    pelix::ByteCursor cur = pelix::cursor_init(in.data(), 3);
    ASSERT_TRUE(pelix::cursor_skip(&cur, 1));
    uint32_t length = 0;
    EXPECT_TRUE(pelix::der_read_length(&cur, &length));
    EXPECT_EQ(length, 0x80u);
    EXPECT_EQ(cur.pos, 3u);
}

TEST(ByteCursor, NeverMovesPastItsBound) {
    const Bytes in = from_hex("01 02 03");
    pelix::ByteCursor cur = pelix::cursor_init(in.data(), 3);
    unsigned char b = 0;
    EXPECT_EQ(pelix::cursor_span(&cur, 4), nullptr);
    EXPECT_EQ(pelix::cursor_span(&cur, 3), in.data());
    EXPECT_FALSE(pelix::cursor_skip(&cur, 4));
    EXPECT_EQ(cur.pos, 0u);
    EXPECT_TRUE(pelix::cursor_skip(&cur, 2));
    EXPECT_TRUE(pelix::cursor_take_byte(&cur, &b));
    EXPECT_EQ(b, 3);
    EXPECT_FALSE(pelix::cursor_peek_byte(&cur, &b));
    EXPECT_FALSE(pelix::cursor_take_byte(&cur, &b));
    EXPECT_EQ(pelix::cursor_span(&cur, 0), in.data() + 3);  // empty span at the end
    EXPECT_FALSE(pelix::cursor_seek(&cur, 4));
    EXPECT_FALSE(pelix::cursor_seek(&cur, 0x100000003ull));  // no 32-bit wrap
    EXPECT_TRUE(pelix::cursor_seek(&cur, 1));                // backwards is fine
    uint16_t v = 0;
    EXPECT_TRUE(pelix::cursor_read_u16(&cur, &v));
    EXPECT_EQ(v, 0x0203);
    EXPECT_FALSE(pelix::cursor_read_u16(&cur, &v));
}

}  // namespace
