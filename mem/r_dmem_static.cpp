// Arena memory method, "mem_malloc": best fit over one fixed region.
//
// The region begins with the arena header (48 bytes reserved); the rest, the
// block area, is tiled by blocks that each sit behind a 16-byte header.  Free
// blocks form one doubly linked list in address order whose links live in
// the first two words of each free block's data.  A release merges the block
// with its free neighbours, so no two free blocks are ever adjacent and the
// list stays short.  Every operation costs one walk over the free list and
// nothing else, and after create nothing here calls an allocator: all of the
// bookkeeping lies inside the region.
//
// The region is either a caller's buffer (no parent), which the caller keeps
// owning, or one block taken from a parent context.

#include "pelix.h"

#include <stdint.h>
#include <string.h>

static_assert(sizeof(R_DMEM_STATIC_BLOCK) == 16, "a block header is exactly 16 bytes");
static_assert(sizeof(R_DMEM_STATIC_HEADER) <= 48,
              "the arena header fits the 48 bytes reserved for it");

namespace {

using Block = R_DMEM_STATIC_BLOCK;
using Arena = R_DMEM_STATIC_HEADER;

constexpr uint32_t k_align = 16;
constexpr uint32_t k_block_header = 16;
constexpr uint32_t k_arena_header = 48;
constexpr uint32_t k_min_region = 240;
constexpr uint32_t k_min_block = 16;
// A remainder of this many bytes or fewer stays with the block handed out;
// anything larger (32 or more, sizes being multiples of 16) is split off.
constexpr uint32_t k_max_kept_remainder = 23;
// Requests from here up are refused before any rounding, so rounding can
// never wrap.
constexpr uint32_t k_max_request = 0x80000000u;

// Links of a free block, kept in the first bytes of its data.
struct FreeLinks {
    Block *prev;
    Block *next;
};
static_assert(sizeof(FreeLinks) <= k_min_block, "the free-list links fit the smallest block");

// A block's data begins 16 bytes past its header: every header on the list
// or checked on release says so in its data word, and computing the address
// spares a load on every link step.
unsigned char *data_of(const Block *block) {
    return reinterpret_cast<unsigned char *>(const_cast<Block *>(block)) + k_block_header;
}

FreeLinks *links_of(Block *block) {
    return reinterpret_cast<FreeLinks *>(data_of(block));
}

Block *header_of(void *address) {
    return reinterpret_cast<Block *>(static_cast<unsigned char *>(address) - k_block_header);
}

unsigned char *end_of(const Block *block) {
    return data_of(block) + block->size;
}

unsigned char *area_end(const Arena *arena) {
    return arena->start + arena->usable_size;
}

uintptr_t addr(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

uint32_t round_up_16(uint32_t size) {
    return (size + (k_align - 1)) & ~(k_align - 1);
}

// The counters are kept with wrap-around arithmetic: bytes_in_use is a signed
// 32-bit figure, and a huge region must not turn its update into undefined
// behaviour.
void add_in_use(Arena *arena, uint32_t bytes) {
    arena->bytes_in_use = static_cast<int32_t>(static_cast<uint32_t>(arena->bytes_in_use) + bytes);
}

void sub_in_use(Arena *arena, uint32_t bytes) {
    arena->bytes_in_use = static_cast<int32_t>(static_cast<uint32_t>(arena->bytes_in_use) - bytes);
}

Arena *arena_of(R_DMEM *ctx) {
    return static_cast<Arena *>(ctx->data);
}

void unlink_block(Arena *arena, Block *block) {
    FreeLinks *l = links_of(block);
    if (l->prev != nullptr) {
        links_of(l->prev)->next = l->next;
    } else {
        arena->free_list = l->next;
    }
    if (l->next != nullptr) {
        links_of(l->next)->prev = l->prev;
    }
}

// find_best_fit - the free block with the smallest size of at least `r`; of
// equal sizes the lower-addressed one, and an exact fit ends the walk.
Block *find_best_fit(const Arena *arena, uint32_t r) {
    Block *best = nullptr;
    for (Block *b = arena->free_list; b != nullptr; b = links_of(b)->next) {
        if (b->size < r) {
            continue;
        }
        if (best == nullptr || b->size < best->size) {
            best = b;
            if (b->size == r) {
                break;
            }
        }
    }
    return best;
}

// take_block - hands out `block` (on the free list, size >= r) with r data
// bytes, splitting off a free remainder that is worth keeping.
void take_block(Arena *arena, Block *block, uint32_t r) {
    uint32_t remainder = block->size - r;
    if (remainder > k_max_kept_remainder) {
        Block *rest = reinterpret_cast<Block *>(block->data + r);
        FreeLinks l = *links_of(block);
        rest->data = reinterpret_cast<unsigned char *>(rest) + k_block_header;
        rest->size = remainder - k_block_header;
        links_of(rest)->prev = l.prev;
        links_of(rest)->next = l.next;
        if (l.prev != nullptr) {
            links_of(l.prev)->next = rest;
        } else {
            arena->free_list = rest;
        }
        if (l.next != nullptr) {
            links_of(l.next)->prev = rest;
        }
        block->size = r;
    } else {
        unlink_block(arena, block);
    }
    add_in_use(arena, block->size + k_block_header);
    arena->num_allocs += 1;
    if (arena->bytes_in_use > arena->peak_in_use) {
        arena->peak_in_use = arena->bytes_in_use;
    }
}

int arena_alloc(Arena *arena, uint32_t size, uint32_t flags, void **out_ptr) {
    if (size >= k_max_request) {
        return R_DMEM_ERR_ALLOC;
    }
    uint32_t r = round_up_16(size < k_min_block ? k_min_block : size);
    Block *block = find_best_fit(arena, r);
    if (block == nullptr) {
        return R_DMEM_ERR_ALLOC;
    }
    take_block(arena, block, r);
    // Only the r bytes asked for: a block taken whole may carry 16 more.
    if ((flags & R_DMEM_ZERO_FILL) != 0) {
        memset(block->data, 0, r);
    }
    *out_ptr = block->data;
    return 0;
}

// find_free_neighbours - the free blocks that would lie just below and just
// above `block` in the list.  False when `block` overlaps either of them,
// which means it is free already (a second release) or its header is forged.
bool find_free_neighbours(const Arena *arena, const Block *block, Block **out_prev,
                          Block **out_next) {
    Block *prev = nullptr;
    Block *next = arena->free_list;
    while (next != nullptr && addr(next) <= addr(block)) {
        prev = next;
        next = links_of(next)->next;
    }
    if (prev != nullptr && addr(end_of(prev)) > addr(block)) {
        return false;
    }
    if (next != nullptr && addr(end_of(block)) > addr(next)) {
        return false;
    }
    *out_prev = prev;
    *out_next = next;
    return true;
}

enum class BlockCheck { ok, misaligned, bad_header };

// check_block - whether `address` is a block of this arena that is allocated.
// Nothing is written, and nothing outside the block area is read: the header
// words below the address are only looked at once the address is known to
// lie inside the area.
BlockCheck check_block(const Arena *arena, void *address, Block **out_block, Block **out_prev,
                       Block **out_next) {
    if (addr(address) % k_align != 0) {
        return BlockCheck::misaligned;
    }
    uintptr_t lowest = addr(arena->start) + k_block_header;
    uintptr_t end = addr(area_end(arena));
    if (addr(address) < lowest || addr(address) >= end) {
        return BlockCheck::bad_header;
    }
    Block *block = header_of(address);
    if (block->data != address) {
        return BlockCheck::bad_header;
    }
    if (block->size % k_align != 0 || block->size < k_min_block ||
        block->size > end - addr(address)) {
        return BlockCheck::bad_header;
    }
    if (!find_free_neighbours(arena, block, out_prev, out_next)) {
        return BlockCheck::bad_header;
    }
    *out_block = block;
    return BlockCheck::ok;
}

// release_block - puts a checked, allocated block back on the free list
// between its free neighbours `prev` and `next` (from find_free_neighbours)
// and merges it with those it touches.
void release_block(Arena *arena, Block *block, Block *prev, Block *next) {
    sub_in_use(arena, block->size + k_block_header);
    links_of(block)->prev = prev;
    links_of(block)->next = next;
    if (prev != nullptr) {
        links_of(prev)->next = block;
    } else {
        arena->free_list = block;
    }
    if (next != nullptr) {
        links_of(next)->prev = block;
    }

    for (Block *n = links_of(block)->next;
         n != nullptr && end_of(block) == reinterpret_cast<unsigned char *>(n);
         n = links_of(block)->next) {
        unlink_block(arena, n);
        block->size += n->size + k_block_header;
    }
    for (Block *p = links_of(block)->prev;
         p != nullptr && end_of(p) == reinterpret_cast<unsigned char *>(block);
         p = links_of(block)->prev) {
        unlink_block(arena, block);
        p->size += block->size + k_block_header;
        block = p;
    }
    arena->num_frees += 1;
}

// lay_out_arena - the header at `region` (16-aligned) and one free block
// spanning the block area.  The rest of the region is not cleared.
Arena *lay_out_arena(unsigned char *region, uint32_t region_len) {
    Arena *arena = reinterpret_cast<Arena *>(region);
    memset(arena, 0, sizeof(Arena));
    arena->usable_size = region_len - k_arena_header;
    arena->start = region + k_arena_header;
    Block *first = reinterpret_cast<Block *>(arena->start);
    first->data = arena->start + k_block_header;
    first->size = arena->usable_size - k_block_header;
    links_of(first)->prev = nullptr;
    links_of(first)->next = nullptr;
    arena->free_list = first;
    arena->total_size = first->size + k_block_header;
    return arena;
}

int r_dmem_static_new(R_DMEM **out_ctx, const R_DMEM_METH *, R_DMEM *parent, void *params) {
    if (params == nullptr) {
        return R_DMEM_ERR_NULL_ARG;
    }
    const R_DMEM_STATIC_PARAMS *p = static_cast<R_DMEM_STATIC_PARAMS *>(params);
    uint32_t size = p->size;
    if (size < k_min_region) {
        return R_DMEM_ERR_TOO_SMALL;
    }

    unsigned char *region;
    void *parent_block = nullptr;
    if (parent != nullptr) {
        // Rounding the largest sizes up would wrap to a tiny region.
        if (size > UINT32_MAX - (k_align - 1)) {
            return R_DMEM_ERR_ALLOC;
        }
        size = round_up_16(size);
        int status = R_DMEM_malloc(&parent_block, size, parent, 0);
        if (status != 0) {
            return status;
        }
        region = static_cast<unsigned char *>(parent_block);
    } else {
        if (p->buffer == nullptr) {
            return R_DMEM_ERR_NULL_ARG;
        }
        size &= ~(k_align - 1);
        region = static_cast<unsigned char *>(p->buffer);
    }
    // A start that is not 16-aligned moves up inside the memory given; a heap
    // parent on a 32-bit target returns 8-aligned blocks, so this happens
    // with a parent as well as with a caller's buffer.
    uint32_t shift = 0;
    if (addr(region) % k_align != 0) {
        shift = k_align - static_cast<uint32_t>(addr(region) % k_align);
        region += shift;
        size -= k_align;
    }
    Arena *arena = lay_out_arena(region, size);

    R_DMEM *ctx = nullptr;
    if (parent != nullptr) {
        // The parent's address is the region start less the shift; cleanup
        // gives that back.
        arena->reserved = shift;
        void *record = nullptr;
        int status = parent->meth->malloc_fn(&record, sizeof(R_DMEM), parent, R_DMEM_ZERO_FILL);
        if (status != 0) {
            parent->meth->free_fn(parent_block, parent);
            return status;
        }
        ctx = static_cast<R_DMEM *>(record);
        ctx->parent = parent;
    } else {
        // A region of 240 bytes or more always has room for the record.
        void *record = nullptr;
        if (arena_alloc(arena, sizeof(R_DMEM), R_DMEM_ZERO_FILL, &record) != 0) {
            return R_DMEM_ERR_TOO_SMALL;
        }
        ctx = static_cast<R_DMEM *>(record);
    }
    ctx->meth = R_DMEM_meth_static();
    ctx->data = arena;
    ctx->flags |= R_DMEM_CTX_OWNED;
    *out_ctx = ctx;
    return 0;
}

int r_dmem_static_cleanup(R_DMEM *ctx) {
    R_DMEM *parent = ctx->parent;
    if (parent == nullptr) {
        return 0;  // all of it lies in the caller's buffer
    }
    Arena *arena = arena_of(ctx);
    void *parent_block = reinterpret_cast<unsigned char *>(arena) - arena->reserved;
    parent->meth->free_fn(parent_block, parent);
    if ((ctx->flags & R_DMEM_CTX_OWNED) != 0) {
        parent->meth->free_fn(ctx, parent);
    }
    return 0;
}

int r_dmem_static_malloc(void **out_ptr, uint32_t size, R_DMEM *ctx, uint32_t flags) {
    return arena_alloc(arena_of(ctx), size, flags, out_ptr);
}

int r_dmem_static_realloc(void **inout_ptr, uint32_t new_size, R_DMEM *ctx, uint32_t,
                          uint32_t flags) {
    Arena *arena = arena_of(ctx);
    if (*inout_ptr == nullptr) {
        return arena_alloc(arena, new_size, flags, inout_ptr);
    }
    Block *old_block = nullptr;
    Block *prev = nullptr;
    Block *next = nullptr;
    switch (check_block(arena, *inout_ptr, &old_block, &prev, &next)) {
        case BlockCheck::misaligned:
            arena->num_errors += 1;
            return R_DMEM_ERR_ALIGNMENT;
        case BlockCheck::bad_header:
            arena->num_errors += 1;
            return R_DMEM_ERR_BAD_HEADER;
        case BlockCheck::ok:
            break;
    }
    // The block's own size counts; the caller's old size plays no part.
    uint32_t keep = old_block->size < new_size ? old_block->size : new_size;
    // Never grown in place: the new block is taken while the old one is held.
    void *fresh = nullptr;
    int status = arena_alloc(arena, new_size, flags, &fresh);
    if (status != 0) {
        return status;
    }
    memcpy(fresh, old_block->data, keep);
    if ((flags & R_DMEM_ZERO_FILL) != 0 && keep < new_size) {
        memset(static_cast<unsigned char *>(fresh) + keep, 0, new_size - keep);
    }
    // The new block may have changed the old one's free neighbours.
    (void)find_free_neighbours(arena, old_block, &prev, &next);
    release_block(arena, old_block, prev, next);
    *inout_ptr = fresh;
    return 0;
}

void r_dmem_static_free(void *ptr, R_DMEM *ctx) {
    if (ptr == nullptr) {
        return;
    }
    Arena *arena = arena_of(ctx);
    Block *block = nullptr;
    Block *prev = nullptr;
    Block *next = nullptr;
    if (check_block(arena, ptr, &block, &prev, &next) != BlockCheck::ok) {
        arena->num_errors += 1;
        return;
    }
    release_block(arena, block, prev, next);
}

int r_dmem_static_ctrl(R_DMEM *ctx, uint32_t code, uintptr_t arg, void **out_value) {
    if (code == R_DMEM_CTRL_GET_ARENA) {
        if (out_value == nullptr) {
            return R_DMEM_ERR_NULL_ARG;
        }
        *out_value = ctx->data;
        return 0;
    }
    if (ctx->parent != nullptr) {
        return ctx->parent->meth->ctrl(ctx->parent, code, arg, out_value);
    }
    return 0;
}

const R_DMEM_METH k_static_method = {
    "mem_malloc",
    r_dmem_static_new,
    r_dmem_static_cleanup,
    r_dmem_static_malloc,
    r_dmem_static_realloc,
    r_dmem_static_free,
    r_dmem_static_ctrl,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" const R_DMEM_METH *R_DMEM_meth_static(void) {
    return &k_static_method;
}
