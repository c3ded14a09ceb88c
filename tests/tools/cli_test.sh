#!/usr/bin/env bash
# End-to-end tests of the pelix tool.
#   cli_test.sh PKI_DIR WORK_DIR VERSION OPENSSL PELIX-COMMAND...
# PELIX-COMMAND is the binary, possibly behind an emulator.
set -uo pipefail
pki=$1 work=$2 version=$3 openssl=$4
shift 4
pelix=("$@")

rm -rf "$work" && mkdir -p "$work" || exit 2
cd "$work" || exit 2
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run EXPECTED_STATUS NAME ARGS... : runs pelix, keeps stdout in out.txt and
# stderr in err.txt, and checks the exit status.
run() {
  local want=$1 name=$2
  shift 2
  "${pelix[@]}" "$@" >out.txt 2>err.txt
  local got=$?
  if [[ $got -ne $want ]]; then
    fail "$name: exit $got, expected $want"
    sed 's/^/  out: /' out.txt >&2
    sed 's/^/  err: /' err.txt >&2
    return 1
  fi
  return 0
}
expect_in() {  # expect_in FILE TEXT NAME
  grep -qF -- "$2" "$1" || { fail "$3: '$2' not in $1"; sed 's/^/  /' "$1" >&2; }
}

be16() {  # be16 FILE OFFSET
  local b
  b=($(od -An -tu1 -j"$2" -N2 "$1"))
  echo $(( b[0] * 256 + b[1] ))
}

# Independent check: openssl verifies the block's signature over
# SHA-1(first L + 5 bytes) followed by SHA-1(content).
openssl_check() {  # openssl_check BLOCK CONTENT PUBKEY NAME
  local block=$1 content=$2 pub=$3 name=$4
  local L S size
  L=$(be16 "$block" 2)
  S=$(be16 "$block" $((L + 5)))
  size=$(stat -c %s "$block")
  head -c $((L + 5)) "$block" | "$openssl" dgst -sha1 -binary > msg.bin
  "$openssl" dgst -sha1 -binary < "$content" >> msg.bin
  tail -c "$S" "$block" > sig.bin
  if ! "$openssl" dgst -sha1 -verify "$pub" -signature sig.bin msg.bin >/dev/null 2>&1; then
    fail "$name: openssl does not verify the signature"
  fi
  [[ $size -eq $((L + 7 + S)) ]] || fail "$name: block is $size bytes, expected $((L + 7 + S))"
}

cert=$pki/signer.cert.der
key=$pki/signer.key.pem

# --- help and version -------------------------------------------------------
run 0 "--help" --help && expect_in out.txt "Exit status" "--help"
run 0 "--version" --version && expect_in out.txt "pelix $version" "--version"
for c in sign verify inspect; do
  run 0 "$c --help" $c --help && expect_in out.txt "usage: pelix $c" "$c --help"
done
run 2 "no command"
run 2 "unknown command" frobnicate && expect_in err.txt "unknown command" "unknown command"
run 2 "unknown option" sign --cert "$cert" --bogus x && expect_in err.txt "unknown option --bogus" "unknown option"
run 2 "missing options" sign --cert "$cert"

# --- sign and verify: sizes, file and standard input -------------------------
: > empty.bin
printf 'x' > one.bin
# Deterministic content without a "Z", so that writing one changes it.
yes pelix-content-0123456789 | head -c $((5 * 1024 * 1024 + 17)) > big.bin
for content in empty.bin one.bin big.bin; do
  run 0 "sign $content" sign --cert "$cert" --key "$key" --in "$content" --out "$content.sig"
  openssl_check "$content.sig" "$content" "$pki/signer.pub.pem" "sign $content"
  run 0 "verify $content" verify --block "$content.sig" --in "$content" &&
    expect_in out.txt "authentic (0)" "verify $content"
  "${pelix[@]}" verify --block "$content.sig" --in - < "$content" >out.txt 2>err.txt ||
    fail "verify $content from standard input: exit $?"
  "${pelix[@]}" sign --cert "$cert" --key "$key" --in - --out "$content.stdin.sig" < "$content" \
    >out.txt 2>err.txt || fail "sign $content from standard input: exit $?"
  run 0 "verify block signed from standard input, $content" verify --block "$content.stdin.sig" --in "$content"
