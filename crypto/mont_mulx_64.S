// The MULX kernel's assembly (mont_mulx_64.cpp chooses among it by size):
// Montgomery rows on MULX/ADCX/ADOX for 1024-bit moduli (16 limbs) with the
// accumulator in registers, and at the end of this file the rows for the
// other sizes, with the accumulator in memory.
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

// --- rows with the accumulator in memory, for the other sizes -------------

// Four places of a row {r, 4} += {u, 4} * rdx: the low halves on the CF
// chain, each high half onto the next place on the OF chain.  `high` comes
// in as the high half for the first place and leaves as the fourth place's;
// lo, hi and x are scratch.  The pointers do not move.
.macro PELIX_QUAD u, r, lo, hi, x, high
        mulx    (\u), \lo, \hi
        mov     (\r), \x
        adcx    \lo, \x
        adox    \high, \x
        mov     \x, (\r)
        mulx    8(\u), \lo, \high
        mov     8(\r), \x
        adcx    \lo, \x
        adox    \hi, \x
        mov     \x, 8(\r)
        mulx    16(\u), \lo, \hi
        mov     16(\r), \x
        adcx    \lo, \x
        adox    \high, \x
        mov     \x, 16(\r)
        mulx    24(\u), \lo, \high
        mov     24(\r), \x
        adcx    \lo, \x
        adox    \hi, \x
        mov     \x, 24(\r)
.endm

// limb_t pelix_mont_addmul_1_mulx(limb_t *r, const limb_t *u, size_t n, limb_t v):
// {r, n} += {u, n} * v for n >= 1; returns the carry limb.  Single places
// first when n is not a multiple of four, then four at a time.  The loop
// counters live in rcx and are stepped with LEA and JRCXZ, which leave both
// carry flags alone.
        .globl  pelix_mont_addmul_1_mulx
        .hidden pelix_mont_addmul_1_mulx
        .type   pelix_mont_addmul_1_mulx, @function
        .p2align 4
pelix_mont_addmul_1_mulx:
        .cfi_startproc
        mov     %rdx, %r11
        mov     %rcx, %rdx          // v
        mov     %r11, %rcx
        and     $3, %ecx            // the single places
        shr     $2, %r11            // the groups of four
        xor     %eax, %eax          // the high half; CF = OF = 0
        jrcxz   2f
1:
        mulx    (%rsi), %r8, %r9
        mov     (%rdi), %r10
        adcx    %r8, %r10
        adox    %rax, %r10
        mov     %r10, (%rdi)
        mov     %r9, %rax
        lea     8(%rsi), %rsi
        lea     8(%rdi), %rdi
        lea     -1(%rcx), %rcx
        jrcxz   2f
        jmp     1b
2:
        mov     %r11, %rcx
        jrcxz   4f
3:
        PELIX_QUAD %rsi, %rdi, %r8, %r9, %r10, %rax
        lea     32(%rsi), %rsi
        lea     32(%rdi), %rdi
        lea     -1(%rcx), %rcx
        jrcxz   4f
        jmp     3b
4:
        mov     $0, %r10d           // MOV leaves the flags
        adcx    %r10, %rax
        adox    %r10, %rax
        ret
        .cfi_endproc
        .size   pelix_mont_addmul_1_mulx, .-pelix_mont_addmul_1_mulx

// void pelix_mont_redc_rows_mulx(limb_t *t, const limb_t *n, size_t nn, limb_t inv):
// the reduction's rows over t (2 nn limbs) for nn a multiple of four: row
// i adds q n B^i with q = t[i] * inv clearing t[i], and parks the row's
// carry in t[i].  The same rows as pelix_mont_addmul_1_mulx, in one pass.
        .globl  pelix_mont_redc_rows_mulx
        .hidden pelix_mont_redc_rows_mulx
        .type   pelix_mont_redc_rows_mulx, @function
        .p2align 4
pelix_mont_redc_rows_mulx:
        .cfi_startproc
        PELIX_PUSH
        mov     %rdx, %r11          // rows left
        mov     %rdx, %r12
        shr     $2, %r12            // groups of four in a row
        mov     %rcx, %r13          // inv
