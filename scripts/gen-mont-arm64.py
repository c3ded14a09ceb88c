#!/usr/bin/env python3
"""Writes crypto/gen/mont_arm64_16.cpp: the arm64 Montgomery product and square for 16-limb
(1024-bit) moduli, straight-line rows generated here (crypto/mont_arm64.cpp calls them).

    scripts/gen-mont-arm64.py [crypto/gen/mont_arm64_16.cpp]

Shape (B = 2^64, nn = 16, t the scratch):
  * a row adds v * u (u up to 16 limbs) to a window of places held in
    registers: MUL and ADCS put the low halves on one carry chain, then
    UMULH and ADCS the high halves one place up on a second chain; the
    place above the row is written, not read (it is the row's top);
  * the operand limbs the rows use most stay in registers, the others come
    two at a time with LDP, once for each chain;
  * the product: rows of b over a; the square: the triangle of distinct
    products, then doubling (EXTR) and the diagonal in one pass;
  * the reduction: the low half in registers, one row per limb with
    q = t[i] * inv (the low chain's first place is known to clear: its carry
    is t[i] != 0), each row's top written above the window; the high half is
    added once at the end, then n is taken off when the sum is not below n.
"""

import sys

NN = 16
# The low half's registers when the reduction starts, and its entry (the
# square branches there with the low half in those registers, the high
# half in t).
CANON = [f"x{i}" for i in range(5, 18)] + ["x19", "x20", "x21"]
REDUCE = ".Lpelix_arm64_reduce16"
SAVE = ["x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30"]
ALL = [f"x{i}" for i in range(18)] + SAVE
# Stack: saved registers at [sp, #0..96), then r, t, inv, n.
SP_R, SP_T, SP_INV, SP_N = 96, 104, 112, 120
FRAME = 128

out = []


def emit(s):
    out.append("\t" + s)


class Regs:
    def __init__(self, reserved):
        self.free = [r for r in ALL if r not in reserved]

    def get(self):
        return self.free.pop(0)

    def put(self, r):
        self.free.insert(0, r)


def operand_loader(regs, resident, base, name):
    """Returns load(j) -> register holding operand j, loading streamed limbs
    in pairs through two temporaries; call reset() before each chain."""
    cache = {}
    temps = [regs.get(), regs.get()]

    def reset():
        cache.clear()

    def load(j, hi_j):
        if j in resident:
            return resident[j]
        if j not in cache:
            cache.clear()
            if j + 1 <= hi_j and (j + 1) not in resident:
                emit(f"ldp {temps[0]}, {temps[1]}, [{base}, #{8 * j}]")
                cache[j], cache[j + 1] = temps[0], temps[1]
            else:
                emit(f"ldr {temps[0]}, [{base}, #{8 * j}]")
                cache[j] = temps[0]
        return cache[j]

    return load, reset, temps


def gen_row(win, regs, v, load, reset, temps, place0, js, first, kind, store=None):
    """One row; see row().  store(place, reg) is called for a place that the
    row finishes (product rows: place0) before its register is reused."""
    L = len(js)
    top = place0 + L
    reset()
    # Low halves.
    for idx, j in enumerate(js):
        p = place0 + idx
        if first:
            win[p] = regs.get()
            emit(f"mul {win[p]}, {v}, {load(j, js[-1])}")
            continue
        if idx == 0 and kind == "q":
            emit(f"cmp {win[p]}, #1")
            continue
        u = load(j, js[-1])
        t = u if u in temps else temps[0]
        emit(f"mul {t}, {v}, {u}")
        emit(f"{'adds' if idx == 0 else 'adcs'} {win[p]}, {win[p]}, {t}")
    if kind == "q":
        r0 = win.pop(place0)
    elif store is not None:
        r0 = win.pop(place0)
        store(place0, r0)
    else:
        r0 = regs.get()
    win[top] = r0
    if first:
        pass  # set by the high chain's last step
    else:
        emit(f"adc {r0}, xzr, xzr")
    # High halves.
    reset()
    for idx, j in enumerate(js):
        p = place0 + idx + 1
        u = load(j, js[-1])
        if first and p == top:
            emit(f"umulh {win[p]}, {v}, {u}")
            if idx:
                emit(f"adc {win[p]}, {win[p]}, xzr")
            continue
        t = u if u in temps else temps[0]
        emit(f"umulh {t}, {v}, {u}")
        if p == top:
            emit(f"{'add' if idx == 0 else 'adc'} {win[p]}, {win[p]}, {t}")
        else:
            emit(f"{'adds' if idx == 0 else 'adcs'} {win[p]}, {win[p]}, {t}")


def prologue(name):
    out.append("\t.p2align 4")
    out.append(f"\t.global {name}")
    out.append(f"\t.hidden {name}")
    out.append(f"\t.type {name}, %function")
    out.append(f"{name}:")
    emit(f"sub sp, sp, #{FRAME}")
    for i in range(0, len(SAVE), 2):
        emit(f"stp {SAVE[i]}, {SAVE[i + 1]}, [sp, #{8 * i}]")


