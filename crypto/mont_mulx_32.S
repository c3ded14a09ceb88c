// One Montgomery row on MULX/ADCX/ADOX for 32-bit x86 (BMI2 and ADX):
//
//   limb_t pelix_mont_addmul_1_mulx32(limb_t *r, const limb_t *u, size_t n,
//                                     limb_t v);
//       r[0..n) += u[0..n) * v; returns the limb that carries out.
//
// The low halves of the products go into r on the CF chain (ADCX) and the
// high half of the place below on the OF chain (ADOX), so the two carries
// never wait for each other.  The loop counter lives in ecx and is stepped
// with LEA and JECXZ, which leave both flags alone.  cdecl: the arguments
// on the stack; ebx, esi, edi and ebp are kept.  Registers: edx the
// multiplier v, esi u, edi r, eax the low half, ebx and ebp the high halves
// (alternately: one is the place below, the other the new one).

#if defined(__i386__) && defined(__ELF__)

        .text
        .p2align 4
        .globl  pelix_mont_addmul_1_mulx32
        .hidden pelix_mont_addmul_1_mulx32
        .type   pelix_mont_addmul_1_mulx32, @function
pelix_mont_addmul_1_mulx32:
        .cfi_startproc
        push    %ebp
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset %ebp, 0
        push    %ebx
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset %ebx, 0
        push    %esi
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset %esi, 0
        push    %edi
        .cfi_adjust_cfa_offset 4
        .cfi_rel_offset %edi, 0
        mov     20(%esp), %edi          // r
        mov     24(%esp), %esi          // u
        mov     28(%esp), %ecx          // n
        mov     32(%esp), %edx          // v
        // The groups of four go into n's argument slot (ours to use), the
        // single limbs into ecx, before the flags matter.
        mov     %ecx, %eax
        shr     $2, %eax
        mov     %eax, 28(%esp)
        and     $3, %ecx
        xor     %ebp, %ebp              // the high half below; CF = OF = 0
        jecxz   2f
1:
        mulx    (%esi), %eax, %ebx
        adcx    (%edi), %eax
        adox    %ebp, %eax
        mov     %eax, (%edi)
        mov     %ebx, %ebp
        lea     4(%esi), %esi
        lea     4(%edi), %edi
        lea     -1(%ecx), %ecx
        jecxz   2f
        jmp     1b
2:
        mov     28(%esp), %ecx
        jecxz   4f
3:
        mulx    (%esi), %eax, %ebx
        adcx    (%edi), %eax
        adox    %ebp, %eax
        mov     %eax, (%edi)
        mulx    4(%esi), %eax, %ebp
        adcx    4(%edi), %eax
        adox    %ebx, %eax
        mov     %eax, 4(%edi)
        mulx    8(%esi), %eax, %ebx
        adcx    8(%edi), %eax
        adox    %ebp, %eax
        mov     %eax, 8(%edi)
        mulx    12(%esi), %eax, %ebp
        adcx    12(%edi), %eax
        adox    %ebx, %eax
        mov     %eax, 12(%edi)
        lea     16(%esi), %esi
        lea     16(%edi), %edi
        lea     -1(%ecx), %ecx
        jecxz   4f
        jmp     3b
4:
        // Both carries into the top limb; r + u v < B^(n+1), so it fits.
        mov     $0, %eax                // MOV leaves the flags
        adcx    %eax, %ebp
        adox    %eax, %ebp
        mov     %ebp, %eax
        pop     %edi
        .cfi_adjust_cfa_offset -4
        .cfi_restore %edi
        pop     %esi
        .cfi_adjust_cfa_offset -4
        .cfi_restore %esi
        pop     %ebx
        .cfi_adjust_cfa_offset -4
        .cfi_restore %ebx
        pop     %ebp
        .cfi_adjust_cfa_offset -4
        .cfi_restore %ebp
        ret
        .cfi_endproc
        .size   pelix_mont_addmul_1_mulx32, .-pelix_mont_addmul_1_mulx32

#endif

#if defined(__ELF__)
        .section .note.GNU-stack, "", %progbits
#endif
