/*
 * pelix.h - public interface of libPelixJniNative.
 *
 * The library decides whether content is authentic: the caller streams the
 * content through a SHA-1 hash context (Sec_PELIX_HASH_*), takes the content
 * digest, and hands it to Sec_PELIX_VerifySignature together with the
 * content's SignatureBlock.  The answer is 0 for authentic content, otherwise
 * the number of the first check that failed.
 *
 * Every function returns an integer status, 0 for success, and passes its
 * products back through out-parameters.  The library takes no lock that
 * calls on different contexts share, and calls on different contexts write
 * no cache line in common: a hash call holds its context's registry slot,
 * which has a line of its own, and every other call that uses the library
 * memory context counts itself in flight in a per-thread stripe (one atomic
 * increment on the way in, one decrement on the way out), so that
 * Sec_PELIX_Lib_Close can wait for the calls that are running (see there).
 * A hash context is used by one thread at a time (a second call on the same
 * handle waits for the first).
 *
 * Memory contexts and threads: the heap method (R_DMEM_meth_malloc) is safe
 * for concurrent use.  Its calls keep no state of their own between calls
 * and write nothing in the context record; each goes straight to the
 * process heap, which serves every thread.  Any number of threads may hash,
 * verify and allocate at once over a heap context, so over the library
 * memory context that Sec_PELIX_Lib_Init(0, 0) makes.  An arena (the arena
 * method, R_DMEM_meth_static) serves one thread at a time: calls that take
 * from or give back to it (opening or closing a hash context, a
 * verification, Sec_PELIX_Internal_malloc) must not overlap.  Feeding and
 * length queries of open hash contexts use no memory context and may run in
 * parallel over either.
 *
 * Each verification writes two log lines, "LIVE" and "RESULT OK": to logcat
 * on Android, elsewhere to stderr unless the environment variable PELIX_LOG
 * says otherwise.  That switch, and PELIX_CPU_DISABLE, which rules out the
 * CPU's SHA-1 and Montgomery kernels (results are the same on every path),
 * are described in USING.md.
 *
 * Usable from C and C++.  Record layouts hold on 32- and 64-bit targets.
 */
#ifndef PELIX_H
#define PELIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define PELIX_API
#elif defined(__GNUC__)
#define PELIX_API __attribute__((visibility("default")))
#else
#define PELIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Memory contexts
 * ====================================================================== */

typedef struct R_DMEM R_DMEM;
typedef struct R_DMEM_METH R_DMEM_METH;

/* Allocation flag: the bytes handed out are zeroed. */
#define R_DMEM_ZERO_FILL 0x100u

/* R_DMEM.flags: the record was made by the method's new and is released by
 * its cleanup. */
#define R_DMEM_CTX_OWNED 0x1u

/* Control code answered by the arena method: hands out its header. */
#define R_DMEM_CTRL_GET_ARENA 1u

/* Status codes of the memory-context module. */
#define R_DMEM_ERR_ALLOC 10003      /* out of memory */
#define R_DMEM_ERR_TOO_SMALL 10011  /* arena region smaller than 240 bytes */
#define R_DMEM_ERR_NULL_ARG 10012   /* required argument missing */
#define R_DMEM_ERR_ALIGNMENT 10017  /* arena realloc: address not 16-aligned */
#define R_DMEM_ERR_BAD_HEADER 10021 /* arena realloc: block header mismatch */

typedef int (*R_DMEM_NEW_FN)(R_DMEM **out_ctx, const R_DMEM_METH *meth, R_DMEM *parent,
                             void *params);
typedef int (*R_DMEM_CLEANUP_FN)(R_DMEM *ctx);
typedef int (*R_DMEM_MALLOC_FN)(void **out_ptr, uint32_t size, R_DMEM *ctx, uint32_t flags);
typedef int (*R_DMEM_REALLOC_FN)(void **inout_ptr, uint32_t new_size, R_DMEM *ctx,
                                 uint32_t old_size, uint32_t flags);
typedef void (*R_DMEM_FREE_FN)(void *ptr, R_DMEM *ctx);
typedef int (*R_DMEM_CTRL_FN)(R_DMEM *ctx, uint32_t code, uintptr_t arg, void **out_value);

