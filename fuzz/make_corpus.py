#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

  fuzz/make_corpus.py [target...]

Signed blocks come from the pelix tool (`pelix sign`, the project's block
writer; RSA PKCS #1 v1.5 is deterministic, so they come out the same every
time): build/native/tools/pelix, or the one the environment variable PELIX
names.

arena:      a few programs of operations (see fuzz/arena.cpp for the layout)
cert:       certificate areas: each real certificate of ../shared/vectors/x509
            and each certificate of the test PKI, behind its 2-byte entry length
verify:     the test PKI's good signature blocks, behind the selector byte
der_length: the length forms the reader knows
sha1:       the SHA-1 collision files of ../shared/vectors/sha1-collisions (the
            identical-prefix pair cut after its colliding blocks), short and
            block-length messages, behind the chunk byte
"""
import hashlib
import os
import subprocess
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
VECTORS = os.path.join(ROOT, "..", "shared", "vectors")


def out(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def arena():
    def prog(size, misalign, ops, parent=False):
        return struct.pack(">H", size - 200) + bytes([misalign | (0x10 if parent else 0)]) + bytes(ops)

    MALLOC, REALLOC, FREE, BADFREE, MISC, BADREALLOC = 0, 2, 3, 5, 6, 7
    Z, WIDE = 0x08, 0x20
    # Fill, free the middle, merge both ways, reuse.
    out("arena", "merge", prog(1000, 0, [
        MALLOC, 40, 0, MALLOC, 20, 1, MALLOC, 60, 2, MALLOC, 10, 3,
        FREE, 1, FREE, 3, FREE, 2, MALLOC | Z, 90, 4, FREE, 0, FREE, 4]))
    # Best-fit choice among holes of 64, 32 and 48 bytes.
    out("arena", "bestfit", prog(2000, 0, [
        MALLOC, 64, 0, MALLOC, 1, 1, MALLOC, 32, 2, MALLOC, 1, 3, MALLOC, 48, 4, MALLOC, 1, 5,
        FREE, 0, FREE, 2, FREE, 4, MALLOC, 40, 6, MALLOC, 20, 7, MALLOC, 10, 8]))
    # Reallocation up, down, from nothing, and out of room.
    out("arena", "realloc", prog(600, 4, [
        MALLOC, 100, 0, REALLOC | Z, 0, 200, REALLOC, 0, 8, REALLOC, 9, 30,
        REALLOC | WIDE, 0, 0x01, 0x80, MALLOC | WIDE, 0x01, 0x00, 1]))
    # Exhaustion, huge requests, refused releases, ctrl codes.
    out("arena", "refusals", prog(240, 7, [
        MALLOC, 200, 0, MALLOC | 0x10, 1, 1, MALLOC, 16, 2, BADFREE, 2, BADFREE | 0x01, 2,
        BADREALLOC, 2, BADREALLOC | 0x01, 2, MISC, MISC | Z, FREE, 2, MALLOC, 0, 3]))
    out("arena", "too_small", prog(239, 0, [MALLOC, 1, 0]))
    out("arena", "parent", prog(1024, 0, [
        MALLOC, 100, 0, MALLOC, 200, 1, FREE, 0, REALLOC, 1, 250, MISC], parent=True))


def cert_areas():
    areas = []
    d = os.path.join(VECTORS, "x509")
    for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
        if f.endswith(".der"):
            areas.append((f[:-4], open(os.path.join(d, f), "rb").read()))
    pki = os.path.join(ROOT, "tests", "pki")
    for dirpath, _, files in sorted(os.walk(pki)):
        for f in sorted(files):
            if f.endswith(".der") or f.endswith(".cer") or f.endswith(".crt"):
                data = open(os.path.join(dirpath, f), "rb").read()
                if data[:1] == b"\x30":
                    areas.append(("pki-" + os.path.splitext(f)[0], data))
    return areas


def cert():
    for name, der in cert_areas():
        if len(der) < 65536:
            out("cert", name, struct.pack(">H", len(der)) + der)


def der_length():
    for name, b in [("short", b"\x05"), ("long1", b"\x81\x05"), ("long2", b"\x82\x01\x00"),
                    ("long4", b"\x84\x00\x00\x01\x00"), ("indefinite", b"\x80"),
                    ("long5", b"\x85\x00\x00\x00\x00\x01"), ("long4max", b"\x84\xff\xff\xff\xff"),
                    ("zero", b"\x00"), ("nonminimal", b"\x82\x00\x05")]:
        out("der_length", name, b + b"\x00" * 8)


# The content digest every verify input is checked against.
CONTENT = b"pelix fuzz content"


PELIX = os.environ.get("PELIX", os.path.join(ROOT, "build", "native", "tools", "pelix"))


def make_block(cert_path, key_pem):
    """A SignatureBlock for CONTENT, as `pelix sign` writes it."""
    return subprocess.run([PELIX, "sign", "--cert", cert_path, "--key", key_pem,
                           "--in", "-", "--out", "-"],
                          input=CONTENT, capture_output=True, check=True).stdout


def good():
    """fuzz/good/*.blk: the blocks the verify target must accept."""
    pki = os.path.join(ROOT, "tests", "pki")
    d = os.path.join(HERE, "good")
    os.makedirs(d, exist_ok=True)
    key = os.path.join(pki, "signer.key.pem")
    for name in ["signer", "signer-tarnwik-exact", "signer-empty-cn"]:
        with open(os.path.join(d, name + ".blk"), "wb") as f:
            f.write(make_block(os.path.join(pki, name + ".cert.der"), key))


def verify():
    # Good blocks: fuzz/good/*.blk, each signed over the fuzz content digest;
    # two seeds per block (heap, arena), and one with unsigned gap bytes.
    good = os.path.join(HERE, "good")
    for f in sorted(os.listdir(good)) if os.path.isdir(good) else []:
        if f.endswith(".blk"):
            blk = open(os.path.join(good, f), "rb").read()
            out("verify", f[:-4] + "-heap", b"\x00" + blk)
            out("verify", f[:-4] + "-arena", b"\x01" + blk)
            sig_len = 128
            out("verify", f[:-4] + "-gap", b"\x00" + blk[:-sig_len] + b"gap" + blk[-sig_len:])
    # Every other certificate in a block of the right shape (not authentic:
    # the signature is a placeholder), so the whole path starts from each.
    for name, der in cert_areas():
        if len(der) + 2 + 7 + 128 < 65536 and not name.startswith("pki-signer.cert"):
            entry = struct.pack(">H", len(der)) + der
            blk = struct.pack(">HH", 1, len(entry)) + entry + b"\x01\x00\x80" + bytes(range(128))
            out("verify", "cert-" + name, b"\x00" + blk)


def rsa():
    """The good signer's key, a block signature and the digest it covers."""
    pki = os.path.join(ROOT, "tests", "pki")
    mod_hex = subprocess.run(["openssl", "x509", "-noout", "-modulus", "-inform", "DER", "-in",
                              os.path.join(pki, "signer.cert.der")],
                             capture_output=True, check=True, text=True).stdout
    n = bytes.fromhex(mod_hex.strip().split("=", 1)[1])
    blk = open(os.path.join(HERE, "good", "signer.blk"), "rb").read()
    l = struct.unpack(">H", blk[2:4])[0]
    sig = blk[-128:]
    signed = hashlib.sha1(hashlib.sha1(blk[:l + 5]).digest() + hashlib.sha1(CONTENT).digest()).digest()
    e = b"\x01\x00\x01"

    def seed(name, modulus, sig_delta, arena, s=sig, d=signed):
        head = bytes([(len(modulus) - 1) % 192, len(e) - 1, sig_delta + 2, 1 if arena else 0])
        out("rsa", name, head + modulus + e + s + d)

    seed("valid-heap", n, 0, False)
    seed("valid-arena", n, 0, True)
    seed("leading-zero-modulus", b"\x00" + n, -1, False)
    seed("wrong-digest", n, 0, False, d=bytes(20))
    seed("even-modulus", n[:-1] + bytes([n[-1] & 0xfe]), 0, False)
    seed("small", n[:8], 0, False, s=sig[:8])


def sha1():
    d = os.path.join(VECTORS, "sha1-collisions")
    out("sha1", "shattered-1-head", b"\x00" + open(os.path.join(d, "shattered-1.pdf"), "rb").read()[:320])
    out("sha1", "shattered-2-head", b"\x16" + open(os.path.join(d, "shattered-2.pdf"), "rb").read()[:320])
    out("sha1", "sha-mbles-1", b"\x15" + open(os.path.join(d, "sha-mbles-1.bin"), "rb").read())
    out("sha1", "empty", b"\x00")
    out("sha1", "abc", b"\x01abc")
    out("sha1", "two-blocks", b"\x00" + bytes(range(128)))


TARGETS = {"good": good, "arena": arena, "cert": cert, "der_length": der_length, "verify": verify,
           "rsa": rsa, "sha1": sha1}

if __name__ == "__main__":
    for t in sys.argv[1:] or TARGETS:
        TARGETS[t]()