def epilogue(name):
    for i in range(0, len(SAVE), 2):
        emit(f"ldp {SAVE[i]}, {SAVE[i + 1]}, [sp, #{8 * i}]")
    emit(f"add sp, sp, #{FRAME}")
    emit("ret")
    out.append(f"\t.size {name}, .-{name}")


def reduction(win):
    """win: places 0..15 -> registers (the low half of t).  t's high half is
    at [SP_T] + 128.  Writes r and returns."""
    used = set(win.values())
    regs = Regs(used)
    pn = regs.get()
    emit(f"ldr {pn}, [sp, #{SP_N}]")
    q = regs.get()
    # Resident n limbs: as many as leave two temporaries.
    n_res = {}
    spare = len(regs.free) - 2
    for j in range(min(spare, NN)):
        n_res[j] = regs.get()
    for j in range(0, len(n_res), 2):
        if j + 1 < len(n_res):
            emit(f"ldp {n_res[j]}, {n_res[j + 1]}, [{pn}, #{8 * j}]")
        else:
            emit(f"ldr {n_res[j]}, [{pn}, #{8 * j}]")
    load, reset, temps = operand_loader(regs, n_res, pn, "n")
    for i in range(NN):
        emit(f"ldr {temps[0]}, [sp, #{SP_INV}]")
        emit(f"mul {q}, {win[i]}, {temps[0]}")
        gen_row(win, regs, q, load, reset, temps, i, list(range(NN)), False, "q")
    # Sum = window (places 16..31) + high half of t.
    pt = q
    emit(f"ldr {pt}, [sp, #{SP_T}]")
    for j in range(0, NN, 2):
        emit(f"ldp {temps[0]}, {temps[1]}, [{pt}, #{8 * (NN + j)}]")
        emit(f"{'adds' if j == 0 else 'adcs'} {win[NN + j]}, {win[NN + j]}, {temps[0]}")
        emit(f"adcs {win[NN + j + 1]}, {win[NN + j + 1]}, {temps[1]}")
    emit("b.cs 2f")
    # Not below n?  Compare from the top limb down.
    for j in reversed(range(NN)):
        u = n_res.get(j)
        if u is None:
            emit(f"ldr {temps[0]}, [{pn}, #{8 * j}]")
            u = temps[0]
        emit(f"cmp {win[NN + j]}, {u}")
        emit("b.hi 2f")
        emit("b.lo 3f")
    out.append("2:")
    for j in range(NN):
        u = n_res.get(j)
        if u is None:
            if (j - 1) in n_res or (j - min(set(range(NN)) - set(n_res))) % 2 == 0:
                if j + 1 < NN:
                    emit(f"ldp {temps[0]}, {temps[1]}, [{pn}, #{8 * j}]")
                else:
                    emit(f"ldr {temps[0]}, [{pn}, #{8 * j}]")
                u = temps[0]
            else:
                u = temps[1]
        emit(f"{'subs' if j == 0 else 'sbcs'} {win[NN + j]}, {win[NN + j]}, {u}")
    out.append("3:")
    pr = pn
    emit(f"ldr {pr}, [sp, #{SP_R}]")
    for j in range(0, NN, 2):
        emit(f"stp {win[NN + j]}, {win[NN + j + 1]}, [{pr}, #{8 * j}]")


def frame(r, a_reg, m, scratch):
    emit(f"str {r}, [sp, #{SP_R}]")
    emit(f"str {scratch}, [sp, #{SP_T}]")
    emit(f"ldr x16, [{m}]")
    emit(f"ldr x17, [{m}, #16]")
    emit(f"str x16, [sp, #{SP_N}]")
    emit(f"str x17, [sp, #{SP_INV}]")


def mul():
    name = "pelix_mont_arm64_mul16"
    prologue(name)
    # x0 r, x1 a, x2 b, x3 &m, x4 scratch.
    frame("x0", "x1", "x3", "x4")
    pa, pb, pt = "x1", "x2", "x4"
    regs = Regs({pa, pb, pt})
    v = regs.get()
    # The window needs 16; two temporaries; the rest hold a.
    spare = len(regs.free) - 16 - 2
    a_res = {}
    for j in range(spare):
        a_res[NN - spare + j] = regs.get()
    ks = sorted(a_res)
    for idx in range(0, len(ks), 2):
        if idx + 1 < len(ks):
            emit(f"ldp {a_res[ks[idx]]}, {a_res[ks[idx + 1]]}, [{pa}, #{8 * ks[idx]}]")
        else:
            emit(f"ldr {a_res[ks[idx]]}, [{pa}, #{8 * ks[idx]}]")
    load, reset, temps = operand_loader(regs, a_res, pa, "a")
    win = {}

    def store(p, reg):
        emit(f"str {reg}, [{pt}, #{8 * p}]")

    for i in range(NN):
        emit(f"ldr {v}, [{pb}, #{8 * i}]")
        gen_row(win, regs, v, load, reset, temps, i, list(range(NN)), i == 0, "p", store)
    # High half to t, low half back into registers.
    for j in range(NN, 2 * NN, 2):
        emit(f"stp {win[j]}, {win[j + 1]}, [{pt}, #{8 * j}]")
    low = {j: CANON[j] for j in range(NN)}
    for j in range(0, NN, 2):
        emit(f"ldp {low[j]}, {low[j + 1]}, [{pt}, #{8 * j}]")
    out.append(f"{REDUCE}:")
    reduction(low)
    epilogue(name)