/* R_DMEM_METH - a memory method: its name and its operations.  Reached only
 * through the R_DMEM_ dispatch functions below. */
struct R_DMEM_METH {
    const char *name;
    R_DMEM_NEW_FN new_ctx;
    R_DMEM_CLEANUP_FN cleanup;
    R_DMEM_MALLOC_FN malloc_fn;
    R_DMEM_REALLOC_FN realloc_fn;
    R_DMEM_FREE_FN free_fn;
    R_DMEM_CTRL_FN ctrl;
    void *reserved1;
    void *reserved2;
};

/* R_DMEM - a memory context.  Made only by a method's new; `parent` is the
 * context the record (and an arena's region) came from, or NULL; `data` is the
 * method's own data (the arena header for the arena method). */
struct R_DMEM {
    R_DMEM *parent;
    const R_DMEM_METH *meth;
    void *data;
    uintptr_t reserved;
    uint32_t flags;
};

/* R_DMEM_STATIC_PARAMS - parameters of R_DMEM_new for the arena method.
 * Note the order: size first, then the buffer.  `buffer` is only read when the
 * arena has no parent; the caller keeps owning it. */
typedef struct R_DMEM_STATIC_PARAMS {
    uint32_t size;
    void *buffer;
} R_DMEM_STATIC_PARAMS;

/* R_DMEM_STATIC_BLOCK - the 16-byte header in front of every arena block.
 * `data` points 16 bytes past the header and is the check word on release;
 * `size` counts data bytes, a multiple of 16.  While the block is free, the
 * first two pointers of its data are the free-list links prev and next. */
typedef struct R_DMEM_STATIC_BLOCK {
    unsigned char *data;
    uint32_t size;
    unsigned char pad[16 - sizeof(unsigned char *) - sizeof(uint32_t)];
} R_DMEM_STATIC_BLOCK;

/* R_DMEM_STATIC_HEADER - the arena header at the start of its region (48
 * bytes are reserved for it).  The counters are read through
 * R_DMEM_ctrl(ctx, R_DMEM_CTRL_GET_ARENA, 0, &header). */
typedef struct R_DMEM_STATIC_HEADER {
    uint32_t usable_size; /* bytes of the block area: region length - 48 */
    uint32_t reserved;
    unsigned char *start;           /* first byte of the block area */
    R_DMEM_STATIC_BLOCK *free_list; /* lowest-addressed free block, or NULL */
    uint32_t num_allocs;            /* successful allocations (record included) */
    uint32_t num_frees;             /* successful releases */
    uint32_t num_errors;            /* releases/reallocs refused by the header checks */
    int32_t bytes_in_use;           /* sum of (size + 16) over allocated blocks */
    int32_t peak_in_use;            /* highest bytes_in_use seen */
    uint32_t total_size;            /* usable_size, fixed at creation */
} R_DMEM_STATIC_HEADER;

/* R_DMEM_new - creates a context served by `meth` (or, when `meth` is NULL,
 * by the parent's method).  10012 when both are NULL; otherwise the method's
 * status.  *out_ctx is written only on success. */
PELIX_API int R_DMEM_new(R_DMEM **out_ctx, const R_DMEM_METH *meth, R_DMEM *parent, void *params);
/* R_DMEM_cleanup - destroys a context; 10012 for NULL.  Blocks still
 * allocated from a heap context stay allocated; an arena's vanish with it. */
PELIX_API int R_DMEM_cleanup(R_DMEM *ctx);
/* R_DMEM_ctrl - a control request; 10012 for a NULL context. */
PELIX_API int R_DMEM_ctrl(R_DMEM *ctx, uint32_t code, uintptr_t arg, void **out_value);
/* R_DMEM_malloc - allocates `size` bytes into *out_ptr (zeroed with
 * R_DMEM_ZERO_FILL).  On failure *out_ptr is left as it was.  `ctx` must be
 * valid. */
PELIX_API int R_DMEM_malloc(void **out_ptr, uint32_t size, R_DMEM *ctx, uint32_t flags);
/* R_DMEM_realloc - resizes *inout_ptr (NULL: a fresh allocation).  On failure
 * *inout_ptr still holds the old, intact block. */
