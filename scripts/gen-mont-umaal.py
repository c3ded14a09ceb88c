#!/usr/bin/env python3
"""Writes crypto/gen/mont_umaal_32.cpp: the UMAAL Montgomery product and square for 32-limb
(1024-bit) moduli, straight-line rows generated here (crypto/mont_umaal.cpp calls them).

    scripts/gen-mont-umaal.py [crypto/gen/mont_umaal_32.cpp]

Shape (B = 2^32, nn = 32, t the scratch):
  * rows three multiplier limbs at a time: at each place the three rows'
    products go onto the place's limb with one UMAAL each (hi:lo = a * b +
    lo + hi), each row keeping its own carry limb; operand limbs and t limbs
    move two at a time with LDM/STM, the operand limbs of the last two places
    staying in registers for the rows below;
  * a block's top places (one a row) are written, not read (they hold
    nothing yet, or what the block displaced);
  * the product: rows of b over a, each block followed at once by the
    reduction rows of the same three places (quotients q = t[i] * inv, each
    clearing its place), so product and reduction rows interleave;
  * the square: the triangle of distinct products, then doubling and the
    diagonal in one UMAAL pass (t * 2 + square + carry), then the reduction;
  * a reduction block parks the limbs it displaces above the row in the
    limbs it clears; at the end r = high half + parked limbs, less
    n when that is not below n;
  * 32 = 10 * 3 + 2: ten blocks of three rows in a loop, then one of two.
"""

import sys

NN = 32
# Registers.  x0/x1 are an even/odd pair (LDRD in ARM state).
PT, PU = "r0", "r1"
X = ["r2", "r3"]
W = ["r4", "r5", "r6", "r7"]
V = ["r8", "r9", "r10"]
C = ["r11", "r12", "lr"]

# Stack frame below the nine saved registers.
SP_R, SP_A, SP_B, SP_N, SP_INV, SP_T, SP_END, SP_TB = 0, 4, 8, 12, 16, 20, 24, 28
FRAME = 32
SAVED = 36

out = []


def emit(s):
    out.append("\t" + s)


def label(s):
    out.append(s + ":")


def block(L, k, starts, kind, tri_alias=False):
    """Rows r < k over the operand stream u[0..L) at pu, places t[0..L+k) at
    pt.  Row r multiplies u[m - r] at place m for starts[r] <= m <= L-1+r.
    kind: 'prod' (multipliers in V), 'red' (quotients computed from inv,
    in V[2] and again at SP_INV for the third; the limbs displaced above the
    row parked in the ones cleared).  Places m < L are read, the rest
    written only.  tri_alias: u[0], u[1] are V[1], V[2] (already loaded)."""
    active = [starts[r] <= L - 1 + r for r in range(k)]
    pair_regs = {}

    def ureg(j):
        q = j // 2
        if q not in pair_regs:
            if tri_alias and q == 0:
                pair_regs[q] = (V[1], V[2])
            else:
                s = q % 2
                a, b = W[2 * s], W[2 * s + 1]
                if 2 * q + 1 < L:
                    emit(f"ldm {PU}!, {{{a}, {b}}}")
                else:
                    emit(f"ldr {a}, [{PU}], #4")
                pair_regs[q] = (a, b)
        return pair_regs[q][j % 2]

    started = [False] * k
    for m in range(L + k):
        if m < L:
            x = X[m % 2]
            if m % 2 == 0:
                if m + 1 < L:
                    emit(f"ldm {PT}, {{{X[0]}, {X[1]}}}")
                else:
                    emit(f"ldr {X[0]}, [{PT}]")
        else:
            r0 = m - L
            x = C[r0]
            if not active[r0]:
                emit(f"mov {x}, #0")
        for r in range(k):
            j = m - r
            if not active[r] or m < starts[r] or j > L - 1 or j < 0:
                continue
            if not started[r]:
                if kind == "red":
                    # q_r clears place r.
                    if r == 2:
                        emit(f"ldr {V[2]}, [sp, #{SP_INV}]")
                    emit(f"mul {V[r]}, {x}, {V[2]}")
                emit(f"mov {C[r]}, #0")
                started[r] = True
            emit(f"umaal {x}, {C[r]}, {ureg(j)}, {V[r]}")
        if m < L and (m % 2 == 1 or m + 1 == L):
            if kind == "red" and m == 1:
                # Places 0 and 1 are clear: park the two limbs above the row.
                emit(f"ldrd {X[0]}, {X[1]}, [{PT}, #{4 * NN}]")
            if kind == "red" and m == 3 and k == 3:
                # Place 2 is clear: park the third limb above the row.
                emit(f"ldr {X[0]}, [{PT}, #{4 * NN}]")
            if m % 2 == 1:
                emit(f"stm {PT}!, {{{X[0]}, {X[1]}}}")
            else:
                emit(f"str {X[0]}, [{PT}], #4")
    emit(f"stm {PT}, {{{', '.join(C[:k])}}}")


