// The arena method: create, best fit, split, merge, the checks on release and
// reallocation, exhaustion, control and the parent paths.  The arena's
// invariants are checked after every step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mem/spy_method.h"
#include "pelix.h"
#include "support/test_support.h"

using pelix_test::AlignedBuffer;
using pelix_test::ArenaHeader;
using pelix_test::ArenaInvariantsHold;
using pelix_test::Bytes;
using pelix_test::FreeBlockSizes;
using pelix_test::SpyCall;
using pelix_test::SpyContext;

namespace {

using Sizes = std::vector<uint32_t>;

// Steps back from a data address to its block header. Headers here take 16 bytes and sit directly
// below the data, so the result means something only for an address that starts a block's data.
R_DMEM_STATIC_BLOCK *header_of(void *p) {
    return reinterpret_cast<R_DMEM_STATIC_BLOCK *>(static_cast<unsigned char *>(p) - 16);
}

// The arena's own record, as a block: its data size.
uint32_t record_block() {
    // Rounds the record up to a multiple of 16, as the arena does for its requests. The expected
    // totals use this instead of a fixed number, so they follow the size of R_DMEM; a 32-byte
    // record gives 32.
    return (sizeof(R_DMEM) + 15u) & ~15u;
}

// Integer form of a pointer, for remainders, differences and order between addresses that need not
// belong to one array.
uintptr_t addr(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Holds one arena built in a buffer the fixture owns. Alloc and Free recheck the invariants after
// the call, so a broken step is reported where it happens. Tests that expect a refusal call the
// R_DMEM functions directly, because Alloc treats a non-zero status as a failure.
class ArenaTest : public ::testing::Test {
protected:
    // May be called again within a test, but the previous context must be cleaned up first:
    // replacing buf_ releases the memory that ctx_ and h_ point into.
    void Make(size_t size, size_t offset = 0) {
        buf_ = std::make_unique<AlignedBuffer>(size, offset);
        // The pattern makes untouched bytes recognisable, so tests can tell memory the arena
        // cleared from memory it left alone.
        std::memset(buf_->data(), 0xEE, size);
        R_DMEM_STATIC_PARAMS params{static_cast<uint32_t>(size), buf_->data()};
        ASSERT_EQ(R_DMEM_new(&ctx_, R_DMEM_meth_static(), nullptr, &params), 0);
        h_ = ArenaHeader(ctx_);
        ASSERT_NE(h_, nullptr);
        ASSERT_TRUE(ArenaInvariantsHold(ctx_));
    }
    void *Alloc(uint32_t n, uint32_t flags = 0) {
        void *p = nullptr;
        EXPECT_EQ(R_DMEM_malloc(&p, n, ctx_, flags), 0) << "request " << n;
        EXPECT_TRUE(ArenaInvariantsHold(ctx_));
        return p;
    }
    void Free(void *p) {
        R_DMEM_free(p, ctx_);
        EXPECT_TRUE(ArenaInvariantsHold(ctx_));
    }
    // Copies the whole buffer, which includes the arena header with its counters as well as the
    // block headers and data. Comparing two snapshots therefore also shows any change in the
    // statistics.
    Bytes Snapshot() const { return Bytes(buf_->data(), buf_->data() + buf_->size()); }
    // Everything in the buffer is as in `before`, except that num_errors has
    // grown by one.
    void ExpectOnlyErrorCounted(const Bytes &before, uint32_t errors_before) {
        EXPECT_EQ(h_->num_errors, errors_before + 1);
        // num_errors lies inside the compared bytes, so the one expected increment is taken back
        // for the comparison and then restored. Any other changed byte, including another counter,
        // makes it fail.
        h_->num_errors -= 1;
        EXPECT_TRUE(Snapshot() == before) << "a refused address changed the arena";
        h_->num_errors += 1;
    }
    // Free blocks of 64, 32 and 48 data bytes in address order, each followed
    // by a 16-byte allocated guard, then the large free tail.
    void MakeFreeBlocks64_32_48() {
        // The guards stay allocated so that the three released blocks can't merge with each other
        // or with the tail.
        Make(1000);
        a_ = Alloc(64);
        Alloc(16);
        b_ = Alloc(32);
        Alloc(16);
        c_ = Alloc(48);
        Alloc(16);
        Free(a_);
        Free(b_);
        Free(c_);
        ASSERT_EQ(FreeBlockSizes(ctx_).size(), 4u);
        // The tail's size is read back, not calculated, because it depends on the size of the
        // record. The comparison that follows thus pins the number of free blocks and the first
        // three sizes.
        tail_ = FreeBlockSizes(ctx_)[3];
        ASSERT_EQ(FreeBlockSizes(ctx_), (Sizes{64, 32, 48, tail_}));
    }
    void TearDown() override {
        // A test that has already cleaned up sets ctx_ to null, which keeps this from cleaning up
        // the same context twice. It also runs after a failed assertion, while buf_ still holds
        // the region.
        if (ctx_ != nullptr) {
            EXPECT_TRUE(ArenaInvariantsHold(ctx_));
            EXPECT_EQ(R_DMEM_cleanup(ctx_), 0);
        }
    }

    // Owns the memory of the arena; ctx_, h_ and the block pointers below point into it and are
    // valid only until the next Make.
    std::unique_ptr<AlignedBuffer> buf_;
    R_DMEM *ctx_ = nullptr;
    R_DMEM_STATIC_HEADER *h_ = nullptr;
    void *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
    uint32_t tail_ = 0;
};

TEST(ArenaMethod, Table) {
    const R_DMEM_METH *m = R_DMEM_meth_static();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "mem_malloc");
    // Two calls must give the same table, since other tests compare a context's meth with this
    // address.
    EXPECT_EQ(m, R_DMEM_meth_static());
    EXPECT_TRUE(m->new_ctx && m->cleanup && m->malloc_fn && m->realloc_fn && m->free_fn && m->ctrl);
    EXPECT_EQ(m->reserved1, nullptr);
    EXPECT_EQ(m->reserved2, nullptr);
}

// Create without a parent: where the region lies and how it is laid out.
TEST(ArenaCreate, RegionLayout) {
    struct Row {
        size_t size, offset;
        int status;
        size_t shift;  // header address less the buffer address
        uint32_t usable;
    };
    // The size is lowered to a multiple of 16 before the alignment shift is taken off, and what
    // remains is lowered again. For 1000 at +4: 992 less 12 is 980, lowered to 976, less the
    // 48-byte header gives 928. At +15 the shift is only 1, yet 991 also drops to 976, so the
    // result is again 928.
    const Row rows[] = {
        {239, 0, R_DMEM_ERR_TOO_SMALL, 0, 0},
        {0, 0, R_DMEM_ERR_TOO_SMALL, 0, 0},
        {240, 0, 0, 0, 192},
        {255, 0, 0, 0, 192},  // lowered to 240
        {240, 8, 0, 8, 176},  // smallest size, unaligned: still room for the record
        {1000, 0, 0, 0, 944},
        {1000, 4, 0, 12, 928},
        {1000, 15, 0, 1, 928},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << "size " << row.size << " at +" << row.offset);
        // A zero size still gets a real buffer, so that the refusal can only come from the size in
        // params and not from a missing buffer.
        AlignedBuffer buf(row.size == 0 ? 16 : row.size, row.offset);
        std::memset(buf.data(), 0xEE, buf.size());
        R_DMEM_STATIC_PARAMS params{static_cast<uint32_t>(row.size), buf.data()};
        // A non-null marker that is only compared, never followed. It shows that a failed create
        // leaves the caller's pointer as it was.
        R_DMEM *sentinel = reinterpret_cast<R_DMEM *>(&params);
        R_DMEM *ctx = sentinel;
        ASSERT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), nullptr, &params), row.status);
        if (row.status != 0) {
            EXPECT_EQ(ctx, sentinel);
            continue;
        }
        ASSERT_TRUE(ArenaInvariantsHold(ctx));
        R_DMEM_STATIC_HEADER *h = ArenaHeader(ctx);
        unsigned char *region = buf.data() + row.shift;
        // The header goes to the first 16-aligned address in the buffer: a start at +4 skips 12
        // bytes and one at +15 skips 1.
        EXPECT_EQ(static_cast<void *>(h), static_cast<void *>(region));
        EXPECT_EQ(h->usable_size, row.usable);
        EXPECT_EQ(h->total_size, row.usable);
        EXPECT_EQ(h->reserved, 0u);
        EXPECT_LE(row.shift + 48 + row.usable, row.size) << "region leaves the buffer";
        // The record is the first block of the area, taken with zero fill.
        EXPECT_EQ(static_cast<void *>(ctx), static_cast<void *>(h->start + 16));
        EXPECT_EQ(header_of(ctx)->size, record_block());
        EXPECT_EQ(ctx->parent, nullptr);
        EXPECT_EQ(ctx->meth, R_DMEM_meth_static());
        EXPECT_EQ(ctx->data, static_cast<void *>(h));
        EXPECT_EQ(ctx->reserved, 0u);
        EXPECT_EQ(ctx->flags, R_DMEM_CTX_OWNED);
        EXPECT_EQ(h->num_allocs, 1u);
        EXPECT_EQ(h->num_frees, 0u);
        EXPECT_EQ(h->num_errors, 0u);
        // The bytes in use count block headers as well as data, so a 32-byte record accounts for
        // 48.
        EXPECT_EQ(h->bytes_in_use, static_cast<int32_t>(record_block() + 16));
        EXPECT_EQ(h->peak_in_use, h->bytes_in_use);
        // The free block's data is the area less the record's header, the record and the free
        // block's own header. With a 32-byte record and 192 usable bytes that is 192 - 16 - 32 -
        // 16 = 128.
        EXPECT_EQ(FreeBlockSizes(ctx), (Sizes{row.usable - 16 - record_block() - 16}));
        // The rest of the region is not cleared.
        EXPECT_EQ(h->start[row.usable - 1], 0xEE);
        EXPECT_EQ(R_DMEM_cleanup(ctx), 0);
    }
}