PELIX_API int R_DMEM_realloc(void **inout_ptr, uint32_t new_size, R_DMEM *ctx, uint32_t old_size,
                             uint32_t flags);
/* R_DMEM_free - releases a block; NULL does nothing. */
PELIX_API void R_DMEM_free(void *ptr, R_DMEM *ctx);
/* R_DMEM_meth_malloc - the heap method, "system malloc": every block comes
 * from the RSA_CK_ hooks. */
PELIX_API const R_DMEM_METH *R_DMEM_meth_malloc(void);
/* R_DMEM_meth_static - the arena method, "mem_malloc": best fit over one
 * fixed region (a caller's buffer, or a region taken from a parent). */
PELIX_API const R_DMEM_METH *R_DMEM_meth_static(void);

/* ======================================================================
 * Library lifecycle, version label, memory front
 * ====================================================================== */

/* Standard library wrappers: forward unchanged. */
PELIX_API void *Sec_PELIX_malloc(size_t size);
PELIX_API void *Sec_PELIX_realloc(void *block, size_t size);
PELIX_API void Sec_PELIX_free(void *block);
PELIX_API size_t Sec_PELIX_strlen(const char *text);
PELIX_API void *Sec_PELIX_memcpy(void *dst, const void *src, size_t count);
PELIX_API int Sec_PELIX_memcmp(const void *a, const void *b, size_t count);

/* Memory hooks of the heap method: straight to the process heap. */
PELIX_API void *RSA_CK_malloc(size_t size);
PELIX_API void *RSA_CK_realloc(void *block, size_t size);
PELIX_API void RSA_CK_free(void *block);

/* Sec_PELIX_Version_Label_Length - writes 6, the length of "R3A002".
 * 2 for a NULL address. */
PELIX_API int Sec_PELIX_Version_Label_Length(uint32_t *lengthOut);
/* Sec_PELIX_Version_Label - copies the six label bytes, without a NUL, into
 * the caller's buffer.  2 for a NULL address. */
PELIX_API int Sec_PELIX_Version_Label(char *labelOut);

/* Sec_PELIX_Lib_Init - creates the library memory context: over the arena
 * method in the caller's buffer when both arguments are non-zero, otherwise
 * over the heap.  0, also when already initialised (the existing context is
 * kept and the arguments are disregarded); 2 when the context cannot be
 * made.  A buffer given here must stay valid and untouched until
 * Sec_PELIX_Lib_Close.  Sec_PELIX_VerifySignature tells the smallest arena
 * that verifies a typical block, and what an arena too small answers; below
 * 240 bytes the context cannot be made. */
PELIX_API int Sec_PELIX_Lib_Init(void *bufferAddress, uint32_t bufferSize);
/* Sec_PELIX_Lib_Close - destroys the library memory context; always 0.
 * Every hash context should be closed before; one still open is closed here
 * and its handle refused from then on.
 *
 * Calls running on other threads when it is called (any call that uses the
 * library memory context) are waited for: the close returns once they have
 * returned and the context is destroyed.  This wait, like the wait of a
 * second call on the same hash handle, is where the library does block,
 * although it takes no lock otherwise; the close yields the CPU while it
 * waits, and it must not be called from within a call of the library (none
 * calls back).  A call that starts once the close has begun gets what it gets
 * without initialisation: 4 from Sec_PELIX_HASH_Init, 2 from
 * Sec_PELIX_VerifySignature, 1 from the certificate and RSA functions, NULL
 * from Sec_PELIX_Internal_malloc and Sec_PELIX_GetMemMethod (an open that
 * meets the very start of a close may still succeed; the close then closes
 * that context too).  Calls on a hash handle that is still open go through
 * until the close, after the running verifications, closes the handle; from
 * then on they get 2.  Giving back (a
 * block to Sec_PELIX_Internal_free, a hash context to Sec_PELIX_HASH_Final, a
 * list to Sec_PELIX_CertificateDataList_Destroy) is still done until the
 * close destroys the context, so that a running verification, whose inner
 * calls these are, gives back everything it took; its steps that would take
 * more are refused, and it ends with a code other than 0.  Sec_PELIX_Lib_Init
 * and Sec_PELIX_Lib_Close run one at a time; an init that comes while a close
 * waits makes its context after the close is done. */
