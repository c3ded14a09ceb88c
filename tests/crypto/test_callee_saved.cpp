// Every kernel of both families keeps the registers the procedure call
// standard says a callee must keep, and the stack pointer: each one is
// called through a trampoline (assembly, below) that fills those registers
// with canaries, calls the kernel, and reports every register that came
// back changed.  x86-64: rbx, rbp, r12-r15; 32-bit x86: ebx, esi, edi,
// ebp; 32-bit ARM: r4-r11 and d8-d15; AArch64: x19-x29 and the low halves of
// v8-v15 (d8-d15).  Every table entry this CPU can run is checked, so a new
// kernel is checked when it joins its table.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/mont.h"
#include "crypto/select.h"
#include "crypto/sha1.h"
#include "crypto_fixture.h"

// pelix_test_call_checked - calls fn(args[0], ..., args[4]) (integer or
// pointer arguments) with the callee-saved registers set to canaries;
// returns 0 when all of them and the stack pointer came back unchanged, else
// one bit per changed register in the order listed above, the stack pointer
// last.
extern "C" uint32_t pelix_test_call_checked(const void *fn, const uintptr_t args[5]);

#if defined(__x86_64__)
__asm__(
    ".pushsection .text\n\t"
    ".p2align 4\n\t"
    ".globl pelix_test_call_checked\n\t"
    ".hidden pelix_test_call_checked\n\t"
    ".type pelix_test_call_checked, @function\n"
    "pelix_test_call_checked:\n\t"
    "push %rbx\n\t"
    "push %rbp\n\t"
    "push %r12\n\t"
    "push %r13\n\t"
    "push %r14\n\t"
    "push %r15\n\t"
    "sub $8, %rsp\n\t"  // 16-byte alignment at the call
    "mov %rdi, %rax\n\t"
    "mov %rsi, %r11\n\t"
    "movabs $0x0b0b0b0b1b1b1b1b, %rbx\n\t"
    "movabs $0x0b0b0b0b2b2b2b2b, %rbp\n\t"
    "movabs $0x0c0c0c0c1c1c1c1c, %r12\n\t"
    "movabs $0x0d0d0d0d1d1d1d1d, %r13\n\t"
    "movabs $0x0e0e0e0e1e1e1e1e, %r14\n\t"
    "movabs $0x0f0f0f0f1f1f1f1f, %r15\n\t"
    "mov 0(%r11), %rdi\n\t"
    "mov 8(%r11), %rsi\n\t"
    "mov 16(%r11), %rdx\n\t"
    "mov 24(%r11), %rcx\n\t"
    "mov 32(%r11), %r8\n\t"
    "mov %rsp, pelix_test_saved_sp(%rip)\n\t"
    "call *%rax\n\t"
    "xor %eax, %eax\n\t"
    "movabs $0x0b0b0b0b1b1b1b1b, %rcx\n\t"
    "cmp %rcx, %rbx\n\t"
    "je 1f\n\t"
    "or $1, %eax\n"
    "1:\n\t"
    "movabs $0x0b0b0b0b2b2b2b2b, %rcx\n\t"
    "cmp %rcx, %rbp\n\t"
    "je 1f\n\t"
    "or $2, %eax\n"
    "1:\n\t"
    "movabs $0x0c0c0c0c1c1c1c1c, %rcx\n\t"
    "cmp %rcx, %r12\n\t"
    "je 1f\n\t"
    "or $4, %eax\n"
    "1:\n\t"
    "movabs $0x0d0d0d0d1d1d1d1d, %rcx\n\t"
    "cmp %rcx, %r13\n\t"
    "je 1f\n\t"
    "or $8, %eax\n"
    "1:\n\t"
    "movabs $0x0e0e0e0e1e1e1e1e, %rcx\n\t"
    "cmp %rcx, %r14\n\t"
    "je 1f\n\t"
    "or $16, %eax\n"
    "1:\n\t"
    "movabs $0x0f0f0f0f1f1f1f1f, %rcx\n\t"
    "cmp %rcx, %r15\n\t"
    "je 1f\n\t"
    "or $32, %eax\n"
    "1:\n\t"
    "cmp pelix_test_saved_sp(%rip), %rsp\n\t"
    "je 1f\n\t"
    "or $64, %eax\n"
    "1:\n\t"
    "mov pelix_test_saved_sp(%rip), %rsp\n\t"
    "add $8, %rsp\n\t"
    "pop %r15\n\t"
    "pop %r14\n\t"
    "pop %r13\n\t"
    "pop %r12\n\t"
    "pop %rbp\n\t"
    "pop %rbx\n\t"
    "ret\n\t"
    ".size pelix_test_call_checked, .-pelix_test_call_checked\n\t"
    ".popsection\n\t"
    ".pushsection .bss\n\t"
    ".p2align 3\n"
    "pelix_test_saved_sp:\n\t"
    ".zero 8\n\t"
    ".popsection\n");
