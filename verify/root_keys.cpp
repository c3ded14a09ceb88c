// The built-in root keys' getters and the secure-mode query.

#include "pelix.h"

#include "core/log.h"

namespace pelix {
namespace {

// An array of characters without a terminating zero, so sizeof gives exactly the 7 bytes to
// compare.
const unsigned char k_root_name_prefix[7] = {'T', 'a', 'r', 'n', 'w', 'i', 'k'};
// Both getters report these two lengths through lend_root_key, so a replacement key of another
// size needs them changed, or lengths passed per key.
const uint32_t k_root_modulus_length = 128;
const uint32_t k_root_exponent_length = 3;
// The chain check compares the caller's rootKeyId with this value after the signature has
// verified, so changing it changes what callers must pass.
const uint32_t k_root_key_id = 0;
const char k_log_tag[] = "[PELIX Lib] ";

// lend_root_key - the getters' shared contract: hands out the key only for
// a common name that starts with the seven bytes "Tarnwik".  A shorter name
// is not read at all.  Nothing is stored on failure.
int lend_root_key(const unsigned char *modulus, const unsigned char *exponent,
                  const unsigned char *name, uint32_t nameLength, const unsigned char **modulusOut,
                  uint32_t *modulusLengthOut, const unsigned char **exponentOut,
                  uint32_t *exponentLengthOut, uint32_t *rootKeyIdOut) {
    // This must precede the comparison, which reads seven bytes whatever nameLength says. A name
    // of 6 bytes stops here with 2, the same code as a null pointer or a wrong prefix.
    if (nameLength < sizeof k_root_name_prefix) {
        return 2;
    }
    if (name == nullptr || modulusOut == nullptr || modulusLengthOut == nullptr ||
        exponentOut == nullptr || exponentLengthOut == nullptr || rootKeyIdOut == nullptr) {
        return 2;
    }
    // Bytes after the prefix are ignored, so a 12-byte name "Tarnwik Root" is accepted.
    if (Sec_PELIX_memcmp(name, k_root_name_prefix, sizeof k_root_name_prefix) != 0) {
        return 2;
    }
    *modulusOut = modulus;
    *modulusLengthOut = k_root_modulus_length;
    *exponentOut = exponent;
    *exponentLengthOut = k_root_exponent_length;
    *rootKeyIdOut = k_root_key_id;
    return 0;
}

}  // namespace
}  // namespace pelix

extern "C" {

int Sec_PELIX_GetLiveRootPublicKey(const unsigned char *name, uint32_t nameLength,
                                   const unsigned char **modulusOut, uint32_t *modulusLengthOut,
                                   const unsigned char **exponentOut, uint32_t *exponentLengthOut,
                                   uint32_t *rootKeyIdOut) {
    // The caller receives the built-in key's own addresses, not copies, so it has nothing to free.
    // The chain check uses this getter for the last record.
    return pelix::lend_root_key(TARNWIK_RED_M, TARNWIK_RED_E, name, nameLength, modulusOut,
                                modulusLengthOut, exponentOut, exponentLengthOut, rootKeyIdOut);
}

int Sec_PELIX_GetTestRootPublicKey(const unsigned char *name, uint32_t nameLength,
                                   const unsigned char **modulusOut, uint32_t *modulusLengthOut,
                                   const unsigned char **exponentOut, uint32_t *exponentLengthOut,
                                   uint32_t *rootKeyIdOut) {
    return pelix::lend_root_key(TARNWIK_BROWN_M, TARNWIK_BROWN_E, name, nameLength, modulusOut,
                                modulusLengthOut, exponentOut, exponentLengthOut, rootKeyIdOut);
}

// The answer is fixed and depends on no stored state; the only failure is a null pointer, refused
// before anything is logged or written.
int Sec_PELIX_GetSecure_mode(int32_t *mode) {
    if (mode == nullptr) {
        return 2;
    }
    pelix::log_write(pelix::LOG_PRIORITY_INFO, pelix::k_log_tag, "LIVE");
    *mode = SECURE_MODE_LIVE;
    pelix::log_write(pelix::LOG_PRIORITY_INFO, pelix::k_log_tag, "RESULT OK");
    return 0;
}

}  // extern "C"
