// Memory-context dispatch and the heap method.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "mem/spy_method.h"
#include "pelix.h"
#include "support/seams.h"

using pelix_test::SpyCall;
using pelix_test::SpyContext;

namespace {

// Each test gets a fresh context with no parent, whose record and blocks come from heap_. A test
// that closes ctx_ itself must set it to null, or TearDown would clean it up a second time.
class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What a heap may hand out: blocks, and the grown part of a realloc,
        // filled with 0xCD; and a realloc that always moves the block.
        heap_.fill(0xCD);
        heap_.move_on_realloc(true);
        // The fill is set before this call so that the context record itself is built in 0xCD
        // bytes; ContextRecord relies on that to see that its fields were really written.
        ASSERT_EQ(R_DMEM_new(&ctx_, R_DMEM_meth_malloc(), nullptr, nullptr), 0);
    }
    void TearDown() override {
        if (ctx_ != nullptr) {
            EXPECT_EQ(R_DMEM_cleanup(ctx_), 0);
        }
        // Counted only after the cleanup, because the context record is one of the heap's live
        // blocks until then.
        EXPECT_EQ(heap_.live(), 0) << heap_.live() << " blocks leaked";
        EXPECT_EQ(heap_.unknown_frees(), 0);
    }
    // Byte i holds i + 1, so a block of 10 reads 1 to 10. For the small sizes used here no byte
    // equals 0 or 0xCD, which keeps kept data distinct from zero fill and from the heap's filler.
    // The caller frees the block.
    unsigned char *Filled(uint32_t n) {
        void *p = nullptr;
        EXPECT_EQ(R_DMEM_malloc(&p, n, ctx_, 0), 0);
        auto *b = static_cast<unsigned char *>(p);
        for (uint32_t i = 0; i < n; ++i) {
            b[i] = static_cast<unsigned char>(i + 1);
        }
        return b;
    }
    pelix_test::FaultHeap heap_;
    R_DMEM *ctx_ = nullptr;
};

// The range is half open, from included and to excluded, so from == to is an empty range and
// passes. ReallocZeroFillRule uses that for rows where nothing is to be zeroed.
bool all_are(const unsigned char *p, size_t from, size_t to, unsigned char v) {
    return std::all_of(p + from, p + to, [v](unsigned char c) { return c == v; });
}
bool counts_up(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != static_cast<unsigned char>(i + 1)) {
            return false;
        }
    }
    return true;
}

TEST(Dispatch, MissingContextOrMethod) {
    // Its own address serves as a non-null value that is only compared, never followed. If it is
    // still in ctx after the call, the failing call left its output alone.
    R_DMEM *sentinel = reinterpret_cast<R_DMEM *>(&sentinel);
    R_DMEM *ctx = sentinel;
    EXPECT_EQ(R_DMEM_new(&ctx, nullptr, nullptr, nullptr), R_DMEM_ERR_NULL_ARG);
    EXPECT_EQ(ctx, sentinel);
    EXPECT_EQ(R_DMEM_cleanup(nullptr), R_DMEM_ERR_NULL_ARG);
    void *out = &ctx;
    EXPECT_EQ(R_DMEM_ctrl(nullptr, 1, 0, &out), R_DMEM_ERR_NULL_ARG);
    EXPECT_EQ(out, static_cast<void *>(&ctx));
}

