// Fuzz target: the arena memory method driven by a program of operations.
//
// Input layout:
//   byte 0-1  arena size: 200 + (big-endian value % 3000), so sizes below the
//             smallest accepted (240) are tried too
//   byte 2    low 4 bits: misalignment of the caller's buffer (0..15);
//             bit 4: take the region from a parent arena instead
//   then      operations, each one opcode byte and its operand bytes:
//     op & 7 == 0,1  malloc  (size byte[s], op bit 3 zero-fill, bit 4 huge)
//     op & 7 == 2    realloc (slot byte, size byte[s], flags as malloc)
//     op & 7 == 3,4  free    (slot byte)
//     op & 7 == 5    refused release: misaligned or interior address (slot byte)
//     op & 7 == 6    free(NULL) / ctrl with an unknown code
//     op & 7 == 7    realloc of a misaligned or interior address
//
// After every step the arena is checked whole by the arena tests' checker
// (support/arena_check.h: the blocks tile the block area, everything is
// 16-aligned, the free list is address-ordered with no two free blocks
// adjacent, the bytes add up), and the step itself: the counters moved
// exactly as it says, a request fails exactly when no free block has room,
// the block handed out is a smallest free one with room (the lowest of
// equals), and every live block still holds the bytes last written into it
// (no overlap, no corruption).  At the end
// every block is released and the arena must be back to its starting state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/be.h"
#include "fuzz_support.h"
#include "support/arena_check.h"

using pelix_fuzz::fail;

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(uint8_t *out) {
        if (n == 0) {
            return false;
        }
        *out = *p++;
        --n;
        return true;
    }
};

struct Slot {
    unsigned char *ptr = nullptr;
    uint32_t size = 0;       // bytes asked for
    unsigned char fill = 0;  // every asked-for byte holds this
};

constexpr size_t k_slots = 32;
constexpr uint32_t k_hdr = 16;

R_DMEM_STATIC_BLOCK *block_at(unsigned char *p) {
    return reinterpret_cast<R_DMEM_STATIC_BLOCK *>(p);
}
R_DMEM_STATIC_BLOCK *link_next(R_DMEM_STATIC_BLOCK *b) {
    R_DMEM_STATIC_BLOCK *v;
    std::memcpy(&v, b->data + sizeof(void *), sizeof v);
    return v;
}

// The whole arena, through the one checker the arena tests use.
void check_arena(R_DMEM *ctx) {
    const std::string fault = pelix_test::ArenaFault(ctx);
    if (!fault.empty()) {
        fail("arena invariants", fault.c_str());
    }
}

// The free blocks before a request: header address and data size.
struct FreeBlock {
    uintptr_t at;
    uint32_t size;
};
using FreeList = std::vector<FreeBlock>;

FreeList free_blocks(const R_DMEM_STATIC_HEADER *h) {
    FreeList out;
    for (R_DMEM_STATIC_BLOCK *b = h->free_list; b != nullptr; b = link_next(b)) {
        out.push_back({reinterpret_cast<uintptr_t>(b), b->size});
    }
    return out;
}

// True when some free block has room for a rounded request of `r` bytes.
bool fits(const FreeList &before, uint32_t r) {
    for (const FreeBlock &f : before) {
        if (f.size >= r) {
            return true;
        }
    }
    return false;
}

// Best fit, as a property of the block handed out for `r`: it was free and
// has room, no free block with room was smaller, and of those as small it
// lies lowest.
void check_best_fit(const FreeList &before, uint32_t r, const unsigned char *data) {
    const uintptr_t got = reinterpret_cast<uintptr_t>(data) - k_hdr;
    const FreeBlock *chosen = nullptr;
    for (const FreeBlock &f : before) {
        if (f.at == got) {
            chosen = &f;
        }
    }
    PELIX_FUZZ_CHECK(chosen != nullptr, "the block handed out was not free");
    PELIX_FUZZ_CHECK(chosen->size >= r, "the block handed out is too small");
    for (const FreeBlock &f : before) {
        if (f.size < r || &f == chosen) {
            continue;
        }
        PELIX_FUZZ_CHECK(f.size > chosen->size || (f.size == chosen->size && f.at > chosen->at),
                         "a smaller (or as small and lower) free block had room");
    }
}

