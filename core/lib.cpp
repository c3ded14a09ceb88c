// Library lifecycle, version label, memory front, standard library wrappers
// and the heap method's memory hooks.

#include "pelix.h"

#include "core/hash_registry.h"
#include "core/library_call.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

// The one library memory context, and the calls in flight on it
// (core/library_call.h).
std::atomic<R_DMEM *> pelix::g_library_context{nullptr};
std::atomic<bool> pelix::g_library_closing{false};
pelix::CallStripe pelix::g_call_stripes[pelix::k_call_stripes];

uint32_t pelix::this_thread_stripe_index() {
    // pthread_t is an integer on some C libraries and a pointer on others.
    const uint64_t id = static_cast<uint64_t>((uintptr_t)pthread_self());
    return static_cast<uint32_t>((id * 0x9E3779B97F4A7C15ull) >> (64 - k_call_stripe_bits));
}

// The stripe loops of a close stay loops: unrolled sixteen times they would
// cost a kilobyte of code for a path that runs once per close.
#if defined(__clang__)
#define PELIX_LOOP_NOT_UNROLLED _Pragma("nounroll")
#else
#define PELIX_LOOP_NOT_UNROLLED _Pragma("GCC unroll 1")
#endif

namespace {

using pelix::g_call_stripes;
using pelix::g_library_closing;
using pelix::g_library_context;

// Init and close one at a time.  Only they take it; no other call waits for
// it.
pthread_mutex_t g_lifecycle = PTHREAD_MUTEX_INITIALIZER;
// Whether the handles' generations have been seeded (under g_lifecycle).
bool g_seeded = false;

const char k_version_label[] = "R3A002";

// drain_calls - refuses new calls that take from the context, waits until
// no call is in flight, and then refuses every call.
// Every stripe is told first, so that no stripe admits a new call that
// takes while the close waits on another.
void drain_calls() {
    g_library_closing.store(true, std::memory_order_relaxed);
    PELIX_LOOP_NOT_UNROLLED
    for (pelix::CallStripe &stripe : g_call_stripes) {
        stripe.calls.fetch_or(pelix::k_call_closing, std::memory_order_relaxed);
    }
    PELIX_LOOP_NOT_UNROLLED
    for (pelix::CallStripe &stripe : g_call_stripes) {
        uint32_t idle = pelix::k_call_closing;
        while (!stripe.calls.compare_exchange_weak(
            idle, pelix::k_call_closing | pelix::k_call_destroying, std::memory_order_acquire,
            std::memory_order_relaxed)) {
            idle = pelix::k_call_closing;
            sched_yield();
        }
    }
}

// admit_calls - lets calls in again once the context is gone.
void admit_calls() {
    PELIX_LOOP_NOT_UNROLLED
    for (pelix::CallStripe &stripe : g_call_stripes) {
        stripe.calls.fetch_and(~(pelix::k_call_closing | pelix::k_call_destroying),
                               std::memory_order_release);
    }
    g_library_closing.store(false, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void *Sec_PELIX_malloc(size_t size) {
    return malloc(size);
}
void *Sec_PELIX_realloc(void *block, size_t size) {
    return realloc(block, size);
}
void Sec_PELIX_free(void *block) {
    free(block);
}
size_t Sec_PELIX_strlen(const char *text) {
    return strlen(text);
}
void *Sec_PELIX_memcpy(void *dst, const void *src, size_t count) {
    return memcpy(dst, src, count);
}
int Sec_PELIX_memcmp(const void *a, const void *b, size_t count) {
    return memcmp(a, b, count);
}

void *RSA_CK_malloc(size_t size) {
    return Sec_PELIX_malloc(size);
}
void *RSA_CK_realloc(void *block, size_t size) {
    return Sec_PELIX_realloc(block, size);
}
void RSA_CK_free(void *block) {
    Sec_PELIX_free(block);
}

int Sec_PELIX_Version_Label_Length(uint32_t *lengthOut) {
    if (lengthOut == nullptr) {
        return 2;
    }
    *lengthOut = static_cast<uint32_t>(Sec_PELIX_strlen(k_version_label));
    return 0;
}

int Sec_PELIX_Version_Label(char *labelOut) {
    if (labelOut == nullptr) {
        return 2;
    }
    uint32_t length = 0;
    if (Sec_PELIX_Version_Label_Length(&length) != 0) {
        return 2;
    }
    Sec_PELIX_memcpy(labelOut, k_version_label, length);
    return 0;
}

int Sec_PELIX_MemInit(void *bufferAddress, uint32_t bufferSize) {
    pthread_mutex_lock(&g_lifecycle);
    int result = 0;
    if (g_library_context.load(std::memory_order_relaxed) == nullptr) {
        // Once per process, when the library first starts: handles that
        // cannot be told in advance.  Without a random source they count up
        // from where they are.
        if (!g_seeded) {
            (void)pelix::hash_registry_seed();
            g_seeded = true;
        }
        R_DMEM *context = nullptr;
        int status;
        if (bufferAddress != nullptr && bufferSize != 0) {
            R_DMEM_STATIC_PARAMS params;
            params.size = bufferSize;
            params.buffer = bufferAddress;
            status = R_DMEM_new(&context, R_DMEM_meth_static(), nullptr, &params);
        } else {
            status = R_DMEM_new(&context, R_DMEM_meth_malloc(), nullptr, nullptr);
        }
        if (status != 0) {
            result = 1;
        } else {
            g_library_context.store(context, std::memory_order_release);
        }
    }
    pthread_mutex_unlock(&g_lifecycle);
    return result;
}

int Sec_PELIX_MemClose(void) {
    pthread_mutex_lock(&g_lifecycle);
    int result = 0;
    R_DMEM *context = g_library_context.load(std::memory_order_relaxed);
    if (context != nullptr) {
        // Calls still running finish first (a running verification still
        // opens and closes its hash contexts); then every hash call and open
        // is waited for and shut out, and nothing uses the context.
        drain_calls();
        // Contexts left open would outlive their memory; their handles die
        // with the context.
        pelix::hash_registry_seal();
        if (R_DMEM_cleanup(context) != 0) {
            result = 1;
        }
        g_library_context.store(nullptr, std::memory_order_relaxed);
        // An open that claims a slot from here on sees no context.
        pelix::hash_registry_unseal();
        admit_calls();
    }
    pthread_mutex_unlock(&g_lifecycle);
    return result;
}

int Sec_PELIX_Lib_Init(void *bufferAddress, uint32_t bufferSize) {
    return Sec_PELIX_MemInit(bufferAddress, bufferSize) == 0 ? 0 : 2;
}

int Sec_PELIX_Lib_Close(void) {
    (void)Sec_PELIX_MemClose();
    return 0;
}

int Sec_PELIX_GetMemMethod(R_DMEM **contextOut) {
    // While a close runs the context is on its way out: none is handed out.
    R_DMEM *context = nullptr;
    if (!g_library_closing.load(std::memory_order_acquire)) {
        context = g_library_context.load(std::memory_order_acquire);
    }
    *contextOut = context;
    return context != nullptr ? 0 : 1;
}

void *Sec_PELIX_Internal_malloc(uint32_t size) {
    const pelix::LibraryCall call;
    R_DMEM *context = call.context();
    if (context == nullptr) {
        return nullptr;
    }
    void *block = nullptr;
    if (R_DMEM_malloc(&block, size, context, 0) != 0) {
        return nullptr;
    }
    return block;
}

void Sec_PELIX_Internal_free(void *block) {
    const pelix::LibraryCall call(pelix::CallKind::GIVES_BACK);
    R_DMEM *context = call.context();
    if (block != nullptr && context != nullptr) {
        R_DMEM_free(block, context);
    }
}

}  // extern "C"