def sqr():
    name = "pelix_mont_arm64_sqr16"
    prologue(name)
    # x0 r, x1 a, x2 &m, x3 scratch.
    frame("x0", "x1", "x2", "x3")
    pa, pt = "x1", "x3"
    regs = Regs({pa, pt})
    v = regs.get()
    spare = len(regs.free) - 16 - 2
    a_res = {}
    # a's resident limbs in the registers the reduction does not start with.
    for j in range(spare):
        a_res[NN - 1 - j] = regs.free.pop()
    ks = sorted(a_res)
    for idx in range(0, len(ks), 2):
        if idx + 1 < len(ks):
            emit(f"ldp {a_res[ks[idx]]}, {a_res[ks[idx + 1]]}, [{pa}, #{8 * ks[idx]}]")
        else:
            emit(f"ldr {a_res[ks[idx]]}, [{pa}, #{8 * ks[idx]}]")
    load, reset, temps = operand_loader(regs, a_res, pa, "a")
    win = {}
    # Triangle: row i is a[i] * a[i+1..nn) from place 2i + 1.
    for i in range(NN - 1):
        if i in a_res:
            vi = a_res[i]
        else:
            emit(f"ldr {v}, [{pa}, #{8 * i}]")
            vi = v
        gen_row(win, regs, vi, load, reset, temps, 2 * i + 1, list(range(i + 1, NN)), i == 0, "p")
        # Places 2i + 1 and 2i + 2 are final.
        r1, r2 = win.pop(2 * i + 1), win.pop(2 * i + 2)
        emit(f"stp {r1}, {r2}, [{pt}, #{8 * (2 * i + 1)}]")
        regs.put(r1)
        regs.put(r2)
    # t[0] = t[2nn - 1] = 0.
    emit(f"str xzr, [{pt}]")
    emit(f"str xzr, [{pt}, #{8 * (2 * NN - 1)}]")
    # Doubling (EXTR: each limb with the top bit of the limb below) and the
    # diagonal (one ADCS chain): places 0..15 stay in registers for the
    # reduction, places 16..31 go back to t.
    regs.put(temps[0])
    regs.put(temps[1])
    regs.free = [r for r in regs.free if r not in CANON]
    assert not set(CANON) & set(a_res.values())
    low = {}
    prev = "xzr"
    for m in range(NN):
        am = a_res.pop(m, None)
        if am is None:
            emit(f"ldr {v}, [{pa}, #{8 * m}]")
            am = v
        p = 2 * m
        d0 = CANON[p] if p < NN else regs.get()
        y1 = regs.get()
        emit(f"ldp {d0}, {y1}, [{pt}, #{8 * p}]")
        d1 = CANON[p + 1] if p < NN else regs.get()
        emit(f"extr {d1}, {y1}, {d0}, #63")
        emit(f"extr {d0}, {d0}, {prev}, #63")
        if prev != "xzr":
            regs.put(prev)
        # y1 (unshifted) is the next pair's limb below.
        sq = regs.get()
        emit(f"mul {sq}, {am}, {am}")
        emit(f"{'adds' if m == 0 else 'adcs'} {d0}, {d0}, {sq}")
        emit(f"umulh {sq}, {am}, {am}")
        emit(f"adcs {d1}, {d1}, {sq}")
        regs.put(sq)
        if am != v:
            regs.put(am)
        if p >= NN:
            emit(f"stp {d0}, {d1}, [{pt}, #{8 * p}]")
            regs.put(d0)
            regs.put(d1)
        prev = y1
        if am == v and (m + 1) in a_res:
            regs.put(v)
    emit(f"b {REDUCE}")
    out.append(f"\t.size {name}, .-{name}")


def main():
    mul()
    sqr()
    notes = ["// " + line if line else "//" for line in __doc__.strip().splitlines()[4:]]
    head = [
        "// generated by scripts/gen-mont-arm64.py; do not edit",
        "// clang-format off",
        "// The 16-limb rows of the arm64 Montgomery kernel (crypto/mont_arm64.cpp):",
        "// pelix_mont_arm64_mul16 and pelix_mont_arm64_sqr16.",
    ]
    body = head + notes + ["", "#if defined(__aarch64__)", "", '__asm__(R"(',
                           "\t.pushsection .text"] + out + ["\t.popsection", ')");', "", "#endif"]
    path = sys.argv[1] if len(sys.argv) > 1 else "crypto/gen/mont_arm64_16.cpp"
    open(path, "w").write("\n".join(body) + "\n")


main()