uint32_t rounded(uint32_t size) {
    uint32_t r = size < 16 ? 16 : size;
    return (r + 15u) & ~15u;
}

struct Counters {
    uint32_t allocs, frees, errors;
    explicit Counters(const R_DMEM_STATIC_HEADER *h)
        : allocs(h->num_allocs), frees(h->num_frees), errors(h->num_errors) {}
};

void expect_counters(const R_DMEM_STATIC_HEADER *h, const Counters &before, uint32_t da,
                     uint32_t df, uint32_t de) {
    PELIX_FUZZ_CHECK(h->num_allocs == before.allocs + da, "num_allocs moved wrongly");
    PELIX_FUZZ_CHECK(h->num_frees == before.frees + df, "num_frees moved wrongly");
    PELIX_FUZZ_CHECK(h->num_errors == before.errors + de, "num_errors moved wrongly");
}

void check_slots(const Slot *slots) {
    for (size_t i = 0; i < k_slots; ++i) {
        const Slot &s = slots[i];
        for (uint32_t k = 0; k < s.size; ++k) {
            if (s.ptr[k] != s.fill) {
                fail("a live block's contents changed");
            }
        }
    }
}

uint32_t read_size(Input &in, uint8_t op) {
    uint8_t a = 0, b = 0;
    in.take(&a);
    if (op & 0x10) {
        // Sizes at and around 2^31 and the top of the range.
        static const uint32_t huge[] = {0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffff0u,
                                        0xffffffffu, 0x7ffffff1u, 0xfffffff1u, 0x40000000u};
        return huge[a & 7];
    }
    if (op & 0x20) {
        in.take(&b);
        const unsigned char two[2] = {a, b};
        return pelix::be16(two);
    }
    return a;
}

unsigned char g_next_fill = 1;

// Writes the slot's pattern over the bytes asked for, and a fixed byte over
// the rest of the block (which is the caller's too), so no byte of a live
// block is left unwritten.
void set_contents(Slot &s) {
    s.fill = g_next_fill++;
    if (g_next_fill == 0) {
        g_next_fill = 1;
    }
    std::memset(s.ptr, s.fill, s.size);
    const uint32_t bsize = block_at(s.ptr - k_hdr)->size;
    std::memset(s.ptr + s.size, 0xee, bsize - s.size);
}

void do_malloc(R_DMEM *ctx, R_DMEM_STATIC_HEADER *h, Slot &s, uint32_t size, uint32_t flags) {
    if (s.ptr != nullptr) {
        return;  // slot busy: the program just skips
    }
    Counters c(h);
    int32_t in_use = h->bytes_in_use;
    const bool huge = size >= 0x80000000u;
    const FreeList before = free_blocks(h);
    void *out = reinterpret_cast<void *>(0x1);  // must stay as it is on failure
    int st = R_DMEM_malloc(&out, size, ctx, flags);
    if (huge || !fits(before, rounded(size))) {
        PELIX_FUZZ_CHECK(st == R_DMEM_ERR_ALLOC, "malloc without a fitting block must give 10003");
        PELIX_FUZZ_CHECK(out == reinterpret_cast<void *>(0x1), "failed malloc wrote its out");
        PELIX_FUZZ_CHECK(h->bytes_in_use == in_use, "failed malloc changed bytes_in_use");
        expect_counters(h, c, 0, 0, 0);
        return;
    }
    PELIX_FUZZ_CHECK(st == 0, "malloc failed though a block fits");
    unsigned char *p = static_cast<unsigned char *>(out);
    check_best_fit(before, rounded(size), p);
    R_DMEM_STATIC_BLOCK *b = block_at(p - k_hdr);
    uint32_t r = rounded(size);
    PELIX_FUZZ_CHECK(b->size == r || b->size == r + 16, "handed-out block has the wrong size");
    PELIX_FUZZ_CHECK(h->bytes_in_use == in_use + static_cast<int32_t>(b->size + k_hdr),
                     "bytes_in_use not raised by size + 16");
    PELIX_FUZZ_CHECK(h->peak_in_use >= h->bytes_in_use, "peak below bytes_in_use");
    expect_counters(h, c, 1, 0, 0);
    if (flags & R_DMEM_ZERO_FILL) {
        for (uint32_t k = 0; k < r; ++k) {
            if (p[k] != 0) {
                fail("zero-filled block has a non-zero byte");
            }
        }
    }
    s.ptr = p;
    s.size = size;
    set_contents(s);
}

