// take_digest.h - the hash context's digest protocol in one place: ask the
// length, take a buffer of it, take the digest.  Internal; not exported.
//
// The buffer comes from the allocator of the Owner it is handed in (see
// core/owner.h): LibraryBlock inside the library, HeapBlock in the Java
// bridge, whose digest buffer belongs to the process heap.
#ifndef PELIX_CORE_TAKE_DIGEST_H
#define PELIX_CORE_TAKE_DIGEST_H

#include "pelix.h"

#include "core/owner.h"

#include <stdint.h>
#include <utility>

namespace pelix {

// How taking a digest ended.  After DIGEST_NO_LENGTH and DIGEST_NO_BUFFER the
// hash context is still open; after DIGEST_TAKEN and DIGEST_NOT_TAKEN it is
// closed.
enum DigestResult {
    DIGEST_TAKEN,
    DIGEST_NO_CONTEXT,  // digest_bytes: no hash context could be opened
    DIGEST_NOT_FED,     // digest_bytes: the bytes could not be fed
    DIGEST_NO_LENGTH,   // the length query failed or gave 0
    DIGEST_NO_BUFFER,   // no buffer of that length
    DIGEST_NOT_TAKEN    // the digest could not be taken
};

// take_digest - the digest of the open context that `hash` holds, into a
// buffer of the length the context reports.  With DIGEST_TAKEN the buffer is
// in *digest and its length in *length; otherwise neither is touched.  When
// the context is closed (DIGEST_TAKEN, DIGEST_NOT_TAKEN) `hash` no longer
// holds it; otherwise it still does, open.
template <typename Block>
DigestResult take_digest(Owner<OpenHash> *hash, Owner<Block> *digest, uint32_t *length) {
    uint32_t size = 0;
    if (Sec_PELIX_HASH_Final(hash->get(), nullptr, &size) != 0 || size == 0) {
        return DIGEST_NO_LENGTH;
    }
    Owner<Block> buffer(Block::take(size));
    if (!buffer) {
        return DIGEST_NO_BUFFER;
    }
    // Taking the digest closes the context, whatever it reports.
    const int taken = Sec_PELIX_HASH_Final(hash->release(), buffer.get(), &size);
    if (taken != 0) {
        return DIGEST_NOT_TAKEN;
    }
    *digest = std::move(buffer);
    *length = size;
    return DIGEST_TAKEN;
}

// digest_bytes - the digest of `length` bytes at `data` through a hash
// context of its own, as take_digest gives it.  The context is closed
// whatever the result.
template <typename Block>
DigestResult digest_bytes(const unsigned char *data, uint32_t length, Owner<Block> *digest,
                          uint32_t *digest_length) {
    Owner<OpenHash> hash;
    if (Sec_PELIX_HASH_Init(hash.out(), 0) != 0) {
        return DIGEST_NO_CONTEXT;
    }
    if (Sec_PELIX_HASH_Update(hash.get(), data, length) != 0) {
        return DIGEST_NOT_FED;
    }
    return take_digest(&hash, digest, digest_length);
}

}  // namespace pelix

#endif
