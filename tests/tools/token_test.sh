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
# PELIX_PKCS11_MODULE | key | --pass | exit status | what stderr says (empty: the fixture's bytes)
while IFS='|' read -r env_module key pass want message; do
  rm -f token.sig
  args=(sign --cert "$cert" --key "$key" --in "$content" --out token.sig)
  [[ -n $pass ]] && args+=(--pass "$pass")
  PELIX_PKCS11_MODULE=$env_module "${pelix[@]}" "${args[@]}" >out.txt 2>err.txt
  got=$?
  name="$key ${pass:+--pass $pass}${env_module:+ (module from PELIX_PKCS11_MODULE)}"
  if [[ $got -ne $want ]]; then
    fail "$name: exit $got, expected $want"; sed 's/^/  /' err.txt >&2; continue
  fi
  if [[ -z $message ]]; then
    cmp -s token.sig "$fixture" || fail "$name: the block differs from $fixture"
  else
    grep -qF -- "$message" err.txt || { fail "$name: '$message' not on stderr"; sed 's/^/  /' err.txt >&2; }
    [[ -e token.sig ]] && fail "$name: a block was written"
  fi
done <<EOF
|pkcs11:token=pelix-test;object=signer;type=private?$m|env:PELIX_TEST_PIN|0|
|pkcs11:token=pelix-test;object=signer?$m|file:pin.txt|0|
|pkcs11:token=pelix-test;id=%01?$m&pin-value=4321||0|
$module|pkcs11:token=pelix-test;object=signer|env:PELIX_TEST_PIN|0|
|pkcs11:token=pelix-test;object=signer?$m|file:wrong-pin.txt|2|pelix: sign: no private key pkcs11:token=pelix-test;object=signer?$m can be used: check the token and object names and the PIN (--pass)
|pkcs11:token=pelix-test;object=nothing?$m|env:PELIX_TEST_PIN|2|pelix: sign: no private key pkcs11:token=pelix-test;object=nothing?$m can be used
|pkcs11:token=pelix-test;object=other?$m|env:PELIX_TEST_PIN|2|pelix: sign: private key pkcs11:token=pelix-test;object=other?$m does not belong to the public key of certificate $cert
|pkcs11:token=pelix-test;object=signer?module-path=$work/no-such-module.so|env:PELIX_TEST_PIN|2|pelix: sign: the PKCS #11 module $work/no-such-module.so cannot be read: No such file or directory
EOF
# The token's block verifies like any other.
"${pelix[@]}" sign --cert "$cert" --key "pkcs11:token=pelix-test;object=signer?$m" --pass fd:3 \
  --in "$content" --out token.sig 3<pin.txt >/dev/null 2>err.txt || fail "sign --pass fd:3: exit $?"
"${pelix[@]}" verify --block token.sig --in "$content" >out.txt 2>&1 || fail "verify the token's block: exit $?"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all token tests passed"
