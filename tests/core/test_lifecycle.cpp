/*
 * Drives the library's start and close and checks which memory method each start selects: the
 * process heap, or an arena carved from a buffer the test supplies. The tests share the one
 * library context of the process, so each closes what it opened before starting again, and the
 * fixture closes once more at the end. The context is observed through library_context(), and an
 * arena additionally through the counters in its header. Together the tests pin down that a start
 * while already started changes nothing, that a close may be repeated, and that a refused start
 * leaves no context behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pelix.h"
#include "support/seams.h"
#include "support/test_support.h"

using pelix_test::AlignedBuffer;
using pelix_test::ArenaHeader;
using pelix_test::ArenaInvariantsHold;

namespace {

// Returns the current context, or null when there is none. The pointer starts as its own address,
// a non-null filler, so a null result proves that the call wrote null. The status must agree: 0
// with a context, 1 without.
R_DMEM *library_context() {
    R_DMEM *ctx = reinterpret_cast<R_DMEM *>(&ctx);
    int status = Sec_PELIX_GetMemMethod(&ctx);
    EXPECT_EQ(status, ctx != nullptr ? 0 : 1);
    return ctx;
}

// Every test leaves the library uninitialised, whatever it did; the buffers
// outlive the close.
class Lifecycle : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so an arena is closed while its buffer
    // still exists. Tests that have already closed rely on a repeated close returning 0.
    void TearDown() override {
        EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
        EXPECT_EQ(library_context(), nullptr);
    }
    AlignedBuffer buf{4096};
    AlignedBuffer other{4096};
};

TEST_F(Lifecycle, InitOverHeapAndClose) {
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    R_DMEM *ctx = library_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->meth, R_DMEM_meth_malloc());
    EXPECT_EQ(ctx->parent, nullptr);
    void *block = Sec_PELIX_Internal_malloc(32);
    EXPECT_NE(block, nullptr);
    Sec_PELIX_Internal_free(block);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(library_context(), nullptr);
}

// Only an address and a size both nonzero choose the arena.
TEST_F(Lifecycle, EitherArgumentZeroMeansHeap) {
    const struct {
        void *address;
        uint32_t size;
    } rows[] = {{nullptr, 0}, {buf.data(), 0}, {nullptr, 1000}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.address << ", " << row.size);
        ASSERT_EQ(Sec_PELIX_Lib_Init(row.address, row.size), 0);
        ASSERT_NE(library_context(), nullptr);
        EXPECT_EQ(library_context()->meth, R_DMEM_meth_malloc());
        // Without this close the next row would keep the first row's context and prove nothing
        // about its own arguments.
        EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    }
}

// Over an arena every byte comes from the caller's buffer: the process heap
// is never asked, from init to close.
TEST_F(Lifecycle, InitOverArena) {
    std::memset(buf.data(), 0xEE, buf.size());
    // A process heap that refuses everything and counts who asked.
    pelix_test::FaultHeap heap;
    // Armed before the init, so that a heap request made while the context is being set up is
    // counted too.
    heap.refuse_all(true);
    ASSERT_EQ(Sec_PELIX_Lib_Init(buf.data(), 4096), 0);
    R_DMEM *ctx = library_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->meth, R_DMEM_meth_static());
    EXPECT_EQ(ArenaHeader(ctx), static_cast<void *>(buf.data()));
    R_DMEM_STATIC_HEADER *h = ArenaHeader(ctx);
    EXPECT_EQ(h->usable_size, 4096u - 48u);

    auto *block = static_cast<unsigned char *>(Sec_PELIX_Internal_malloc(100));
    ASSERT_NE(block, nullptr);
    EXPECT_GT(block, buf.data());
    EXPECT_LT(block + 100, buf.data() + 4096);
    // The init itself accounts for one allocation, so this block is the second.
    EXPECT_EQ(h->num_allocs, 2u);
    // Not zero-filled: bytes past the old free-list links are as they were.
    EXPECT_EQ(block[99], 0xEE);
    EXPECT_TRUE(ArenaInvariantsHold(ctx));
    Sec_PELIX_Internal_free(nullptr);
    EXPECT_EQ(h->num_frees, 0u);
    Sec_PELIX_Internal_free(block);
    EXPECT_EQ(h->num_frees, 1u);
    EXPECT_EQ(h->num_errors, 0u);
    EXPECT_EQ(Sec_PELIX_Internal_malloc(4096), nullptr);  // exhausted: null
    EXPECT_TRUE(ArenaInvariantsHold(ctx));
    // Closed here instead of in TearDown, so that the call count below also covers the close.
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(heap.calls(), 0);
}

// A second init keeps the first context and its method, whatever it names.
TEST_F(Lifecycle, SecondInitKeepsFirstContext) {
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    R_DMEM *first = library_context();
    EXPECT_EQ(Sec_PELIX_Lib_Init(buf.data(), 1000), 0);
    EXPECT_EQ(library_context(), first);
    EXPECT_EQ(first->meth, R_DMEM_meth_malloc());
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);

    ASSERT_EQ(Sec_PELIX_Lib_Init(buf.data(), 1000), 0);
    first = library_context();
    R_DMEM_STATIC_HEADER *h = ArenaHeader(first);
    uint32_t allocs = h->num_allocs;
    EXPECT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    EXPECT_EQ(Sec_PELIX_Lib_Init(other.data(), 1000), 0);
    // A size of 100 is refused when no context exists, so the 0 here shows that the arguments are
    // not judged once one does.
    EXPECT_EQ(Sec_PELIX_MemInit(other.data(), 100), 0);
    EXPECT_EQ(library_context(), first);
    EXPECT_EQ(first->meth, R_DMEM_meth_static());
    EXPECT_EQ(h->num_allocs, allocs);
}

TEST_F(Lifecycle, CloseWithoutInitAndTwice) {
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(Sec_PELIX_MemClose(), 0);
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    EXPECT_EQ(Sec_PELIX_MemClose(), 0);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    EXPECT_EQ(library_context(), nullptr);
}

TEST_F(Lifecycle, ReinitMayChooseOtherMethod) {
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    ASSERT_EQ(Sec_PELIX_Lib_Init(buf.data(), 1000), 0);
    EXPECT_EQ(library_context()->meth, R_DMEM_meth_static());
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
    EXPECT_EQ(library_context()->meth, R_DMEM_meth_malloc());
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    // The same buffer again makes a fresh arena.
    ASSERT_EQ(Sec_PELIX_Lib_Init(buf.data(), 1000), 0);
    // One allocation is what a single init makes; counters carried over from the buffer's earlier
    // use would read higher.
    EXPECT_EQ(ArenaHeader(library_context())->num_allocs, 1u);
}

// A refused arena leaves the library uninitialised; a later init may work.
TEST_F(Lifecycle, RefusedArena) {
    // 240 bytes is the smallest arena accepted, so 239 tests the edge. The two entry points report
    // a refusal differently: 2 from Sec_PELIX_Lib_Init, 1 from Sec_PELIX_MemInit.
    EXPECT_EQ(Sec_PELIX_Lib_Init(buf.data(), 239), 2);
    EXPECT_EQ(library_context(), nullptr);
    EXPECT_EQ(Sec_PELIX_MemInit(buf.data(), 100), 1);
    EXPECT_EQ(library_context(), nullptr);
    EXPECT_EQ(Sec_PELIX_Internal_malloc(16), nullptr);
    ASSERT_EQ(Sec_PELIX_Lib_Init(buf.data(), 240), 0);
    EXPECT_EQ(library_context()->meth, R_DMEM_meth_static());
}

// While uninitialised nothing is taken, and a block handed to
// Sec_PELIX_Internal_free is not released.
TEST_F(Lifecycle, UninitialisedMemoryFront) {
    EXPECT_EQ(Sec_PELIX_Internal_malloc(16), nullptr);
    Sec_PELIX_Internal_free(nullptr);

    ASSERT_EQ(Sec_PELIX_Lib_Init(buf.data(), 1000), 0);
    void *block = Sec_PELIX_Internal_malloc(64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Sec_PELIX_Lib_Close(), 0);
    // With the library closed there is no context to ask, so the header is read straight from the
    // start of the buffer. The counters are sampled after the close, which keeps anything the
    // close itself released out of the comparison.
    R_DMEM_STATIC_HEADER *h = reinterpret_cast<R_DMEM_STATIC_HEADER *>(buf.data());
    uint32_t frees = h->num_frees, errors = h->num_errors;
    Sec_PELIX_Internal_free(block);
    EXPECT_EQ(h->num_frees, frees);
    EXPECT_EQ(h->num_errors, errors);
    EXPECT_EQ(Sec_PELIX_Internal_malloc(16), nullptr);
}

TEST_F(Lifecycle, VersionLabel) {
    for (bool initialised : {false, true}) {
        SCOPED_TRACE(initialised);
        if (initialised) {
            ASSERT_EQ(Sec_PELIX_Lib_Init(nullptr, 0), 0);
        }
        uint32_t len = 0;
        ASSERT_EQ(Sec_PELIX_Version_Label_Length(&len), 0);
        EXPECT_EQ(len, 6u);
        char buf[8];
        // The label is six bytes with no terminator. The two trailing x bytes must survive, so a
        // caller wanting a C string has to supply the zero itself.
        std::memset(buf, 'x', sizeof buf);
        ASSERT_EQ(Sec_PELIX_Version_Label(buf), 0);
        EXPECT_EQ(std::memcmp(buf, "R3A002xx", 8), 0) << "wrote past the six label bytes";
        EXPECT_EQ(Sec_PELIX_Version_Label_Length(nullptr), 2);
        EXPECT_EQ(Sec_PELIX_Version_Label(nullptr), 2);
    }
}

}  // namespace