PELIX_API int Sec_PELIX_Lib_Close(void);

/* Sec_PELIX_MemInit - as Sec_PELIX_Lib_Init, but 1 when the method refuses. */
PELIX_API int Sec_PELIX_MemInit(void *bufferAddress, uint32_t bufferSize);
/* Sec_PELIX_MemClose - 0, or 1 when the method's cleanup reported failure;
 * the library is uninitialised afterwards either way. */
PELIX_API int Sec_PELIX_MemClose(void);
/* Sec_PELIX_GetMemMethod - writes the library memory context (NULL when
 * there is none) and returns 0 when it exists, 1 when not.  `contextOut`
 * must not be NULL. */
PELIX_API int Sec_PELIX_GetMemMethod(R_DMEM **contextOut);
/* Sec_PELIX_Internal_malloc - a block of working memory from the library
 * memory context (not zeroed), or NULL when uninitialised or exhausted. */
PELIX_API void *Sec_PELIX_Internal_malloc(uint32_t size);
/* Sec_PELIX_Internal_free - gives a block back; NULL, or no library memory
 * context, does nothing. */
PELIX_API void Sec_PELIX_Internal_free(void *block);

/* ======================================================================
 * Hash contexts
 * ====================================================================== */

/* Sec_PELIX_HashHandle - names one open SHA-1 context; 0 is none.  A 32-bit
 * word so that it travels through a Java int, and the same on every target:
 * a slot number of the library's fixed set of
 * SEC_PELIX_HASH_REGISTRY_CAPACITY entries, with a generation above it that
 * changes whenever the slot is reused.  Each handle is checked against the
 * set before use: a closed, forged or unknown handle is refused with 2, like
 * 0, and nothing it names is read or written.  At most that many contexts
 * are open at once: beyond it Sec_PELIX_HASH_Init gives 5, writes 0 and
 * keeps nothing.  A call holds its context until it returns, so a second
 * thread calling with the same handle waits for it, and a call that comes
 * after a close gets 2.  A closed handle may in time name a new context, so
 * never use one after closing it.  Handles are hard to guess: each slot's
 * handles start from the system's random source when the library first
 * starts in the process, so a handle guessed without having seen it meets a
 * live context about once in 2^22 tries, on 32- and 64-bit targets alike
 * (USING.md has the details).  Sec_PELIX_Lib_Close closes every context
 * still open. */
typedef uint32_t Sec_PELIX_HashHandle;

#define SEC_PELIX_HASH_REGISTRY_CAPACITY 1024u

#define SEC_PELIX_SHA1_DIGEST_LENGTH 20u

/* The digest of a hash context is SHA-1 with collision detection: content
 * that carries a SHA-1 collision attack (a block that completes a
 * cryptanalytic collision along one of the 32 known disturbance vectors,
 * as the public SHAttered and SHA-1 is a Shambles files do) gets the "safe
 * hash" instead, which is neither its SHA-1 nor its twin's, so
 * Sec_PELIX_VerifySignature answers 14 for it against any block.  Every
 * other input gets its plain SHA-1 (a false alarm has a chance below
 * 2^-90).  The library takes every SHA-1 of a verification the same way,
 * so a certificate whose signed part carries an attack answers 7.  This is
 * the library's own decision against forgeries that plain SHA-1 would
 * report as authentic; there is no result code of its own for it. */

/* Sec_PELIX_HASH_Init - opens a SHA-1 context.  0 and the handle written;
 * 2 handleOut NULL (nothing written); 3 hashType not 0 (nothing written);
 * 4 library not initialised, 5 toolkit refused (handle word set to 0). */
PELIX_API int Sec_PELIX_HASH_Init(Sec_PELIX_HashHandle *handleOut, int32_t hashType);
/* Sec_PELIX_HASH_Update - feeds dataLength bytes.  2 when handle is 0, data
 * NULL or dataLength 0; 5 toolkit failure.  The context stays open. */
PELIX_API int Sec_PELIX_HASH_Update(Sec_PELIX_HashHandle handle, const unsigned char *data,
                                    uint32_t dataLength);
