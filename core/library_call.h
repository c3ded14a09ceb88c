// library_call.h - calls in flight on the library memory context, so that
// Sec_PELIX_Lib_Close can wait for them.  Internal; not exported.
//
// Every exported function that uses the library memory context holds a
// LibraryCall from its start to its return: one atomic increment and one
// decrement of a shared word, nothing else on the way in or out.  The word
// counts the calls in flight in its low bits and carries two flags that only
// Sec_PELIX_Lib_Close sets:
//
//   closing     a close has begun.  Calls that would take something from the
//               context (a hash context, a block, a verification) are
//               refused from now on and answer as without initialisation.
//               Calls that give something back (a block, a hash context)
//               still go through, so that a call already running, whose
//               inner calls these are, gives back all it took.
//   destroying  no call was in flight, and none can start: the context is
//               being destroyed.  Every call is refused.
//
// The close sets `closing`, waits until the count is 0 and, in the same
// compare-and-swap, sets `destroying`; it then destroys the context, clears
// the library memory context variable and clears both flags.  A call that
// counted itself before `destroying` was set keeps the context alive until
// it returns; one that counts itself later sees the flag.
#ifndef PELIX_CORE_LIBRARY_CALL_H
#define PELIX_CORE_LIBRARY_CALL_H

#include "pelix.h"

#include <stdint.h>
#include <atomic>

namespace pelix {

constexpr uint32_t k_call_closing = 1u << 31;
constexpr uint32_t k_call_destroying = 1u << 30;
constexpr uint32_t k_call_count_mask = k_call_destroying - 1;

// Calls in flight and the two flags (core/lib.cpp).
extern std::atomic<uint32_t> g_library_calls;
// The library memory context, or nullptr (core/lib.cpp).
extern std::atomic<R_DMEM *> g_library_context;

enum class CallKind {
    TAKES,      // takes from the context: refused once a close has begun
    GIVES_BACK  // only gives back: refused only while the context is destroyed
};

// LibraryCall - one call's use of the library memory context, counted from
// construction to destruction.  admitted() is false when the call is refused;
// context() is the library memory context, or nullptr when the call is
// refused or there is none; the caller then answers as it does without
// initialisation.  A call that only works on an open hash context asks
// admitted() alone: a handle is open only while a context is.
class LibraryCall {
public:
    explicit LibraryCall(CallKind kind = CallKind::TAKES)
        : admitted_((g_library_calls.fetch_add(1, std::memory_order_acquire) &
                     (kind == CallKind::TAKES ? k_call_closing | k_call_destroying
                                              : k_call_destroying)) == 0) {}
    ~LibraryCall() { g_library_calls.fetch_sub(1, std::memory_order_release); }
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

    bool admitted() const { return admitted_; }
    R_DMEM *context() const {
        return admitted_ ? g_library_context.load(std::memory_order_acquire) : nullptr;
    }

private:
    bool admitted_;
};

}  // namespace pelix

#endif
