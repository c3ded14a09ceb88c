// library.h - the library started and stopped around a piece of work, for
// tests, fuzz targets and benchmarks.
#ifndef PELIX_TESTS_SUPPORT_LIBRARY_H
#define PELIX_TESTS_SUPPORT_LIBRARY_H

#include <cstdint>

#include "pelix.h"

namespace pelix_test {

enum class Memory { Heap, Arena };

// Library - Sec_PELIX_Lib_Init over the heap, or over an arena of exactly
// `arena_size` bytes in a 16-aligned buffer of its own, for the life of the
// object; Sec_PELIX_Lib_Close (and the buffer freed) when it ends or at
// close().  One at a time, like the library itself.
class Library {
public:
    explicit Library(Memory memory = Memory::Heap, uint32_t arena_size = 64 * 1024);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    int status() const { return status_; }  // Sec_PELIX_Lib_Init's result
    bool ok() const { return status_ == 0; }
    // require_ok - die()s when Sec_PELIX_Lib_Init failed: for benchmarks and
    // tools, which have no test to fail.
    void require_ok() const;
    bool arena() const { return buffer_ != nullptr; }
    // The arena's header (nullptr over the heap or when init failed).
    R_DMEM_STATIC_HEADER *arena_header() const { return header_; }
    // Bytes the arena has handed out (0 over the heap).
    int32_t in_use() const { return header_ != nullptr ? header_->bytes_in_use : 0; }
    // close - stops the library now and gives Sec_PELIX_Lib_Close's result
    // (0 when already closed); the destructor then does nothing.
    int close();

private:
    void *buffer_ = nullptr;
    R_DMEM_STATIC_HEADER *header_ = nullptr;
    int status_ = -1;
    bool open_ = false;
};

}  // namespace pelix_test

#endif