done
# The block can go to standard output.
"${pelix[@]}" sign --cert "$cert" --key "$key" --in one.bin --out - > stdout.sig 2>err.txt ||
  fail "sign to standard output: exit $?"
run 0 "verify block from standard output" verify --block stdout.sig --in one.bin

# A progress line on a terminal, only for content over a few megabytes.
if command -v script >/dev/null; then
  cmd=$(printf '%q ' "${pelix[@]}")
  script -qec "$cmd verify --block big.bin.sig --in big.bin" /dev/null > tty.txt 2>&1 ||
    fail "verify on a terminal: exit $?"
  expect_in tty.txt "hashing big.bin" "progress line"
  script -qec "$cmd verify --block one.bin.sig --in one.bin" /dev/null > tty.txt 2>&1
  grep -q hashing tty.txt && fail "progress line for one byte of content"
fi

# --- tampering -------------------------------------------------------------
printf 'y' > other.bin
run 1 "tampered content" verify --block one.bin.sig --in other.bin && expect_in out.txt "(14)" "tampered content"
cp big.bin big2.bin && printf 'Z' | dd of=big2.bin bs=1 seek=3000000 conv=notrunc 2>/dev/null
run 1 "tampered big content" verify --block big.bin.sig --in big2.bin && expect_in out.txt "(14)" "tampered big content"
cp one.bin.sig bad-sig.sig
size=$(stat -c %s bad-sig.sig)
printf '\x00' | dd of=bad-sig.sig bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
cmp -s bad-sig.sig one.bin.sig && printf '\x01' | dd of=bad-sig.sig bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
run 1 "tampered signature" verify --block bad-sig.sig --in one.bin && expect_in out.txt "(14)" "tampered signature"
cp one.bin.sig bad-version.sig
printf '\x02' | dd of=bad-version.sig bs=1 seek=1 conv=notrunc 2>/dev/null
run 1 "tampered version" verify --block bad-version.sig --in one.bin && expect_in out.txt "(4)" "tampered version"
head -c 20 one.bin.sig > short.sig
run 1 "truncated block" verify --block short.sig --in one.bin && expect_in out.txt "(15)" "truncated block"
# The library's log lines only with --log.
run 0 "verify quietly" verify --block one.bin.sig --in one.bin &&
  { [[ -s err.txt ]] && fail "verify without --log wrote to stderr: $(cat err.txt)"; }
run 0 "verify --log" verify --log --block one.bin.sig --in one.bin && expect_in err.txt "LIVE" "verify --log" &&
  expect_in err.txt "RESULT OK" "verify --log"
run 1 "rootKeyId 1" verify --block one.bin.sig --in one.bin --root-key-id 1 && expect_in out.txt "(7)" "rootKeyId 1"
run 2 "bad rootKeyId" verify --block one.bin.sig --in one.bin --root-key-id -1
run 2 "missing block" verify --block nothing.sig --in one.bin && expect_in err.txt "nothing.sig" "missing block"
run 2 "missing content" verify --block one.bin.sig --in nothing.bin && expect_in err.txt "nothing.bin" "missing content"

