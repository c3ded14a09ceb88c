#!/usr/bin/env bash
# Makes the bridge tests' fixture: a content file and its SignatureBlock,
# signed by the test PKI's signer with `pelix sign`, which lays blocks out
# with the project's one block writer (RSA PKCS #1 v1.5 is deterministic, so
# the same content always gives the same block; the block tests check the
# layout against OpenSSL's own signatures).
#   tests/jni/make-fixture.sh PELIX   PELIX: the built tool, e.g. build/native/tools/pelix
#   bridge-content.bin    5000 bytes of random content
#   bridge-content.block  version 1, signer.cert.der, algorithm 1, signature
set -euo pipefail
pelix=$(realpath "${1:?usage: $0 PATH-OF-THE-PELIX-TOOL}")
cd "$(dirname "$0")"
pki=../pki

head -c 5000 /dev/urandom > bridge-content.bin
"$pelix" sign --cert $pki/signer.cert.der --key $pki/signer.key.pem \
  --in bridge-content.bin --out bridge-content.block