// The last case pins the order of the checks: size 100 with no buffer reports the size, so the
// size is judged before the buffer pointer. Each failure leaves ctx null.
TEST(ArenaCreate, MissingArguments) {
    R_DMEM *ctx = nullptr;
    EXPECT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), nullptr, nullptr), R_DMEM_ERR_NULL_ARG);
    R_DMEM_STATIC_PARAMS no_buffer{1000, nullptr};
    EXPECT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), nullptr, &no_buffer), R_DMEM_ERR_NULL_ARG);
    R_DMEM_STATIC_PARAMS small_no_buffer{100, nullptr};
    EXPECT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), nullptr, &small_no_buffer),
              R_DMEM_ERR_TOO_SMALL);
    EXPECT_EQ(ctx, nullptr);
}

// Even a request for 0 bytes gets a block of its own with 16 data bytes. Each block is released
// before the next row, and merges back into the tail, so the rows all start from the same free
// space.
TEST_F(ArenaTest, RequestsRoundUpToSixteen) {
    Make(1000);
    const struct {
        uint32_t request, block;
    } rows[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {31, 32}, {32, 32}, {100, 112}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.request);
        int32_t in_use = h_->bytes_in_use;
        uint32_t allocs = h_->num_allocs;
        void *p = Alloc(row.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(addr(p) % 16, 0u);
        // The header stores the address of its own data, which the arena can compare with an
        // address handed back to it.
        EXPECT_EQ(header_of(p)->data, p);
        EXPECT_EQ(header_of(p)->size, row.block);
        EXPECT_EQ(h_->bytes_in_use, in_use + static_cast<int32_t>(row.block + 16));
        EXPECT_EQ(h_->num_allocs, allocs + 1);
        Free(p);
        EXPECT_EQ(h_->bytes_in_use, in_use);
    }
}

