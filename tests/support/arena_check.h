// arena_check.h - looking inside an arena context from tests, benchmarks
// and fuzz targets (no GoogleTest here: test_support.h has the assertion).
#ifndef PELIX_TEST_ARENA_CHECK_H
#define PELIX_TEST_ARENA_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "pelix.h"

namespace pelix_test {

// ArenaHeader - the arena header of an arena context (through control code
// 1), or nullptr when the context does not answer it.
R_DMEM_STATIC_HEADER *ArenaHeader(R_DMEM *ctx);

// LibraryArenaBytesInUse - bytes_in_use of the library memory context when it
// is an arena; -1 when the library is not initialised or runs over the heap.
int32_t LibraryArenaBytesInUse();

// ArenaFault - walks the block area and the free list and checks: the
// blocks tile the area up to the region's end; every header and data address
// is 16-aligned and every size a multiple of 16 (at least 16); the free list
// is strictly ascending, its back links agree, every entry is a block of the
// tiling and no two free blocks are adjacent; bytes_in_use, from 0 up to
// peak_in_use, plus each free block's size + 16 equals usable_size.  Gives
// what is wrong first, or "" when all of it holds.  Never reads outside the
// block area, even when the arena is corrupt.
std::string ArenaFault(R_DMEM *ctx);

// FreeBlockSizes - data sizes of the free blocks in list order.
std::vector<uint32_t> FreeBlockSizes(R_DMEM *ctx);

// AlignedBuffer - `size` bytes at `offset` past a 16-aligned address, from
// the process heap, so that the sanitizers see its exact bounds.
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t size, size_t offset = 0);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer &) = delete;
    AlignedBuffer &operator=(const AlignedBuffer &) = delete;
    unsigned char *data() const { return data_; }
    size_t size() const { return size_; }

private:
    void *base_ = nullptr;
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace pelix_test

#endif