void do_free(R_DMEM *ctx, R_DMEM_STATIC_HEADER *h, Slot &s) {
    if (s.ptr == nullptr) {
        return;
    }
    Counters c(h);
    int32_t in_use = h->bytes_in_use;
    uint32_t bsize = block_at(s.ptr - k_hdr)->size;
    R_DMEM_free(s.ptr, ctx);
    PELIX_FUZZ_CHECK(h->bytes_in_use == in_use - static_cast<int32_t>(bsize + k_hdr),
                     "free did not lower bytes_in_use by size + 16");
    expect_counters(h, c, 0, 1, 0);
    s = Slot();
}

// An address the release checks must refuse: not 16-aligned, or 16-aligned
// inside a live block where the 16 bytes below hold its known contents.
unsigned char *bad_address(const Slot &s, uint8_t sel) {
    if (s.ptr == nullptr) {
        return nullptr;
    }
    if ((sel & 1) && s.size >= 16) {
        uint32_t k = 1 + (sel >> 1) % (s.size / 16);
        return s.ptr + 16 * k;
    }
    return s.ptr + 1 + (sel >> 1) % 15;
}

void do_realloc(R_DMEM *ctx, R_DMEM_STATIC_HEADER *h, Slot &s, uint32_t size, uint32_t flags) {
    if (s.ptr == nullptr) {
        // Reallocating nothing is a plain allocation.
        Counters c(h);
        const bool huge = size >= 0x80000000u;
        const FreeList before = free_blocks(h);
        void *p = nullptr;
        int st = R_DMEM_realloc(&p, size, ctx, 0, flags);
        if (huge || !fits(before, rounded(size))) {
            PELIX_FUZZ_CHECK(st == R_DMEM_ERR_ALLOC && p == nullptr, "realloc(NULL) failure wrong");
            expect_counters(h, c, 0, 0, 0);
            return;
        }
        PELIX_FUZZ_CHECK(st == 0 && p != nullptr, "realloc(NULL) failed though a block fits");
        check_best_fit(before, rounded(size), static_cast<unsigned char *>(p));
        expect_counters(h, c, 1, 0, 0);
        if (flags & R_DMEM_ZERO_FILL) {
            for (uint32_t k = 0; k < rounded(size); ++k) {
                if (static_cast<unsigned char *>(p)[k] != 0) {
                    fail("realloc(NULL) not zeroed");
                }
            }
        }
        s.ptr = static_cast<unsigned char *>(p);
        s.size = size;
        set_contents(s);
        return;
    }
    Counters c(h);
    int32_t in_use = h->bytes_in_use;
    R_DMEM_STATIC_BLOCK *old = block_at(s.ptr - k_hdr);
    uint32_t old_bsize = old->size;
    std::vector<unsigned char> before(s.ptr, s.ptr + old_bsize);
    const bool huge = size >= 0x80000000u;
    const FreeList free_before = free_blocks(h);
    void *p = s.ptr;
    // The caller's old size plays no part: pass a misleading one.
    int st = R_DMEM_realloc(&p, size, ctx, 12345, flags);
    if (huge || !fits(free_before, rounded(size))) {
        PELIX_FUZZ_CHECK(st == R_DMEM_ERR_ALLOC, "realloc without room must give 10003");
        PELIX_FUZZ_CHECK(p == s.ptr, "failed realloc changed the address");
        PELIX_FUZZ_CHECK(h->bytes_in_use == in_use, "failed realloc changed bytes_in_use");
        PELIX_FUZZ_CHECK(std::memcmp(s.ptr, before.data(), old_bsize) == 0,
                         "failed realloc changed the old block");
        expect_counters(h, c, 0, 0, 0);
        return;
    }
    PELIX_FUZZ_CHECK(st == 0, "realloc failed though a block fits beside the old one");
    unsigned char *np = static_cast<unsigned char *>(p);
    check_best_fit(free_before, rounded(size), np);
    PELIX_FUZZ_CHECK(np != s.ptr, "realloc kept the block in place");
    uint32_t k = old_bsize < size ? old_bsize : size;
    PELIX_FUZZ_CHECK(std::memcmp(np, before.data(), k) == 0, "realloc lost the old contents");
    if (flags & R_DMEM_ZERO_FILL) {
        for (uint32_t i = k; i < size; ++i) {
            if (np[i] != 0) {
                fail("realloc did not zero past the old contents");
            }
        }
    }
    uint32_t nbsize = block_at(np - k_hdr)->size;
    PELIX_FUZZ_CHECK(
        h->bytes_in_use == in_use + static_cast<int32_t>(nbsize) - static_cast<int32_t>(old_bsize),
        "realloc bytes_in_use wrong");
    expect_counters(h, c, 1, 1, 0);
    s.ptr = np;
    s.size = size;
    set_contents(s);
}

