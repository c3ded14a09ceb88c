// fault_driver.h - the one fault driver: a call run with allocation n
// failing, for each n in turn until it goes through, over the heap and over
// the arena, checking after every run that nothing it took was kept.
//
// Over the heap, the FaultHeap under the library refuses allocation n (from
// 1), for n = 1, 2, ... until a run reaches no refused allocation.  Over an
// arena, allocation n fails when it is the first that does not fit: the call
// runs in a fresh library over arenas of growing size until it gives its
// success code, and the arena's count of allocations made tells which one
// failed.  Each run's code is handed back for the caller's own checks.
#ifndef PELIX_TESTS_SUPPORT_FAULT_DRIVER_H
#define PELIX_TESTS_SUPPORT_FAULT_DRIVER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "support/library.h"
#include "support/seams.h"

namespace pelix_test {

// FaultRun - one run: the allocation that failed (from 1; 0 when none did)
// and the call's result.
struct FaultRun {
    long failed_at;
    uint32_t result;
};

// The call under test: does its work once and gives its result code.  It
// must give back, before it returns, everything it took.
using FaultCall = std::function<uint32_t()>;

// each_heap_allocation_failing - runs `call` with allocation n of `heap`
// refused for n = 1, 2, ... until a run has none refused (the last run in
// the result, failed_at 0).  After every run the heap holds the blocks it
// held before.  Fails the test, and stops, after `limit` runs.
std::vector<FaultRun> each_heap_allocation_failing(FaultHeap &heap, const FaultCall &call,
                                                   long limit = 1000);

// ArenaSizes - the arenas each_arena_allocation_failing tries: `from`, then
// `step` bytes more each time, up to `limit`.
struct ArenaSizes {
    uint32_t from = 240;
    uint32_t step = 16;
    uint32_t limit = 1u << 20;
    // every_byte - every size from the smallest accepted up to 64 KiB.
    static ArenaSizes every_byte() { return {240, 1, 1u << 16}; }
};

// each_arena_allocation_failing - runs `call` in a fresh library over each
// arena size in turn until it gives `success` (the last run in the result,
// failed_at 0).  After every run the arena holds the bytes it held before,
// refused no release and keeps its invariants.  A run that gives another
// code is taken to have failed at the first allocation the arena could not
// make.  Fails the test when no size lets the call through.
std::vector<FaultRun> each_arena_allocation_failing(const FaultCall &call, uint32_t success = 0,
                                                    ArenaSizes sizes = ArenaSizes());

// each_allocation_failing - either of the two over a library of its own,
// over a fresh FaultHeap for Memory::Heap.
std::vector<FaultRun> each_allocation_failing(Memory memory, const FaultCall &call,
                                              uint32_t success = 0);

// results_of - the results of the runs, in order.
std::vector<uint32_t> results_of(const std::vector<FaultRun> &runs);

// FailuresGive - every run with a failed allocation gave `code`, and the
// last run, without one, gave `success`.
::testing::AssertionResult FailuresGive(const std::vector<FaultRun> &runs, uint32_t code,
                                        uint32_t success = 0);

}  // namespace pelix_test

#endif