// The chosen block exceeds r by 0, 16 or 32 bytes: taken whole twice, then
// split with a 16-byte free remainder.  Zero fill clears r bytes only.
TEST_F(ArenaTest, SplitOnlyAboveTwentyThreeBytes) {
    // A block of 0 in a row means the whole tail is expected. Block sizes are multiples of 16, so
    // an excess of 16 and one of 32 are the nearest cases on either side of the limit. At 32, the
    // new header takes 16 bytes and leaves 16 free.
    const struct {
        uint32_t less, block;
        Sizes free_after;
    } rows[] = {{0, 0, {}}, {16, 0, {}}, {32, 32, {16}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.less);
        Make(1000);
        uint32_t tail = FreeBlockSizes(ctx_).at(0);
        uint32_t r = tail - row.less;
        auto *p = static_cast<unsigned char *>(Alloc(r, R_DMEM_ZERO_FILL));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(header_of(p)->size, row.block ? r : tail);
        EXPECT_EQ(FreeBlockSizes(ctx_), row.free_after);
        EXPECT_TRUE(std::all_of(p, p + r, [](unsigned char c) { return c == 0; }));
        // Only in this row does p[r] lie within the data of the block: it is the first of the 16
        // extra bytes handed out with it. With a split, that position holds the next block's
        // header.
        if (row.less == 16) {
            EXPECT_EQ(p[r], 0xEE) << "bytes past r were cleared";
        }
        // The count uses the real block size, so extra bytes handed out without a split are
        // included.
        EXPECT_EQ(h_->bytes_in_use,
                  static_cast<int32_t>(record_block() + 16 + header_of(p)->size + 16));
        ASSERT_EQ(R_DMEM_cleanup(ctx_), 0);
        // Make is about to replace the buffer. If it then fails, a null ctx_ keeps TearDown away
        // from the context just cleaned up.
        ctx_ = nullptr;
    }
}

TEST_F(ArenaTest, BestFitPicksSmallestBlockThatFits) {
    // The column which indexes the free blocks in address order, and 3 is the tail. Requests are
    // rounded before the search: 49 becomes 64 and fits the first block exactly, while 65 becomes
    // 80 and only the tail can hold it.
    const struct {
        uint32_t request;
        int which;
    } rows[] = {{40, 2}, {20, 1}, {10, 1}, {48, 2}, {49, 0}, {64, 0}, {65, 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.request);
        // The layout is rebuilt for each row, because a successful allocation takes one of the
        // free blocks away.
        MakeFreeBlocks64_32_48();
        void *expected[] = {a_, b_, c_, nullptr};
        void *p = Alloc(row.request);
        if (row.which < 3) {
            EXPECT_EQ(p, expected[row.which]);
            // The chosen block must leave the list whole. A request for 10 becomes 16 and takes
            // the 32-byte block; the 16 bytes left over are too few to split, so no remainder may
            // appear.
            Sizes left{64, 32, 48, tail_};
            left.erase(left.begin() + row.which);
            EXPECT_EQ(FreeBlockSizes(ctx_), left) << "a chosen block was split";
        } else {
            EXPECT_GT(addr(p), addr(c_)) << "the large tail was not used";
        }
        ASSERT_EQ(R_DMEM_cleanup(ctx_), 0);
        ctx_ = nullptr;
    }
}

TEST_F(ArenaTest, EqualSizesGoToLowerAddress) {
    Make(1000);
    void *low = Alloc(32);
    Alloc(16);
    void *high = Alloc(32);
    Alloc(16);
    // The higher block is released first, so a list kept in order of release would put the two the
    // wrong way round for one of the checks below.
    Free(high);
    Free(low);
    EXPECT_EQ(Alloc(16), low);   // neither fits exactly: still the lower one
    EXPECT_EQ(Alloc(32), high);  // the lone 32 beats the larger tail
    Free(low);
    Free(high);
    EXPECT_EQ(Alloc(32), low);  // exact fits: the lower one
}

