// collision.h - the library's SHA-1 with collision detection, as the tool
// uses it, and how the tool words a detection.
//
// Every SHA-1 the library takes detects SHA-1 collision attacks and gives
// the safe hash for a block that completes one (crypto/sha1.h).  The tool
// hashes with the same code, so that it can refuse to sign what the
// library would refuse anyway, and say which block and which disturbance
// vector the library found.
#ifndef PELIX_TOOLS_COLLISION_H
#define PELIX_TOOLS_COLLISION_H

#include "crypto/sha1.h"

#include <stddef.h>

#include <string>

namespace pelix_cli {

// DetectingSha1 - a running SHA-1 on the library's chosen kernel.
class DetectingSha1 {
public:
    DetectingSha1();
    void update(const unsigned char *data, size_t length);
    // The 20-byte digest (the safe hash after a detection) and what the
    // detection found (see pelix::Sha1Hit; `block` counts the message's
    // blocks).  The object starts again afterwards.
    void finish(unsigned char *digest, pelix::Sha1Hit *hit);

private:
    pelix::Sha1State state_;
};

// detecting_sha1_of - the digest of `length` bytes at `data` and what the
// detection found.
pelix::Sha1Hit detecting_sha1_of(const unsigned char *data, size_t length, unsigned char *digest);

// disturbance_vector_name - "I(K,b)" or "II(K,b)".
std::string disturbance_vector_name(uint32_t vector);

// collision_text - "carries a SHA-1 collision attack (block at offset 256,
// disturbance vector II(52,0))", `of` inserted after the offset (" of its
// signed part"): the start of a sentence about what carries it.
std::string collision_text(const pelix::Sha1Hit &hit, const std::string &of = "");

// collision_json - {"offset":256,"vector":"II(52,0)"}, or null when
// nothing was found.
std::string collision_json(const pelix::Sha1Hit &hit);

}  // namespace pelix_cli

#endif