constexpr int k_checked_registers = 7;
#elif defined(__i386__)
// cdecl: the five arguments on the stack, 16-byte aligned at the call as
// the i386 psABI asks; ebx, esi, edi, ebp and esp kept.  Position-
// independent: the stack pointer's copy is reached through the GOT address
// (call/pop), as PIE code must.
__asm__(
    ".pushsection .text\n\t"
    ".p2align 4\n\t"
    ".globl pelix_test_call_checked\n\t"
    ".hidden pelix_test_call_checked\n\t"
    ".type pelix_test_call_checked, @function\n"
    "pelix_test_call_checked:\n\t"
    "push %ebp\n\t"
    "push %ebx\n\t"
    "push %esi\n\t"
    "push %edi\n\t"
    "mov 20(%esp), %eax\n\t"
    "mov 24(%esp), %edx\n\t"
    "sub $8, %esp\n\t"  // 8 + 20 bytes of arguments: 16-byte alignment at the call
    "push 16(%edx)\n\t"
    "push 12(%edx)\n\t"
    "push 8(%edx)\n\t"
    "push 4(%edx)\n\t"
    "push 0(%edx)\n\t"
    "call 1f\n"
    "1:\n\t"
    "pop %ecx\n\t"
    "addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx\n\t"
    "mov %esp, pelix_test_saved_sp@GOTOFF(%ecx)\n\t"
    "mov $0x1b1b1b1b, %ebx\n\t"
    "mov $0x2b2b2b2b, %esi\n\t"
    "mov $0x3b3b3b3b, %edi\n\t"
    "mov $0x4b4b4b4b, %ebp\n\t"
    "call *%eax\n\t"
    "xor %eax, %eax\n\t"
    "cmp $0x1b1b1b1b, %ebx\n\t"
    "je 1f\n\t"
    "or $1, %eax\n"
    "1:\n\t"
    "cmp $0x2b2b2b2b, %esi\n\t"
    "je 1f\n\t"
    "or $2, %eax\n"
    "1:\n\t"
    "cmp $0x3b3b3b3b, %edi\n\t"
    "je 1f\n\t"
    "or $4, %eax\n"
    "1:\n\t"
    "cmp $0x4b4b4b4b, %ebp\n\t"
    "je 1f\n\t"
    "or $8, %eax\n"
    "1:\n\t"
    "call 1f\n"
    "1:\n\t"
    "pop %ecx\n\t"
    "addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx\n\t"
    "cmp pelix_test_saved_sp@GOTOFF(%ecx), %esp\n\t"
    "je 1f\n\t"
    "or $16, %eax\n"
    "1:\n\t"
    "mov pelix_test_saved_sp@GOTOFF(%ecx), %esp\n\t"
    "add $28, %esp\n\t"
    "pop %edi\n\t"
    "pop %esi\n\t"
    "pop %ebx\n\t"
    "pop %ebp\n\t"
    "ret\n\t"
    ".size pelix_test_call_checked, .-pelix_test_call_checked\n\t"
    ".popsection\n\t"
    ".pushsection .bss\n\t"
    ".p2align 2\n"
    "pelix_test_saved_sp:\n\t"
    ".zero 4\n\t"
    ".popsection\n");
