/*
 * Checks one start and stop of the library over the heap, with an allocation in between, and the
 * version label calls.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pelix.h"

TEST(Lifecycle, InitOverHeapAndClose) {
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    R_DMEM *ctx = nullptr;
    EXPECT_EQ(Sec_PELIX_GetMemMethod(&ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->meth->name, "system malloc");
    void *block = Sec_PELIX_Internal_malloc(32);
    EXPECT_NE(block, nullptr);
    Sec_PELIX_Internal_free(block);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(Sec_PELIX_GetMemMethod(&ctx), 1);
    EXPECT_EQ(ctx, nullptr);
}

TEST(Lifecycle, VersionLabel) {
    uint32_t len = 0;
    ASSERT_EQ(Sec_PELIX_Version_Label_Length(&len), 0);
    EXPECT_EQ(len, 6u);
    char buf[8];
    // The 'x' filling shows that the label call writes its six characters and no terminator: the
    // seventh byte must still be 'x'.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(Sec_PELIX_Version_Label(buf), 0);
    EXPECT_EQ(std::memcmp(buf, "R3A002x", 7), 0);
    EXPECT_EQ(Sec_PELIX_Version_Label_Length(nullptr), 2);
    EXPECT_EQ(Sec_PELIX_Version_Label(nullptr), 2);
}
