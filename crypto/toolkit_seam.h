// toolkit_seam.h - test seam in the digest side of the toolkit.
//
// Lets tests reach the paths that need a failing toolkit call.  Not exported
// from the shared library.  Each counter is independent; arming one replaces
// its previous setting.
#ifndef PELIX_CRYPTO_TOOLKIT_SEAM_H
#define PELIX_CRYPTO_TOOLKIT_SEAM_H

#include <stdint.h>

namespace pelix {

// fail_nth_digest_update - after this call, the nth call of
// R1_DGST_CTX_update (1 = the very next one) returns a failure status; all
// others succeed.  0 disarms.  The failing call absorbs nothing.
void fail_nth_digest_update(uint32_t n);
// fail_nth_digest_final - the same for R1_DGST_CTX_final (taking the
// digest); the failing call writes no digest.
void fail_nth_digest_final(uint32_t n);
// fail_nth_digest_ctrl - the same for R1_DGST_CTX_ctrl (the length query);
// the failing call writes nothing.
void fail_nth_digest_ctrl(uint32_t n);

}  // namespace pelix

#endif
