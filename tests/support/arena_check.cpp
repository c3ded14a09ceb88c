/*
 * Reads a static arena's bookkeeping straight from memory and reports the first rule that does not
 * hold. ArenaFault works in two passes: it steps through the block area and records each block's
 * address in a set, then follows the free list and accepts an entry only if its address is in that
 * set. A last sum ties the free blocks to the header's counters. The other readers take the list
 * and counters as they find them, without these checks.
 */
#include "support/arena_check.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace pelix_test {

namespace {

struct Links {
    R_DMEM_STATIC_BLOCK *prev;
    R_DMEM_STATIC_BLOCK *next;
};

uintptr_t addr(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

// A free block keeps its two list pointers in its own data, 16 bytes past the block's start. They
// mean something only while the block is free.
Links links_of(const R_DMEM_STATIC_BLOCK *b) {
    Links l;
    std::memcpy(&l, reinterpret_cast<const unsigned char *>(b) + 16, sizeof l);
    return l;
}

// Fault - a message built with <<, handed back as the checker's string.
class Fault {
public:
    template <typename T>
    Fault &operator<<(const T &value) {
        text_ << value;
        return *this;
    }
    // Implicit, so that a chain of << in a return statement turns into the std::string result
    // before the temporary is gone.
    operator std::string() const { return text_.str(); }

private:
    std::ostringstream text_;
};

}  // namespace

R_DMEM_STATIC_HEADER *ArenaHeader(R_DMEM *ctx) {
    void *out = nullptr;
    if (R_DMEM_ctrl(ctx, R_DMEM_CTRL_GET_ARENA, 0, &out) != 0) {
        return nullptr;
    }
    return static_cast<R_DMEM_STATIC_HEADER *>(out);
}

int32_t LibraryArenaBytesInUse() {
    R_DMEM *ctx = nullptr;
    // The method table tells an arena from the heap. Without this test a heap context would be
    // asked for an arena header.
    if (Sec_PELIX_GetMemMethod(&ctx) != 0 || ctx->meth != R_DMEM_meth_static()) {
        return -1;
    }
    const R_DMEM_STATIC_HEADER *h = ArenaHeader(ctx);
    return h == nullptr ? -1 : h->bytes_in_use;
}

std::string ArenaFault(R_DMEM *ctx) {
    if (ctx == nullptr) {
        return Fault() << "no context";
    }
    if (ctx->meth != R_DMEM_meth_static()) {
        return Fault() << "not an arena context";
    }
    const auto *h = static_cast<const R_DMEM_STATIC_HEADER *>(ctx->data);
    if (h == nullptr) {
        return Fault() << "no arena header";
    }
    if (addr(h) % 16 != 0) {
        return Fault() << "header not 16-aligned";
    }
    if (h->start != reinterpret_cast<const unsigned char *>(h) + 48) {
        return Fault() << "start is not header + 48";
    }
    if (h->usable_size % 16 != 0 || h->usable_size < 32) {
        return Fault() << "usable_size " << h->usable_size;
    }
    if (h->total_size != h->usable_size) {
        return Fault() << "total_size " << h->total_size << " != usable_size " << h->usable_size;
    }

    const uintptr_t start = addr(h->start);
    const uintptr_t end = start + h->usable_size;
    std::set<uintptr_t> blocks;
    uintptr_t p = start;
    while (p != end) {
        // A block needs at least 32 bytes, 16 of header and 16 of data. The loop never moves p
        // past end, so the unsigned difference cannot wrap.
        if (end - p < 32) {
            return Fault() << "block at offset " << (p - start) << " runs past the end";
        }
        const auto *b = reinterpret_cast<const R_DMEM_STATIC_BLOCK *>(p);
        if (addr(b->data) != p + 16) {
            return Fault() << "block at offset " << (p - start) << ": data word wrong";
        }
        if (b->size % 16 != 0 || b->size < 16) {
            return Fault() << "block at offset " << (p - start) << ": size " << b->size;
        }
        // Compares against the room left instead of adding to p, which could overflow. With 64
        // bytes left, a size of 48 just fits.
        if (b->size > end - p - 16) {
            return Fault() << "block at offset " << (p - start) << " of size " << b->size
                           << " runs past the end";
        }
        blocks.insert(p);
        // A block of size 32 at offset 0 puts the next one at offset 48. Since size is at least 16
        // by now, the walk always advances.
        p += 16 + b->size;
    }

    uint64_t free_bytes = 0;
    const R_DMEM_STATIC_BLOCK *prev = nullptr;
    size_t count = 0;
    for (const R_DMEM_STATIC_BLOCK *b = h->free_list; b != nullptr; b = links_of(b).next) {
        // A list without repeats has at most as many entries as there are blocks, so one more
        // proves a cycle and ends the loop.
        if (++count > blocks.size()) {
            return Fault() << "free list has a cycle";
        }
        // Must come before any read through b: a stray pointer is turned away here without being
        // followed.
        if (blocks.count(addr(b)) == 0) {
            return Fault() << "free entry " << count << " is not a block of the area";
        }
        if (links_of(b).prev != prev) {
            return Fault() << "free entry " << count << ": prev link wrong";
        }
        if (prev != nullptr) {
            if (addr(b) <= addr(prev)) {
                return Fault() << "free list not ascending at entry " << count;
            }
            // The previous block's data ends exactly where this header begins, so the two should
            // have been merged into one.
            if (addr(prev->data) + prev->size == addr(b)) {
                return Fault() << "free entries " << count - 1 << " and " << count
                               << " are adjacent";
            }
        }
        free_bytes += b->size + 16u;
        prev = b;
    }
    // Summed in 64 bits so that a negative count cannot wrap round to a match: -16 becomes
    // 4294967280, and adding 272 free bytes does not give 256.
    if (static_cast<uint64_t>(static_cast<uint32_t>(h->bytes_in_use)) + free_bytes !=
        h->usable_size) {
        return Fault() << "bytes_in_use " << h->bytes_in_use << " + free " << free_bytes
                       << " != usable_size " << h->usable_size;
    }
    if (h->bytes_in_use < 0) {
        return Fault() << "bytes_in_use " << h->bytes_in_use << " below 0";
    }
    if (h->peak_in_use < h->bytes_in_use) {
        return Fault() << "peak_in_use below bytes_in_use";
    }
    return std::string();
}

std::vector<uint32_t> FreeBlockSizes(R_DMEM *ctx) {
    std::vector<uint32_t> sizes;
    R_DMEM_STATIC_HEADER *h = ArenaHeader(ctx);
    if (h == nullptr) {
        // An empty result stands for a context without an arena header as well as for an arena
        // with no free block.
        return sizes;
    }
    for (const R_DMEM_STATIC_BLOCK *b = h->free_list; b != nullptr; b = links_of(b).next) {
        sizes.push_back(b->size);
    }
    return sizes;
}

AlignedBuffer::AlignedBuffer(size_t size, size_t offset) : size_(size) {
    // The allocation ends with the last usable byte, so an overrun by one leaves it. An offset of
    // 1 gives an address that is 1 past a multiple of 16.
    if (posix_memalign(&base_, 16, offset + size) != 0) {
        std::abort();
    }
    data_ = static_cast<unsigned char *>(base_) + offset;
}

AlignedBuffer::~AlignedBuffer() {
    // Frees base_, because data_ may point past the start of the allocation.
    std::free(base_);
}

}  // namespace pelix_test