constexpr int k_checked_registers = 5;
#elif defined(__arm__)
#if defined(__thumb__)
#define PELIX_TEST_ARM_MODE ".thumb\n\t.thumb_func\n"
#else
#define PELIX_TEST_ARM_MODE ".arm\n"
#endif
// Frame: r4-r11 and lr (36 bytes), d8-d15 (64), then 12 bytes: [sp] the
// fifth argument, [sp + 4] the stack pointer at the call.
__asm__(
    ".pushsection .text\n\t"
    ".syntax unified\n\t"
    ".fpu vfpv3-d16\n\t"
    ".p2align 2\n\t"
    ".global pelix_test_call_checked\n\t"
    ".hidden pelix_test_call_checked\n\t"
    ".type pelix_test_call_checked, %function\n\t" PELIX_TEST_ARM_MODE
    "pelix_test_call_checked:\n\t"
    "push {r4-r11, lr}\n\t"
    "vpush {d8-d15}\n\t"
    "sub sp, sp, #12\n\t"
    "mov r12, r0\n\t"
    "ldr r2, [r1, #16]\n\t"
    "str r2, [sp]\n\t"
    "mov r2, sp\n\t"
    "str r2, [sp, #4]\n\t"
    "adr r2, 9f\n\t"
    "vldm r2, {d8-d15}\n\t"
    "ldr r4, =0x04040404\n\t"
    "ldr r5, =0x05050505\n\t"
    "ldr r6, =0x06060606\n\t"
    "ldr r7, =0x07070707\n\t"
    "ldr r8, =0x08080808\n\t"
    "ldr r9, =0x09090909\n\t"
    "ldr r10, =0x0a0a0a0a\n\t"
    "ldr r11, =0x0b0b0b0b\n\t"
    "ldm r1, {r0-r3}\n\t"
    "blx r12\n\t"
    "mov r0, #0\n\t"
    "ldr r1, =0x04040404\n\t"
    "cmp r4, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #1\n"
    "1:\n\t"
    "ldr r1, =0x05050505\n\t"
    "cmp r5, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #2\n"
    "1:\n\t"
    "ldr r1, =0x06060606\n\t"
    "cmp r6, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #4\n"
    "1:\n\t"
    "ldr r1, =0x07070707\n\t"
    "cmp r7, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #8\n"
    "1:\n\t"
    "ldr r1, =0x08080808\n\t"
    "cmp r8, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #16\n"
    "1:\n\t"
    "ldr r1, =0x09090909\n\t"
    "cmp r9, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #32\n"
    "1:\n\t"
    "ldr r1, =0x0a0a0a0a\n\t"
    "cmp r10, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #64\n"
    "1:\n\t"
    "ldr r1, =0x0b0b0b0b\n\t"
    "cmp r11, r1\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #128\n"
    "1:\n\t"
    // d8-d15 against the table, one bit each from bit 8.
    "adr r12, 9f\n\t"
    "mov r3, #256\n\t"
    "vmov r1, r2, d8\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d9\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d10\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d11\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d12\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d13\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d14\n\t"
    "bl 8f\n\t"
    "vmov r1, r2, d15\n\t"
    "bl 8f\n\t"
    "ldr r1, [sp, #4]\n\t"
    "mov r2, sp\n\t"
    "cmp r1, r2\n\t"
    "beq 1f\n\t"
    "orr r0, r0, #65536\n\t"
    "mov sp, r1\n"
    "1:\n\t"
    "add sp, sp, #12\n\t"
    "vpop {d8-d15}\n\t"
    "pop {r4-r11, pc}\n"
    // r1:r2 against the next table entry (r12 steps on); r3 the bit.
    "8:\n\t"
    "ldr r4, [r12], #4\n\t"
    "ldr r5, [r12], #4\n\t"
    "cmp r1, r4\n\t"
    "bne 7f\n\t"
    "cmp r2, r5\n\t"
    "beq 6f\n"
    "7:\n\t"
    "orr r0, r0, r3\n"
    "6:\n\t"
    "lsl r3, r3, #1\n\t"
    "bx lr\n\t"
    ".p2align 3\n"
    "9:\n\t"
    ".word 0x18181818, 0x28282828, 0x19191919, 0x29292929\n\t"
    ".word 0x1a1a1a1a, 0x2a2a2a2a, 0x1b1b1b1b, 0x2b2b2b2b\n\t"
    ".word 0x1c1c1c1c, 0x2c2c2c2c, 0x1d1d1d1d, 0x2d2d2d2d\n\t"
    ".word 0x1e1e1e1e, 0x2e2e2e2e, 0x1f1f1f1f, 0x2f2f2f2f\n\t"
    ".ltorg\n\t"
    ".size pelix_test_call_checked, .-pelix_test_call_checked\n\t"
    ".popsection\n");