1:
        mov     (%rdi), %rdx
        imul    %r13, %rdx          // q
        mov     %rsi, %rbx
        mov     %rdi, %rbp
        mov     %r12, %rcx
        xor     %eax, %eax          // also CF = OF = 0
2:
        PELIX_QUAD %rbx, %rbp, %r8, %r9, %r10, %rax
        lea     32(%rbx), %rbx
        lea     32(%rbp), %rbp
        lea     -1(%rcx), %rcx
        jrcxz   3f
        jmp     2b
3:
        mov     $0, %r10d
        adcx    %r10, %rax
        adox    %r10, %rax
        mov     %rax, (%rdi)        // parked at the cleared limb
        lea     8(%rdi), %rdi
        dec     %r11
        jnz     1b
        PELIX_POP
        ret
        .cfi_endproc
        .size   pelix_mont_redc_rows_mulx, .-pelix_mont_redc_rows_mulx

// --- unrolled rows for a fixed limb count ----------------------------------

// The same rows unrolled for nn limbs, with t and the operand at fixed
// offsets: no loop or pointer steps inside a row.  Each row's carry goes
// straight into the limb above the row (a carry bit, in rax, runs on to
// the next row) instead of being parked.  rdi t, rsi the operand (n or a),
// rcx inv or the multiplier limbs; rbx the high half, r8-r10 scratch, r11
// the rows left.
.macro PELIX_FIXED_QUAD off
        mulx    \off(%rsi), %r8, %r9
        adcx    \off(%rdi), %r8
        adox    %rbx, %r8
        mov     %r8, \off(%rdi)
        mulx    \off+8(%rsi), %r8, %rbx
        adcx    \off+8(%rdi), %r8
        adox    %r9, %r8
        mov     %r8, \off+8(%rdi)
        mulx    \off+16(%rsi), %r8, %r9
        adcx    \off+16(%rdi), %r8
        adox    %rbx, %r8
        mov     %r8, \off+16(%rdi)
        mulx    \off+24(%rsi), %r8, %rbx
        adcx    \off+24(%rdi), %r8
        adox    %r9, %r8
        mov     %r8, \off+24(%rdi)
.endm

// reduce 1: limb_t NAME(limb_t *t, const limb_t *n, limb_t inv): t (2 nn
//     limbs) += (sum over rows of q_i B^i) * n with q_i = t[i] * inv
//     clearing t[i]; returns the carry above t.
// reduce 0: void NAME(limb_t *t, const limb_t *a, const limb_t *b): t += a
//     * b, t zero on entry (2 nn limbs).  Each row's top limb is still zero
//     when the row adds its carry there, so no carry bit ever arises.
.macro PELIX_FIXED_FUNC name, nn, reduce
        .globl  \name
        .hidden \name
        .type   \name, @function
        .p2align 4
\name:
        .cfi_startproc
        push    %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        mov     %rdx, %rcx
        mov     $\nn, %r11d
        xor     %eax, %eax          // the carry bit
1:
        .if \reduce
        mov     (%rdi), %rdx
        imul    %rcx, %rdx          // q
        .else
        mov     (%rcx), %rdx        // b[i]
        lea     8(%rcx), %rcx
        .endif
        xor     %ebx, %ebx          // also CF = OF = 0
        .irp    q, 0, 1, 2, 3, 4, 5, 6, 7
        .if \q < \nn / 4
        PELIX_FIXED_QUAD 32*\q
        .endif
        .endr
        mov     $0, %r10d
        adcx    %r10, %rbx
        adox    %r10, %rbx
        mov     8 * \nn(%rdi), %r10
        add     %rax, %r10
        mov     $0, %eax
        adc     $0, %eax
        add     %rbx, %r10
        adc     $0, %eax
        mov     %r10, 8 * \nn(%rdi)
        lea     8(%rdi), %rdi
        dec     %r11
        jnz     1b
        pop     %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

PELIX_FIXED_FUNC pelix_mont_mul_rows_mulx_16, 16, 0
PELIX_FIXED_FUNC pelix_mont_mul_rows_mulx_32, 32, 0
PELIX_FIXED_FUNC pelix_mont_redc_rows_mulx_32, 32, 1


#endif

#if defined(__ELF__)
        .section .note.GNU-stack, "", %progbits
#endif
