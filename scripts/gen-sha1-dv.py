#!/usr/bin/env python3
"""Writes crypto/gen/sha1_dv.cpp: the SHA-1 collision detection's data, from the disturbance
vectors of ../shared/vectors/sha1-collisions/disturbance-vectors.json.

    scripts/gen-sha1-dv.py [JSON] [OUT]

What it writes (declared in crypto/sha1.h):
  * sha1_dv_conditions(w): the unavoidable bit conditions of all 32 vectors as straight-line
    code over w[35..64], returning the mask of the vectors whose conditions all hold (bit
    mask_bit for each).  Each distinct condition is tested once and clears the bits of every
    vector that needs it.  The order is greedy: next comes the condition that clears most of
    the vectors still expected alive (a vector whose k conditions were tested is alive with
    probability 2^-k on random content), and the code returns as soon as the mask is empty,
    tested each time the expected number of live vectors has halved.
  * the message differences, compactly.  The difference of a vector is linear in the message
    expansion, so its first 16 words give all 80; and the vectors of one class and one b are
    shifts of one sequence (dm of K+1 at step t is dm of K at step t-1), so each of the four
    sequences is kept as the 16 first words of its largest K, and the others read the same
    sequence, expanded, K_max - K words further on.
  * per vector: its class, K and b in one byte, and the mask of the vectors whose
    recompression starts at step 65 (the others at 58).
The script checks the data as it goes: that every dm follows the message expansion, that the
shifts hold, and that no condition lies outside words 35..64.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
JSON = os.path.join(ROOT, "..", "shared", "vectors", "sha1-collisions", "disturbance-vectors.json")
OUT = os.path.join(ROOT, "crypto", "gen", "sha1_dv.cpp")


def rol(x, s):
    return ((x << s) | (x >> (32 - s))) & 0xFFFFFFFF


def expand(words, n):
    w = list(words)
    while len(w) < n:
        t = len(w)
        w.append(rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    return w


def fail(msg):
    sys.stderr.write(f"gen-sha1-dv: {msg}\n")
    sys.exit(1)


def main():
    json_path = sys.argv[1] if len(sys.argv) > 1 else JSON
    out_path = sys.argv[2] if len(sys.argv) > 2 else OUT
    with open(json_path) as f:
        dvs = json.load(f)["dvs"]
    if len(dvs) != 32 or sorted(v["mask_bit"] for v in dvs) != list(range(32)):
        fail("expected 32 vectors with mask bits 0..31")
    dvs = sorted(dvs, key=lambda v: v["mask_bit"])

    # The four sequences: (type, b) -> largest K; every dm checked against it.
    seqs = {}
    for v in dvs:
        key = (v["type"], v["b"])
        seqs[key] = max(seqs.get(key, 0), v["K"])
    seq_keys = sorted(seqs)
    if len(seq_keys) != 4:
        fail("expected four (class, b) sequences")
    heads = []
    for key in seq_keys:
        top = next(v for v in dvs if (v["type"], v["b"]) == key and v["K"] == seqs[key])
        heads.append([int(x, 16) for x in top["dm"][:16]])
    ids = []
    late = 0
    for v in dvs:
        dm = [int(x, 16) for x in v["dm"]]
        if len(dm) != 80 or expand(dm[:16], 80) != dm:
            fail(f"{v['name']}: dm does not follow the message expansion")
        s = seq_keys.index((v["type"], v["b"]))
        shift = seqs[(v["type"], v["b"])] - v["K"]
        if expand(heads[s], 80 + shift)[shift:] != dm:
            fail(f"{v['name']}: dm is not a shift of its sequence")
        if v["K"] >= 64 or v["b"] not in (0, 2) or v["type"] not in (1, 2):
            fail(f"{v['name']}: class, K or b out of range")
        if v["name"] != f"{'I' * v['type']}({v['K']},{v['b']})":
            fail(f"{v['name']}: name does not match class, K and b")
        ids.append(v["K"] | (0x40 if v["b"] == 2 else 0) | (0x80 if v["type"] == 2 else 0))
        if v["testt"] == 65:
            late |= 1 << v["mask_bit"]
        elif v["testt"] != 58:
            fail(f"{v['name']}: testt is neither 58 nor 65")

    # Distinct conditions, each with the vectors that need it.
    conds = {}
    for v in dvs:
        for c in v["conditions"]:
            (i, p), (j, q), x = c["a"], c["b"], c["xor"]
            if not (35 <= i <= 64 and 35 <= j <= 64 and 0 <= p < 32 and 0 <= q < 32 and x in (0, 1)):
                fail(f"{v['name']}: condition out of range")
            if (j, q) < (i, p):
                i, p, j, q = j, q, i, p
            conds.setdefault((i, p, j, q, x), 0)
            conds[(i, p, j, q, x)] |= 1 << v["mask_bit"]
    count = {v["mask_bit"]: 0 for v in dvs}
    order = []
    left = dict(conds)
    while left:
        def weight(key):
            m = left[key]
            return sum(2.0 ** -count[b] for b in range(32) if m >> b & 1)
        best = max(sorted(left), key=weight)
        order.append(best)
        for b in range(32):
            if left[best] >> b & 1:
                count[b] += 1
        del left[best]

    lines = [
        "// generated by scripts/gen-sha1-dv.py; do not edit",
        "// clang-format off",
        "// From ../shared/vectors/sha1-collisions/disturbance-vectors.json: the unavoidable",
        "// conditions of the 32 disturbance vectors, their message differences and their",
        "// parameters (see crypto/sha1.h).",
        "",
        '#include "crypto/sha1.h"',
        "",
        "namespace pelix {",
        "",
        "uint32_t sha1_dv_conditions(const uint32_t w[80]) {",
        "    uint32_t mask = 0xFFFFFFFFu;",
    ]
    alive = 32.0
    tested = {b: 0 for b in range(32)}
    for n, (i, p, j, q, x) in enumerate(order):
        if i == j and p == q:
            fail("a condition on one bit with itself")
        if p == q:
            bit = f"(w[{i}] ^ w[{j}]) >> {p}"
        else:
            bit = f"(w[{i}] >> {p}) ^ (w[{j}] >> {q})"
        # (bit ^ x) & 1 is 1 when the condition fails; minus one keeps the mask
        # when it holds and leaves only the other vectors when it fails.
        flip = " ^ 1u" if x == 1 else ""
        keep = ~conds[(i, p, j, q, x)] & 0xFFFFFFFF
        lines.append(f"    mask &= ((({bit}{flip}) & 1u) - 1u) | 0x{keep:08X}u;")
        for b in range(32):
            if conds[(i, p, j, q, x)] >> b & 1:
                tested[b] += 1
        now = sum(2.0 ** -tested[b] for b in range(32))
        if now <= alive / 2 and n + 1 < len(order):
            lines.append("    if (mask == 0) {")
            lines.append("        return 0;")
            lines.append("    }")
            alive = now
    lines += [
        "    return mask;",
        "}",
        "",
        "// The first 16 message-difference words of each sequence's largest K, in the",
        "// order of k_sha1_dv_id's sequence numbers: I(K,0), I(K,2), II(K,0), II(K,2).",
        "const uint32_t k_sha1_dv_heads[4][16] = {",
    ]
    for head in heads:
        lines.append("    {" + ", ".join(f"0x{x:08X}u" for x in head[:8]) + ",")
        lines.append("     " + ", ".join(f"0x{x:08X}u" for x in head[8:]) + "},")
    lines += [
        "};",
        "",
        "// The largest K of each sequence.",
        "const uint8_t k_sha1_dv_kmax[4] = {" + ", ".join(str(seqs[k]) for k in seq_keys) + "};",
        "",
        "// Each vector by mask bit: K, plus 0x40 for b = 2, plus 0x80 for class II.",
        "const uint8_t k_sha1_dv_id[32] = {",
    ]
    for row in range(0, 32, 8):
        lines.append("    " + ", ".join(f"0x{x:02X}" for x in ids[row:row + 8]) + ",")
    lines += [
        "};",
        "",
        "// The vectors whose recompression starts at step 65; the others start at 58.",
        f"const uint32_t k_sha1_dv_late = 0x{late:08X}u;",
        "",
        "}  // namespace pelix",
        "// clang-format on",
        "",
    ]
    text = "\n".join(lines)
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    with open(out_path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
