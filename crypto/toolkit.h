// toolkit.h - the cryptographic toolkit: SHA-1 digest contexts and
// RSASSA-PKCS1-v1_5 verification over a given digest.
//
// Internal to the library (built hidden, never exported).  Every byte the
// toolkit uses comes from the R_DMEM memory context it is handed: context and
// state records are taken with R_DMEM_ZERO_FILL, plain data buffers with 0.
// SHA-1 runs on a compression kernel (sha1.h) and the RSA public operation
// on a Montgomery kernel (mont.h), both the library's own code, with limbs
// and scratch from the memory context.
//
// Every status is 0 for success, otherwise one of the R_TK_ERR_ codes below.
// Callers do not tell the codes apart; they stop at the library's own layer.
#ifndef PELIX_CRYPTO_TOOLKIT_H
#define PELIX_CRYPTO_TOOLKIT_H

#include "pelix.h"

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum {
    R_TK_ERR_NULL_ARG = 20001,     // a required argument is missing
    R_TK_ERR_BAD_REQUEST = 20002,  // unknown ctrl code or set (type, id)
    R_TK_ERR_NOT_READY = 20003,    // verify before digest, modulus, exponent
    // 20004 is left to the failures that tests inject around the toolkit.
    R_TK_ERR_KEY_TOO_LARGE = 20005  // modulus beyond R_TK_MAX_MODULUS_BYTES
    // Allocation failures pass on the memory context's own status.
};

// R1_DGST_CTRL_GET_DIGEST_LEN - R1_DGST_CTX_ctrl code: writes the method's
// digest length (20 for SHA-1) through the uint32_t out word.
#define R1_DGST_CTRL_GET_DIGEST_LEN 5

// R1_DGST_METH - one digest method: sizes, its DigestInfo prefix and the
// three state operations.  One const table per method.
typedef struct R1_DGST_METH R1_DGST_METH;

// R1_DGST_CTX - an open digest context: one zero-filled record from its
// memory context, the method's state inside it.
typedef struct R1_DGST_CTX R1_DGST_CTX;

// R1_DGST_METH_sha1_tiny - the SHA-1 method (20-byte digest).
const R1_DGST_METH *R1_DGST_METH_sha1_tiny(void);

// R1_DGST_CTX_new_digest - makes a digest context of `meth` from `mem`.
// *out_ctx is written only on success.
int R1_DGST_CTX_new_digest(R1_DGST_CTX **out_ctx, R_DMEM *mem, const R1_DGST_METH *meth);
// R1_DGST_CTX_init - puts the context into the method's starting state.
int R1_DGST_CTX_init(R1_DGST_CTX *ctx);
// R1_DGST_CTX_update - absorbs `len` bytes from `data` (NULL allowed for 0).
int R1_DGST_CTX_update(R1_DGST_CTX *ctx, const unsigned char *data, uint32_t len);
// R1_DGST_CTX_ctrl - control request.  Code 5 writes the digest length into
// *out_word; `out_extra` is unused and must be NULL.  Other codes refused.
int R1_DGST_CTX_ctrl(R1_DGST_CTX *ctx, int code, uint32_t *out_word, void *out_extra);
// R1_DGST_CTX_final - writes the digest (the method's length, which `out`
// must hold) and leaves the context in the starting state.
int R1_DGST_CTX_final(R1_DGST_CTX *ctx, unsigned char *out);
// R1_DGST_CTX_free - gives the context back to its memory context; NULL is
// ignored.
void R1_DGST_CTX_free(R1_DGST_CTX *ctx);

// R_ITEM - a borrowed byte string: an unsigned big-endian integer for the
// key items of R2_ALG_CTX_set.
typedef struct R_ITEM {
    const unsigned char *data;
    uint32_t len;
} R_ITEM;

// R2_ALG_CTX_set (type, id) pairs.
#define R2_ALG_SET_TYPE_DIGEST 3
#define R2_ALG_SET_DIGEST_METH 1
#define R2_ALG_SET_TYPE_KEY 33
#define R2_ALG_SET_KEY_MODULUS 16
#define R2_ALG_SET_KEY_EXPONENT 17

// Largest modulus the verifier takes (16384 bits).  Bigger keys are refused
// with R_TK_ERR_KEY_TOO_LARGE: it bounds the scratch.
#define R_TK_MAX_MODULUS_BYTES 2048u

// R2_ALG_MFUNC - a method list for an algorithm context.
typedef struct R2_ALG_MFUNC R2_ALG_MFUNC;
// R2_ALG_CTX - a verification context.
typedef struct R2_ALG_CTX R2_ALG_CTX;

// R2_ALG_MFUNC_pkcs1_asn1_verify_small - RSASSA-PKCS1-v1_5 verification.
const R2_ALG_MFUNC *R2_ALG_MFUNC_pkcs1_asn1_verify_small(void);

// R2_ALG_CTX_new_chain - makes a verification context over `list` from
// `mem`.  *out_ctx is written only on success (it stays NULL otherwise).
int R2_ALG_CTX_new_chain(R2_ALG_CTX **out_ctx, const R2_ALG_MFUNC *list, R_DMEM *mem);
// R2_ALG_CTX_set - (3, 1): `value` is the digest method (R1_DGST_METH);
// (33, 16) and (33, 17): `value` is an R_ITEM for the modulus or the
// exponent.  Items are copied by value; their bytes stay borrowed until the
// context is freed.
int R2_ALG_CTX_set(R2_ALG_CTX *ctx, int type, int id, const void *value);
// R2_ALG_verify - checks `sig` over the already computed `digest`.  Status 0
// when the check ran; *out_valid is then 1 for a valid signature, else 0.
// `reserved` must be NULL.  A non-zero status leaves *out_valid alone.
int R2_ALG_verify(R2_ALG_CTX *ctx, int *out_valid, const unsigned char *sig, uint32_t sig_len,
                  const unsigned char *digest, uint32_t digest_len, void *reserved);
// R2_ALG_CTX_free_chain - gives the context back; NULL is ignored.
void R2_ALG_CTX_free_chain(R2_ALG_CTX *ctx);

}  // extern "C"

namespace pelix {
struct MontKernel;

// digest_info_of - the DER DigestInfo prefix (everything before the digest
// bytes) and the digest length of `meth`; false for NULL.
bool digest_info_of(const R1_DGST_METH *meth, const unsigned char **out_prefix,
                    uint32_t *out_prefix_len, uint32_t *out_digest_len);

// rsa_scratch_bytes - scratch that rsa_public_power needs for a k-byte
// modulus (aligned for limbs, as every R_DMEM block is).
size_t rsa_scratch_bytes(size_t k);
// rsa_public_power - out (k bytes, big-endian) = s^e mod n.  n is k bytes
// with a non-zero first byte and odd; e has a non-zero first byte; s is k
// bytes.  false, and `out` untouched, when s is not below n.  Takes no
// memory besides `scratch`.  The arithmetic runs on `kernel` (mont.h).
bool rsa_public_power(const MontKernel &kernel, void *scratch, const unsigned char *n, size_t k,
                      R_ITEM e, const unsigned char *s, unsigned char *out);
}  // namespace pelix

#endif
