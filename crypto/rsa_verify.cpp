// RSASSA-PKCS1-v1_5 verification of the toolkit: the RSA public operation on
// a Montgomery kernel (mont.h: plain C++, or the CPU's multiply-accumulate
// instructions), every limb and all scratch from the R_DMEM context.
//
// The check never parses the recovered block: it builds the one encoding a
// valid signature can have (00 01, FF bytes, 00, DigestInfo, digest) and
// compares it whole with s^e mod n.  Anything that would break a kernel
// precondition (zero or even modulus, exponent 0 or 1, a signature that is
// not exactly k bytes or not below n) is a plain "not valid" before any
// arithmetic runs, and so is an exponent that is not below the modulus: no
// RSA key has one, and a long exponent would only buy time (each bit costs
// a squaring).  No division instruction anywhere: s goes into Montgomery
// form by a schoolbook division whose quotient limbs come from a reciprocal
// (mont_to_form).

#include "crypto/toolkit.h"

#include "base/be.h"
#include "crypto/mont.h"
#include "crypto/select.h"

#include <stddef.h>
#include <string.h>

struct R2_ALG_MFUNC {
    const char *name;
};

struct R2_ALG_CTX {
    R_DMEM *mem;
    const R2_ALG_MFUNC *list;
    const R1_DGST_METH *digest_meth;
    R_ITEM modulus;
    R_ITEM exponent;
    bool have_modulus;
    bool have_exponent;
};

namespace {

const R2_ALG_MFUNC k_pkcs1_verify = {"pkcs1_asn1_verify_small"};

using pelix::limb_t;

constexpr size_t k_limb_bytes = sizeof(limb_t);

// Drops leading zero bytes: the integer's value is what counts.
R_ITEM strip_leading_zeros(R_ITEM item) {
    while (item.len != 0 && item.data[0] == 0) {
        ++item.data;
        --item.len;
    }
    return item;
}

// One limb from k_limb_bytes big-endian bytes, and back.
limb_t load_be_limb(const unsigned char *in) {
    if (k_limb_bytes == 8) {
        return static_cast<limb_t>(pelix::be64(in));
    }
    return static_cast<limb_t>(pelix::be32(in));
}

void store_be_limb(unsigned char *out, limb_t limb) {
    if (k_limb_bytes == 8) {
        pelix::put_be64(out, static_cast<uint64_t>(limb));
    } else {
        pelix::put_be32(out, static_cast<uint32_t>(limb));
    }
}

// Big-endian bytes into `limbs` little-endian limbs (the bytes must fit).
void bytes_to_limbs(limb_t *out, size_t limbs, const unsigned char *in, size_t len) {
    size_t i = 0;
    for (; i < limbs && len >= k_limb_bytes; ++i, len -= k_limb_bytes) {
        out[i] = load_be_limb(in + len - k_limb_bytes);
    }
    if (i < limbs) {
        limb_t top = 0;  // the partial limb at the top
        for (size_t b = 0; b < len; ++b) {
            top = (top << 8) | in[b];
        }
        out[i++] = top;
    }
    for (; i < limbs; ++i) {
        out[i] = 0;
    }
}

// The low `len` bytes of the limbs, big-endian.
void limbs_to_bytes(unsigned char *out, size_t len, const limb_t *in) {
    size_t i = 0;
    for (; len >= k_limb_bytes; ++i, len -= k_limb_bytes) {
        store_be_limb(out + len - k_limb_bytes, in[i]);
    }
    if (len == 0) {
        return;
    }
    for (limb_t top = in[i]; len > 0; top >>= 8) {
        out[--len] = static_cast<unsigned char>(top);
    }
}

// Number of significant bits of a stripped (non-zero first byte) integer.
size_t bit_length(R_ITEM item) {
    unsigned top = item.data[0];
    size_t bits = 8 * (static_cast<size_t>(item.len) - 1);
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return bits;
}

bool exponent_bit(R_ITEM e, size_t bit) {
    return (e.data[e.len - 1 - bit / 8] >> (bit % 8)) & 1u;
}

// Limbs of one public operation, carved from the caller's scratch: the
// modulus, plain s (the last multiplier of an odd exponent), s in
// Montgomery form, the running value and the kernel's scratch (which the
// conversion into Montgomery form borrows first).
struct Scratch {
    limb_t *n, *s, *s_mont, *x, *t;
};

size_t limb_count(size_t k) {
    return (k + k_limb_bytes - 1) / k_limb_bytes;
}

Scratch carve(void *block, size_t nn) {
    Scratch s;
    s.n = static_cast<limb_t *>(block);
    s.s = s.n + nn;
    s.s_mont = s.s + nn;
    s.x = s.s_mont + nn;
    s.t = s.x + nn;
    return s;
}

// Loads n and s (k big-endian bytes each); false when s is not below n.
bool load_operands(const Scratch &s, size_t nn, const unsigned char *n, const unsigned char *sig,
                   size_t k) {
    bytes_to_limbs(s.n, nn, n, k);
    bytes_to_limbs(s.s, nn, sig, k);
    return pelix::limbs_cmp(s.s, s.n, nn) < 0;
}

// The only encoded message a valid signature can recover.
void build_expected(unsigned char *em, size_t k, const unsigned char *prefix, size_t prefix_len,
                    const unsigned char *digest, size_t digest_len) {
    size_t ff_len = k - 3 - prefix_len - digest_len;
    em[0] = 0x00;
    em[1] = 0x01;
    memset(em + 2, 0xFF, ff_len);
    em[2 + ff_len] = 0x00;
    memcpy(em + 3 + ff_len, prefix, prefix_len);
    memcpy(em + 3 + ff_len + prefix_len, digest, digest_len);
}

// Compares all limbs whatever they hold, so the time taken does not show
// where a forged block first differs.
bool equal_whole(const limb_t *a, const limb_t *b, size_t limbs) {
    limb_t diff = 0;
    for (size_t i = 0; i < limbs; ++i) {
        diff |= a[i] ^ b[i];
    }
    return diff == 0;
}

// s^e mod n into s.x (nn limbs, fully reduced), from s.n and s.s as
// load_operands left them.
void public_operation(const pelix::MontKernel &kernel, const Scratch &s, size_t nn, R_ITEM e) {
    pelix::MontModulus m;
    pelix::mont_modulus(&m, s.n, nn);
    // Into Montgomery form: s R mod n.
    pelix::mont_to_form(s.s_mont, s.s, m, s.t);
    memcpy(s.x, s.s_mont, nn * k_limb_bytes);
    // Left to right over the exponent; its top bit is the starting value.
    // An odd exponent (all usual ones) ends on a multiplication; made with
    // plain s, it leaves Montgomery form by itself and saves one.
    const size_t bits = bit_length(e);
    const bool plain_last = bits > 1 && exponent_bit(e, 0);
    for (size_t bit = bits - 1; bit-- > 0;) {
        kernel.sqr(s.x, s.x, m, s.t);
        if (exponent_bit(e, bit)) {
            kernel.mul(s.x, s.x, bit == 0 ? s.s : s.s_mont, m, s.t);
        }
    }
    if (!plain_last) {
        // Out of Montgomery form: times plain 1 (n > 1 here).
        memset(s.s_mont, 0, nn * k_limb_bytes);
        s.s_mont[0] = 1;
        kernel.mul(s.x, s.x, s.s_mont, m, s.t);
    }
}

// An exponent that is not below the modulus (both stripped).
bool exponent_not_below(R_ITEM e, R_ITEM n) {
    if (e.len != n.len) {
        return e.len > n.len;
    }
    return memcmp(e.data, n.data, e.len) >= 0;
}

}  // namespace