// Three neighbours released in every order end as one free block.
TEST_F(ArenaTest, ReleaseMergesBothWays) {
    // Starts sorted because next_permutation stops after the last ordering; from here it visits
    // all six.
    std::vector<int> order{0, 1, 2};
    do {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
        Make(1000);
        void *blocks[3] = {Alloc(64), Alloc(32), Alloc(48)};
        // This guard separates the three blocks from the tail, so the merged block stays distinct
        // in the list.
        Alloc(16);
        uint32_t tail = FreeBlockSizes(ctx_).at(0);
        for (int i : order) {
            Free(blocks[i]);
        }
        // Merging three blocks also gains the two inner headers: 64 + 32 + 48 + 32 = 176 bytes of
        // data.
        EXPECT_EQ(FreeBlockSizes(ctx_), (Sizes{64 + 32 + 48 + 32, tail}));
        // The list starts at the lowest address, and the merged block is known by the header of
        // the first of the three, whatever the order of release.
        EXPECT_EQ(h_->free_list, header_of(blocks[0]));
        EXPECT_EQ(h_->num_frees, 3u);
        ASSERT_EQ(R_DMEM_cleanup(ctx_), 0);
        ctx_ = nullptr;
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ArenaTest, ReleaseOfLastBlockMergesWithTail) {
    Make(1000);
    uint32_t tail = FreeBlockSizes(ctx_).at(0);
    void *p = Alloc(100);
    Free(p);
    EXPECT_EQ(FreeBlockSizes(ctx_), (Sizes{tail}));
    EXPECT_EQ(h_->bytes_in_use, static_cast<int32_t>(record_block() + 16));
    // The peak keeps the highest value and doesn't fall on release. The request for 100 added 112
    // data bytes and a 16-byte header, so a 32-byte record gives 48 + 128 = 176.
    EXPECT_EQ(h_->peak_in_use, static_cast<int32_t>(record_block() + 16 + 112 + 16));
}

// Addresses that are not allocated blocks of this arena.  A release only
// counts them in num_errors; a reallocation also answers 10017 or 10021.
// Nothing else in the arena changes, and the caller's address is kept.
TEST_F(ArenaTest, RefusedAddresses) {
    // A second live arena supplies addresses that are genuine blocks elsewhere. It is kept for all
    // rows and checked at the end, to show that the refusals did not disturb it either.
    AlignedBuffer other(1000);
    R_DMEM_STATIC_PARAMS other_params{1000, other.data()};
    R_DMEM *other_ctx = nullptr;
    ASSERT_EQ(R_DMEM_new(&other_ctx, R_DMEM_meth_static(), nullptr, &other_params), 0);

    enum Kind {
        Plus1,
        Plus8,
        Inner,
        ForgedOddSize,
        ForgedTooLong,
        FreeAgain,
        FreeBlockData,
        OtherArena,
        ArenaHeaderItself
    };
    // An address that isn't a multiple of 16 gets the alignment status before its header is
    // considered. The remaining rows use aligned addresses, so they reach the header checks.
    const struct {
        Kind kind;
        const char *name;
        int realloc_status;
    } rows[] = {
        {Plus1, "address + 1", R_DMEM_ERR_ALIGNMENT},
        {Plus8, "address + 8", R_DMEM_ERR_ALIGNMENT},
        {Inner, "inside a block", R_DMEM_ERR_BAD_HEADER},
        {ForgedOddSize, "forged header, size 24", R_DMEM_ERR_BAD_HEADER},
        {ForgedTooLong, "forged header past the end", R_DMEM_ERR_BAD_HEADER},
        {FreeAgain, "released twice", R_DMEM_ERR_BAD_HEADER},
        {FreeBlockData, "inside a merged free block", R_DMEM_ERR_BAD_HEADER},
        {OtherArena, "block of another arena", R_DMEM_ERR_BAD_HEADER},
        {ArenaHeaderItself, "the arena header", R_DMEM_ERR_BAD_HEADER},
    };
    for (const auto &row : rows) {
        for (bool use_realloc : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << row.name << (use_realloc ? ", realloc" : ", free"));
            Make(1000);
            // Zero fill gives the inside of the block known contents, so the 16 bytes below big +
            // 32 can't pass for a header by accident.
            auto *big = static_cast<unsigned char *>(Alloc(128, R_DMEM_ZERO_FILL));
            void *second = Alloc(32);
            Alloc(16);
            void *address = nullptr;
            switch (row.kind) {
                case Plus1:
                    address = big + 1;
                    break;
                case Plus8:
                    address = big + 8;
                    break;
                case Inner:
                    // Aligned and inside the area, but the bytes below it are zero and name no
                    // data address.
                    address = big + 32;
                    break;
                case ForgedOddSize:
                case ForgedTooLong: {
                    // The forged header lies in the block's own data and carries the right data
                    // pointer, so the size is what gives it away: 24 is not a multiple of 16, and
                    // 4096 runs past an arena of 944 usable bytes.
                    auto *forged = reinterpret_cast<R_DMEM_STATIC_BLOCK *>(big + 32);
                    forged->data = big + 48;
                    forged->size = row.kind == ForgedOddSize ? 24 : 4096;
                    address = big + 48;
                    break;
                }
                case FreeAgain:
                    // The neighbours on both sides are still allocated, so the block stays on its
                    // own in the free list with its header in place. The refusal must come from
                    // its being free.
                    Free(second);
                    address = second;
                    break;
                case FreeBlockData: {
                    Free(second);
                    Free(big);  // merges with the free block above
                    // The release of big absorbed this block, so the address now lies within a
                    // larger free block and no longer starts one.
                    address = second;
                    break;
                }
                case OtherArena: {
                    void *q = nullptr;
                    ASSERT_EQ(R_DMEM_malloc(&q, 32, other_ctx, 0), 0);
                    // Its header is sound for the arena it came from; what is wrong is that the
                    // address lies outside this one.
                    address = q;
                    break;
                }
                case ArenaHeaderItself:
                    address = h_;
                    break;
            }
            // Taken after the setup above, whose own allocations and releases change the counters.
            Bytes before = Snapshot();
            uint32_t errors = h_->num_errors;
            if (use_realloc) {
                void *inout = address;
                // 16 bytes would fit easily, so a failure here is due to the address and not to
                // lack of room.
                EXPECT_EQ(R_DMEM_realloc(&inout, 16, ctx_, 16, 0), row.realloc_status);
                EXPECT_EQ(inout, address);
            } else {
                R_DMEM_free(address, ctx_);
            }
            ExpectOnlyErrorCounted(before, errors);
            EXPECT_TRUE(ArenaInvariantsHold(ctx_));
            ASSERT_EQ(R_DMEM_cleanup(ctx_), 0);
            ctx_ = nullptr;
        }
    }
    EXPECT_TRUE(ArenaInvariantsHold(other_ctx));
    EXPECT_EQ(R_DMEM_cleanup(other_ctx), 0);
}

TEST_F(ArenaTest, FreeOfNullCountsNothing) {
    Make(1000);
    Bytes before = Snapshot();
    R_DMEM_free(nullptr, ctx_);
    EXPECT_TRUE(Snapshot() == before);
}

