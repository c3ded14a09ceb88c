/*
 * Brings the library up in the constructor, over the heap or over an aligned buffer this object
 * owns, and takes it down in close(), which the destructor also calls. The init status is kept for
 * the caller to ask about.
 */
#include "support/library.h"

#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelix_test {

Library::Library(Memory memory, uint32_t arena_size) {
    if (memory == Memory::Arena) {
        // Exactly `arena_size` bytes, so the arena's last byte is the
        // buffer's last byte and a write past the region is caught.
        if (posix_memalign(&buffer_, 16, arena_size) != 0) {
            std::fprintf(stderr, "Library: no memory for a %u-byte arena\n", arena_size);
            std::abort();
        }
        status_ = Sec_PELIX_Lib_Init(buffer_, arena_size);
    } else {
        status_ = Sec_PELIX_Lib_Init(nullptr, 0);
    }
    // Set even when init gave an error, so close() still calls Sec_PELIX_Lib_Close and frees the
    // buffer.
    open_ = true;
    R_DMEM *ctx = nullptr;
    void *header = nullptr;
    if (status_ == 0 && buffer_ != nullptr && Sec_PELIX_GetMemMethod(&ctx) == 0 &&
        R_DMEM_ctrl(ctx, R_DMEM_CTRL_GET_ARENA, 0, &header) == 0) {
        header_ = static_cast<R_DMEM_STATIC_HEADER *>(header);
    }
}

void Library::require_ok() const {
    if (!ok()) {
        die("Sec_PELIX_Lib_Init gave " + std::to_string(status_));
    }
}

Library::~Library() {
    close();
}

int Library::close() {
    if (!open_) {
        return 0;
    }
    const int result = Sec_PELIX_Lib_Close();
    open_ = false;
    header_ = nullptr;
    // Freed after the library has closed, because the arena lived inside this buffer.
    std::free(buffer_);
    buffer_ = nullptr;
    return result;
}

}  // namespace pelix_test
