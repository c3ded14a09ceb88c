// mont.h - Montgomery arithmetic kernels for the RSA public operation.
//
// Internal to the library.  A kernel is one const table of three row
// operations on GMP limbs: the double-length product, the square, and the
// Montgomery reduction of a double-length value.  Each takes its operands
// and scratch from the caller; none allocates or keeps state.  The portable
// kernel is GMP's mpn layer; the others use instructions the CPU reports
// (cpu.h, bit CPU_MONT): MULX/ADCX/ADOX on x86-64, UMAAL on 32-bit ARM.
#ifndef PELIX_CRYPTO_MONT_H
#define PELIX_CRYPTO_MONT_H

#include <gmp.h>

#include <stddef.h>
#include <stdint.h>

namespace pelix {

// MontModulus - an odd modulus of nn limbs (nn >= 1) and its Montgomery
// constant -n^-1 mod B^2 in two limbs (B = 2^GMP_NUMB_BITS); inv[0] alone is
// -n^-1 mod B.  Borrows n.
struct MontModulus {
    const mp_limb_t *n;
    size_t nn;
    mp_limb_t inv[2];
};

// mont_modulus - fills `out` for the odd modulus {n, nn}.
void mont_modulus(MontModulus *out, const mp_limb_t *n, size_t nn);

// MontKernel - one implementation.  With nn the modulus' limb count:
//   mul:    t (2 * nn limbs) = a * b, a and b nn limbs each.
//   sqr:    t (2 * nn limbs) = a * a.
//   reduce: out (nn limbs) = t * B^-nn mod n, fully reduced (< n), for any
//           t < n * B^nn; t is destroyed.  out may not overlap t.
// t never overlaps a, b or out.
struct MontKernel {
    const char *name;
    uint32_t cpu;  // CPU_ bits the kernel needs; 0 runs everywhere
    void (*mul)(mp_limb_t *t, const mp_limb_t *a, const mp_limb_t *b, size_t nn);
    void (*sqr)(mp_limb_t *t, const mp_limb_t *a, size_t nn);
    void (*reduce)(mp_limb_t *out, mp_limb_t *t, const MontModulus &m);
};

// mont_kernels - every kernel compiled into this build, the portable one
// first; *out_count gets their number.  Tests and benchmarks run each one
// whose `cpu` bits cpu_features_detected() reports.
const MontKernel *mont_kernels(size_t *out_count);

// mont_kernel - the kernel the RSA check uses: the fastest one that
// cpu_features() allows (so PELIX_CPU_DISABLE=mont selects the portable one).
const MontKernel &mont_kernel();

}  // namespace pelix

#endif