// Each dispatch function calls its slot with its arguments unchanged and
// returns the slot's status; free of no address calls nothing.
TEST(Dispatch, ForwardsToTheSlotUnchanged) {
    SpyContext spy;
    // A non-zero status shows that the result came from the slot: a dispatch function that
    // answered 0 by itself would fail the checks below.
    spy.state.status = 55;
    int params = 0;
    R_DMEM *out_ctx = nullptr;
    // With no method given, the parent's is used, so this call and the next must leave identical
    // records, compared in one loop below.
    EXPECT_EQ(R_DMEM_new(&out_ctx, nullptr, &spy.ctx, &params), 55);
    EXPECT_EQ(R_DMEM_new(&out_ctx, &pelix_test::k_spy_method, &spy.ctx, &params), 55);
    EXPECT_EQ(R_DMEM_cleanup(&spy.ctx), 55);
    void *inout = &params;
    EXPECT_EQ(R_DMEM_realloc(&inout, 70, &spy.ctx, 30, 0x100), 55);
    void *ctrl_out = nullptr;
    EXPECT_EQ(R_DMEM_ctrl(&spy.ctx, 0xDEAD, 0xBEEF, &ctrl_out), 55);
    R_DMEM_free(nullptr, &spy.ctx);
    R_DMEM_free(&params, &spy.ctx);
    // Success is needed here so that the spy hands out a block, which the last line gives back.
    spy.state.status = 0;
    void *block = nullptr;
    EXPECT_EQ(R_DMEM_malloc(&block, 24, &spy.ctx, 0x100), 0);

    const auto &c = spy.state.calls;
    // Two New, then Cleanup, Realloc, Ctrl, one Free and one Malloc make 7; the free of null would
    // have been the eighth. It is an ASSERT because the indexing below needs all seven.
    ASSERT_EQ(c.size(), 7u) << "R_DMEM_free(NULL) reached the method";
    for (int i : {0, 1}) {
        EXPECT_EQ(c[i].kind, SpyCall::New);
        EXPECT_EQ(c[i].ptr, static_cast<void *>(&out_ctx));
        EXPECT_EQ(c[i].meth, &pelix_test::k_spy_method) << "the parent's method is passed on";
        EXPECT_EQ(c[i].ctx, &spy.ctx);
        EXPECT_EQ(c[i].params, &params);
    }
    EXPECT_EQ(c[2].kind, SpyCall::Cleanup);
    EXPECT_EQ(c[2].ctx, &spy.ctx);
    EXPECT_EQ(c[3].kind, SpyCall::Realloc);
    EXPECT_EQ(c[3].ptr, static_cast<void *>(&inout));
    EXPECT_EQ(c[3].size, 70u);
    EXPECT_EQ(c[3].old_size, 30u);
    EXPECT_EQ(c[3].flags, 0x100u);
    EXPECT_EQ(c[4].kind, SpyCall::Ctrl);
    EXPECT_EQ(c[4].size, 0xDEADu);
    EXPECT_EQ(c[4].arg, 0xBEEFu);
    EXPECT_EQ(c[4].ptr, static_cast<void *>(&ctrl_out));
    EXPECT_EQ(c[5].kind, SpyCall::Free);
    EXPECT_EQ(c[5].ptr, static_cast<void *>(&params));
    EXPECT_EQ(c[6].kind, SpyCall::Malloc);
    EXPECT_EQ(c[6].ptr, static_cast<void *>(&block));
    EXPECT_EQ(c[6].size, 24u);
    EXPECT_EQ(c[6].flags, 0x100u);
    R_DMEM_free(block, &spy.ctx);
}

TEST(HeapMethod, Table) {
    const R_DMEM_METH *m = R_DMEM_meth_malloc();
    ASSERT_NE(m, nullptr);
    // The table's address must be stable, since other tests tell a context's method by comparing
    // this pointer.
    EXPECT_EQ(m, R_DMEM_meth_malloc());
    EXPECT_STREQ(m->name, "system malloc");
    EXPECT_TRUE(m->new_ctx && m->cleanup && m->malloc_fn && m->realloc_fn && m->free_fn && m->ctrl);
    EXPECT_EQ(m->reserved1, nullptr);
    EXPECT_EQ(m->reserved2, nullptr);
}

TEST_F(HeapTest, ContextRecord) {
    ASSERT_NE(ctx_, nullptr);
    // The one allocation is the record made in SetUp: opening a context takes nothing else from
    // the heap.
    EXPECT_EQ(heap_.mallocs(), 1);
    EXPECT_EQ(ctx_->parent, nullptr);
    EXPECT_EQ(ctx_->meth, R_DMEM_meth_malloc());
    EXPECT_EQ(ctx_->data, nullptr);
    EXPECT_EQ(ctx_->reserved, 0u);  // zeroed although the hook gave 0xCD bytes
    EXPECT_EQ(ctx_->flags, R_DMEM_CTX_OWNED);
    EXPECT_EQ(R_DMEM_cleanup(ctx_), 0);
    ctx_ = nullptr;
    EXPECT_EQ(heap_.frees(), 1);

    heap_.refuse_malloc(true);
    R_DMEM *sentinel = reinterpret_cast<R_DMEM *>(&heap_);
    R_DMEM *out = sentinel;
    EXPECT_EQ(R_DMEM_new(&out, R_DMEM_meth_malloc(), nullptr, nullptr), R_DMEM_ERR_ALLOC);
    EXPECT_EQ(out, sentinel);
}