TEST_F(ArenaTest, ReallocOfNullActsAsMalloc) {
    Make(1000);
    uint32_t tail = FreeBlockSizes(ctx_).at(0);
    void *p = nullptr;
    // With no old block, the stated old size of 999 has no effect. The request for 40 becomes 48,
    // and zero fill covers the rounded 48 bytes, not just the 40 asked for.
    ASSERT_EQ(R_DMEM_realloc(&p, 40, ctx_, 999, R_DMEM_ZERO_FILL), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header_of(p)->size, 48u);
    EXPECT_TRUE(std::all_of(static_cast<unsigned char *>(p), static_cast<unsigned char *>(p) + 48,
                            [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(h_->num_allocs, 2u);
    EXPECT_EQ(h_->num_frees, 0u);
    // The tail gives up 48 data bytes and a 16-byte header, 64 in total.
    EXPECT_EQ(FreeBlockSizes(ctx_), (Sizes{tail - 64}));
    EXPECT_TRUE(ArenaInvariantsHold(ctx_));
}

// Reallocation always moves, keeps min(old block size, new size) bytes
// whatever the caller says the old size was, and zero-fills from there.
TEST_F(ArenaTest, ReallocMovesAndKeepsContents) {
    // The column kept is the lesser of the old block's real size and the new size. In the second
    // row 20 was rounded to 32, so 32 bytes survive and bytes 32 to 47 are cleared.
    const struct {
        uint32_t old_request, new_size, flags, kept;
    } rows[] = {
        {64, 16, 0, 16},                 // shrink still moves
        {20, 48, R_DMEM_ZERO_FILL, 32},  // the block's 32 bytes are kept
        {64, 100, 0, 64},
        {64, 64, 0, 64},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.old_request << " -> " << row.new_size);
        Make(1000);
        auto *old_p = static_cast<unsigned char *>(Alloc(row.old_request));
        uint32_t old_block = header_of(old_p)->size;
        // Fills the whole block, including the bytes past the request, with values that start at
        // 1, so a copied byte can't be mistaken for a cleared one.
        for (uint32_t i = 0; i < old_block; ++i) {
            old_p[i] = static_cast<unsigned char>(i + 1);
        }
        Alloc(16);  // keeps the old block from merging into the tail
        uint32_t allocs = h_->num_allocs, frees = h_->num_frees;
        int32_t in_use = h_->bytes_in_use;
        void *p = old_p;
        // An old size of 0 is passed on purpose: if the copy relied on it, no contents would
        // arrive in the new block.
        ASSERT_EQ(R_DMEM_realloc(&p, row.new_size, ctx_, 0, row.flags), 0);
        ASSERT_TRUE(ArenaInvariantsHold(ctx_));
        auto *q = static_cast<unsigned char *>(p);
        EXPECT_NE(q, old_p);
        EXPECT_EQ(h_->num_allocs, allocs + 1);
        EXPECT_EQ(h_->num_frees, frees + 1);
        uint32_t new_block = header_of(q)->size;
        // One header is gained and one given up, so only the data sizes matter: 64 to 100 bytes
        // changes the total by 112 - 64 = 48.
        EXPECT_EQ(h_->bytes_in_use,
                  in_use - static_cast<int32_t>(old_block) + static_cast<int32_t>(new_block));
        for (uint32_t i = 0; i < row.kept; ++i) {
            ASSERT_EQ(q[i], static_cast<unsigned char>(i + 1)) << "byte " << i;
        }
        if (row.flags & R_DMEM_ZERO_FILL) {
            for (uint32_t i = row.kept; i < row.new_size; ++i) {
                ASSERT_EQ(q[i], 0) << "byte " << i;
            }
        }
        // The old block is free again: a request of its size gets it back.
        void *again = Alloc(old_block);
        // The released block fits the request exactly, and best fit prefers it to the larger tail.
        EXPECT_EQ(again, old_p);
        ASSERT_EQ(R_DMEM_cleanup(ctx_), 0);
        ctx_ = nullptr;
    }
}

// Neither free neighbour alone holds the new size, although the old block
// and both neighbours together would: the arena refuses and stays as it was.
TEST_F(ArenaTest, ReallocNeedsRoomForBothBlocks) {
    Make(1000);
    void *low = Alloc(64);
    // Lies directly between low and high. Once those are free, joining all three would give 64 * 3
    // + 32 = 224 bytes, enough for 160, but each free block on its own holds 64.
    auto *x = static_cast<unsigned char *>(Alloc(64));
    void *high = Alloc(64);
    Alloc(16);
    // Uses up the tail, so that the two released neighbours are the only free space.
    Alloc(FreeBlockSizes(ctx_).at(0));  // the tail, whole
    Free(low);
    Free(high);
    ASSERT_EQ(FreeBlockSizes(ctx_), (Sizes{64, 64}));
    std::memset(x, 0x5A, 64);
    Bytes before = Snapshot();
    void *p = x;
    EXPECT_EQ(R_DMEM_realloc(&p, 160, ctx_, 64, 0), R_DMEM_ERR_ALLOC);
    EXPECT_EQ(p, x);
    EXPECT_TRUE(Snapshot() == before) << "a failed realloc changed the arena";
    EXPECT_EQ(R_DMEM_realloc(&p, 0x80000000u, ctx_, 64, 0), R_DMEM_ERR_ALLOC);
    EXPECT_EQ(p, x);
    EXPECT_TRUE(Snapshot() == before);
    // A size that one neighbour holds succeeds and moves there.
    ASSERT_EQ(R_DMEM_realloc(&p, 64, ctx_, 64, 0), 0);
    // Both neighbours fit exactly, and equal sizes go to the lower address.
    EXPECT_EQ(p, low);
    EXPECT_TRUE(ArenaInvariantsHold(ctx_));
}

TEST_F(ArenaTest, HugeRequestsRefused) {
    Make(1000);
    Bytes before = Snapshot();
    // The first size is simply larger than the arena. The other two would wrap when rounded up:
    // 0xFFFFFFF1 + 15 becomes 0 in 32 bits and must not turn into a small request that succeeds.
    for (uint32_t size : {0x80000000u, 0xFFFFFFF1u, 0xFFFFFFFFu}) {
        void *p = &size;
        EXPECT_EQ(R_DMEM_malloc(&p, size, ctx_, R_DMEM_ZERO_FILL), R_DMEM_ERR_ALLOC);
        EXPECT_EQ(p, &size);
    }
    EXPECT_TRUE(Snapshot() == before);
}

TEST_F(ArenaTest, ExhaustionAndRecovery) {
    Make(1000);
    uint32_t tail = FreeBlockSizes(ctx_).at(0);
    int32_t peak_before = h_->peak_in_use;
    void *last = Alloc(tail - 16);  // handed out whole with its extra 16 bytes
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(header_of(last)->size, tail);
    EXPECT_EQ(h_->free_list, nullptr);
    // With no free block left, the block headers and data fill the whole area, so the bytes in use
    // equal the usable size exactly.
    EXPECT_EQ(h_->bytes_in_use, static_cast<int32_t>(h_->usable_size));
    EXPECT_EQ(h_->peak_in_use, static_cast<int32_t>(h_->usable_size));
    Bytes before = Snapshot();
    // Even a request for 0 needs a block, so it fails as well. The realloc starts from null and
    // takes the same path as a malloc.
    for (uint32_t request : {0u, 1u, 16u, 500u}) {
        void *p = nullptr;
        EXPECT_EQ(R_DMEM_malloc(&p, request, ctx_, 0), R_DMEM_ERR_ALLOC);
        EXPECT_EQ(p, nullptr);
        void *q = nullptr;
        EXPECT_EQ(R_DMEM_realloc(&q, request, ctx_, 0, 0), R_DMEM_ERR_ALLOC);
    }
    EXPECT_TRUE(Snapshot() == before) << "a failed allocation changed the arena";
    // Running out of room is not counted as an error; the counter is for refused addresses.
    EXPECT_EQ(h_->num_errors, 0u);
    Free(last);
    EXPECT_EQ(FreeBlockSizes(ctx_), (Sizes{tail}));
    EXPECT_EQ(h_->free_list, header_of(last));
    EXPECT_EQ(h_->peak_in_use, static_cast<int32_t>(h_->usable_size));
    EXPECT_GT(h_->peak_in_use, peak_before);
    EXPECT_EQ(Alloc(1), last);
}

// Fill the arena with blocks of mixed sizes and release them in a scrambled
// order: every step keeps the invariants, and the arena ends as it began.
TEST_F(ArenaTest, ScrambledChurnReturnsToStart) {
    Make(4096);
    Sizes start_free = FreeBlockSizes(ctx_);
    int32_t start_in_use = h_->bytes_in_use;
    std::vector<void *> blocks;
    // A fixed seed repeats the same sequence on each run, so a failure at a given round can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper bits, because the low bits of a generator modulo a power of two repeat
        // after short periods.
        return seed >> 16;
    };
    for (int round = 0; round < 200; ++round) {
        uint32_t op = next() % 4;
        if (op < 2 || blocks.empty()) {
            void *p = nullptr;
            // The arena may be full at this point, which is a legitimate outcome: the block is
            // then simply not recorded.
            if (R_DMEM_malloc(&p, next() % 200, ctx_, 0) == 0) {
                blocks.push_back(p);
            }
        } else if (op == 2) {
            size_t i = next() % blocks.size();
            Free(blocks[i]);
            blocks.erase(blocks.begin() + static_cast<long>(i));
        } else {
            // A refused reallocation leaves blocks[i] at its old address, which is still
            // allocated, so the vector stays correct whether the call succeeds or fails.
            size_t i = next() % blocks.size();
            (void)R_DMEM_realloc(&blocks[i], next() % 300, ctx_, 0, R_DMEM_ZERO_FILL);
        }
        ASSERT_TRUE(ArenaInvariantsHold(ctx_)) << "round " << round;
    }
    for (void *p : blocks) {
        Free(p);
    }
    EXPECT_EQ(FreeBlockSizes(ctx_), start_free);
    EXPECT_EQ(h_->bytes_in_use, start_in_use);
    EXPECT_EQ(h_->num_errors, 0u);
    // The context record is the one allocation that is not released here, hence the 1. Each
    // successful reallocation adds one to both counters.
    EXPECT_EQ(h_->num_allocs - 1, h_->num_frees);
}

TEST_F(ArenaTest, ControlWithoutParent) {
    Make(1000);
    void *out = nullptr;
    EXPECT_EQ(R_DMEM_ctrl(ctx_, R_DMEM_CTRL_GET_ARENA, 0, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(buf_->data()));
    // With no parent to pass them to, other codes return 0 and leave the output alone, so a caller
    // can't tell from the status that nothing was done.
    for (uint32_t code : {0u, 2u, 7u, 0xFFFFFFFFu}) {
        void *untouched = &code;
        EXPECT_EQ(R_DMEM_ctrl(ctx_, code, 99, &untouched), 0);
        EXPECT_EQ(untouched, &code);
    }
    EXPECT_EQ(R_DMEM_ctrl(ctx_, R_DMEM_CTRL_GET_ARENA, 0, nullptr), R_DMEM_ERR_NULL_ARG);
}

TEST_F(ArenaTest, CleanupLeavesBufferForReuse) {
    Make(1000);
    Alloc(100);
    Alloc(30);
    Bytes before = Snapshot();
    ASSERT_EQ(R_DMEM_cleanup(ctx_), 0);
    EXPECT_TRUE(Snapshot() == before) << "cleanup wrote into the caller's buffer";
    ctx_ = nullptr;
    R_DMEM_STATIC_PARAMS params{1000, buf_->data()};
    ASSERT_EQ(R_DMEM_new(&ctx_, R_DMEM_meth_static(), nullptr, &params), 0);
    ASSERT_TRUE(ArenaInvariantsHold(ctx_));
    // h_ still points at the header, because the same buffer gives the same aligned start. The
    // counters begin afresh although the old contents were still in the buffer.
    EXPECT_EQ(h_->num_allocs, 1u);
    EXPECT_EQ(h_->num_frees, 0u);
    EXPECT_EQ(FreeBlockSizes(ctx_), (Sizes{944 - 16 - record_block() - 16}));
}

// --- arenas made from a parent context ---------------------------------

TEST(ArenaParent, RegionAndRecordFromParent) {
    for (size_t misalign : {0u, 8u}) {
        SCOPED_TRACE(::testing::Message() << "parent blocks at +" << misalign);
        SpyContext spy;
        spy.state.misalign = misalign;
        // With a parent the size is rounded up, not down as for a caller's buffer: 250 becomes a
        // request for 256 bytes.
        R_DMEM_STATIC_PARAMS params{250, nullptr};  // buffer unused with a parent
        R_DMEM *ctx = nullptr;
        ASSERT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), &spy.ctx, &params), 0);
        ASSERT_EQ(spy.state.calls.size(), 2u);
        // The region is requested first and the record second. The record is a separate block of
        // the parent and takes no space in the arena.
        const SpyCall &region = spy.state.calls[0];
        const SpyCall &record = spy.state.calls[1];
        EXPECT_EQ(region.kind, SpyCall::Malloc);
        EXPECT_EQ(region.size, 256u);
        EXPECT_EQ(region.flags, 0u);
        EXPECT_EQ(record.kind, SpyCall::Malloc);
        EXPECT_EQ(record.size, sizeof(R_DMEM));
        EXPECT_EQ(record.flags, R_DMEM_ZERO_FILL);
        EXPECT_EQ(record.result, static_cast<void *>(ctx));
        // Copied out now because the references above point into the spy's vector, which can move
        // its elements when later calls are appended.
        void *region_block = region.result;

        ASSERT_TRUE(ArenaInvariantsHold(ctx));
        R_DMEM_STATIC_HEADER *h = ArenaHeader(ctx);
        EXPECT_EQ(addr(h) % 16, 0u);
        EXPECT_EQ(addr(h) - addr(region_block), misalign ? 16 - misalign : 0);
        // An aligned region leaves 256 - 48 = 208 bytes. At +8, skipping 8 bytes leaves 248,
        // lowered to 240, less 48 gives 192.
        EXPECT_EQ(h->usable_size, misalign ? 192u : 208u);
        EXPECT_EQ(FreeBlockSizes(ctx), (Sizes{h->usable_size - 16}));
        EXPECT_EQ(h->num_allocs, 0u);
        EXPECT_EQ(h->bytes_in_use, 0);
        EXPECT_EQ(ctx->parent, &spy.ctx);
        EXPECT_EQ(ctx->flags, R_DMEM_CTX_OWNED);
        EXPECT_EQ(ctx->meth, R_DMEM_meth_static());

        void *p = nullptr;
        ASSERT_EQ(R_DMEM_malloc(&p, 100, ctx, 0), 0);
        R_DMEM_free(p, ctx);
        EXPECT_EQ(h->num_errors, 0u);
        ASSERT_TRUE(ArenaInvariantsHold(ctx));
        EXPECT_EQ(spy.state.count(SpyCall::Malloc), 2) << "the arena asked its parent again";

        EXPECT_EQ(R_DMEM_cleanup(ctx), 0);
        EXPECT_EQ(spy.state.count(SpyCall::Free), 2);
        // At +8 the arena header isn't at the address the parent handed out. Cleanup must give
        // back the original address; releasing the header's address would be counted here.
        EXPECT_EQ(spy.state.unknown_frees, 0) << "gave back an address the parent never gave";
        EXPECT_TRUE(spy.state.live.empty());
    }
}