def prologue(name):
    out.append(f"\t.p2align 2")
    out.append(f"\t.global {name}")
    out.append(f"\t.hidden {name}")
    out.append(f"\t.type {name}, %function")
    out.append(')" PELIX_ARM_MODE R"(')
    label(name)
    emit("push {r4-r11, lr}")
    emit(f"sub sp, sp, #{FRAME}")


def epilogue(name):
    emit(f"add sp, sp, #{FRAME}")
    emit("pop {r4-r11, pc}")
    out.append(f"\t.size {name}, .-{name}")


def zero_low_half(tb):
    # t[0..nn) = 0, eight limbs a store.
    for reg in ["r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"]:
        emit(f"mov {reg}, #0")
    if tb != "r12":
        emit(f"mov r12, {tb}")
    for _ in range(NN // 8):
        emit("stm r12!, {r4-r11}")


def loop_end(lbl):
    """After a block: again while t_cur (in PT) is not at the last two rows."""
    emit(f"ldr {X[0]}, [sp, #{SP_END}]")
    emit(f"cmp {PT}, {X[0]}")
    emit(f"bne {lbl}")


def final():
    """r = t[nn..2nn) + t[0..nn), less n if that carries or is not below n."""
    emit(f"ldr r0, [sp, #{SP_TB}]")
    emit(f"add r1, r0, #{4 * NN}")
    emit(f"ldr r2, [sp, #{SP_R}]")
    for g in range(NN // 4):
        emit("ldm r0!, {r3, r4, r5, r6}")
        emit("ldm r1!, {r7, r8, r9, r10}")
        emit(("adds" if g == 0 else "adcs") + " r3, r3, r7")
        emit("adcs r4, r4, r8")
        emit("adcs r5, r5, r9")
        emit("adcs r6, r6, r10")
        emit("stm r2!, {r3, r4, r5, r6}")
    emit(f"ldr r2, [sp, #{SP_R}]")
    emit(f"ldr r1, [sp, #{SP_N}]")
    emit("bcs 8f")
    # Compare from the top limb down.
    emit(f"add r6, r2, #{4 * NN}")
    emit(f"add r7, r1, #{4 * NN}")
    label("7")
    emit("ldr r4, [r6, #-4]!")
    emit("ldr r5, [r7, #-4]!")
    emit("cmp r4, r5")
    emit("bne 6f")
    emit("cmp r6, r2")
    emit("bne 7b")
    emit("b 8f")
    label("6")
    emit("bcc 9f")
    label("8")
    for g in range(NN // 4):
        emit("ldm r2, {r3, r4, r5, r6}")
        emit("ldm r1!, {r7, r8, r9, r10}")
        emit(("subs" if g == 0 else "sbcs") + " r3, r3, r7")
        emit("sbcs r4, r4, r8")
        emit("sbcs r5, r5, r9")
        emit("sbcs r6, r6, r10")
        emit("stm r2!, {r3, r4, r5, r6}")
    label("9")


def frame_setup():
    # r0 r, r1 a, r2 b, r3 &m, r12 scratch.
    emit("ldr r4, [r3]")  # m.n
    emit("ldr r5, [r3, #8]")  # m.inv[0]
    emit("stm sp, {r0, r1, r2}")
    emit(f"str r4, [sp, #{SP_N}]")
    emit(f"str r5, [sp, #{SP_INV}]")
    emit(f"str r12, [sp, #{SP_T}]")
    emit(f"str r12, [sp, #{SP_TB}]")
    emit(f"add r6, r12, #{4 * (NN - 2)}")
    emit(f"str r6, [sp, #{SP_END}]")


def mul():
    name = "pelix_mont_umaal_mul32"
    prologue(name)
    # r0 r, r1 a, r2 b, r3 &m; scratch on the stack above the saved registers.
    emit(f"ldr r12, [sp, #{FRAME + SAVED}]")
    frame_setup()
    zero_low_half("r12")
    label("2")
    # Product rows b[i..i+3) over a into t + i.
    emit(f"ldr {PT}, [sp, #{SP_T}]")
    emit(f"ldr {PU}, [sp, #{SP_A}]")
    emit(f"ldr {X[0]}, [sp, #{SP_B}]")
    emit(f"ldm {X[0]}!, {{{V[0]}, {V[1]}, {V[2]}}}")
    emit(f"str {X[0]}, [sp, #{SP_B}]")
    block(NN, 3, [0, 1, 2], "prod")
    # Reduction rows of the same three places.
    emit(f"sub {PT}, {PT}, #{4 * NN}")
    emit(f"ldr {PU}, [sp, #{SP_N}]")
    emit(f"ldr {V[2]}, [sp, #{SP_INV}]")
    block(NN, 3, [0, 1, 2], "red")
    emit(f"sub {PT}, {PT}, #{4 * (NN - 3)}")
    emit(f"str {PT}, [sp, #{SP_T}]")
    loop_end("2b")
    # The last two rows: PT is at t + nn - 2.
    emit(f"ldr {PU}, [sp, #{SP_A}]")
    emit(f"ldr {X[0]}, [sp, #{SP_B}]")
    emit(f"ldm {X[0]}, {{{V[0]}, {V[1]}}}")
    block(NN, 2, [0, 1], "prod")
    emit(f"sub {PT}, {PT}, #{4 * NN}")
    emit(f"ldr {PU}, [sp, #{SP_N}]")
    emit(f"ldr {V[2]}, [sp, #{SP_INV}]")
    block(NN, 2, [0, 1], "red")
    final()
    epilogue(name)


def sqr():
    name = "pelix_mont_umaal_sqr32"
    prologue(name)
    # r0 r, r1 a, r2 &m, r3 scratch: as mul with b = a.
    emit("mov r12, r3")
    emit("mov r3, r2")
    emit("mov r2, r1")
    frame_setup()
    zero_low_half("r12")
    # The triangle: rows a[i..i+3) over a[i+1..nn) from place 2i + 1.
    # After a block PT is at place i + nn and PU at a + nn.
    emit(f"ldr {PT}, [sp, #{SP_TB}]")
    emit(f"add {PT}, {PT}, #4")
    emit(f"ldr {PU}, [sp, #{SP_A}]")
    for i in range(0, NN, 3):
        k = min(3, NN - i)
        L = NN - 1 - i
        if i:
            step = (2 * i + 1) - (i - 3 + NN)
            emit(f"{'add' if step > 0 else 'sub'} {PT}, {PT}, #{4 * abs(step)}")
            emit(f"sub {PU}, {PU}, #{4 * (NN - i)}")
        alias = k == 3
        if alias:
            emit(f"ldm {PU}!, {{{V[0]}, {V[1]}, {V[2]}}}")
        else:
            emit(f"ldm {PU}!, {{{', '.join(V[:k])}}}")
            emit(f"sub {PU}, {PU}, #{4 * (k - 1)}")
        block(L, k, [0, 2, 4][:k], "prod", tri_alias=alias)
    # Doubling and the diagonal in one UMAAL chain: each place becomes
    # t * 2 + its half of a[m]^2 + the carry (never above 2 limbs).
    emit(f"ldr r0, [sp, #{SP_TB}]")
    emit(f"ldr r1, [sp, #{SP_A}]")
    emit("mov r12, #2")
    emit("mov lr, #0")  # the carry
    for g in range(NN // 2):
        emit("ldm r1!, {r2, r3}")
        emit("ldm r0, {r4, r5, r6, r7}")
        emit("umull r8, r9, r2, r2")
        emit("umull r10, r11, r3, r3")
        emit("umaal r8, lr, r4, r12")
        emit("umaal r9, lr, r5, r12")
        emit("umaal r10, lr, r6, r12")
        emit("umaal r11, lr, r7, r12")
        emit("stm r0!, {r8, r9, r10, r11}")
    emit(f"ldr {PT}, [sp, #{SP_TB}]")
    emit(f"ldr {PU}, [sp, #{SP_N}]")
    label("2")
    emit(f"ldr {V[2]}, [sp, #{SP_INV}]")
    block(NN, 3, [0, 1, 2], "red")
    emit(f"sub {PT}, {PT}, #{4 * (NN - 3)}")
    emit(f"sub {PU}, {PU}, #{4 * NN}")
    loop_end("2b")
    emit(f"ldr {V[2]}, [sp, #{SP_INV}]")
    block(NN, 2, [0, 1], "red")
    final()
    epilogue(name)


def main():
    mul()
    sqr()
    notes = ["// " + line if line else "//" for line in __doc__.strip().splitlines()[4:]]
    head = [
        "// generated by scripts/gen-mont-umaal.py; do not edit",
        "// clang-format off",
        "// The 32-limb rows of the UMAAL Montgomery kernel (crypto/mont_umaal.cpp):",
        "// pelix_mont_umaal_mul32 and pelix_mont_umaal_sqr32.",
    ]
    body = head + notes + [
        "",
        '#include "crypto/arm_mode.h"',
        "",
        "#if defined(__arm__)",
        "",
        '__asm__(".syntax unified\\n" R"(',
        "\t.pushsection .text"] + out + ["\t.popsection", ')");', "", "#endif"]
    path = sys.argv[1] if len(sys.argv) > 1 else "crypto/gen/mont_umaal_32.cpp"
    open(path, "w").write("\n".join(body) + "\n")


main()