TEST_F(HeapTest, MallocZeroFill) {
    for (uint32_t n : {1u, 10u, 100u}) {
        SCOPED_TRACE(n);
        void *plain = nullptr, *zeroed = nullptr;
        ASSERT_EQ(R_DMEM_malloc(&plain, n, ctx_, 0), 0);
        ASSERT_EQ(R_DMEM_malloc(&zeroed, n, ctx_, R_DMEM_ZERO_FILL), 0);
        // The filler must survive here, which shows that a plain allocation is not cleared; zeros
        // in the other block can then only come from the flag.
        EXPECT_TRUE(all_are(static_cast<unsigned char *>(plain), 0, n, 0xCD));
        EXPECT_TRUE(all_are(static_cast<unsigned char *>(zeroed), 0, n, 0));
        R_DMEM_free(plain, ctx_);
        R_DMEM_free(zeroed, ctx_);
    }
    heap_.refuse_malloc(true);
    void *out = &heap_;
    EXPECT_EQ(R_DMEM_malloc(&out, 8, ctx_, 0), R_DMEM_ERR_ALLOC);
    EXPECT_EQ(out, static_cast<void *>(&heap_));
}

// The zero fill of a reallocation starts at the caller's old size.
TEST_F(HeapTest, ReallocZeroFillRule) {
    // Bytes below kept must still count up, those from kept to zero_from must be heap filler, and
    // the rest zero. In the first row bytes 0 to 9 stay 1 to 10 and bytes 10 to 19 are zero. In
    // the third the block holds 10 bytes, but an old size of 0 clears those too.
    const struct {
        uint32_t have, old_size, new_size, flags, kept, zero_from;
    } rows[] = {
        {10, 10, 20, R_DMEM_ZERO_FILL, 10, 10},
        {20, 20, 10, R_DMEM_ZERO_FILL, 10, 10},  // shrink: nothing zeroed
        {10, 0, 20, R_DMEM_ZERO_FILL, 0, 0},     // old size 0: the whole block
        {10, 10, 20, 0, 10, 20},                 // no fill: the heap's bytes
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.have << " -> " << row.new_size << " old size " << row.old_size);
        void *p = Filled(row.have);
        // The heap moves the block, so p is replaced and the address from Filled is no longer
        // valid.
        ASSERT_EQ(R_DMEM_realloc(&p, row.new_size, ctx_, row.old_size, row.flags), 0);
        auto *b = static_cast<unsigned char *>(p);
        EXPECT_TRUE(counts_up(b, row.kept));
        EXPECT_TRUE(all_are(b, row.zero_from, row.new_size, 0));
        EXPECT_TRUE(all_are(b, row.kept, row.zero_from, 0xCD));
        EXPECT_EQ(heap_.last_realloc_size(), row.new_size);
        R_DMEM_free(p, ctx_);
    }
}

TEST_F(HeapTest, ReallocFailureKeepsOldBlock) {
    unsigned char *old_block = Filled(16);
    heap_.refuse_realloc(true);
    // A copy is passed because the call may overwrite its pointer, while old_block is needed to
    // check the original address and contents.
    void *p = old_block;
    EXPECT_EQ(R_DMEM_realloc(&p, 64, ctx_, 16, R_DMEM_ZERO_FILL), R_DMEM_ERR_ALLOC);
    EXPECT_EQ(p, static_cast<void *>(old_block));
    EXPECT_TRUE(counts_up(old_block, 16));
    EXPECT_TRUE(heap_.holds(old_block));
    R_DMEM_free(p, ctx_);
}

TEST_F(HeapTest, ReallocOfNullAllocates) {
    void *p = nullptr;
    // With a null block and old size 0 the zero fill starts at byte 0 and covers all 12 bytes.
    ASSERT_EQ(R_DMEM_realloc(&p, 12, ctx_, 0, R_DMEM_ZERO_FILL), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_are(static_cast<unsigned char *>(p), 0, 12, 0));
    R_DMEM_free(p, ctx_);
}

TEST_F(HeapTest, ControlDoesNothing) {
    for (uint32_t code : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        void *out = &code;
        EXPECT_EQ(R_DMEM_ctrl(ctx_, code, 5, &out), 0);
        EXPECT_EQ(out, static_cast<void *>(&code));
    }
}