TEST(ArenaParent, ParentRefusals) {
    // The spy counts mallocs from 1, so a fail_at of 0 refuses none. In those rows the arena
    // itself rejects the size before it asks the parent for anything.
    const struct {
        int fail_at;
        uint32_t size;
        int status;
        int mallocs;
    } rows[] = {
        {1, 300, pelix_test::k_spy_refused, 1},  // the region
        {2, 300, pelix_test::k_spy_refused, 2},  // the record: region given back
        {0, 239, R_DMEM_ERR_TOO_SMALL, 0},
        {0, 0xFFFFFFF8u, R_DMEM_ERR_ALLOC, 0},  // rounding up would wrap
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "fail " << row.fail_at << " size " << row.size);
        SpyContext spy;
        spy.state.fail_malloc_at = row.fail_at;
        R_DMEM_STATIC_PARAMS params{row.size, nullptr};
        // Serves as a non-null marker, to show that a failed create doesn't write to the caller's
        // pointer.
        R_DMEM *ctx = &spy.ctx;
        EXPECT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), &spy.ctx, &params), row.status);
        EXPECT_EQ(ctx, &spy.ctx);
        EXPECT_EQ(spy.state.count(SpyCall::Malloc), row.mallocs);
        // In the second row the region was already granted when the record was refused, so create
        // has to release it before it returns.
        EXPECT_TRUE(spy.state.live.empty()) << "region left with the parent";
        EXPECT_EQ(spy.state.unknown_frees, 0);
    }
}

