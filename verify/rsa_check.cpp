// The RSA check of a signature over a given digest: one toolkit
// verification context per call, over the library memory context.

#include "pelix.h"

#include "core/library_call.h"
#include "core/owner.h"
#include "crypto/toolkit.h"

namespace {

// A verification context of the toolkit, freed with its chain.
struct VerifyContext {
    using Handle = R2_ALG_CTX *;
    static void give_back(R2_ALG_CTX *ctx) { R2_ALG_CTX_free_chain(ctx); }
};

}  // namespace

extern "C" uint32_t Sec_PELIX_CoreVerifySignature(const unsigned char *signature,
                                                  uint32_t signatureLength,
                                                  const unsigned char *digest,
                                                  uint32_t digestLength,
                                                  const Sec_PELIX_RsaPublicKey *key) {
    if (key == nullptr || key->modulus == nullptr || key->modulusLength == 0 ||
        key->exponent == nullptr || key->exponentLength == 0) {
        return 1;
    }
    // Declared before the toolkit's context, so that it is counted in flight
    // until that context has been given back.
    const pelix::LibraryCall call;
    R_DMEM *mem = call.context();
    if (mem == nullptr) {
        return 1;
    }

    pelix::Owner<VerifyContext> ctx;
    if (R2_ALG_CTX_new_chain(ctx.out(), R2_ALG_MFUNC_pkcs1_asn1_verify_small(), mem) != 0) {
        return 1;
    }
    const R_ITEM modulus = {key->modulus, key->modulusLength};
    const R_ITEM exponent = {key->exponent, key->exponentLength};
    if (R2_ALG_CTX_set(ctx.get(), R2_ALG_SET_TYPE_DIGEST, R2_ALG_SET_DIGEST_METH,
                       R1_DGST_METH_sha1_tiny()) != 0 ||
        R2_ALG_CTX_set(ctx.get(), R2_ALG_SET_TYPE_KEY, R2_ALG_SET_KEY_MODULUS, &modulus) != 0 ||
        R2_ALG_CTX_set(ctx.get(), R2_ALG_SET_TYPE_KEY, R2_ALG_SET_KEY_EXPONENT, &exponent) != 0) {
        return 1;
    }
    int valid = 0;
    if (R2_ALG_verify(ctx.get(), &valid, signature, signatureLength, digest, digestLength,
                      nullptr) != 0) {
        return 1;
    }
    return valid == 1 ? 0 : 1;
}
