// library_call.h - calls in flight on the library memory context, so that
// Sec_PELIX_Lib_Close can wait for them.  Internal; not exported.
//
// Two kinds of call use the library memory context, and each is counted
// where only its own thread writes:
//
//   Hash calls on a handle (update, length query, discard, final) hold the
//   handle's registry slot while they run (core/hash_registry.h), and an
//   open holds the slot it claims.  A slot has a cache line of its own, so
//   that hold is the only count such a call needs: the close takes every
//   slot in turn, waiting for each holder to let go, and only then destroys
//   the context.
//
//   Every other call that uses the context (a verification, the certificate
//   and RSA functions, Sec_PELIX_Internal_malloc and _free) holds a
//   LibraryCall from its start to its return: one atomic increment and one
//   decrement of a count in its thread's stripe.  A stripe is a cache line
//   of its own, chosen from a hash of the calling thread's identity, so
//   threads share a stripe's line only when their identities hash alike;
//   the calls of one thread, nested ones included, always meet the same
//   stripe.  Each stripe's word counts its calls in flight in its low bits
//   and carries two flags that only Sec_PELIX_Lib_Close sets:
//
//   closing     a close has begun.  Calls that would take something from the
//               context (a block, a verification) are refused from now on
//               and answer as without initialisation.  Calls that give
//               something back still go through, so that a call already
//               running, whose inner calls these are, gives back all it took.
//   destroying  no call was in flight on the stripe, and none can start: the
//               context is being destroyed.  Every call is refused.
//
// The close sets `closing` in every stripe, then waits on each stripe until
// its count is 0 and, in the same compare-and-swap, sets `destroying`; once
// every stripe is destroying no counted call is running and none can start.
// A call that counted itself before its stripe's `destroying` was set keeps
// the context alive until it returns; one that counts itself later sees the
// flag.  The close then takes the registry's slots, destroys the context,
// clears the library memory context variable and clears both flags.
#ifndef PELIX_CORE_LIBRARY_CALL_H
#define PELIX_CORE_LIBRARY_CALL_H

#include "pelix.h"

#include <stdint.h>
#include <atomic>

namespace pelix {

constexpr uint32_t k_call_closing = 1u << 31;
constexpr uint32_t k_call_destroying = 1u << 30;
constexpr uint32_t k_call_count_mask = k_call_destroying - 1;

// A cache line: the unit that two cores writing near each other fight over.
constexpr uint32_t k_cache_line = 64;

constexpr uint32_t k_call_stripe_bits = 4;
constexpr uint32_t k_call_stripes = 1u << k_call_stripe_bits;

// CallStripe - the calls in flight of the threads that hash to it, and
// where their next hash context open starts looking for a free slot.
struct alignas(k_cache_line) CallStripe {
    std::atomic<uint32_t> calls;      // calls in flight and the two flags
    std::atomic<uint32_t> next_slot;  // registry slot to try first
};

// The stripes (core/lib.cpp).
extern CallStripe g_call_stripes[k_call_stripes];
// The library memory context, or nullptr (core/lib.cpp).
extern std::atomic<R_DMEM *> g_library_context;
// Set while a close runs (core/lib.cpp); read, never written, by calls.
extern std::atomic<bool> g_library_closing;

// this_thread_stripe_index - the calling thread's stripe: the top bits of a
// multiplicative hash of its thread identity, which is an address on every
// supported C library, so that consecutive threads spread over the stripes
// (core/lib.cpp).
uint32_t this_thread_stripe_index();
inline CallStripe &this_thread_stripe() {
    return g_call_stripes[this_thread_stripe_index()];
}

enum class CallKind {
    TAKES,      // takes from the context: refused once a close has begun
    GIVES_BACK  // only gives back: refused only while the context is destroyed
};

// LibraryCall - one call's use of the library memory context, counted from
// construction to destruction.  admitted() is false when the call is refused;
// context() is the library memory context, or nullptr when the call is
// refused or there is none; the caller then answers as it does without
// initialisation.
class LibraryCall {
public:
    explicit LibraryCall(CallKind kind = CallKind::TAKES)
        : stripe_(this_thread_stripe()),
          admitted_((stripe_.calls.fetch_add(1, std::memory_order_acquire) &
                     (kind == CallKind::TAKES ? k_call_closing | k_call_destroying
                                              : k_call_destroying)) == 0) {}
    ~LibraryCall() { stripe_.calls.fetch_sub(1, std::memory_order_release); }
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

    bool admitted() const { return admitted_; }
    R_DMEM *context() const {
        return admitted_ ? g_library_context.load(std::memory_order_acquire) : nullptr;
    }

private:
    CallStripe &stripe_;
    bool admitted_;
};

}  // namespace pelix

#endif