/* Sec_PELIX_HASH_Final - four uses, chosen by which pointers are NULL:
 *   digest NULL, digestLength NULL: discard the context; 0.
 *   digest NULL, digestLength set:  writes 20; context stays open; 0 or 5.
 *   digest set,  digestLength NULL: 2; context stays open.
 *   both set: writes the 20-byte digest and closes the context, also when
 *             the result is 5.
 * A handle of 0 gives 2 before anything else. */
PELIX_API int Sec_PELIX_HASH_Final(Sec_PELIX_HashHandle handle, unsigned char *digest,
                                   uint32_t *digestLength);

/* ======================================================================
 * Signature verification
 * ====================================================================== */

/* Sec_PELIX_RsaPublicKey - an RSA public key as two unsigned big-endian
 * numbers.  The bytes are lent, not copied. */
typedef struct Sec_PELIX_RsaPublicKey {
    const unsigned char *modulus;
    uint32_t modulusLength;
    const unsigned char *exponent;
    uint32_t exponentLength;
} Sec_PELIX_RsaPublicKey;

/* Sec_PELIX_CertificateData - one read certificate.  `tbs`, `signature` and
 * `commonName` are borrowed from the caller's certificate area and valid only
 * as long as it is; `modulus` and `exponent` are owned copies, released by
 * Sec_PELIX_CertificateDataList_Destroy.  The four fields from `modulus` to
 * `exponentLength` have the layout of a Sec_PELIX_RsaPublicKey. */
typedef struct Sec_PELIX_CertificateData {
    const unsigned char *tbs;
    uint32_t tbsLength;
    unsigned char *modulus;
    uint32_t modulusLength;
    unsigned char *exponent;
    uint32_t exponentLength;
    const unsigned char *signature;
    uint32_t signatureLength;
    const unsigned char *commonName;
    uint32_t commonNameLength;
    struct Sec_PELIX_CertificateData *next;
} Sec_PELIX_CertificateData;

/* Sec_PELIX_CertificateDataList - the first record, or NULL when empty. */
typedef Sec_PELIX_CertificateData *Sec_PELIX_CertificateDataList;

/* SEC_PELIX_VERIFY_RESULTS(X) - the result codes of
 * Sec_PELIX_VerifySignature: X(constant, code, reason) once for each, the
 * reason as the pelix tool and the Java VerificationResult give it.  The enum
 * below and Sec_PELIX_VerifyResultReason are made from this one list; a test
 * holds it to doc/result-codes.txt, the one table of these texts. */
#define SEC_PELIX_VERIFY_RESULTS(X)                                                                \
    X(SEC_PELIX_VERIFY_OK, 0, "authentic: the certificate and the signature check out")            \
    X(SEC_PELIX_VERIFY_BAD_ARGUMENT, 1, "the signature block or the content digest is empty")      \
    X(SEC_PELIX_VERIFY_NOT_INITIALISED, 2, "the library is not initialised")                       \
    X(SEC_PELIX_VERIFY_NO_MEMORY, 3, "the library ran out of working memory")                      \
    X(SEC_PELIX_VERIFY_BAD_VERSION, 4, "the signature block's version is not 1")                   \
    X(SEC_PELIX_VERIFY_BAD_ALGORITHM, 5,                                                           \
      "the signature block's algorithm is not 1 (RSA PKCS #1 v1.5, SHA-1)")                        \
    X(SEC_PELIX_VERIFY_BAD_CERTIFICATE_AREA, 6,                                                    \
      "the certificate area cannot be read (one X.509 certificate expected)")                      \
    X(SEC_PELIX_VERIFY_CERTIFICATE_REJECTED, 7,                                                    \
      "the live root key refuses the certificate, or the root key id differs")                     \
    X(SEC_PELIX_VERIFY_BLOCK_HASH_INIT, 8, "no hash context could be opened for the block digest") \
    X(SEC_PELIX_VERIFY_BLOCK_HASH_UPDATE, 9, "the block digest could not be fed")                  \
    X(SEC_PELIX_VERIFY_BLOCK_HASH_FINAL, 10, "the block digest could not be taken")                \
    X(SEC_PELIX_VERIFY_SIGNED_HASH_INIT, 11,                                                       \
      "no hash context could be opened for the signed digest")                                     \
    X(SEC_PELIX_VERIFY_SIGNED_HASH_UPDATE, 12, "the signed digest could not be fed")               \
    X(SEC_PELIX_VERIFY_SIGNED_HASH_FINAL, 13, "the signed digest could not be taken")              \
    X(SEC_PELIX_VERIFY_BAD_SIGNATURE, 14,                                                          \
      "the signature does not match this content and signature block")                             \
    X(SEC_PELIX_VERIFY_SHORT_BLOCK, 15,                                                            \
      "the signature block is shorter than the header it announces")

