// Montgomery rows on MULX/ADCX/ADOX for 1024-bit moduli (16 limbs), with
// the accumulator in registers.
//
//   void pelix_mont_sqr_mulx_16(limb_t *t, const limb_t *a);
//       t (32 limbs) = a * a.
//   void pelix_mont_redc_mulx_16(limb_t *r, const limb_t *t, const limb_t *n,
//                                limb_t inv);
//       r = t B^-16 mod n, fully reduced, for t < n B^16; inv = -n^-1 mod B.
//       r is written last, so it may be any array but t.
//
// Both run in steps over a window of nine accumulator limbs (places s to
// s + 8 at step s) plus one limb above it that gathers the carries out of
// the window.  The multiplicand is cut into blocks of eight limbs; block k
// of row i lands at step i + 8k, so every product for place s arrives by
// step s, and place s then leaves the window.  One segment (eight products
// of a block by one limb) runs the low halves on the CF chain and the high
// halves of the place below on the OF chain; its last two carries go into
// the carry limb.  When a step is done, the low limb's register becomes the
// new carry limb and the old carry limb the window's top: the register
// names rotate by one (the macros are expanded ten steps at a time, one
// turn), so no limb ever moves.
//
// The square's rows are the triangle of distinct products a_i a_j (i < j);
// a second pass doubles it and adds the squares a_i^2.  In the reduction,
// t enters the window at its top, one limb per step, and the segment of
// block 0 comes last in its step: by then place s is complete but for it,
// and the quotient q_s = place s * inv makes it zero.
//
// Registers: rdx the multiplier, rax and rdi the product halves, rsi the
// first operand (a or t), rcx the output (square) or the modulus
// (reduction); rbx, rbp and r8-r15 the window and its carry limb.  The
// reduction keeps its quotients, r, inv and the result before the final
// subtraction in its frame.

#if defined(__x86_64__) && defined(__ELF__)

        .text

// Segment: window += {src + off, 8} * rdx, from column j0 (window place j0)
// up, and `top` (a limb in memory, or %rax for none) into place 8; the two
// carries out of place 8 go to c.  CF and OF are clear after.
.macro PELIX_SEG src, off, j0, w0, w1, w2, w3, w4, w5, w6, w7, w8, c, top=%rax
        xor     %eax, %eax
        .if \j0 <= 0
        mulx    \off(\src), %rax, %rdi
        adcx    %rax, \w0
        adox    %rdi, \w1
        .endif
        .if \j0 <= 1
        mulx    \off+8(\src), %rax, %rdi
        adcx    %rax, \w1
        adox    %rdi, \w2
        .endif
        .if \j0 <= 2
        mulx    \off+16(\src), %rax, %rdi
        adcx    %rax, \w2
        adox    %rdi, \w3
        .endif
        .if \j0 <= 3
        mulx    \off+24(\src), %rax, %rdi
        adcx    %rax, \w3
        adox    %rdi, \w4
        .endif
        .if \j0 <= 4
        mulx    \off+32(\src), %rax, %rdi
        adcx    %rax, \w4
        adox    %rdi, \w5
        .endif
        .if \j0 <= 5
        mulx    \off+40(\src), %rax, %rdi
        adcx    %rax, \w5
        adox    %rdi, \w6
        .endif
        .if \j0 <= 6
        mulx    \off+48(\src), %rax, %rdi
        adcx    %rax, \w6
        adox    %rdi, \w7
        .endif
        mulx    \off+56(\src), %rax, %rdi
        adcx    %rax, \w7
        adox    %rdi, \w8
        mov     $0, %eax            // MOV leaves the flags
        adcx    \top, \w8
        adcx    %rax, \c
        adox    %rax, \c
.endm

