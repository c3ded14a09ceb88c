// limb.h - the word of the toolkit's multi-precision arithmetic.
//
// Internal to the library.  Numbers are little-endian arrays of limbs (least
// significant limb first); B is 2^k_limb_bits.  A limb is the widest word
// whose full product the target multiplies in one instruction: 64 bits on
// x86-64 and AArch64, 32 bits on 32-bit ARM.
#ifndef PELIX_CRYPTO_LIMB_H
#define PELIX_CRYPTO_LIMB_H

#include <stddef.h>
#include <stdint.h>

namespace pelix {

#if defined(__x86_64__) || defined(__aarch64__)
typedef uint64_t limb_t;  // B = 2^64
typedef unsigned __int128 dlimb_t;
#else
typedef uint32_t limb_t;  // B = 2^32 (32-bit ARM)
typedef uint64_t dlimb_t;
#endif
constexpr unsigned k_limb_bits = 8 * sizeof(limb_t);

}  // namespace pelix

#endif