#define SEC_PELIX_VERIFY_ENUM_ITEM(name, code, reason) name = code,
enum { SEC_PELIX_VERIFY_RESULTS(SEC_PELIX_VERIFY_ENUM_ITEM) };
#undef SEC_PELIX_VERIFY_ENUM_ITEM

/* Sec_PELIX_VerifyResultReason - one line on what a result code of
 * Sec_PELIX_VerifySignature means ("unknown result code" for any other
 * number).  Compiled into the caller: it is not one of the library's
 * exported functions. */
static inline const char *Sec_PELIX_VerifyResultReason(uint32_t code) {
    switch (code) {
#define SEC_PELIX_VERIFY_REASON_CASE(name, value, reason) \
    case value:                                           \
        return reason;
        SEC_PELIX_VERIFY_RESULTS(SEC_PELIX_VERIFY_REASON_CASE)
#undef SEC_PELIX_VERIFY_REASON_CASE
        default:
            return "unknown result code";
    }
}

/* Sec_PELIX_VerifySignature - checks a SignatureBlock against the content
 * digest: 0 authentic, otherwise the code of the first failed check (see the
 * enum above).  Block and digest stay the caller's; nothing survives the
 * call.
 *
 * The block is read once.  Its header fields are read as they are checked;
 * then, before the certificate is read, its certificate area and signature
 * are copied into working memory beside the header (L + 7 + S bytes, S being
 * signatureLength: at most 131,077), and every later step reads only that
 * copy.  So a block that changes during the call (a file mapped from storage
 * that others can write, an array the virtual machine lends without copying)
 * is judged as one consistent set of bytes and cannot pass with a
 * certificate that the live root key never signed.  A failed copy gives 3.
 * The bytes between signatureLength and the signature are not read.
 *
 * Over an arena (Sec_PELIX_Lib_Init with a buffer) the copy is the largest
 * piece of working memory: the smallest arena that verifies the test PKI's
 * 769-byte block (a 632-byte certificate with a 1024-bit key, a 128-byte
 * signature) is 2,288 bytes on 64-bit targets and 2,160 bytes on 32-bit ones,
 * of which 800 hold the copy (the fault tests measure it and hold this
 * sentence to it).  Other blocks need L + 7 + S rounded up to a multiple of
 * 16, plus 16, beside the rest, which grows with the signer's key.  Hash
 * contexts the caller keeps open take room of their own.
 *
 * Working memory that runs out, in an arena too small or on an exhausted
 * heap, is answered with the code of the step that needed it: 3 (a digest
 * buffer or the copy), 6 (reading the certificate), 7 (checking it), 8 or 11
 * (a hash context) or 14 (the RSA check).  Codes 6, 7 and 14 then say
 * nothing about the block: a caller that cannot rule out running short
 * should size its arena from these figures, or tell the two apart itself
 * (the pelix tool watches the heap's refusals).
 *
 * A block too short for the header it announces gets 15
 * (SEC_PELIX_VERIFY_SHORT_BLOCK) before any byte outside it is read: fewer
 * than 4 bytes (checked before the version), fewer than L + 7 bytes, L being
 * certificateAreaLength (checked after the version, before the algorithm
 * byte), or fewer than signatureLength bytes (checked after the algorithm,
 * before the certificate).  Well-formed blocks never see 15, and these
 * checks leave their codes 4 to 14 as they are.  A contentDigestLength so
 * large that blockDigest followed by it does not fit a 32-bit length gets 3. */