TEST(ArenaParent, ControlForwardsOtherCodes) {
    SpyContext spy;
    R_DMEM_STATIC_PARAMS params{400, nullptr};
    R_DMEM *ctx = nullptr;
    ASSERT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), &spy.ctx, &params), 0);
    // Drops the two mallocs made during create, so the checks below see only control traffic.
    spy.state.calls.clear();
    spy.state.status = 77;

    void *out = nullptr;
    EXPECT_EQ(R_DMEM_ctrl(ctx, R_DMEM_CTRL_GET_ARENA, 5, &out), 0);
    EXPECT_EQ(out, ctx->data);
    EXPECT_TRUE(spy.state.calls.empty());

    // The parent must receive its own context, not the child's, with the code, argument and output
    // address unchanged. Its status of 77 comes back as it is.
    EXPECT_EQ(R_DMEM_ctrl(ctx, 9, 0xABCD, &out), 77);
    ASSERT_EQ(spy.state.calls.size(), 1u);
    const SpyCall &c = spy.state.calls[0];
    EXPECT_EQ(c.kind, SpyCall::Ctrl);
    EXPECT_EQ(c.ctx, &spy.ctx);
    EXPECT_EQ(c.size, 9u);
    EXPECT_EQ(c.arg, 0xABCDu);
    EXPECT_EQ(c.ptr, static_cast<void *>(&out));
    spy.state.status = 0;
    EXPECT_EQ(R_DMEM_cleanup(ctx), 0);
    EXPECT_TRUE(spy.state.live.empty());
}

