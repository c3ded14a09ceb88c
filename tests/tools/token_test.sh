#!/usr/bin/env bash
# pelix sign with keys on a PKCS #11 token: a SoftHSM2 token of its own,
# made afresh under the build folder, reached through OpenSSL's pkcs11
# engine.  The blocks must be byte for byte those of the same key in a file.
#   token_test.sh PKI_DIR WORK_DIR FIXTURE_DIR MODULE SOFTHSM2_UTIL OPENSSL PELIX-COMMAND...
set -uo pipefail
pki=$1 work=$2 fixtures=$3 module=$4 softhsm2_util=$5 openssl=$6
shift 6
pelix=("$@")

rm -rf "$work" && mkdir -p "$work/tokens" || exit 2
cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The token's own configuration: nothing outside this folder is touched.
export SOFTHSM2_CONF=$work/softhsm2.conf
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$SOFTHSM2_CONF"
"$softhsm2_util" --init-token --free --label pelix-test --pin 4321 --so-pin 87654321 >/dev/null ||
  { echo "cannot make a SoftHSM2 token" >&2; exit 2; }
# softhsm2-util imports PKCS #8 PEM.
"$openssl" pkcs8 -topk8 -nocrypt -in "$pki/signer.key.pem" -out signer.pk8.pem
"$openssl" pkcs8 -topk8 -nocrypt -in "$pki/test-root.key.pem" -out other.pk8.pem
"$softhsm2_util" --import signer.pk8.pem --token pelix-test --label signer --id 01 --pin 4321 >/dev/null &&
  "$softhsm2_util" --import other.pk8.pem --token pelix-test --label other --id 02 --pin 4321 >/dev/null ||
  { echo "cannot import the keys into the token" >&2; exit 2; }
printf '4321\n' > pin.txt
printf '0000\n' > wrong-pin.txt
export PELIX_TEST_PIN=4321

content=$fixtures/bridge-content.bin
fixture=$fixtures/bridge-content.block
cert=$pki/signer.cert.der
m="module-path=$module"
# No controlling terminal, so that no case can prompt for a PIN.
detached=()
command -v setsid >/dev/null && detached=(setsid -w)
# PELIX_PKCS11_MODULE | key | --pass | exit status | stderr, whole (empty: the fixture's bytes)
# Only the message: none of the engine's own lines, and never the PIN.
while IFS='|' read -r env_module key pass want message; do
  rm -f token.sig
  args=(sign --cert "$cert" --key "$key" --in "$content" --out token.sig)
  [[ -n $pass ]] && args+=(--pass "$pass")
  PELIX_PKCS11_MODULE=$env_module "${detached[@]}" "${pelix[@]}" "${args[@]}" >out.txt 2>err.txt </dev/null
  got=$?
  name="$key ${pass:+--pass $pass}${env_module:+ (module from PELIX_PKCS11_MODULE)}"
  if [[ $got -ne $want ]]; then
    fail "$name: exit $got, expected $want"; sed 's/^/  /' err.txt >&2; continue
  fi
  if [[ -z $message ]]; then
    cmp -s token.sig "$fixture" || fail "$name: the block differs from $fixture"
  else
    printf '%s\n' "$message" | cmp -s - err.txt ||
      { fail "$name: stderr is not '$message'"; sed 's/^/  /' err.txt >&2; }
    [[ -e token.sig ]] && fail "$name: a block was written"
  fi
  ls -A | grep -q '^token\.sig\.' && fail "$name: a temporary file is left"