// r = {rsp + out, nn} + r8 B^nn, less n (rcx) when that is at least n.
// r is in rdi.  Clobbers rax, rdx.
.macro PELIX_FINAL nn, out
        mov     \out(%rsp), %rax
        sub     (%rcx), %rax
        mov     %rax, (%rdi)
        .irp    j, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
        .if \j < \nn
        mov     \out + 8 * \j(%rsp), %rax
        sbb     8 * \j(%rcx), %rax
        mov     %rax, 8 * \j(%rdi)
        .endif
        .endr
        sbb     $0, %r8             // -1 only when the value was below n
        jns     1f
        .irp    j, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
        .if \j < \nn
        mov     \out + 8 * \j(%rsp), %rax
        mov     %rax, 8 * \j(%rdi)
        .endif
        .endr
1:
.endm

// The callee-saved registers, with their unwind notes.
.macro PELIX_PUSH
        push    %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        push    %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        push    %r12
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r12, 0
        push    %r13
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r13, 0
        push    %r14
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r14, 0
        push    %r15
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r15, 0
.endm

.macro PELIX_POP
        pop     %r15
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r15
        pop     %r14
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r14
        pop     %r13
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r13
        pop     %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r12
        pop     %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        pop     %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
.endm

.macro PELIX_ZERO_WINDOW
        xor     %ebx, %ebx
        xor     %ebp, %ebp
        xor     %r8d, %r8d
        xor     %r9d, %r9d
        xor     %r10d, %r10d
        xor     %r11d, %r11d
        xor     %r12d, %r12d
        xor     %r13d, %r13d
        xor     %r14d, %r14d
        xor     %r15d, %r15d
.endm

// --- square: the triangle of distinct products, doubled, plus the squares --

// t (2 nn limbs) = sum over i < j of a_i a_j B^(i+j): segment (i, k) holds
// a_i times the columns of block k above i and lands at step i + 8k.
// rsi a, rcx t.
.macro PELIX_TRI_SEG nn, s, k, w0, w1, w2, w3, w4, w5, w6, w7, w8, c
        .if (\k < \nn / 8) && (\s >= 8 * \k) && (\s - 8 * \k < \nn)
        .if (\s - 8 * \k + 1 - 8 * \k) < 8
        mov     8 * (\s - 8 * \k)(%rsi), %rdx
        .if (\s - 16 * \k + 1) > 0
        PELIX_SEG %rsi, 64*\k, (\s-16*\k+1), \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        .else
        PELIX_SEG %rsi, 64*\k, 0, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        .endif
        .endif
        .endif
.endm

.macro PELIX_TRI_STEP nn, s, w0, w1, w2, w3, w4, w5, w6, w7, w8, c
        .if \s <= 2 * \nn - 10
        PELIX_TRI_SEG \nn, \s, 3, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        PELIX_TRI_SEG \nn, \s, 2, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        PELIX_TRI_SEG \nn, \s, 1, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        PELIX_TRI_SEG \nn, \s, 0, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        mov     \w0, 8 * (\s)(%rcx)
        xor     \w0, \w0
        .if \s == 2 * \nn - 10
        mov     \w1, 8 * (2 * \nn - 9)(%rcx)
        mov     \w2, 8 * (2 * \nn - 8)(%rcx)
        mov     \w3, 8 * (2 * \nn - 7)(%rcx)
        mov     \w4, 8 * (2 * \nn - 6)(%rcx)
        mov     \w5, 8 * (2 * \nn - 5)(%rcx)
        mov     \w6, 8 * (2 * \nn - 4)(%rcx)
        mov     \w7, 8 * (2 * \nn - 3)(%rcx)
        mov     \w8, 8 * (2 * \nn - 2)(%rcx)
        mov     \c, 8 * (2 * \nn - 1)(%rcx)
        .endif
        .endif
.endm

