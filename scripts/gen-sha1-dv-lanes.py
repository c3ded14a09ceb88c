#!/usr/bin/env python3
"""Writes crypto/gen/sha1_dv_lanes.h: the unavoidable bit conditions of the 32 SHA-1
disturbance vectors (../shared/vectors/sha1-collisions/disturbance-vectors.json) grouped four
at a time for the vector units of the hardware kernels.

    scripts/gen-sha1-dv-lanes.py [--check] [JSON] [OUT]

A condition says: bit p of W[i] XOR bit q of W[j] equals x.  The distinct conditions fall into
a few patterns (p, j - i, q, x) over runs of consecutive i, so four conditions of one pattern
at i, i+1, i+2, i+3 are one vector operation on the words W[i..i+3] and W[j..j+3]: shift bit
p of the first and bit q of the second to the top, XOR, and the top bit of each lane is 1
where that lane's condition fails.  Each lane carries the mask of the vectors its condition
belongs to; a failing lane clears them.  The header holds one X-macro,

    PELIX_SHA1_DV_LANES(G)  expands G(i, d, sa, sb, x, m0, m1, m2, m3) per group

with sa = 31 - p and sb = 31 - q (the left shifts), and m0..m3 the vector masks of lanes 0..3
(0 for a lane that tests nothing).  Every group reads words 32..67 only: W[i..i+3] and
W[i+d..i+d+3].  A kernel starts from the mask of all vectors, clears the masks of the failing
lanes of every group, and ends with exactly sha1_dv_conditions' mask.

The groups come in a greedy order, each one the group that kills most of the vectors still
alive over a fixed sample of random messages, and PELIX_SHA1_DV_LANES_CHECKS lists where a
kernel may stop early: after that many groups it tests whether any vector is left.  On random
content every vector is dead after 14 groups on average, so most blocks stop at the first or
second check; the places are chosen so that each check stops at least a quarter of the blocks
that reach it.

The script checks what it writes: that the groups hold every condition once, and that the
grouped evaluation and a plain one over the JSON agree on random expanded messages and on
messages built to pass each vector's conditions.  --check regenerates into memory and fails
when OUT differs.
"""

import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
JSON = os.path.join(ROOT, "..", "shared", "vectors", "sha1-collisions", "disturbance-vectors.json")
OUT = os.path.join(ROOT, "crypto", "gen", "sha1_dv_lanes.h")
LOW, HIGH = 32, 67  # the words a group may read


def fail(msg):
    sys.stderr.write(f"gen-sha1-dv-lanes: {msg}\n")
    sys.exit(1)


def conditions_of(dvs):
    """Distinct conditions (i, p, j, q, x) with i <= j, each with its vector mask."""
    conds = {}
    for v in dvs:
        for c in v["conditions"]:
            (i, p), (j, q), x = c["a"], c["b"], c["xor"]
            if (i, p) > (j, q):
                i, p, j, q = j, q, i, p
            if not 35 <= i <= j <= 64:
                fail(f"condition outside words 35..64 in {v['name']}")
            conds[(i, p, j, q, x)] = conds.get((i, p, j, q, x), 0) | 1 << v["mask_bit"]
    return conds


def groups_of(conds):
    """Runs of one pattern, four lanes a group, kept within words LOW..HIGH."""
    patterns = {}
    for (i, p, j, q, x), m in conds.items():
        patterns.setdefault((p, j - i, q, x), {})[i] = m
    groups = []
    for (p, d, q, x), at in patterns.items():
        left = sorted(at)
        while left:
            start = min(left[0], HIGH - 3 - d)
            masks = [at.get(start + k, 0) for k in range(4)]
            if start < LOW or not any(masks):
                fail(f"pattern {(p, d, q, x)} does not fit words {LOW}..{HIGH}")
            groups.append((start, d, 31 - p, 31 - q, x, masks))
            left = [i for i in left if i >= start + 4]
    return groups


def fails(group, w):
    i, d, sa, sb, x, masks = group
    killed = 0
    for k in range(4):
        a = (w[i + k] << sa) & 0xFFFFFFFF
        b = (w[i + d + k] << sb) & 0xFFFFFFFF
        if ((a ^ b) >> 31) ^ x:
            killed |= masks[k]
    return killed


def order_and_checks(groups):
    """Greedy order over a fixed sample, and the early checks (see the docstring)."""
    rng = random.Random(52)
    samples = [expand([rng.getrandbits(32) for _ in range(16)]) for _ in range(1000)]
    killed = [[fails(g, w) for g in groups] for w in samples]
    alive = [0xFFFFFFFF] * len(samples)
    left = list(range(len(groups)))
    order = []
    while left:
        best = max(left, key=lambda j: (sum(bin(a & k[j]).count("1") for a, k in zip(alive, killed)), -j))
        order.append(best)
        left.remove(best)
        alive = [a & ~k[best] for a, k in zip(alive, killed)]
    # Blocks still alive after n groups, for each n.
    live_after = []
    alive = [0xFFFFFFFF] * len(samples)
    for j in order:
        alive = [a & ~k[j] for a, k in zip(alive, killed)]
        live_after.append(sum(1 for a in alive if a))
    checks = []
    reaching = len(samples)
    for n in range(8, len(groups)):
        if live_after[n - 1] <= 0.75 * reaching:
            checks.append(n)
            reaching = live_after[n - 1]
    return [groups[j] for j in order], checks


