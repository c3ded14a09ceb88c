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
# Condition groups written as straight-line code; the rest, which random
# content seldom reaches, are a table and a loop (the library's size limit).
INLINE = 32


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
    # Conditions needed by the same vectors are tested together: one test
    # fails when any of them fails.
    groups = {}
    for key in sorted(conds):
        groups.setdefault(conds[key], []).append(key)
    count = {v["mask_bit"]: 0 for v in dvs}
    order = []
    left = dict(groups)
    while left:
        def weight(vs):
            # Expected number of live vectors the group clears, per condition
            # it tests.
            alive = sum(2.0 ** -count[b] for b in range(32) if vs >> b & 1)
            return alive * (1 - 2.0 ** -len(left[vs])) / len(left[vs])
        best = max(sorted(left), key=weight)
        order.append(best)
        for b in range(32):
            if best >> b & 1:
                count[b] += len(left[best])
        del left[best]
    if INLINE > len(order):
        fail("more straight-line groups than groups")

    def fail_bit(i, p, j, q, x):
        # Bit 0 is 1 when the condition fails.
        if p == q:
            bit = f"((w[{i}] ^ w[{j}]) >> {p})"
        else:
            bit = f"((w[{i}] >> {p}) ^ (w[{j}] >> {q}))"
        return f"({bit} ^ 1u)" if x == 1 else bit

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
        "namespace {",
        "",
        f"// The last {len(order) - INLINE} condition groups, which random content rarely reaches.",
        "// Bit p of W[35 + i] ^ bit q of W[35 + i + d] == x is kept in 16 bits as",
        "// i | d << 5 | n << 9 | x << 13, (p, q) being k_tail_bits[n], and 1 << 14",
        "// marks a group's last condition.",
    ]
    pairs = sorted({(p, q) for vs in order[INLINE:] for (i, p, j, q, x) in groups[vs]})
    if len(pairs) > 16:
        fail("more than 16 bit pairs in the table")
    lines.append("const uint8_t k_tail_bits[][2] = {" +
                 ", ".join(f"{{{p}, {q}}}" for p, q in pairs) + "};")
    lines.append("const uint16_t k_tail_conditions[] = {")
    tail_words = []
    for vs in order[INLINE:]:
        for n, (i, p, j, q, x) in enumerate(groups[vs]):
            last = 1 if n == len(groups[vs]) - 1 else 0
            if not 0 <= j - i < 16:
                fail("conditions more than 15 words apart")
            tail_words.append((i - 35) | (j - i) << 5 | pairs.index((p, q)) << 9 | x << 13 |
                              last << 14)
    for row in range(0, len(tail_words), 10):
        lines.append("    " + ", ".join(f"0x{x:04X}" for x in tail_words[row:row + 10]) + ",")
    lines += [
        "};",
        "",
        "// Each tail group's vectors, as the mask that keeps the others.",
        "const uint32_t k_tail_keep[] = {",
    ]
    keeps = [~vs & 0xFFFFFFFF for vs in order[INLINE:]]
    for row in range(0, len(keeps), 8):
        lines.append("    " + ", ".join(f"0x{x:08X}u" for x in keeps[row:row + 8]) + ",")
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "uint32_t sha1_dv_conditions(const uint32_t w[80]) {",
        "    uint32_t mask = 0xFFFFFFFFu;",
        "    // (fail & 1) - 1 keeps the mask when the group's conditions hold and",
        "    // leaves only the other vectors when one fails.",
    ]
    alive = 32.0
    tested = {b: 0 for b in range(32)}
    for n, vs in enumerate(order[:INLINE]):
        bits = " | ".join(fail_bit(*c) for c in groups[vs])
        lines.append(f"    mask &= ((({bits}) & 1u) - 1u) | 0x{~vs & 0xFFFFFFFF:08X}u;")
        for b in range(32):
            if vs >> b & 1:
                tested[b] += len(groups[vs])
        now = sum(2.0 ** -tested[b] for b in range(32))
        if now <= alive / 2 or n + 1 == INLINE:
            lines.append("    if (mask == 0) {")
            lines.append("        return 0;")
            lines.append("    }")
            alive = now
    lines += [
        "    const uint16_t *c = k_tail_conditions;",
        "    const uint32_t *const u = w + 35;",
        f"    for (int g = 0; g < {len(order) - INLINE}; ++g) {{",
        "        uint32_t fail = 0;",
        "        uint32_t e;",
        "        do {",
        "            e = *c++;",
        "            const uint8_t *pq = k_tail_bits[e >> 9 & 15];",
        "            const uint32_t *a = u + (e & 31);",
        "            fail |= (a[0] >> pq[0]) ^ (a[e >> 5 & 15] >> pq[1]) ^ (e >> 13);",
        "        } while ((e >> 14) == 0);",
        "        mask &= ((fail & 1u) - 1u) | k_tail_keep[g];",
        "        if (mask == 0) {",
        "            return 0;",
        "        }",
        "    }",
    ]
    lines += [
        "    return mask;",
        "}",
        "",
        "// The first 16 message-difference words of each sequence's largest K, in the",
        "// order of k_sha1_dv_id's sequence numbers: I(K,0), I(K,2), II(K,0), II(K,2).",
        "// Their bits are all in 25..31 and 0..8, so each is kept rotated left by 7.",
        "const uint16_t k_sha1_dv_heads[4][16] = {",
    ]
    for head in heads:
        packed = [rol(x, 7) for x in head]
        if any(x > 0xFFFF for x in packed):
            fail("a message difference with bits outside 25..31 and 0..8")
        lines.append("    {" + ", ".join(f"0x{x:04X}" for x in packed) + "},")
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