.macro PELIX_TRI_STEP10 nn, s0
        PELIX_TRI_STEP \nn, (\s0+0), %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
        PELIX_TRI_STEP \nn, (\s0+1), %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx
        PELIX_TRI_STEP \nn, (\s0+2), %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp
        PELIX_TRI_STEP \nn, (\s0+3), %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r8
        PELIX_TRI_STEP \nn, (\s0+4), %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r8, %r9
        PELIX_TRI_STEP \nn, (\s0+5), %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r8, %r9, %r10
        PELIX_TRI_STEP \nn, (\s0+6), %r12, %r13, %r14, %r15, %rbx, %rbp, %r8, %r9, %r10, %r11
        PELIX_TRI_STEP \nn, (\s0+7), %r13, %r14, %r15, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12
        PELIX_TRI_STEP \nn, (\s0+8), %r14, %r15, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13
        PELIX_TRI_STEP \nn, (\s0+9), %r15, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14
.endm

// t = 2 t + sum of a_i^2 B^2i: the doubling on the CF chain, the squares on
// the OF chain.  rsi a, rcx t.
.macro PELIX_DOUBLE_ADD_SQUARES nn
        xor     %eax, %eax
        .irp    i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
        .if \i < \nn
        mov     8 * \i(%rsi), %rdx
        mulx    %rdx, %rax, %rdi
        mov     16 * \i(%rcx), %r8
        mov     16 * \i + 8(%rcx), %r9
        adcx    %r8, %r8
        adcx    %r9, %r9
        adox    %rax, %r8
        adox    %rdi, %r9
        mov     %r8, 16 * \i(%rcx)
        mov     %r9, 16 * \i + 8(%rcx)
        .endif
        .endr
.endm

.macro PELIX_SQR_FUNC nn
        .globl  pelix_mont_sqr_mulx_\nn
        .hidden pelix_mont_sqr_mulx_\nn
        .type   pelix_mont_sqr_mulx_\nn, @function
        .p2align 5
pelix_mont_sqr_mulx_\nn:
        .cfi_startproc
        PELIX_PUSH
        mov     %rdi, %rcx
        PELIX_ZERO_WINDOW
        .irp    s0, 0, 10, 20, 30, 40, 50
        PELIX_TRI_STEP10 \nn, \s0
        .endr
        PELIX_DOUBLE_ADD_SQUARES \nn
        PELIX_POP
        ret
        .cfi_endproc
        .size   pelix_mont_sqr_mulx_\nn, .-pelix_mont_sqr_mulx_\nn
.endm

// --- reduction of a double-length value -----------------------------------

// Step s: the segments of blocks k >= 1 (rows s - 8k, quotients made
// earlier), then block 0 of row s with its quotient; t's limb s + 8 enters
// the window's top on the last segment's tail.  rsi t, rcx n; the frame
// holds the quotients, the result limbs as they leave, inv and r.
#define RED_Q 0
#define RED_OUT(nn) (8 * (nn))
#define RED_INV(nn) (16 * (nn))
#define RED_R(nn) (16 * (nn) + 8)
#define RED_FRAME(nn) (16 * (nn) + 16)

.macro PELIX_RED_HIGH nn, s, k, w0, w1, w2, w3, w4, w5, w6, w7, w8, c, top=%rax
        .if (\k < \nn / 8) && (\s >= 8 * \k) && (\s - 8 * \k < \nn)
        mov     RED_Q + 8 * (\s - 8 * \k)(%rsp), %rdx
        PELIX_SEG %rcx, 64*\k, 0, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c, \top
        .endif
.endm