#undef PELIX_TEST_ARM_MODE
constexpr int k_checked_registers = 17;
#elif defined(__aarch64__)
// Frame (176 bytes): x29 x30, x19-x28, d8-d15, the stack pointer at the
// call.
__asm__(
    ".pushsection .text\n\t"
    ".p2align 2\n\t"
    ".global pelix_test_call_checked\n\t"
    ".hidden pelix_test_call_checked\n\t"
    ".type pelix_test_call_checked, %function\n"
    "pelix_test_call_checked:\n\t"
    "stp x29, x30, [sp, #-176]!\n\t"
    "stp x19, x20, [sp, #16]\n\t"
    "stp x21, x22, [sp, #32]\n\t"
    "stp x23, x24, [sp, #48]\n\t"
    "stp x25, x26, [sp, #64]\n\t"
    "stp x27, x28, [sp, #80]\n\t"
    "stp d8, d9, [sp, #96]\n\t"
    "stp d10, d11, [sp, #112]\n\t"
    "stp d12, d13, [sp, #128]\n\t"
    "stp d14, d15, [sp, #144]\n\t"
    "mov x9, sp\n\t"
    "str x9, [sp, #160]\n\t"
    "mov x16, x0\n\t"
    "mov x17, x1\n\t"
    "adr x9, 9f\n\t"
    "ldp x19, x20, [x9, #0]\n\t"
    "ldp x21, x22, [x9, #16]\n\t"
    "ldp x23, x24, [x9, #32]\n\t"
    "ldp x25, x26, [x9, #48]\n\t"
    "ldp x27, x28, [x9, #64]\n\t"
    "ldr x29, [x9, #80]\n\t"
    "ldp d8, d9, [x9, #88]\n\t"
    "ldp d10, d11, [x9, #104]\n\t"
    "ldp d12, d13, [x9, #120]\n\t"
    "ldp d14, d15, [x9, #136]\n\t"
    "ldp x0, x1, [x17, #0]\n\t"
    "ldp x2, x3, [x17, #16]\n\t"
    "ldr x4, [x17, #32]\n\t"
    "blr x16\n\t"
    // The registers back in the same order, one at a time through x10:
    // x19-x29, then d8-d15.
    "mov x0, #0\n\t"
    "mov x1, #1\n\t"
    "adr x9, 9f\n\t"
    "mov x10, x19\n\t"
    "bl 8f\n\t"
    "mov x10, x20\n\t"
    "bl 8f\n\t"
    "mov x10, x21\n\t"
    "bl 8f\n\t"
    "mov x10, x22\n\t"
    "bl 8f\n\t"
    "mov x10, x23\n\t"
    "bl 8f\n\t"
    "mov x10, x24\n\t"
    "bl 8f\n\t"
    "mov x10, x25\n\t"
    "bl 8f\n\t"
    "mov x10, x26\n\t"
    "bl 8f\n\t"
    "mov x10, x27\n\t"
    "bl 8f\n\t"
    "mov x10, x28\n\t"
    "bl 8f\n\t"
    "mov x10, x29\n\t"
    "bl 8f\n\t"
    "fmov x10, d8\n\t"
    "bl 8f\n\t"
    "fmov x10, d9\n\t"
    "bl 8f\n\t"
    "fmov x10, d10\n\t"
    "bl 8f\n\t"
    "fmov x10, d11\n\t"
    "bl 8f\n\t"
    "fmov x10, d12\n\t"
    "bl 8f\n\t"
    "fmov x10, d13\n\t"
    "bl 8f\n\t"
    "fmov x10, d14\n\t"
    "bl 8f\n\t"
    "fmov x10, d15\n\t"
    "bl 8f\n\t"
    "ldr x10, [sp, #160]\n\t"
    "mov x11, sp\n\t"
    "cmp x10, x11\n\t"
    "b.eq 1f\n\t"
    "orr x0, x0, x1\n\t"
    "mov sp, x10\n"
    "1:\n\t"
    "ldp x19, x20, [sp, #16]\n\t"
    "ldp x21, x22, [sp, #32]\n\t"
    "ldp x23, x24, [sp, #48]\n\t"
    "ldp x25, x26, [sp, #64]\n\t"
    "ldp x27, x28, [sp, #80]\n\t"
    "ldp d8, d9, [sp, #96]\n\t"
    "ldp d10, d11, [sp, #112]\n\t"
    "ldp d12, d13, [sp, #128]\n\t"
    "ldp d14, d15, [sp, #144]\n\t"
    "ldp x29, x30, [sp], #176\n\t"
    "ret\n"
    // x10 against the next table word (x9 steps on); x1 the bit, doubled.
    // Reached with bl, so x30 is not a canary.
    "8:\n\t"
    "ldr x11, [x9], #8\n\t"
    "cmp x10, x11\n\t"
    "b.eq 7f\n\t"
    "orr x0, x0, x1\n"
    "7:\n\t"
    "lsl x1, x1, #1\n\t"
    "ret\n\t"
    ".p2align 3\n"
    "9:\n\t"
    ".quad 0x1919191919191919, 0x2020202020202020, 0x2121212121212121\n\t"
    ".quad 0x2222222222222222, 0x2323232323232323, 0x2424242424242424\n\t"
    ".quad 0x2525252525252525, 0x2626262626262626, 0x2727272727272727\n\t"
    ".quad 0x2828282828282828, 0x2929292929292929\n\t"
    ".quad 0x0808080808080808, 0x0909090909090909, 0x1010101010101010\n\t"
    ".quad 0x1111111111111111, 0x1212121212121212, 0x1313131313131313\n\t"
    ".quad 0x1414141414141414, 0x1515151515151515\n\t"
    ".size pelix_test_call_checked, .-pelix_test_call_checked\n\t"
    ".popsection\n");