PELIX_API uint32_t Sec_PELIX_VerifySignature(uint32_t rootKeyId, const unsigned char *block,
                                             uint32_t blockLength,
                                             const unsigned char *contentDigest,
                                             uint32_t contentDigestLength);

/* Sec_PELIX_GetCertificates - reads the one CertificateEntry of a
 * certificate area into *listHead (which the caller sets to NULL first).
 * 0 when it was read and nothing remains, 1 otherwise.  Whatever the result,
 * *listHead holds every record made, and the caller destroys the list.
 * The modulus is the INTEGER's content without its first byte; an INTEGER
 * with a single content byte would leave an empty modulus, and such a
 * certificate is refused (1) without asking for a zero-byte copy.  No byte
 * past area + areaLength is read, and every recorded span lies inside the
 * area. */
PELIX_API int Sec_PELIX_GetCertificates(const unsigned char *area, uint32_t areaLength,
                                        Sec_PELIX_CertificateDataList *listHead);
/* Sec_PELIX_CertificateDataList_Destroy - releases every record and its
 * copies.  1 for a NULL listHead, else 0.  *listHead is not reset. */
PELIX_API int Sec_PELIX_CertificateDataList_Destroy(Sec_PELIX_CertificateDataList *listHead);

/* Sec_PELIX_VerifyCertificateChain - 0 when every record's tbsCertificate is
 * signed by the next record's key and the last one's by the live root key,
 * and rootKeyId equals the root key's identifier (0); 1 otherwise. */
PELIX_API int Sec_PELIX_VerifyCertificateChain(uint32_t rootKeyId,
                                               const Sec_PELIX_CertificateData *list);

/* Sec_PELIX_GetLiveRootPublicKey - lends the live root key when the first
 * seven bytes of `name` are "Tarnwik": 0 and the five out-values written
 * (modulus, 128, exponent, 3, identifier 0); 2 otherwise, nothing written.
 * A nameLength below 7 gives 2 without reading the name; a NULL name or
 * out-address gives 2 as well.  The key is lent, not copied. */
PELIX_API int Sec_PELIX_GetLiveRootPublicKey(const unsigned char *name, uint32_t nameLength,
                                             const unsigned char **modulusOut,
                                             uint32_t *modulusLengthOut,
                                             const unsigned char **exponentOut,
                                             uint32_t *exponentLengthOut, uint32_t *rootKeyIdOut);
/* Sec_PELIX_GetTestRootPublicKey - the same with the test root key.  No
 * verification path uses it. */
PELIX_API int Sec_PELIX_GetTestRootPublicKey(const unsigned char *name, uint32_t nameLength,
                                             const unsigned char **modulusOut,
                                             uint32_t *modulusLengthOut,
                                             const unsigned char **exponentOut,
                                             uint32_t *exponentLengthOut, uint32_t *rootKeyIdOut);

#define SECURE_MODE_LIVE 1

/* Sec_PELIX_GetSecure_mode - writes SECURE_MODE_LIVE and logs "LIVE" and
 * "RESULT OK" (information priority, tag "[PELIX Lib] "); 2 for NULL. */
PELIX_API int Sec_PELIX_GetSecure_mode(int32_t *mode);

/* Sec_PELIX_CoreVerifySignature - 0 when `signature` is a valid
 * RSASSA-PKCS1-v1_5 SHA-1 signature over `digest` (not hashed again) under
 * `key`; 1 for anything else. */
PELIX_API uint32_t Sec_PELIX_CoreVerifySignature(const unsigned char *signature,
                                                 uint32_t signatureLength,
                                                 const unsigned char *digest, uint32_t digestLength,
                                                 const Sec_PELIX_RsaPublicKey *key);

/* Built-in root keys: 1024-bit modulus and 3-byte exponent, big-endian,
 * fixed when the library is built. */
PELIX_API extern const unsigned char TARNWIK_RED_M[128];
PELIX_API extern const unsigned char TARNWIK_RED_E[3];
PELIX_API extern const unsigned char TARNWIK_BROWN_M[128];
PELIX_API extern const unsigned char TARNWIK_BROWN_E[3];

#ifdef __cplusplus
}
#endif

#endif /* PELIX_H */