done <<EOF
|pkcs11:token=pelix-test;object=signer;type=private?$m|env:PELIX_TEST_PIN|0|
|pkcs11:token=pelix-test;object=signer?$m|file:pin.txt|0|
|pkcs11:token=pelix-test;id=%01?$m&pin-value=4321||0|
$module|pkcs11:token=pelix-test;object=signer|env:PELIX_TEST_PIN|0|
|pkcs11:token=pelix-test;object=signer?$m|file:wrong-pin.txt|2|pelix: sign: private key pkcs11:token=pelix-test;object=signer?$m: the token refuses the PIN (wrong PIN)
|pkcs11:token=pelix-test;object=signer;pin-value=0000?$m||2|pelix: sign: private key pkcs11:token=pelix-test;object=signer;pin-value=***?$m: the token refuses the PIN (wrong PIN)
|pkcs11:token=pelix-test;object=signer?$m&pin-value=0000||2|pelix: sign: private key pkcs11:token=pelix-test;object=signer?$m&pin-value=***: the token refuses the PIN (wrong PIN)
|pkcs11:token=pelix-test;object=nothing?$m|env:PELIX_TEST_PIN|2|pelix: sign: private key pkcs11:token=pelix-test;object=nothing?$m: the token has no private key that matches the URI (check object= and id=)
|pkcs11:token=pelix-test;id=%09?$m&pin-value=4321||2|pelix: sign: private key pkcs11:token=pelix-test;id=%09?$m&pin-value=***: the token has no private key that matches the URI (check object= and id=)
|pkcs11:token=no-such-token;object=signer?$m|env:PELIX_TEST_PIN|2|pelix: sign: private key pkcs11:token=no-such-token;object=signer?$m: no token of the module matches the URI (check token=)
|pkcs11:manufacturer=Other;object=signer?$m|env:PELIX_TEST_PIN|2|pelix: sign: private key pkcs11:manufacturer=Other;object=signer?$m: no token of the module matches the URI (check token=)
|pkcs11:token=pelix-test;object=signer?$m||2|pelix: sign: private key pkcs11:token=pelix-test;object=signer?$m needs the token's PIN: give it with --pass env:VAR, --pass file:PATH or --pass fd:N, or run pelix on a terminal
|pkcs11:token=pelix-test;object=other?$m|env:PELIX_TEST_PIN|2|pelix: sign: private key pkcs11:token=pelix-test;object=other?$m does not belong to the public key of certificate $cert
|pkcs11:token=pelix-test;object=signer?module-path=$work/no-such-module.so|env:PELIX_TEST_PIN|2|pelix: sign: the PKCS #11 module $work/no-such-module.so cannot be read: No such file or directory
|pkcs11:token=pelix-test;object=signer?module-path=$module%00.txt|env:PELIX_TEST_PIN|2|pelix: sign: private key pkcs11:token=pelix-test;object=signer?module-path=$module%00.txt: its module-path holds a NUL byte (%00), refused
EOF
# --log shows the engine's lines, the PIN of the URI taken out of them too.
"${pelix[@]}" sign --log --cert "$cert" --key "pkcs11:token=pelix-test;object=signer;pin-value=0000?$m" \
  --in "$content" --out token.sig >out.txt 2>err.txt </dev/null
got=$?
[[ $got -eq 2 ]] || fail "sign --log with a wrong PIN: exit $got, expected 2"
grep -q '^pelix: log: pkcs11 engine: ' err.txt || fail "sign --log: no engine line on stderr"
grep -v '^pelix: log: ' err.txt | grep -qxF "pelix: sign: private key pkcs11:token=pelix-test;object=signer;pin-value=***?$m: the token refuses the PIN (wrong PIN)" ||
  { fail "sign --log: the message is not after the engine's lines"; sed 's/^/  /' err.txt >&2; }
grep -q 0000 err.txt && fail "sign --log: the PIN is on stderr"

# Many files with a key on the token: one login, every block the one the
# same key in a file makes.
mkdir -p many blocks && for i in 1 2 3; do printf 'token content %s\n' "$i" > "many/c$i.txt"; done
"${pelix[@]}" sign --cert "$cert" --key "pkcs11:token=pelix-test;object=signer?$m" --pass env:PELIX_TEST_PIN \
  --in many/c1.txt --in many/c2.txt --in many/c3.txt --out-dir blocks >out.txt 2>err.txt ||
  { fail "sign three files with the token: exit $?"; sed 's/^/  /' err.txt >&2; }
for i in 1 2 3; do
  "${pelix[@]}" sign --cert "$cert" --key "$pki/signer.key.pem" --in "many/c$i.txt" --out file.sig >/dev/null 2>&1 &&
    cmp -s file.sig "blocks/c$i.txt.sig" || fail "the token's block of many/c$i.txt differs from the key file's"
done

# The token's block verifies like any other.
"${pelix[@]}" sign --cert "$cert" --key "pkcs11:token=pelix-test;object=signer?$m" --pass fd:3 \
  --in "$content" --out token.sig 3<pin.txt >/dev/null 2>err.txt || fail "sign --pass fd:3: exit $?"
"${pelix[@]}" verify --block token.sig --in "$content" >out.txt 2>&1 || fail "verify the token's block: exit $?"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all token tests passed"
