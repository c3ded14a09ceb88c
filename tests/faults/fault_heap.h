// fault_heap.h - a heap seam that counts blocks and fails the nth allocation.
#ifndef PELIX_TESTS_FAULT_HEAP_H
#define PELIX_TESTS_FAULT_HEAP_H

#include <cstddef>
#include <vector>

namespace pelix_test {

// FaultHeap - while alive, the heap method's hooks go through it.  Every
// malloc and realloc is numbered from 1 from the last arm(); the one whose
// number is `fail_at` returns null.  live() counts the blocks held.
class FaultHeap {
public:
    FaultHeap();
    ~FaultHeap();
    FaultHeap(const FaultHeap &) = delete;
    FaultHeap &operator=(const FaultHeap &) = delete;

    // Start numbering again; fail allocation `fail_at` (0: none).
    void arm(long fail_at);
    long allocations() const;   // allocations seen since arm()
    bool failed() const;        // the armed allocation was reached
    long live() const;          // blocks currently held
    const std::vector<size_t> &sizes() const;  // request sizes since arm()
};

}  // namespace pelix_test

#endif
