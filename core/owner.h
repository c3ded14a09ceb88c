// owner.h - Owner<Traits>, the one guard of the library: it holds one
// resource and gives it back when it goes out of scope.  Move-only.
// Internal; not exported.
//
// Traits say what is held and how it is given back:
//   using Handle = ...;        a pointer or a handle word; Handle() is none
//   give_back(Handle)          static, or a member where the traits carry
//                              what the release needs (a pinned array's
//                              JNIEnv); never called with none
// and, for memory, Handle take(uint32_t size).  Traits that carry state are
// held by value beside the handle.
#ifndef PELIX_CORE_OWNER_H
#define PELIX_CORE_OWNER_H

#include "pelix.h"

#include <stdint.h>

namespace pelix {

template <typename Traits>
class Owner {
public:
    using Handle = typename Traits::Handle;

    Owner() = default;
    explicit Owner(Handle handle, Traits traits = Traits()) : handle_(handle), traits_(traits) {}
    Owner(Owner &&other) noexcept : handle_(other.release()), traits_(other.traits_) {}
    Owner &operator=(Owner &&other) noexcept {
        if (this != &other) {
            reset(other.release());
            traits_ = other.traits_;
        }
        return *this;
    }
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    ~Owner() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle(); }

    // out - where a function that makes the resource stores it; what was
    // held before is given back first.
    Handle *out() {
        reset();
        return &handle_;
    }
    // release - hands the resource over to the caller; none is held after.
    Handle release() {
        Handle handle = handle_;
        handle_ = Handle();
        return handle;
    }
    // reset - gives back what is held and holds `handle` instead.
    void reset(Handle handle = Handle()) {
        Handle old = handle_;
        handle_ = handle;
        if (old != Handle()) {
            traits_.give_back(old);
        }
    }

private:
    Handle handle_ = Handle();
    Traits traits_ = Traits();
};

// Working memory from the library memory context.
struct LibraryBlock {
    using Handle = unsigned char *;
    static unsigned char *take(uint32_t size) {
        return static_cast<unsigned char *>(Sec_PELIX_Internal_malloc(size));
    }
    static void give_back(unsigned char *block) { Sec_PELIX_Internal_free(block); }
};

// Memory from the process heap.
struct HeapBlock {
    using Handle = unsigned char *;
    static unsigned char *take(uint32_t size) {
        return static_cast<unsigned char *>(Sec_PELIX_malloc(size));
    }
    static void give_back(unsigned char *block) { Sec_PELIX_free(block); }
};

// An open hash context, discarded.  A context whose digest is taken is
// closed by that call: release() it first.
struct OpenHash {
    using Handle = Sec_PELIX_HashHandle;
    static void give_back(Sec_PELIX_HashHandle handle) {
        (void)Sec_PELIX_HASH_Final(handle, nullptr, nullptr);
    }
};

// A certificate list, destroyed with every record and key copy in it.
struct CertificateList {
    using Handle = Sec_PELIX_CertificateDataList;
    static void give_back(Sec_PELIX_CertificateDataList head) {
        (void)Sec_PELIX_CertificateDataList_Destroy(&head);
    }
};

}  // namespace pelix

#endif
