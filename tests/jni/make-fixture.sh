#!/usr/bin/env bash
# Makes the bridge tests' fixture: a content file and its SignatureBlock,
# signed by the test PKI's signer with the openssl command line (a signer
# independent of the library and of the pelix tool).
#   bridge-content.bin    5000 bytes of random content
#   bridge-content.block  version 1, signer.cert.der, algorithm 1, signature
set -euo pipefail
cd "$(dirname "$0")"
pki=../pki
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 5000 /dev/urandom > bridge-content.bin
cert=$pki/signer.cert.der
cert_len=$(stat -c %s "$cert")
area_len=$((cert_len + 2))
be16() { printf "\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($1 & 255)))"; }

{ printf '\x00\x01'; be16 $area_len; be16 $cert_len; cat "$cert"; printf '\x01'; } > "$work/head"
openssl dgst -sha1 -binary "$work/head" > "$work/signed"
openssl dgst -sha1 -binary bridge-content.bin >> "$work/signed"
openssl dgst -sha1 -sign $pki/signer.key.pem -out "$work/sig" "$work/signed"
{ cat "$work/head"; be16 "$(stat -c %s "$work/sig")"; cat "$work/sig"; } > bridge-content.block
echo "bridge-content.block: $(stat -c %s bridge-content.block) bytes"
