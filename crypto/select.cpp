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

// Whether the comma-separated `list` holds `word`.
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

// The words of PELIX_CPU_DISABLE are the tables' own names, the family
// names and "all"; it is kept as one bit per table entry that it rules out,
// the SHA-1 table's from bit 0, the Montgomery table's from k_mont_first.
constexpr unsigned k_mont_first = 15;
static_assert(count_of(k_sha1_kernels) <= k_mont_first &&
                  k_mont_first + count_of(k_mont_kernels) <= 31,
              "one bit per kernel, below the read mark");

template <typename Kernel, size_t N>
uint32_t table_ruled_out(const Kernel (&table)[N], const char *family, const char *list) {
    uint32_t mask = 0;
    for (size_t i = 0; i < N; ++i) {
        if (kernel_ruled_out(list, family, table[i].name)) {
            mask |= 1u << i;
        }
    }
    return mask;
}

uint32_t words_of(const char *list) {
    return table_ruled_out(k_sha1_kernels, "sha1", list) |
           (table_ruled_out(k_mont_kernels, "mont", list) << k_mont_first);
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

// Entry i of `table`, whose bits begin at `first`: the CPU offers what it
// needs and PELIX_CPU_DISABLE does not rule it out.
template <typename Kernel, size_t N>
bool usable(const Kernel (&table)[N], size_t i, unsigned first) {
    return (table[i].needs & ~cpu_features()) == 0 && (disable_words() >> first & (1u << i)) == 0;
}

// The last usable entry; threads that race here all choose the same one, so
// the stores race harmlessly (and need no C++ runtime guard, which a
// function-local static would).
template <typename Kernel, size_t N>
const Kernel *choose(const Kernel (&table)[N], unsigned first,
                     std::atomic<const Kernel *> *chosen) {
    const Kernel *k = chosen->load(std::memory_order_acquire);
    if (k == nullptr) {
        k = &table[0];
        for (size_t i = N; i-- > 1;) {
            if (usable(table, i, first)) {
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
    if (list == nullptr || strcmp(name, "portable") == 0) {
        return false;
    }
    return list_names(list, "all") || list_names(list, family) || list_names(list, name);
}

const Sha1Kernel *sha1_kernels(size_t *out_count) {
    *out_count = count_of(k_sha1_kernels);
    return k_sha1_kernels;
}

bool sha1_kernel_runs_here(const Sha1Kernel *k) {
    return (k->needs & ~cpu_features()) == 0;
}

bool sha1_kernel_usable(const Sha1Kernel *k) {
    return usable(k_sha1_kernels, static_cast<size_t>(k - k_sha1_kernels), 0);
}

const Sha1Kernel *sha1_kernel_chosen() {
    return choose(k_sha1_kernels, 0, &g_sha1);
}

const MontKernel *mont_kernels(size_t *out_count) {
    *out_count = count_of(k_mont_kernels);
    return k_mont_kernels;
}

bool mont_kernel_runs_here(const MontKernel *k) {
    return (k->needs & ~cpu_features()) == 0;
}

bool mont_kernel_usable(const MontKernel *k) {
    return usable(k_mont_kernels, static_cast<size_t>(k - k_mont_kernels), k_mont_first);
}

const MontKernel *mont_kernel_chosen() {
    return choose(k_mont_kernels, k_mont_first, &g_mont);
}

}  // namespace pelix
