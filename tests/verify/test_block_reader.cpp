// The SignatureBlock reader: which field a short block is missing, and where
// each field of a whole block lies.  Every block sits in a heap buffer of
// exactly its length, so a read past the end shows under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/test_support.h"
#include "verify/block_reader.h"

using pelix_test::Bytes;
using pelix_test::from_hex;

namespace {

// The fields that were filled in, with spans as offsets (-1 for none).
struct Seen {
    pelix::BlockField missing;
    pelix::BlockLayout layout;
    long area, gap, signature;
};

Seen read(const Bytes &block) {
    const pelix_test::ExactCopy copy(block);
    Seen s;
    s.missing = pelix::read_block(copy.data(), copy.size32(), &s.layout);
    auto offset = [&](const unsigned char *p) {
        return p == nullptr ? -1L : static_cast<long>(p - copy.data());
    };
    s.area = offset(s.layout.area);
    s.gap = offset(s.layout.gap);
    s.signature = offset(s.layout.signature);
    return s;
}

// version 0102, L = 3, area aabbcc, algorithm 07, S = 2, gap 6666, signature 5353.
const char k_block[] = "0102 0003 aabbcc 07 0002 6666 5353";

TEST(BlockReader, EachPrefixNamesTheFieldItLacks) {
    const Bytes whole = from_hex(k_block);
    struct Expect {
        size_t up_to;  // prefixes shorter than this ...
        pelix::BlockField missing;
        uint32_t needed;
    };
    const Expect expect[] = {
        {2, pelix::BLOCK_VERSION, 2},
        {4, pelix::BLOCK_AREA_LENGTH, 4},
        {7, pelix::BLOCK_CERTIFICATE_AREA, 7},
        {8, pelix::BLOCK_ALGORITHM, 8},
        {10, pelix::BLOCK_SIGNATURE_LENGTH, 10},
    };
    for (size_t n = 0; n < 10; ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        const Expect *e = expect;
        while (n >= e->up_to) {
            ++e;
        }
        Seen s = read(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        EXPECT_EQ(s.missing, e->missing);
        EXPECT_EQ(s.layout.needed, e->needed);
        // What was read before the missing field is there; nothing after it.
        EXPECT_EQ(s.layout.version, n >= 2 ? 0x0102u : 0u);
        EXPECT_EQ(s.layout.area_length, n >= 4 ? 3u : 0u);
        EXPECT_EQ(s.layout.header_length, n >= 4 ? 10u : 0u);
        EXPECT_EQ(s.area, n >= 7 ? 4 : -1);
        EXPECT_EQ(s.layout.algorithm, n >= 8 ? 7u : 0u);
        EXPECT_EQ(s.layout.signed_length, n >= 8 ? 8u : 0u);
        EXPECT_EQ(s.signature, -1);
    }
}

TEST(BlockReader, WholeBlocks) {
    struct Case {
        const char *name;
        const char *hex;
        uint32_t signature_length;
        long gap;
        uint32_t gap_length;
        long signature;
    };
    const Case cases[] = {
        {"gap before the signature", k_block, 2, 10, 2, 12},
        {"no gap", "0102 0003 aabbcc 07 0002 5353", 2, 10, 0, 10},
        // The signature is the last S bytes even where that reaches back
        // over the header; there is then no gap.
        {"signature over the header", "0102 0003 aabbcc 07 0004 5353", 4, 10, 0, 8},
        {"signature the whole block", "0001 0000 01 000b 5353 5353", 11, 7, 0, 0},
        {"empty area, empty signature", "0001 0000 01 0000", 0, 7, 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Seen s = read(from_hex(c.hex));
        EXPECT_EQ(s.missing, pelix::BLOCK_WHOLE);
        EXPECT_EQ(s.layout.signature_length, c.signature_length);
        EXPECT_EQ(s.gap, c.gap);
        EXPECT_EQ(s.layout.gap_length, c.gap_length);
        EXPECT_EQ(s.signature, c.signature);
        EXPECT_EQ(s.area, 4);
        EXPECT_EQ(s.layout.signed_length, s.layout.area_length + 5);
        EXPECT_EQ(s.layout.header_length, s.layout.area_length + 7);
    }
}

TEST(BlockReader, SignatureLongerThanTheBlock) {
    Seen s = read(from_hex("0001 0000 01 0009 5353"));  // 9 bytes, S = 9
    EXPECT_EQ(s.missing, pelix::BLOCK_WHOLE);
    s = read(from_hex("0001 0000 01 000a 5353"));  // 9 bytes, S = 10
    EXPECT_EQ(s.missing, pelix::BLOCK_SIGNATURE);
    EXPECT_EQ(s.layout.needed, 10u);
    EXPECT_EQ(s.layout.signature_length, 10u);
    EXPECT_EQ(s.signature, -1);
    // The largest area length runs past any block that does not hold it.
    s = read(from_hex("0001 ffff 3082"));
    EXPECT_EQ(s.missing, pelix::BLOCK_CERTIFICATE_AREA);
    EXPECT_EQ(s.layout.needed, 4u + 0xffff);
}

}  // namespace
