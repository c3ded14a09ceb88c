/*
 * Repeats a call while one allocation after another fails, and records which one failed and what
 * the call returned. The heap driver arms a FaultHeap with a rising number; the arena driver
 * starts a fresh library over a larger arena each time. Both compare the memory in use before and
 * after the call, and both stop at the first run that gets through. FailuresGive then judges the
 * recorded list as a whole.
 */
#include "support/fault_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "support/arena_check.h"

namespace pelix_test {

std::vector<FaultRun> each_heap_allocation_failing(FaultHeap &heap, const FaultCall &call,
                                                   long limit) {
    std::vector<FaultRun> runs;
    for (long n = 1; n <= limit; ++n) {
        SCOPED_TRACE("heap allocation " + std::to_string(n) + " refused");
        // Taken anew for each run, so that a block kept by one run is not reported again by the
        // next.
        const long live = heap.live();
        heap.arm(n);
        const uint32_t result = call();
        // Has to be read before arm(0), which clears the flag.
        const bool failed = heap.failed();
        heap.arm(0);
        EXPECT_EQ(heap.live(), live) << "blocks kept after result " << result;
        // A call that makes two allocations gives three runs, with failed_at 1, 2 and 0.
        runs.push_back({failed ? n : 0, result});
        if (!failed) {
            return runs;
        }
    }
    ADD_FAILURE() << "still failing after " << limit << " refused allocations";
    return runs;
}

std::vector<FaultRun> each_arena_allocation_failing(const FaultCall &call, uint32_t success,
                                                    ArenaSizes sizes) {
    std::vector<FaultRun> runs;
    for (uint32_t size = sizes.from; size <= sizes.limit; size += sizes.step) {
        SCOPED_TRACE("arena of " + std::to_string(size) + " bytes");
        Library library(Memory::Arena, size);
        R_DMEM *ctx = nullptr;
        if (!library.ok() || Sec_PELIX_GetMemMethod(&ctx) != 0) {
            ADD_FAILURE() << "no library over the arena";
            return runs;
        }
        // A reference to the live header, so the reads after the call see its new values; the
        // counters from before are copied out.
        const R_DMEM_STATIC_HEADER &h = *library.arena_header();
        const uint32_t allocs = h.num_allocs, errors = h.num_errors;
        const int32_t in_use = h.bytes_in_use;
        const uint32_t result = call();
        const long made = static_cast<long>(h.num_allocs - allocs);
        EXPECT_EQ(h.bytes_in_use, in_use) << "bytes kept after result " << result;
        EXPECT_EQ(h.num_errors, errors) << "a release was refused";
        const std::string fault = ArenaFault(ctx);
        EXPECT_TRUE(fault.empty()) << fault;
        if (result == success) {
            runs.push_back({0, result});
            return runs;
        }
        // If two allocations were made before the call gave up, the third is the one that failed.
        // Neighbouring arena sizes can stop at the same allocation, so numbers may repeat.
        runs.push_back({made + 1, result});
        // A fatal assertion inside the call would otherwise be repeated for each larger arena.
        if (::testing::Test::HasFatalFailure()) {
            return runs;
        }
    }
    ADD_FAILURE() << "no arena up to " << sizes.limit << " bytes let the call through";
    return runs;
}

std::vector<FaultRun> each_allocation_failing(Memory memory, const FaultCall &call,
                                              uint32_t success) {
    if (memory == Memory::Arena) {
        return each_arena_allocation_failing(call, success);
    }
    // Must be constructed before the library, so that the library's blocks are booked from the
    // start. Destruction runs in reverse, so the library also releases them while the FaultHeap is
    // still installed.
    FaultHeap heap;
    Library library(Memory::Heap);
    EXPECT_TRUE(library.ok());
    std::vector<FaultRun> runs = each_heap_allocation_failing(heap, call);
    if (!runs.empty()) {
        EXPECT_EQ(runs.back().result, success) << "the run without a failure";
    }
    return runs;
}

std::vector<uint32_t> results_of(const std::vector<FaultRun> &runs) {
    std::vector<uint32_t> out;
    for (const FaultRun &r : runs) {
        out.push_back(r.result);
    }
    return out;
}

::testing::AssertionResult FailuresGive(const std::vector<FaultRun> &runs, uint32_t code,
                                        uint32_t success) {
    // The drivers end with a failed_at of 0 when a run got through. Any other ending means the
    // limit was reached or the set-up failed.
    if (runs.empty() || runs.back().failed_at != 0) {
        return ::testing::AssertionFailure() << "no run went through";
    }
    for (const FaultRun &run : runs) {
        const uint32_t want = run.failed_at == 0 ? success : code;
        if (run.result != want) {
            return ::testing::AssertionFailure()
                   << "allocation " << run.failed_at << " failing gave " << run.result << ", not "
                   << want;
        }
    }
    if (runs.back().result != success) {
        return ::testing::AssertionFailure()
               << "the run without a failure gave " << runs.back().result;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pelix_test