def eval_plain(dvs, w):
    mask = 0
    for v in dvs:
        if all(((w[c["a"][0]] >> c["a"][1]) ^ (w[c["b"][0]] >> c["b"][1])) & 1 == c["xor"]
               for c in v["conditions"]):
            mask |= 1 << v["mask_bit"]
    return mask


def eval_groups(groups, checks, w):
    """As a kernel does it, stopping at a check with no vector left."""
    mask = 0xFFFFFFFF
    for n, g in enumerate(groups):
        if n in checks and mask == 0:
            return 0
        mask &= ~fails(g, w) & 0xFFFFFFFF
    return mask


def rol(x, s):
    return ((x << s) | (x >> (32 - s))) & 0xFFFFFFFF


def expand(words):
    w = list(words)
    while len(w) < 80:
        t = len(w)
        w.append(rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    return w


def passing(v, rng):
    """Words (not an expansion) that meet every condition of v, the rest random: each
    connected set of constrained bits gets one random bit, the others follow from it."""
    w = [rng.getrandbits(32) for _ in range(80)]
    edges = {}
    for c in v["conditions"]:
        a, b, x = tuple(c["a"]), tuple(c["b"]), c["xor"]
        edges.setdefault(a, []).append((b, x))
        edges.setdefault(b, []).append((a, x))
    value = {}
    for start in edges:
        if start in value:
            continue
        value[start] = rng.getrandbits(1)
        todo = [start]
        while todo:
            node = todo.pop()
            for other, x in edges[node]:
                want = value[node] ^ x
                if other not in value:
                    value[other] = want
                    todo.append(other)
                elif value[other] != want:
                    fail(f"the conditions of {v['name']} contradict each other")
    for (i, p), bit in value.items():
        w[i] = (w[i] & ~(1 << p)) | bit << p
    return w


def check(dvs, conds, groups, checks):
    held = {}
    for i, d, sa, sb, x, masks in groups:
        for k, m in enumerate(masks):
            if m:
                key = (i + k, 31 - sa, i + k + d, 31 - sb, x)
                if key in held:
                    fail(f"condition {key} in two groups")
                held[key] = m
    if held != conds:
        fail("the groups do not hold exactly the conditions")
    rng = random.Random(25)
    for _ in range(3000):
        w = expand([rng.getrandbits(32) for _ in range(16)])
        if eval_plain(dvs, w) != eval_groups(groups, checks, w):
            fail("grouped and plain evaluation differ on a random message")
    for v in dvs:
        for _ in range(20):
            w = passing(v, rng)
            want = eval_plain(dvs, w)
            if not want >> v["mask_bit"] & 1 or want != eval_groups(groups, checks, w):
                fail(f"grouped and plain evaluation differ on words passing {v['name']}")


def render(groups, checks):
    out = [
        "// generated by scripts/gen-sha1-dv-lanes.py; do not edit",
        "// clang-format off",
        "// From ../shared/vectors/sha1-collisions/disturbance-vectors.json: the unavoidable",
        "// conditions of the 32 disturbance vectors, four conditions of one pattern a group,",
        "// for the vector units of the hardware kernels.  G(i, d, sa, sb, x, m0, m1, m2, m3):",
        "// lane k fails when bit 31 of (W[i+k] << sa) ^ (W[i+d+k] << sb) differs from x, and",
        "// then clears the vectors of mk.  Groups read W[32..67] only.  In the order of",
        "// most vectors killed first; PELIX_SHA1_DV_LANES_CHECKS: after so many groups a",
        "// kernel may stop when no vector is left.",
        "#ifndef PELIX_CRYPTO_GEN_SHA1_DV_LANES_H",
        "#define PELIX_CRYPTO_GEN_SHA1_DV_LANES_H",
        "",
        f"// {len(groups)} groups",
        "#define PELIX_SHA1_DV_LANES(G) \\",
    ]
    for i, d, sa, sb, x, masks in groups:
        ms = ", ".join(f"0x{m:08X}u" for m in masks)
        out.append(f"    G({i}, {d}, {sa}, {sb}, {x}, {ms}) \\")
    out.append("")
    out.append("#define PELIX_SHA1_DV_LANES_CHECKS " + ", ".join(str(c) for c in checks))
    out.append("")
    out.append("#endif")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    only_check = bool(args) and args[0] == "--check"
    if only_check:
        args = args[1:]
    json_path = args[0] if len(args) > 0 else JSON
    out_path = args[1] if len(args) > 1 else OUT
    with open(json_path) as f:
        dvs = sorted(json.load(f)["dvs"], key=lambda v: v["mask_bit"])
    if [v["mask_bit"] for v in dvs] != list(range(32)):
        fail("expected 32 vectors with mask bits 0..31")
    conds = conditions_of(dvs)
    groups, checks = order_and_checks(groups_of(conds))
    check(dvs, conds, groups, checks)
    text = render(groups, checks)
    if only_check:
        with open(out_path) as f:
            if f.read() != text:
                fail(f"{out_path} differs from what this script writes")
        print("sha1_dv_lanes.h matches its generator")
        return
    with open(out_path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
