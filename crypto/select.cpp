// The kernel tables of both families and the one selector over them
// (select.h).

#include "crypto/select.h"

#include "crypto/cpu.h"
#include "crypto/mont.h"
#include "crypto/sha1.h"
#include "crypto/sha1_fused.h"

#include <stdlib.h>
#include <string.h>
#include <atomic>

#if defined(__ANDROID__) || !defined(__GLIBC__)
#include <sys/auxv.h>
#endif

namespace pelix {
namespace {

// "portable" first, then in rising order of preference.
const Sha1Kernel k_sha1_kernels[] = {
    {"portable", 0, sha1_detect_portable, sha1_blocks_portable},
#if defined(__x86_64__) || defined(__i386__)
    {"shani", CPU_SHA1, sha1_detect_shani, sha1_blocks_shani},
#elif defined(__arm__)
    {"neon", CPU_NEON, sha1_detect_neon, sha1_blocks_neon},
    {"armv8", CPU_SHA1, sha1_detect_armv8, sha1_blocks_armv8},
#elif defined(__aarch64__)
    {"armv8", CPU_SHA1, sha1_detect_armv8, sha1_blocks_armv8},
#endif
};

const MontKernel k_mont_kernels[] = {
    {"portable", 0, mont_mul_portable, mont_sqr_portable},
#if defined(__x86_64__) || defined(__i386__)
    {"mulx", CPU_MULX, mont_mul_mulx, mont_sqr_mulx},
#elif defined(__arm__)
    {"umaal", 0, mont_mul_umaal, mont_sqr_umaal},
#elif defined(__aarch64__)
    {"arm64", 0, mont_mul_arm64, mont_sqr_arm64},
#endif
};

template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    return N;
}

// Every word PELIX_CPU_DISABLE knows: "all", the families, and the names
// of the kernels built anywhere (a new kernel adds its name here).
const char *const k_words[] = {"all",  "sha1", "mont",  "shani", "armv8",
                               "neon", "mulx", "umaal", "arm64"};

bool list_names(const char *list, const char *word) {
    const size_t word_len = strlen(word);
    const char *p = list;
    while (true) {
        const char *end = strchr(p, ',');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (len == word_len && memcmp(p, word, len) == 0) {
            return true;
        }
        if (end == nullptr) {
            return false;
        }
        p = end + 1;
    }
}

// Bit i: the list names k_words[i].
uint32_t words_of(const char *list) {
    uint32_t mask = 0;
    for (size_t i = 0; list != nullptr && i < count_of(k_words); ++i) {
        if (list_names(list, k_words[i])) {
            mask |= 1u << i;
        }
    }
    return mask;
}

uint32_t word_bit(const char *word) {
    for (size_t i = 0; i < count_of(k_words); ++i) {
        if (strcmp(word, k_words[i]) == 0) {
            return 1u << i;
        }
    }
    return 0;
}

bool ruled_out(uint32_t words, const char *family, const char *name) {
    if (strcmp(name, "portable") == 0) {
        return false;
    }
    return (words & (word_bit("all") | word_bit(family) | word_bit(name))) != 0;
}

const char *read_disable() {
#if defined(__GLIBC__) && !defined(__ANDROID__)
    return secure_getenv("PELIX_CPU_DISABLE");
#else
    // No secure_getenv (bionic before API 28): the same test by hand.
    if (getauxval(AT_SECURE) != 0) {
        return nullptr;
    }
    return getenv("PELIX_CPU_DISABLE");
#endif
}

// PELIX_CPU_DISABLE's words, read once (bit 31 marks the word as read); a
// later change of the environment changes nothing.
constexpr uint32_t k_read = 1u << 31;
std::atomic<uint32_t> g_disable{0};

uint32_t disable_words() {
    uint32_t words = g_disable.load(std::memory_order_acquire);
    if (words == 0) {
        words = words_of(read_disable()) | k_read;
        g_disable.store(words, std::memory_order_release);
    }
    return words & ~k_read;
}

template <typename Kernel>
bool usable(const Kernel &k, const char *family) {
    return (k.needs & ~cpu_features()) == 0 && !ruled_out(disable_words(), family, k.name);
}

// The last usable entry; threads that race here all choose the same one, so
// the stores race harmlessly (and need no C++ runtime guard, which a
// function-local static would).
template <typename Kernel, size_t N>
const Kernel *choose(const Kernel (&table)[N], const char *family,
                     std::atomic<const Kernel *> *chosen) {
    const Kernel *k = chosen->load(std::memory_order_acquire);
    if (k == nullptr) {
        k = &table[0];
        for (size_t i = N; i-- > 1;) {
            if (usable(table[i], family)) {
                k = &table[i];
                break;
            }
        }
        chosen->store(k, std::memory_order_release);
    }
    return k;
}

std::atomic<const Sha1Kernel *> g_sha1{nullptr};
std::atomic<const MontKernel *> g_mont{nullptr};

}  // namespace

bool kernel_ruled_out(const char *list, const char *family, const char *name) {
    return ruled_out(words_of(list), family, name);
}

const Sha1Kernel *sha1_kernels(size_t *out_count) {
    *out_count = count_of(k_sha1_kernels);
    return k_sha1_kernels;
}

bool sha1_kernel_runs_here(const Sha1Kernel *k) {
    return (k->needs & ~cpu_features()) == 0;
}

bool sha1_kernel_usable(const Sha1Kernel *k) {
    return usable(*k, "sha1");
}

const Sha1Kernel *sha1_kernel_chosen() {
    return choose(k_sha1_kernels, "sha1", &g_sha1);
}

const MontKernel *mont_kernels(size_t *out_count) {
    *out_count = count_of(k_mont_kernels);
    return k_mont_kernels;
}

bool mont_kernel_runs_here(const MontKernel &k) {
    return (k.needs & ~cpu_features()) == 0;
}

bool mont_kernel_usable(const MontKernel &k) {
    return usable(k, "mont");
}

const MontKernel &mont_kernel() {
    return *choose(k_mont_kernels, "mont", &g_mont);
}

}  // namespace pelix
