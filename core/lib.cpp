// Library lifecycle, version label, memory front, standard library wrappers
// and the heap method's memory hooks.

#include "pelix.h"

#include "core/hash_registry.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The one library memory context.  Unguarded by design: init and close must
// not overlap any other call.
R_DMEM *g_library_context = nullptr;

const char k_version_label[] = "R3A002";

}  // namespace

extern "C" {

void *Sec_PELIX_malloc(size_t size) {
    return malloc(size);
}
void *Sec_PELIX_realloc(void *block, size_t size) {
    return realloc(block, size);
}
void Sec_PELIX_free(void *block) {
    free(block);
}
size_t Sec_PELIX_strlen(const char *text) {
    return strlen(text);
}
void *Sec_PELIX_memcpy(void *dst, const void *src, size_t count) {
    return memcpy(dst, src, count);
}
int Sec_PELIX_memcmp(const void *a, const void *b, size_t count) {
    return memcmp(a, b, count);
}

void *RSA_CK_malloc(size_t size) {
    return Sec_PELIX_malloc(size);
}
void *RSA_CK_realloc(void *block, size_t size) {
    return Sec_PELIX_realloc(block, size);
}
void RSA_CK_free(void *block) {
    Sec_PELIX_free(block);
}

int Sec_PELIX_Version_Label_Length(uint32_t *lengthOut) {
    if (lengthOut == nullptr) {
        return 2;
    }
    *lengthOut = static_cast<uint32_t>(Sec_PELIX_strlen(k_version_label));
    return 0;
}

int Sec_PELIX_Version_Label(char *labelOut) {
    if (labelOut == nullptr) {
        return 2;
    }
    uint32_t length = 0;
    if (Sec_PELIX_Version_Label_Length(&length) != 0) {
        return 2;
    }
    Sec_PELIX_memcpy(labelOut, k_version_label, length);
    return 0;
}

int Sec_PELIX_MemInit(void *bufferAddress, uint32_t bufferSize) {
    if (g_library_context != nullptr) {
        return 0;
    }
    int status;
    if (bufferAddress != nullptr && bufferSize != 0) {
        R_DMEM_STATIC_PARAMS params;
        params.size = bufferSize;
        params.buffer = bufferAddress;
        status = R_DMEM_new(&g_library_context, R_DMEM_meth_static(), nullptr, &params);
    } else {
        status = R_DMEM_new(&g_library_context, R_DMEM_meth_malloc(), nullptr, nullptr);
    }
    if (status != 0) {
        g_library_context = nullptr;
        return 1;
    }
    return 0;
}

int Sec_PELIX_MemClose(void) {
    int result = 0;
    if (g_library_context != nullptr) {
        // Contexts left open would outlive their memory; their handles die
        // with the context.
        pelix::hash_registry_close_all();
        if (R_DMEM_cleanup(g_library_context) != 0) {
            result = 1;
        }
        g_library_context = nullptr;
    }
    return result;
}

int Sec_PELIX_Lib_Init(void *bufferAddress, uint32_t bufferSize) {
    return Sec_PELIX_MemInit(bufferAddress, bufferSize) == 0 ? 0 : 2;
}

int Sec_PELIX_Lib_Close(void) {
    (void)Sec_PELIX_MemClose();
    return 0;
}

int Sec_PELIX_GetMemMethod(R_DMEM **contextOut) {
    *contextOut = g_library_context;
    return g_library_context != nullptr ? 0 : 1;
}

void *Sec_PELIX_Internal_malloc(uint32_t size) {
    if (g_library_context == nullptr) {
        return nullptr;
    }
    void *block = nullptr;
    if (R_DMEM_malloc(&block, size, g_library_context, 0) != 0) {
        return nullptr;
    }
    return block;
}

void Sec_PELIX_Internal_free(void *block) {
    if (block != nullptr && g_library_context != nullptr) {
        R_DMEM_free(block, g_library_context);
    }
}

}  // extern "C"
