// sha1.h - the toolkit's SHA-1: one buffering layer over exchangeable
// compression kernels.
//
// Internal to the library.  A kernel compresses whole 64-byte blocks into
// the five state words; each one is built only where it can run and is used
// only when pelix::cpu_features() reports its instructions.  The portable
// kernel (sha1_portable.cpp, plain C++) is present everywhere; the others
// are SHA-NI (sha1_x86.cpp) and the ARMv8 SHA1* instructions
// (sha1_armv8.cpp, both ARM states).  The selector (select.h) lists them and
// picks one; the kernel is chosen once per state, when it is begun, so
// feeding bytes costs no test of the CPU.
#ifndef PELIX_CRYPTO_SHA1_H
#define PELIX_CRYPTO_SHA1_H

#include <stddef.h>
#include <stdint.h>

namespace pelix {

// Sha1Blocks - compresses `blocks` 64-byte blocks at `data` (any alignment)
// into `h`.  `blocks` may be 0.
typedef void (*Sha1Blocks)(uint32_t h[5], const uint8_t *data, size_t blocks);

// Sha1Kernel - one compression kernel: its name ("portable", "shani",
// "armv8", "neon"), the CPU_ bits it needs (0: none) and its entry point.
struct Sha1Kernel {
    const char *name;
    uint32_t needs;
    Sha1Blocks blocks;
};

// sha1_kernels - every kernel built into this library, "portable" first,
// then the others in rising order of preference; *out_count gets their
// number.  Not all of them need run on this CPU: see sha1_kernel_runs_here.
const Sha1Kernel *sha1_kernels(size_t *out_count);
// sha1_kernel_runs_here - whether the CPU offers what `k` needs
// (PELIX_CPU_DISABLE aside).
bool sha1_kernel_runs_here(const Sha1Kernel *k);
// sha1_kernel_usable - it runs here and PELIX_CPU_DISABLE does not rule it
// out.
bool sha1_kernel_usable(const Sha1Kernel *k);
// sha1_kernel_chosen - the last usable kernel of the table; worked out on
// first use.
const Sha1Kernel *sha1_kernel_chosen();

// Sha1State - a running digest.  Plain data with no pointer, so it lives
// wherever its owner's record does; the kernel is kept as its place in the
// table, and a value out of range means the portable kernel.
struct Sha1State {
    uint32_t h[5];
    uint32_t index;   // bytes waiting in `block`, 0..63
    uint64_t blocks;  // whole blocks compressed so far
    uint32_t kernel;  // place in sha1_kernels()
    uint8_t block[64];
};

// sha1_begin - the starting state, compressing with `k` (an entry of
// sha1_kernels()).
void sha1_begin(Sha1State *s, const Sha1Kernel *k);
// sha1_absorb - feeds `len` bytes (NULL allowed for 0).
void sha1_absorb(Sha1State *s, const uint8_t *data, size_t len);
// sha1_finish - pads, writes the 20-byte digest to `out` and begins again
// with the same kernel.
void sha1_finish(Sha1State *s, uint8_t out[20]);

// The kernels, each defined only where its file is built for it.
void sha1_blocks_portable(uint32_t h[5], const uint8_t *data, size_t blocks);
void sha1_blocks_shani(uint32_t h[5], const uint8_t *data, size_t blocks);
void sha1_blocks_armv8(uint32_t h[5], const uint8_t *data, size_t blocks);
void sha1_blocks_neon(uint32_t h[5], const uint8_t *data, size_t blocks);

}  // namespace pelix

#endif
