#!/usr/bin/env bash
# The C program of USING.md on blocks that the pelix tool signs: the verdict
# line and exit status for authentic, tampered and empty content.
#   readme_c_test.sh PKI_DIR WORK_DIR PROGRAM PELIX [EMULATOR...]
# EMULATOR runs both binaries in a cross build.
set -uo pipefail
pki=$1 work=$2 program=$3 pelix=$4
shift 4
run=("$@")
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

: > empty.bin
printf 'content\n' > one.bin
printf 'Content\n' > other.bin
for f in empty.bin one.bin; do
  "${run[@]}" "$pelix" sign -q --cert "$pki/signer.cert.der" --key "$pki/signer.key.pem" \
    --in "$f" --out "$f.sig" || { echo "cannot sign $f" >&2; exit 2; }
done
: > empty.sig
# content | block | exit status | the line printed
while IFS='|' read -r content block want line; do
  got_line=$("${run[@]}" "$program" "$content" "$block" 2>err.txt)
  got=$?
  [[ $got -eq $want ]] || fail "$content $block: exit $got, expected $want"
  [[ $got_line == "$line" ]] || fail "$content $block: printed '$got_line', expected '$line'"
done <<'EOF'
one.bin|one.bin.sig|0|code 0: authentic: the certificate and the signature check out
empty.bin|empty.bin.sig|0|code 0: authentic: the certificate and the signature check out
other.bin|one.bin.sig|1|code 14: the signature does not match this content and signature block
empty.bin|one.bin.sig|1|code 14: the signature does not match this content and signature block
one.bin|empty.sig|1|code 1: the signature block or the content digest is empty
EOF
"${run[@]}" "$program" one.bin > /dev/null 2>&1
[[ $? -eq 2 ]] || fail "one argument: exit status is not 2"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "the C program of USING.md gives every verdict"
