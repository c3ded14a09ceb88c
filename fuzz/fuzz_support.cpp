#include "fuzz_support.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/heap_seam.h"
#include "core/log.h"

namespace pelix_fuzz {

void fail(const char *what, const char *detail) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s%s%s\n", what, detail ? ": " : "",
                 detail ? detail : "");
    std::abort();
}

ExactCopy::ExactCopy(const uint8_t *data, size_t size)
    : data_(static_cast<unsigned char *>(std::malloc(size))), size_(size) {
    // malloc(0) gives a block with no usable byte (or null, which the code
    // under test must take as a missing argument).
    if (data_ == nullptr && size != 0) fail("out of memory copying the input");
    if (size != 0) std::memcpy(data_, data, size);
}

ExactCopy::~ExactCopy() { std::free(data_); }

namespace {

long g_live = 0;
long g_total = 0;

void *counting_malloc(size_t size) {
    void *p = std::malloc(size);
    if (p != nullptr) {
        ++g_live;
        ++g_total;
    }
    return p;
}

void *counting_realloc(void *block, size_t size) {
    if (block != nullptr && size == 0) {
        // Treated as a release and a zero-byte allocation, whatever the
        // platform's realloc does with it.
        std::free(block);
        --g_live;
        return counting_malloc(0);
    }
    void *p = std::realloc(block, size);
    if (p != nullptr && block == nullptr) {
        ++g_live;
        ++g_total;
    }
    return p;
}

void counting_free(void *block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

const pelix::HeapSeam k_counting_seam = {counting_malloc, counting_realloc, counting_free};

unsigned char *g_arena_buffer = nullptr;

}  // namespace

HeapCounter::HeapCounter() {
    g_live = 0;
    g_total = 0;
    pelix::set_heap_seam(&k_counting_seam);
}

HeapCounter::~HeapCounter() { pelix::set_heap_seam(nullptr); }

long HeapCounter::live() const { return g_live; }
long HeapCounter::total() const { return g_total; }

R_DMEM_STATIC_HEADER *arena_header(R_DMEM *ctx) {
    void *out = nullptr;
    if (R_DMEM_ctrl(ctx, R_DMEM_CTRL_GET_ARENA, 0, &out) != 0) return nullptr;
    return static_cast<R_DMEM_STATIC_HEADER *>(out);
}

bool init_library_arena(uint32_t size) {
    std::free(g_arena_buffer);
    // Exactly `size` bytes, 16-aligned, so the arena's last byte is the
    // buffer's last byte and a write past the region is caught.
    void *p = nullptr;
    if (posix_memalign(&p, 16, size) != 0) fail("out of memory for the arena");
    g_arena_buffer = static_cast<unsigned char *>(p);
    return Sec_PELIX_Lib_Init(g_arena_buffer, size) == 0;
}

void close_library() {
    Sec_PELIX_Lib_Close();
    std::free(g_arena_buffer);
    g_arena_buffer = nullptr;
}

CheckedLibrary::CheckedLibrary(uint32_t arena_size) {
    if (arena_size != 0) {
        PELIX_FUZZ_CHECK(init_library_arena(arena_size), "arena init");
        R_DMEM *ctx = nullptr;
        Sec_PELIX_GetMemMethod(&ctx);
        arena_ = arena_header(ctx);
        in_use_ = arena_->bytes_in_use;
        errors_ = arena_->num_errors;
    } else {
        PELIX_FUZZ_CHECK(Sec_PELIX_Lib_Init(nullptr, 0) == 0, "heap init");
    }
    live_before_ = heap_.live();
}

void CheckedLibrary::finish() {
    if (arena_ != nullptr) {
        PELIX_FUZZ_CHECK(arena_->bytes_in_use == in_use_, "arena blocks left after the call");
        PELIX_FUZZ_CHECK(arena_->num_errors == errors_, "the arena refused a release");
        close_library();
    } else {
        PELIX_FUZZ_CHECK(heap_.live() == live_before_, "heap blocks left after the call");
        Sec_PELIX_Lib_Close();
    }
}

void quiet_log() {
    pelix::set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
}

std::vector<std::string> list_files(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool read_file(const std::string &path, Bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace pelix_fuzz