size_t pelix::rsa_scratch_bytes(size_t k) {
    // n, s, s_mont, x: nn limbs each; t: the kernel's scratch.
    const size_t nn = limb_count(k);
    return (4 * nn + pelix::mont_scratch_limbs(nn)) * k_limb_bytes;
}

bool pelix::rsa_public_power(const MontKernel &kernel, void *scratch, const unsigned char *n,
                             size_t k, R_ITEM e, const unsigned char *s, unsigned char *out) {
    const size_t nn = limb_count(k);
    const Scratch limbs = carve(scratch, nn);
    if (!load_operands(limbs, nn, n, s, k)) {
        return false;
    }
    public_operation(kernel, limbs, nn, e);
    limbs_to_bytes(out, k, limbs.x);
    return true;
}

extern "C" {

const R2_ALG_MFUNC *R2_ALG_MFUNC_pkcs1_asn1_verify_small(void) {
    return &k_pkcs1_verify;
}

int R2_ALG_CTX_new_chain(R2_ALG_CTX **out_ctx, const R2_ALG_MFUNC *list, R_DMEM *mem) {
    if (out_ctx == nullptr || list == nullptr || mem == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    if (list != &k_pkcs1_verify) {
        return R_TK_ERR_BAD_REQUEST;
    }
    void *record = nullptr;
    int status = R_DMEM_malloc(&record, sizeof(R2_ALG_CTX), mem, R_DMEM_ZERO_FILL);
    if (status != 0) {
        return status;
    }
    R2_ALG_CTX *ctx = static_cast<R2_ALG_CTX *>(record);
    ctx->mem = mem;
    ctx->list = list;
    *out_ctx = ctx;
    return 0;
}

int R2_ALG_CTX_set(R2_ALG_CTX *ctx, int type, int id, const void *value) {
    if (ctx == nullptr || value == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    if (type == R2_ALG_SET_TYPE_DIGEST && id == R2_ALG_SET_DIGEST_METH) {
        const R1_DGST_METH *meth = static_cast<const R1_DGST_METH *>(value);
        const unsigned char *prefix;
        uint32_t prefix_len, digest_len;
        if (!pelix::digest_info_of(meth, &prefix, &prefix_len, &digest_len)) {
            return R_TK_ERR_BAD_REQUEST;
        }
        ctx->digest_meth = meth;
        return 0;
    }
    if (type == R2_ALG_SET_TYPE_KEY &&
        (id == R2_ALG_SET_KEY_MODULUS || id == R2_ALG_SET_KEY_EXPONENT)) {
        const R_ITEM *item = static_cast<const R_ITEM *>(value);
        if (item->data == nullptr && item->len != 0) {
            return R_TK_ERR_NULL_ARG;
        }
        if (id == R2_ALG_SET_KEY_MODULUS) {
            ctx->modulus = *item;
            ctx->have_modulus = true;
        } else {
            ctx->exponent = *item;
            ctx->have_exponent = true;
        }
        return 0;
    }
    return R_TK_ERR_BAD_REQUEST;
}

int R2_ALG_verify(R2_ALG_CTX *ctx, int *out_valid, const unsigned char *sig, uint32_t sig_len,
                  const unsigned char *digest, uint32_t digest_len, void *reserved) {
    if (ctx == nullptr || out_valid == nullptr) {
        return R_TK_ERR_NULL_ARG;
    }
    if (reserved != nullptr) {
        return R_TK_ERR_BAD_REQUEST;
    }
    if (ctx->digest_meth == nullptr || !ctx->have_modulus || !ctx->have_exponent) {
        return R_TK_ERR_NOT_READY;
    }
    if ((sig == nullptr && sig_len != 0) || (digest == nullptr && digest_len != 0)) {
        return R_TK_ERR_NULL_ARG;
    }

    const unsigned char *prefix;
    uint32_t prefix_len, meth_digest_len;
    pelix::digest_info_of(ctx->digest_meth, &prefix, &prefix_len, &meth_digest_len);
    const R_ITEM n = strip_leading_zeros(ctx->modulus);
    const R_ITEM e = strip_leading_zeros(ctx->exponent);
    const size_t k = n.len;
    if (k > R_TK_MAX_MODULUS_BYTES) {
        return R_TK_ERR_KEY_TOO_LARGE;
    }

    *out_valid = 0;
    // Each of these can never verify; the arithmetic below relies on them.
    if (k == 0 || (n.data[k - 1] & 1u) == 0) {
        return 0;  // zero or even n
    }
    if (e.len == 0 || (e.len == 1 && e.data[0] == 1)) {
        return 0;  // e is 0 or 1
    }
    if (exponent_not_below(e, n)) {
        return 0;
    }
    if (sig_len != k || digest_len != meth_digest_len) {
        return 0;
    }
    if (k < 11u + prefix_len + digest_len) {
        return 0;  // no room for 8 FF bytes
    }

    // One block holds every limb; the expected message is compared in limb
    // form, built where the products were once the power is done.
    void *block = nullptr;
    int status =
        R_DMEM_malloc(&block, static_cast<uint32_t>(pelix::rsa_scratch_bytes(k)), ctx->mem, 0);
    if (status != 0) {
        return status;
    }
    const size_t nn = limb_count(k);
    const Scratch limbs = carve(block, nn);
    bool valid = false;
    if (load_operands(limbs, nn, n.data, sig, k)) {
        public_operation(*pelix::mont_kernel_chosen(), limbs, nn, e);
        unsigned char *em = reinterpret_cast<unsigned char *>(limbs.t);
        build_expected(em, k, prefix, prefix_len, digest, digest_len);
        bytes_to_limbs(limbs.s_mont, nn, em, k);
        valid = equal_whole(limbs.s_mont, limbs.x, nn);
    }
    R_DMEM_free(block, ctx->mem);
    *out_valid = valid ? 1 : 0;
    return 0;
}

void R2_ALG_CTX_free_chain(R2_ALG_CTX *ctx) {
    if (ctx == nullptr) {
        return;
    }
    R_DMEM_free(ctx, ctx->mem);
}

}  // extern "C"