// A child made with no method from a heap parent: a heap context whose
// record came from the parent, zero-filled, and goes back there.
TEST_F(HeapTest, ChildOfHeapParent) {
    // SetUp has already allocated, so the child's record is measured as a difference.
    int mallocs = heap_.mallocs();
    R_DMEM *child = nullptr;
    ASSERT_EQ(R_DMEM_new(&child, nullptr, ctx_, nullptr), 0);
    EXPECT_EQ(heap_.mallocs(), mallocs + 1);
    EXPECT_TRUE(heap_.holds(child));
    EXPECT_EQ(child->parent, ctx_);
    EXPECT_EQ(child->meth, R_DMEM_meth_malloc());
    EXPECT_EQ(child->data, nullptr);
    EXPECT_EQ(child->reserved, 0u);
    EXPECT_EQ(child->flags, R_DMEM_CTX_OWNED);
    void *p = nullptr;
    ASSERT_EQ(R_DMEM_malloc(&p, 8, child, 0), 0);
    R_DMEM_free(p, child);
    // The child is closed before TearDown closes ctx_, because its record is returned through the
    // parent.
    EXPECT_EQ(R_DMEM_cleanup(child), 0);
    EXPECT_FALSE(heap_.holds(child));
}

TEST(HeapParent, RecordFromAnyParent) {
    // With a spy as parent, the recorded calls show that the record is requested from and returned
    // to the parent's method, not taken from the system heap directly.
    SpyContext spy;
    R_DMEM *child = nullptr;
    ASSERT_EQ(R_DMEM_new(&child, R_DMEM_meth_malloc(), &spy.ctx, nullptr), 0);
    ASSERT_EQ(spy.state.calls.size(), 1u);
    EXPECT_EQ(spy.state.calls[0].size, sizeof(R_DMEM));
    EXPECT_EQ(spy.state.calls[0].flags, R_DMEM_ZERO_FILL);
    EXPECT_EQ(child->parent, &spy.ctx);
    EXPECT_EQ(R_DMEM_cleanup(child), 0);
    ASSERT_EQ(spy.state.calls.size(), 2u);
    EXPECT_EQ(spy.state.calls[1].kind, SpyCall::Free);
    EXPECT_EQ(spy.state.calls[1].ptr, static_cast<void *>(child));
    EXPECT_EQ(spy.state.calls[1].ctx, &spy.ctx);
    EXPECT_TRUE(spy.state.live.empty());

    // The parent's refusal comes back unchanged.
    spy.state.fail_malloc_at = spy.state.mallocs + 1;
    R_DMEM *sentinel = &spy.ctx;
    child = sentinel;
    // The expected code is the spy's own, so replacing it with the heap method's R_DMEM_ERR_ALLOC
    // would fail here.
    EXPECT_EQ(R_DMEM_new(&child, R_DMEM_meth_malloc(), &spy.ctx, nullptr),
              pelix_test::k_spy_refused);
    EXPECT_EQ(child, sentinel);

    // A record without the owned flag is not given back.
    R_DMEM unowned{&spy.ctx, R_DMEM_meth_malloc(), nullptr, 0, 0};
    // The unowned record lives on the stack, so a Free reaching the parent would carry an address
    // it never handed out. The unchanged count rules that out.
    size_t calls = spy.state.calls.size();
    EXPECT_EQ(R_DMEM_cleanup(&unowned), 0);
    EXPECT_EQ(spy.state.calls.size(), calls);
}

// glibc's realloc frees the block and returns null for 0 bytes; the heap
// method must neither report that as a failure nor lose the block.
TEST(HeapMethod, ReallocToZeroKeepsAValidBlock) {
    // The fixture's heap is not used here, so the C library's own allocator serves the method.
    R_DMEM *ctx = nullptr;
    ASSERT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_malloc(), nullptr, nullptr), 0);
    void *p = nullptr;
    ASSERT_EQ(R_DMEM_malloc(&p, 32, ctx, 0), 0);
    ASSERT_EQ(R_DMEM_realloc(&p, 0, ctx, 32, R_DMEM_ZERO_FILL), 0);
    // The caller still owns a block after shrinking to 0 bytes, and frees it once like any other.
    ASSERT_NE(p, nullptr);
    R_DMEM_free(p, ctx);  // a double free here shows under the sanitizers
    EXPECT_EQ(R_DMEM_cleanup(ctx), 0);
}

}  // namespace