constexpr int k_checked_registers = 20;
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__)

uintptr_t word(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The trampoline itself notices a changed register: a function that
// changes one on purpose is caught (each architecture's first one and the
// last vector one where there is one).
extern "C" void pelix_test_clobber(void);
#if defined(__x86_64__)
__asm__(
    ".pushsection .text\n\t"
    ".globl pelix_test_clobber\n\t"
    ".hidden pelix_test_clobber\n\t"
    "pelix_test_clobber:\n\t"
    "xor %ebx, %ebx\n\t"
    "ret\n\t"
    ".popsection\n");
constexpr uint32_t k_clobbered = 1;
#elif defined(__i386__)
__asm__(
    ".pushsection .text\n\t"
    ".globl pelix_test_clobber\n\t"
    ".hidden pelix_test_clobber\n\t"
    "pelix_test_clobber:\n\t"
    "xor %ebx, %ebx\n\t"
    "ret\n\t"
    ".popsection\n");
constexpr uint32_t k_clobbered = 1;
#elif defined(__arm__)
__asm__(
    ".pushsection .text\n\t"
    ".syntax unified\n\t"
    ".fpu vfpv3-d16\n\t"
    ".p2align 2\n\t"
    ".global pelix_test_clobber\n\t"
    ".hidden pelix_test_clobber\n\t"
    ".type pelix_test_clobber, %function\n\t"
#if defined(__thumb__)
    ".thumb\n\t.thumb_func\n"
#else
    ".arm\n"
#endif
    "pelix_test_clobber:\n\t"
    "mov r4, #0\n\t"
    "vmov.f64 d15, #1.0\n\t"
    "bx lr\n\t"
    ".popsection\n");
constexpr uint32_t k_clobbered = 1u | (1u << 15);
#elif defined(__aarch64__)
__asm__(
    ".pushsection .text\n\t"
    ".p2align 2\n\t"
    ".global pelix_test_clobber\n\t"
    ".hidden pelix_test_clobber\n\t"
    "pelix_test_clobber:\n\t"
    "mov x19, #0\n\t"
    "movi d15, #0\n\t"
    "ret\n\t"
    ".popsection\n");
constexpr uint32_t k_clobbered = 1u | (1u << 18);
#endif

TEST(CalleeSaved, TrampolineSeesAChangedRegister) {
    const uintptr_t args[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(pelix_test_call_checked(reinterpret_cast<const void *>(&pelix_test_clobber), args),
              k_clobbered);
    static_assert(k_checked_registers <= 32, "one bit per register");
}

class MontKernelRegs : public testing::TestWithParam<const pelix::MontKernel *> {};

// Limb counts of the general loops and of every length a kernel may
// special-case (16 and 32 limbs on 64-bit targets, 32 and 64 on 32-bit).
TEST_P(MontKernelRegs, KeepsCalleeSavedRegisters) {
    const pelix::MontKernel &k = *GetParam();
    for (size_t nn : {1, 2, 3, 5, 8, 16, 17, 31, 32, 33, 64, 65}) {
        SCOPED_TRACE(std::to_string(nn) + " limbs");
        std::vector<pelix::limb_t> n(nn, ~static_cast<pelix::limb_t>(0)), a(nn), b(nn), r(nn),
            r_direct(nn), scratch(pelix::mont_scratch_limbs(nn));
        n[0] -= 2;  // odd, top limb all ones
        for (size_t i = 0; i < nn; ++i) {
            a[i] = static_cast<pelix::limb_t>(0x9E3779B97F4A7C15ull * (i + 1));
            b[i] = static_cast<pelix::limb_t>(0xC2B2AE3D27D4EB4Full * (i + 3));
        }
        pelix::MontModulus m;
        pelix::mont_modulus(&m, n.data(), nn);
        const uintptr_t mul_args[5] = {word(r.data()), word(a.data()), word(b.data()), word(&m),
                                       word(scratch.data())};
        EXPECT_EQ(pelix_test_call_checked(reinterpret_cast<const void *>(k.mul), mul_args), 0u)
            << "mul";
        k.mul(r_direct.data(), a.data(), b.data(), m, scratch.data());
        EXPECT_EQ(r, r_direct) << "mul through the trampoline";
        const uintptr_t sqr_args[5] = {word(r.data()), word(a.data()), word(&m),
                                       word(scratch.data()), 0};
        EXPECT_EQ(pelix_test_call_checked(reinterpret_cast<const void *>(k.sqr), sqr_args), 0u)
            << "sqr";
        k.sqr(r_direct.data(), a.data(), m, scratch.data());
        EXPECT_EQ(r, r_direct) << "sqr through the trampoline";
    }
}

template <typename K>
std::string name_of(const testing::TestParamInfo<const K *> &info) {
    return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(Kernel, MontKernelRegs,
                         testing::ValuesIn(pelix_test::runnable_mont_kernels()),
                         name_of<pelix::MontKernel>);

class Sha1KernelRegs : public testing::TestWithParam<const pelix::Sha1Kernel *> {};

TEST_P(Sha1KernelRegs, KeepsCalleeSavedRegisters) {
    const pelix::Sha1Kernel &k = *GetParam();
    std::vector<uint8_t> data(5 * 64 + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (size_t blocks : {0, 1, 2, 5}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        uint32_t h[5] = {1, 2, 3, 4, 5}, h_direct[5] = {1, 2, 3, 4, 5};
        pelix::Sha1Hit hit = {0, 0, 0};
        const uintptr_t args[5] = {word(h), word(data.data() + 1), blocks, word(&hit), 0};
        EXPECT_EQ(pelix_test_call_checked(reinterpret_cast<const void *>(k.blocks), args), 0u);
        k.blocks(h_direct, data.data() + 1, blocks, &hit);
        EXPECT_EQ(std::memcmp(h, h_direct, sizeof h), 0) << "through the trampoline";
        EXPECT_EQ(hit.found, 0u);
        uint32_t h_plain[5] = {1, 2, 3, 4, 5};
        const uintptr_t plain_args[5] = {word(h_plain), word(data.data() + 1), blocks, 0, 0};
        EXPECT_EQ(pelix_test_call_checked(reinterpret_cast<const void *>(k.plain), plain_args), 0u);
        EXPECT_EQ(std::memcmp(h_plain, h_direct, sizeof h), 0) << "plain kernel";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, Sha1KernelRegs,
                         testing::ValuesIn(pelix_test::runnable_sha1_kernels()),
                         name_of<pelix::Sha1Kernel>);

#endif

}  // namespace
