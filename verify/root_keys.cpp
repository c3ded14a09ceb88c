// The built-in root keys' getters and the secure-mode query.

#include "pelix.h"

#include "core/log.h"

namespace pelix {
namespace {

const unsigned char ROOT_NAME_PREFIX[7] = {'T', 'a', 'r', 'n', 'w', 'i', 'k'};
const uint32_t ROOT_MODULUS_LENGTH = 128;
const uint32_t ROOT_EXPONENT_LENGTH = 3;
const uint32_t ROOT_KEY_ID = 0;
const char LOG_TAG[] = "[PELIX Lib] ";

// lend_root_key - the getters' shared contract: hands out the key only for
// a common name that starts with the seven bytes "Tarnwik".  A shorter name
// is not read at all.  Nothing is stored on failure.
int lend_root_key(const unsigned char *modulus, const unsigned char *exponent,
                  const unsigned char *name, uint32_t nameLength, const unsigned char **modulusOut,
                  uint32_t *modulusLengthOut, const unsigned char **exponentOut,
                  uint32_t *exponentLengthOut, uint32_t *rootKeyIdOut) {
    if (nameLength < sizeof ROOT_NAME_PREFIX) {
        return 2;
    }
    if (name == nullptr || modulusOut == nullptr || modulusLengthOut == nullptr ||
        exponentOut == nullptr || exponentLengthOut == nullptr || rootKeyIdOut == nullptr) {
        return 2;
    }
    if (Sec_PELIX_memcmp(name, ROOT_NAME_PREFIX, sizeof ROOT_NAME_PREFIX) != 0) {
        return 2;
    }
    *modulusOut = modulus;
    *modulusLengthOut = ROOT_MODULUS_LENGTH;
    *exponentOut = exponent;
    *exponentLengthOut = ROOT_EXPONENT_LENGTH;
    *rootKeyIdOut = ROOT_KEY_ID;
    return 0;
}

}  // namespace
}  // namespace pelix

extern "C" {

int Sec_PELIX_GetLiveRootPublicKey(const unsigned char *name, uint32_t nameLength,
                                   const unsigned char **modulusOut, uint32_t *modulusLengthOut,
                                   const unsigned char **exponentOut, uint32_t *exponentLengthOut,
                                   uint32_t *rootKeyIdOut) {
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

int Sec_PELIX_GetSecure_mode(int32_t *mode) {
    if (mode == nullptr) {
        return 2;
    }
    pelix::log_write(pelix::LOG_PRIORITY_INFO, pelix::LOG_TAG, "LIVE");
    *mode = SECURE_MODE_LIVE;
    pelix::log_write(pelix::LOG_PRIORITY_INFO, pelix::LOG_TAG, "RESULT OK");
    return 0;
}

}  // extern "C"