# --- certificate and key formats ---------------------------------------------
"$openssl" x509 -inform der -in "$cert" -outform pem -out signer.cert.pem
"$openssl" pkcs8 -topk8 -nocrypt -in "$key" -outform der -out signer.key.pk8.der
"$openssl" rsa -in "$pki/signer.key.pkcs1.pem" -outform der -out signer.key.pkcs1.der 2>/dev/null
grep -q "BEGIN RSA PRIVATE KEY" "$pki/signer.key.pkcs1.pem" || fail "fixture: signer.key.pkcs1.pem is not PKCS #1"
for c in "$cert" signer.cert.pem; do
  for k in "$key" "$pki/signer.key.pkcs1.pem" signer.key.pk8.der signer.key.pkcs1.der; do
    name="sign with $(basename "$c") and $(basename "$k")"
    run 0 "$name" sign --cert "$c" --key "$k" --in one.bin --out fmt.sig &&
      run 0 "verify: $name" verify --block fmt.sig --in one.bin
    cmp -s fmt.sig one.bin.sig || fail "$name: block differs from the DER/PKCS #8 one"
  done
done

# --- refusals ----------------------------------------------------------------
run 2 "mismatched key" sign --cert "$cert" --key "$pki/test-root.key.pem" --in one.bin --out refused.sig &&
  expect_in err.txt "does not belong" "mismatched key"
[[ -e refused.sig ]] && fail "mismatched key: a block was written"
run 2 "certificate the reader refuses" sign --cert "$pki/signer-v1.cert.der" --key "$key" --in one.bin --out refused.sig &&
  expect_in err.txt "not one the verifier reads" "unreadable certificate"
head -c 70000 /dev/zero > huge.der
run 2 "certificate over 65,535 bytes" sign --cert huge.der --key "$key" --in one.bin --out refused.sig &&
  expect_in err.txt "65,535" "huge certificate"
echo "not a key" > junk.pem
run 2 "unreadable key" sign --cert "$cert" --key junk.pem --in one.bin --out refused.sig
run 2 "missing key" sign --cert "$cert" --key nothing.pem --in one.bin --out refused.sig &&
  expect_in err.txt "nothing.pem" "missing key"
"$openssl" pkcs8 -topk8 -in "$key" -passout pass:secret -out encrypted.pem 2>/dev/null
run 2 "encrypted key" sign --cert "$cert" --key encrypted.pem --in one.bin --out refused.sig &&
  expect_in err.txt "encrypted" "encrypted key"
# A certificate the live root does not accept is signed, with a note.
run 0 "test-root certificate" sign --cert "$pki/signer-test-root.cert.der" --key "$key" --in one.bin --out test-root.sig &&
  expect_in err.txt "not accepted" "test-root certificate note"
run 1 "verify test-root certificate" verify --block test-root.sig --in one.bin && expect_in out.txt "(7)" "test-root certificate"

# --- inspect -----------------------------------------------------------------
if run 0 "inspect good block" inspect one.bin.sig; then
  for text in "version:              1" "certificate area:     $(( $(stat -c %s "$cert") + 2 )) bytes" \
              "algorithm:            1" "signature length:     128 bytes" "unsigned bytes:       0" \
              "Tarnwik Content Signer" "1024-bit RSA, exponent 65537" "live root key:      accepted" "well-formed"; do
    expect_in out.txt "$text" "inspect good block"
  done
fi
run 0 "inspect test-root block" inspect test-root.sig && expect_in out.txt "NOT accepted" "inspect test-root block"
run 1 "inspect truncated block" inspect short.sig && expect_in out.txt "MALFORMED" "inspect truncated block" &&
  expect_in out.txt "past the end" "inspect truncated block"
run 1 "inspect bad version" inspect bad-version.sig && expect_in out.txt "version is 2" "inspect bad version"
head -c $(( $(stat -c %s one.bin.sig) - 1 )) one.bin.sig > cut.sig
run 1 "inspect block cut short by one byte" inspect cut.sig && expect_in out.txt "reach back" "inspect cut block"
printf '\x00' > tiny.sig
run 1 "inspect 1-byte block" inspect tiny.sig && expect_in out.txt "shorter than the 4 bytes" "inspect tiny block"
run 1 "inspect empty block" inspect empty.bin
run 0 "inspect from standard input" inspect - < one.bin.sig
run 2 "inspect missing file" inspect nothing.sig && expect_in err.txt "nothing.sig" "inspect missing file"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all tool tests passed"