TEST(ArenaParent, ChildOfHeapParent) {
    R_DMEM *heap = nullptr;
    ASSERT_EQ(R_DMEM_new(&heap, R_DMEM_meth_malloc(), nullptr, nullptr), 0);
    R_DMEM_STATIC_PARAMS params{1000, nullptr};
    R_DMEM *ctx = nullptr;
    ASSERT_EQ(R_DMEM_new(&ctx, R_DMEM_meth_static(), heap, &params), 0);
    ASSERT_TRUE(ArenaInvariantsHold(ctx));
    EXPECT_EQ(ctx->parent, heap);
    void *out = &params;
    EXPECT_EQ(R_DMEM_ctrl(ctx, 3, 0, &out), 0);  // the heap's answer
    EXPECT_EQ(out, &params);
    std::vector<void *> blocks;
    for (uint32_t n : {10u, 200u, 64u, 17u}) {
        void *p = nullptr;
        ASSERT_EQ(R_DMEM_malloc(&p, n, ctx, R_DMEM_ZERO_FILL), 0);
        blocks.push_back(p);
        ASSERT_TRUE(ArenaInvariantsHold(ctx));
    }
    for (void *p : blocks) {
        R_DMEM_free(p, ctx);
    }
    ASSERT_TRUE(ArenaInvariantsHold(ctx));
    EXPECT_EQ(ArenaHeader(ctx)->num_errors, 0u);
    // The child goes first, because both its region and its record are blocks of the heap context.
    EXPECT_EQ(R_DMEM_cleanup(ctx), 0);  // a leak here shows under the sanitizers
    EXPECT_EQ(R_DMEM_cleanup(heap), 0);
}

TEST(ArenaParent, ChildOfArenaParent) {
    AlignedBuffer buf(2000);
    R_DMEM_STATIC_PARAMS outer_params{2000, buf.data()};
    R_DMEM *outer = nullptr;
    ASSERT_EQ(R_DMEM_new(&outer, R_DMEM_meth_static(), nullptr, &outer_params), 0);
    R_DMEM_STATIC_HEADER *oh = ArenaHeader(outer);
    // Taken before the child exists, as the state its cleanup has to restore.
    Sizes outer_free = FreeBlockSizes(outer);
    int32_t outer_in_use = oh->bytes_in_use;

    // No method given: the parent's is used.
    R_DMEM_STATIC_PARAMS params{300, nullptr};
    R_DMEM *inner = nullptr;
    ASSERT_EQ(R_DMEM_new(&inner, nullptr, outer, &params), 0);
    ASSERT_TRUE(ArenaInvariantsHold(outer));
    ASSERT_TRUE(ArenaInvariantsHold(inner));
    R_DMEM_STATIC_HEADER *ih = ArenaHeader(inner);
    EXPECT_EQ(inner->parent, outer);
    EXPECT_EQ(oh->num_allocs, 3u);  // own record, the region, the child's record
    EXPECT_EQ(oh->bytes_in_use,
              outer_in_use + static_cast<int32_t>(304 + 16 + record_block() + 16));
    // The parent's blocks are already aligned, so the child's header sits at the very start of its
    // region and the parent's block header is directly below it.
    EXPECT_EQ(header_of(ih)->size, 304u);
    EXPECT_EQ(ih->usable_size, 304u - 48u);
    EXPECT_EQ(ih->reserved, 0u);

    void *p = nullptr;
    ASSERT_EQ(R_DMEM_malloc(&p, 50, inner, 0), 0);
    EXPECT_GT(addr(p), addr(ih));
    EXPECT_LT(addr(p), addr(ih) + 304);
    ASSERT_TRUE(ArenaInvariantsHold(inner));
    void *out = nullptr;
    EXPECT_EQ(R_DMEM_ctrl(inner, R_DMEM_CTRL_GET_ARENA, 0, &out), 0);
    EXPECT_EQ(out, static_cast<void *>(ih));
    // The inner arena passes the code to the outer one, which has no parent, returns 0 and leaves
    // out as the previous call set it.
    EXPECT_EQ(R_DMEM_ctrl(inner, 4, 0, &out), 0);  // forwarded: no parent above
    EXPECT_EQ(out, static_cast<void *>(ih));

    EXPECT_EQ(R_DMEM_cleanup(inner), 0);
    ASSERT_TRUE(ArenaInvariantsHold(outer));
    EXPECT_EQ(FreeBlockSizes(outer), outer_free);
    EXPECT_EQ(oh->bytes_in_use, outer_in_use);
    // The region and the record were both given back; the outer arena's own record is still
    // allocated.
    EXPECT_EQ(oh->num_frees, 2u);
    EXPECT_EQ(oh->num_errors, 0u);
    EXPECT_EQ(R_DMEM_cleanup(outer), 0);
}

// A parent that cannot give the region or the record: the child's create
// returns the parent's own status and leaves the parent as it was.
TEST(ArenaParent, ArenaParentTooFull) {
    AlignedBuffer buf(600);
    R_DMEM_STATIC_PARAMS outer_params{600, buf.data()};
    R_DMEM *outer = nullptr;
    ASSERT_EQ(R_DMEM_new(&outer, R_DMEM_meth_static(), nullptr, &outer_params), 0);
    uint32_t tail = FreeBlockSizes(outer).at(0);
    Sizes before = FreeBlockSizes(outer);
    // With a 32-byte record the tail is 480. A size of 481 is rounded up to 496 and the region
    // itself is refused. A size of 480 takes the tail whole, so the record finds no room and the
    // region has to be returned.
    for (uint32_t size : {tail + 1, tail}) {  // no room for the region / for the record
        SCOPED_TRACE(size);
        R_DMEM_STATIC_PARAMS params{size, nullptr};
        R_DMEM *inner = nullptr;
        EXPECT_EQ(R_DMEM_new(&inner, R_DMEM_meth_static(), outer, &params), R_DMEM_ERR_ALLOC);
        EXPECT_EQ(inner, nullptr);
        ASSERT_TRUE(ArenaInvariantsHold(outer));
        EXPECT_EQ(FreeBlockSizes(outer), before);
        EXPECT_EQ(ArenaHeader(outer)->num_errors, 0u);
    }
    EXPECT_EQ(R_DMEM_cleanup(outer), 0);
}

}  // namespace