.macro PELIX_RED_STEP nn, s, w0, w1, w2, w3, w4, w5, w6, w7, w8, c
        .if \s <= 2 * \nn - 9
        // t's limb s + 8 rides on the tail of block 0's segment, or of
        // block 1's once the quotients are done.
        .if (\s >= \nn) && (\s - 8 >= \nn)
        add     8*(\s+8)(%rsi), \w8
        adc     $0, \c
        .endif
        PELIX_RED_HIGH \nn, \s, 3, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        PELIX_RED_HIGH \nn, \s, 2, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        .if \s >= \nn
        PELIX_RED_HIGH \nn, \s, 1, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c, 8*(\s+8)(%rsi)
        .else
        PELIX_RED_HIGH \nn, \s, 1, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c
        .endif
        .if \s < \nn
        mov     \w0, %rdx
        imul    RED_INV(\nn)(%rsp), %rdx
        mov     %rdx, RED_Q + 8 * (\s)(%rsp)
        PELIX_SEG %rcx, 0, 0, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \c, 8*(\s+8)(%rsi)
        .else
        mov     \w0, RED_OUT(\nn) + 8 * (\s - \nn)(%rsp)
        xor     \w0, \w0
        .endif
        .if \s == 2 * \nn - 9
        mov     \w1, RED_OUT(\nn) + 8 * (\nn - 8)(%rsp)
        mov     \w2, RED_OUT(\nn) + 8 * (\nn - 7)(%rsp)
        mov     \w3, RED_OUT(\nn) + 8 * (\nn - 6)(%rsp)
        mov     \w4, RED_OUT(\nn) + 8 * (\nn - 5)(%rsp)
        mov     \w5, RED_OUT(\nn) + 8 * (\nn - 4)(%rsp)
        mov     \w6, RED_OUT(\nn) + 8 * (\nn - 3)(%rsp)
        mov     \w7, RED_OUT(\nn) + 8 * (\nn - 2)(%rsp)
        mov     \w8, RED_OUT(\nn) + 8 * (\nn - 1)(%rsp)
        mov     \c, %r8
        .endif
        .endif
.endm

.macro PELIX_RED_STEP10 nn, s0
        PELIX_RED_STEP \nn, (\s0+0), %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
        PELIX_RED_STEP \nn, (\s0+1), %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx
        PELIX_RED_STEP \nn, (\s0+2), %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp
        PELIX_RED_STEP \nn, (\s0+3), %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r8
        PELIX_RED_STEP \nn, (\s0+4), %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r8, %r9
        PELIX_RED_STEP \nn, (\s0+5), %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r8, %r9, %r10
        PELIX_RED_STEP \nn, (\s0+6), %r12, %r13, %r14, %r15, %rbx, %rbp, %r8, %r9, %r10, %r11
        PELIX_RED_STEP \nn, (\s0+7), %r13, %r14, %r15, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12
        PELIX_RED_STEP \nn, (\s0+8), %r14, %r15, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13
        PELIX_RED_STEP \nn, (\s0+9), %r15, %rbx, %rbp, %r8, %r9, %r10, %r11, %r12, %r13, %r14
.endm

.macro PELIX_REDC_FUNC nn
        .globl  pelix_mont_redc_mulx_\nn
        .hidden pelix_mont_redc_mulx_\nn
        .type   pelix_mont_redc_mulx_\nn, @function
        .p2align 5
pelix_mont_redc_mulx_\nn:
        .cfi_startproc
        PELIX_PUSH
        sub     $RED_FRAME(\nn), %rsp
        .cfi_adjust_cfa_offset RED_FRAME(\nn)
        mov     %rdi, RED_R(\nn)(%rsp)
        mov     %rcx, RED_INV(\nn)(%rsp)
        mov     %rdx, %rcx
        mov     (%rsi), %rbx
        mov     8(%rsi), %rbp
        mov     16(%rsi), %r8
        mov     24(%rsi), %r9
        mov     32(%rsi), %r10
        mov     40(%rsi), %r11
        mov     48(%rsi), %r12
        mov     56(%rsi), %r13
        xor     %r14d, %r14d
        xor     %r15d, %r15d
        .irp    s0, 0, 10, 20, 30, 40, 50
        PELIX_RED_STEP10 \nn, \s0
        .endr
        mov     RED_R(\nn)(%rsp), %rdi
        PELIX_FINAL \nn, RED_OUT(\nn)
        add     $RED_FRAME(\nn), %rsp
        .cfi_adjust_cfa_offset -RED_FRAME(\nn)
        PELIX_POP
        ret
        .cfi_endproc
        .size   pelix_mont_redc_mulx_\nn, .-pelix_mont_redc_mulx_\nn
.endm

PELIX_SQR_FUNC 16
PELIX_REDC_FUNC 16


#endif

#if defined(__ELF__)
        .section .note.GNU-stack, "", %progbits
#endif
