// The CPU detector over faked readings: every combination of the bits it
// reads, alone and with every other bit of the same words set, against the
// bit values of the kernel's asm/hwcap.h and the CPUID tables written out
// here, independently of the names the library takes from the headers.
// A 32-bit ARM core that reports SHA-2 without SHA-1 must not get the SHA-1
// kernel, and one that reports only SHA-1 must.

#include <gtest/gtest.h>

#include <string>

#include "cpu_seam.h"
#include "crypto/cpu.h"
#include "crypto/select.h"

#if defined(__arm__) || defined(__aarch64__)
#if __has_include(<asm/hwcap.h>)
#include <asm/hwcap.h>
#endif
#endif

namespace {

using pelix_test::FakeCpu;
using pelix_test::FakeCpuScope;

uint32_t detect(const FakeCpu &fake) {
    FakeCpuScope scope(fake);
    return pelix::cpu_detect();
}

// One bit the detector reads: where it sits and its value.
struct Bit {
    const char *name;
    unsigned long FakeCpu::*word_ul;  // one of these two is set
    uint32_t FakeCpu::*word_u32;
    unsigned long value;
};

void set(FakeCpu &f, const Bit &b, bool on) {
    if (b.word_ul != nullptr) {
        f.*b.word_ul = on ? (f.*b.word_ul | b.value) : (f.*b.word_ul & ~b.value);
    } else {
        const uint32_t v = static_cast<uint32_t>(b.value);
        f.*b.word_u32 = on ? (f.*b.word_u32 | v) : (f.*b.word_u32 & ~v);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Intel SDM vol. 2A, CPUID: leaf 1 ECX bit 9 SSSE3, bit 19 SSE4.1; leaf 7
// subleaf 0 EBX bit 3 BMI1, bit 8 BMI2, bit 19 ADX, bit 29 SHA.
const Bit k_bits[] = {
    {"SSSE3", nullptr, &FakeCpu::leaf1_ecx, 1ul << 9},
    {"SSE4.1", nullptr, &FakeCpu::leaf1_ecx, 1ul << 19},
    {"SHA", nullptr, &FakeCpu::leaf7_ebx, 1ul << 29},
    {"BMI2", nullptr, &FakeCpu::leaf7_ebx, 1ul << 8},
    {"ADX", nullptr, &FakeCpu::leaf7_ebx, 1ul << 19},
};
uint32_t want(unsigned on) {
    const bool ssse3 = on & 1, sse41 = on & 2, sha = on & 4, bmi2 = on & 8, adx = on & 16;
    return ((sha && ssse3 && sse41) ? pelix::CPU_SHA1 : 0u) |
           ((bmi2 && adx) ? pelix::CPU_MULX : 0u);
}
void set_others(FakeCpu &f) {
    f.leaf1_ecx = ~0u;
    f.leaf7_ebx = ~0u;
}
#elif defined(__arm__)
// arch/arm/include/uapi/asm/hwcap.h: HWCAP_NEON (1 << 12); HWCAP2_AES
// (1 << 0), HWCAP2_PMULL (1 << 1), HWCAP2_SHA1 (1 << 2), HWCAP2_SHA2
// (1 << 3).
const Bit k_bits[] = {
    {"HWCAP_NEON", &FakeCpu::hwcap, nullptr, 1ul << 12},
    {"HWCAP2_SHA1", &FakeCpu::hwcap2, nullptr, 1ul << 2},
    {"HWCAP2_SHA2", &FakeCpu::hwcap2, nullptr, 1ul << 3},
    {"HWCAP2_AES", &FakeCpu::hwcap2, nullptr, 1ul << 0},
};
uint32_t want(unsigned on) {
    return ((on & 1) ? pelix::CPU_NEON : 0u) | ((on & 2) ? pelix::CPU_SHA1 : 0u);
}
void set_others(FakeCpu &f) {
    f.hwcap = ~0ul;
    f.hwcap2 = ~0ul;
}
#if defined(HWCAP_NEON) && defined(HWCAP2_SHA1) && defined(HWCAP2_SHA2)
static_assert(HWCAP_NEON == (1 << 12) && HWCAP2_SHA1 == (1 << 2) && HWCAP2_SHA2 == (1 << 3),
              "asm/hwcap.h disagrees with the kernel's values");
#endif
#elif defined(__aarch64__)
// arch/arm64/include/uapi/asm/hwcap.h: HWCAP_FP (1 << 0), HWCAP_ASIMD
// (1 << 1), HWCAP_AES (1 << 3), HWCAP_SHA1 (1 << 5), HWCAP_SHA2 (1 << 6).
const Bit k_bits[] = {
    {"HWCAP_ASIMD", &FakeCpu::hwcap, nullptr, 1ul << 1},
    {"HWCAP_SHA1", &FakeCpu::hwcap, nullptr, 1ul << 5},
    {"HWCAP_SHA2", &FakeCpu::hwcap, nullptr, 1ul << 6},
    {"HWCAP_AES", &FakeCpu::hwcap, nullptr, 1ul << 3},
};
uint32_t want(unsigned on) {
    return ((on & 1) ? pelix::CPU_NEON : 0u) | ((on & 2) ? pelix::CPU_SHA1 : 0u);
}
void set_others(FakeCpu &f) {
    f.hwcap = ~0ul;
    f.hwcap2 = ~0ul;
}
#if defined(HWCAP_ASIMD) && defined(HWCAP_SHA1) && defined(HWCAP_SHA2)
static_assert(HWCAP_ASIMD == (1 << 1) && HWCAP_SHA1 == (1 << 5) && HWCAP_SHA2 == (1 << 6),
              "asm/hwcap.h disagrees with the kernel's values");
#endif
#endif

#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__)
constexpr size_t k_bit_count = sizeof k_bits / sizeof k_bits[0];

TEST(CpuDetect, EveryCombinationOfTheBitsRead) {
    for (int others = 0; others < 2; ++others) {
        for (unsigned on = 0; on < (1u << k_bit_count); ++on) {
            FakeCpu f;
            if (others) {
                set_others(f);
            }
            std::string trace = others ? "all other bits set;" : "";
            for (size_t i = 0; i < k_bit_count; ++i) {
                set(f, k_bits[i], ((on >> i) & 1) != 0);
                if ((on >> i) & 1) {
                    trace += std::string(" ") + k_bits[i].name;
                }
            }
            EXPECT_EQ(detect(f), want(on)) << trace;
        }
    }
}
#endif

#if defined(__arm__)
// The two cores that a wrong SHA-1 bit mistreats.
TEST(CpuDetect, Arm32Sha1IsHwcap2Bit2NotSha2) {
    FakeCpu sha2_only;
    sha2_only.hwcap2 = 1ul << 3;
    EXPECT_EQ(detect(sha2_only) & pelix::CPU_SHA1, 0u);
    FakeCpu sha1_only;
    sha1_only.hwcap2 = 1ul << 2;
    EXPECT_EQ(detect(sha1_only) & pelix::CPU_SHA1, pelix::CPU_SHA1);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// A CPU whose highest leaf is below 7 offers none of the leaf-7 features,
// whatever leaf 1 says.
TEST(CpuDetect, NoLeaf7NoLeaf7Features) {
    FakeCpu f;
    set_others(f);
    f.max_leaf = 6;
    EXPECT_EQ(detect(f), 0u);
    f.max_leaf = 0;
    EXPECT_EQ(detect(f), 0u);
}
#endif

// PELIX_CPU_DISABLE's words: families, names, "all"; whole words only,
// "portable" never.
TEST(CpuDisable, RulesOutByFamilyNameOrAll) {
    struct Case {
        const char *list, *family, *name;
        bool out;
    };
    const Case cases[] = {
        {nullptr, "sha1", "shani", false},      {"", "sha1", "shani", false},
        {"sha1", "sha1", "shani", true},        {"sha1", "sha1", "armv8", true},
        {"sha1", "mont", "mulx", false},        {"mont", "mont", "umaal", true},
        {"mont", "sha1", "neon", false},        {"all", "mont", "arm64", true},
        {"all", "sha1", "portable", false},     {"sha1,mont", "sha1", "portable", false},
        {"neon", "sha1", "neon", true},         {"neon", "sha1", "armv8", false},
        {"x,,mulx", "mont", "mulx", true},      {"mulx,", "mont", "mulx", true},
        {"sha", "sha1", "shani", false},        {"sha1x", "sha1", "shani", false},
        {"SHA1", "sha1", "shani", false},       {"shani ", "sha1", "shani", false},
        {"mulxx,umaa", "mont", "umaal", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pelix::kernel_ruled_out(c.list, c.family, c.name), c.out)
            << "\"" << (c.list ? c.list : "(unset)") << "\" " << c.family << "/" << c.name;
    }
}

// Without the fake, the detector reads the machine, and the cached answer
// is that reading.
TEST(CpuDetect, CachedAnswerIsTheMachinesReading) {
    EXPECT_EQ(pelix::cpu_features(), pelix::cpu_detect());
    std::printf("CPU_ bits here: %#x\n", pelix::cpu_features());
}

}  // namespace