void run_program(R_DMEM *ctx, Input in) {
    R_DMEM_STATIC_HEADER *h = pelix_test::ArenaHeader(ctx);
    PELIX_FUZZ_CHECK(h != nullptr, "ctrl 1 gave no header");
    const int32_t start_in_use = h->bytes_in_use;
    check_arena(ctx);
    Slot slots[k_slots];
    uint8_t op;
    while (in.take(&op)) {
        uint8_t sel = 0;
        uint32_t flags = (op & 0x08) ? R_DMEM_ZERO_FILL : 0;
        switch (op & 7) {
            case 0:
            case 1: {
                uint32_t size = read_size(in, op);
                in.take(&sel);
                do_malloc(ctx, h, slots[sel % k_slots], size, flags);
                break;
            }
            case 2: {
                in.take(&sel);
                uint32_t size = read_size(in, op);
                do_realloc(ctx, h, slots[sel % k_slots], size, flags);
                break;
            }
            case 3:
            case 4:
                in.take(&sel);
                do_free(ctx, h, slots[sel % k_slots]);
                break;
            case 5: {
                in.take(&sel);
                unsigned char *bad = bad_address(slots[sel % k_slots], op);
                if (bad == nullptr) {
                    break;
                }
                Counters c(h);
                int32_t in_use = h->bytes_in_use;
                R_DMEM_free(bad, ctx);
                PELIX_FUZZ_CHECK(h->bytes_in_use == in_use, "refused release changed bytes_in_use");
                expect_counters(h, c, 0, 0, 1);
                break;
            }
            case 6: {
                Counters c(h);
                if (op & 0x08) {
                    R_DMEM_free(nullptr, ctx);
                } else {
                    void *out = reinterpret_cast<void *>(0x2);
                    int st = R_DMEM_ctrl(ctx, 2u + (op >> 4), 0, &out);
                    PELIX_FUZZ_CHECK(st == 0,
                                     "unknown ctrl code on a parentless arena must give 0");
                    PELIX_FUZZ_CHECK(out == reinterpret_cast<void *>(0x2),
                                     "unknown ctrl wrote out");
                }
                expect_counters(h, c, 0, 0, 0);
                break;
            }
            case 7: {
                in.take(&sel);
                unsigned char *bad = bad_address(slots[sel % k_slots], op);
                if (bad == nullptr) {
                    break;
                }
                Counters c(h);
                void *p = bad;
                int st = R_DMEM_realloc(&p, 32, ctx, 0, 0);
                bool aligned = reinterpret_cast<uintptr_t>(bad) % 16 == 0;
                PELIX_FUZZ_CHECK(st == (aligned ? R_DMEM_ERR_BAD_HEADER : R_DMEM_ERR_ALIGNMENT),
                                 "realloc of a bad address: wrong status");
                PELIX_FUZZ_CHECK(p == bad, "refused realloc changed the address");
                expect_counters(h, c, 0, 0, 1);
                break;
            }
        }
        check_arena(ctx);
        check_slots(slots);
    }
    for (Slot &s : slots) {
        do_free(ctx, h, s);
    }
    check_arena(ctx);
    PELIX_FUZZ_CHECK(h->bytes_in_use == start_in_use, "blocks left after releasing them all");
    PELIX_FUZZ_CHECK(h->free_list != nullptr && link_next(h->free_list) == nullptr,
                     "releasing everything must leave one free block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    pelix_fuzz::ExactCopy copy(data, size);
    const unsigned char *d = copy.data();
    uint32_t arena_size = 200u + pelix::be16(d) % 3000u;
    uint32_t misalign = d[2] & 15u;
    bool with_parent = (d[2] & 0x10) != 0;
    Input program{d + 3, size - 3};

    if (!with_parent) {
        // The buffer is exactly misalign + arena_size bytes, so a write past
        // the arena's end lands in the redzone.
        unsigned char *buf = static_cast<unsigned char *>(std::malloc(misalign + arena_size));
        unsigned char *base = buf + misalign;
        R_DMEM_STATIC_PARAMS params{arena_size, base};
        R_DMEM *ctx = reinterpret_cast<R_DMEM *>(0x3);
        int st = R_DMEM_new(&ctx, R_DMEM_meth_static(), nullptr, &params);
        if (arena_size < 240) {
            PELIX_FUZZ_CHECK(st == R_DMEM_ERR_TOO_SMALL, "arena below 240 bytes must give 10011");
            PELIX_FUZZ_CHECK(ctx == reinterpret_cast<R_DMEM *>(0x3), "refused new wrote out");
            std::free(buf);
            return 0;
        }
        PELIX_FUZZ_CHECK(st == 0, "arena of 240 bytes or more must be made");
        R_DMEM_STATIC_HEADER *h = pelix_test::ArenaHeader(ctx);
        // Region: start moved up to 16, length lowered to a multiple of 16.
        uintptr_t b = reinterpret_cast<uintptr_t>(base);
        uint32_t len = arena_size & ~15u;
        uintptr_t start = b;
        if (b % 16 != 0) {
            start = (b + 15) & ~static_cast<uintptr_t>(15);
            len -= 16;
        }
        PELIX_FUZZ_CHECK(reinterpret_cast<uintptr_t>(h) == start, "header not at region start");
        PELIX_FUZZ_CHECK(h->usable_size == len - 48, "usable_size wrong");
        PELIX_FUZZ_CHECK(ctx->parent == nullptr && (ctx->flags & R_DMEM_CTX_OWNED),
                         "record fields wrong");
        PELIX_FUZZ_CHECK(h->num_allocs == 1, "the record is the one allocation after new");
        run_program(ctx, program);
        PELIX_FUZZ_CHECK(R_DMEM_cleanup(ctx) == 0, "cleanup must give 0");
        std::free(buf);
        return 0;
    }

    // Region and record taken from a parent arena; cleanup gives both back.
    const uint32_t parent_size = 8192;
    unsigned char *pbuf = static_cast<unsigned char *>(std::malloc(parent_size));
    R_DMEM_STATIC_PARAMS pparams{parent_size, pbuf};
    R_DMEM *parent = nullptr;
    PELIX_FUZZ_CHECK(R_DMEM_new(&parent, R_DMEM_meth_static(), nullptr, &pparams) == 0,
                     "parent arena");
    R_DMEM_STATIC_HEADER *ph = pelix_test::ArenaHeader(parent);
    const int32_t parent_in_use = ph->bytes_in_use;
    R_DMEM_STATIC_PARAMS params{arena_size, nullptr};
    R_DMEM *ctx = nullptr;
    int st = R_DMEM_new(&ctx, R_DMEM_meth_static(), parent, &params);
    if (arena_size < 240) {
        PELIX_FUZZ_CHECK(st == R_DMEM_ERR_TOO_SMALL, "child arena below 240 must give 10011");
    } else if (st == 0) {
        PELIX_FUZZ_CHECK(ctx->parent == parent, "child's parent not recorded");
        run_program(ctx, program);
        PELIX_FUZZ_CHECK(R_DMEM_cleanup(ctx) == 0, "child cleanup must give 0");
    } else {
        PELIX_FUZZ_CHECK(st == R_DMEM_ERR_ALLOC, "child arena refused with a strange status");
    }
    check_arena(parent);
    PELIX_FUZZ_CHECK(ph->bytes_in_use == parent_in_use,
                     "child did not give back region and record");
    PELIX_FUZZ_CHECK(R_DMEM_cleanup(parent) == 0, "parent cleanup");
    std::free(pbuf);
    return 0;
}
