#!/usr/bin/env bash
# End-to-end tests of the pelix tool.
#   cli_test.sh PKI_DIR WORK_DIR VERSION OPENSSL TRUSTS_TEST_KEYS PELIX-COMMAND...
# TRUSTS_TEST_KEYS is 1 when the build trusts tests/pki's root keys.
# PELIX-COMMAND is the binary, possibly behind an emulator.
set -uo pipefail
pki=$1 work=$2 version=$3 openssl=$4 trusts_test_keys=$5
shift 5
source_dir=$(cd "$pki/../.." && pwd)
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

# --- help, version and usage errors ------------------------------------------
run 0 "--help" --help && expect_in out.txt "Exit status" "--help"
run 0 "--version" --version && expect_in out.txt "pelix $version" "--version"
if [[ $trusts_test_keys == 1 ]]; then
  expect_in out.txt "trusts the repository's test keys" "--version of a test-key build"
elif grep -q "test keys" out.txt; then
  fail "--version speaks of test keys in a build that does not trust them"
fi
for c in sign verify inspect; do
  run 0 "$c --help" $c --help && expect_in out.txt "usage: pelix $c" "$c --help"
done
# A usage error is one line saying what is wrong, then where help is.
# command | arguments | first line
while IFS='|' read -r help_for args message; do
  read -ra argv <<< "$args"
  run 2 "usage: $args" "${argv[@]}" || continue
  printf 'pelix: %s\nsee `pelix %s--help`\n' "$message" "${help_for:+$help_for }" > want.txt
  cmp -s want.txt err.txt || { fail "usage: $args: stderr is not the two lines"; sed 's/^/  /' err.txt >&2; }
done <<'EOF'
||no command given
|frobnicate|unknown command frobnicate
sign|sign --cert c --bogus x|sign: unknown option --bogus
sign|sign --cert c|sign: --cert, --key, --in and --out are all needed
sign|sign --cert c --key k --in i --out o extra|sign: unexpected argument extra
sign|sign --cert - --key - --in i --out o|sign: only one of --cert, --key and --in can be - (standard input is read once)
sign|sign --cert c --key - --in - --out o|sign: only one of --cert, --key and --in can be - (standard input is read once)
sign|sign --cert - --key k --in - --out o|sign: only one of --cert, --key and --in can be - (standard input is read once)
verify|verify --in x|verify: --block and --in are needed
verify|verify --block - --in -|verify: the block and the content cannot both come from standard input
verify|verify --block b --in i --log=yes|verify: option --log takes no value
inspect|inspect|inspect: a BLOCK is needed
inspect|inspect a b|inspect: exactly one BLOCK is needed
EOF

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

# A progress line on a terminal, only for content over a few megabytes.  A
# machine without pseudo-terminals (a chroot without /dev/pts) skips this.
cmd=$(printf '%q ' "${pelix[@]}")
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
  script -qec "$cmd verify --block big.bin.sig --in big.bin" /dev/null > tty.txt 2>&1 ||
    fail "verify on a terminal: exit $?"
  expect_in tty.txt "hashing big.bin" "progress line"
  script -qec "$cmd verify --block one.bin.sig --in one.bin" /dev/null > tty.txt 2>&1
  grep -q hashing tty.txt && fail "progress line for one byte of content"
  # A binary block is not written to a terminal.
  script -qec "$cmd sign --cert $cert --key $key --in one.bin --out -" /dev/null > tty.txt 2>&1 &&
    fail "sign --out - to a terminal: exit 0"
  expect_in tty.txt "standard output is a terminal" "sign --out - to a terminal"
else
  echo "SKIP: no pseudo-terminal can be made here; the terminal cases are not run"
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

# --- a block that changes while it is checked --------------------------------
# forged.cert.der is the signer's certificate with the modulus of a key the
# live root never certified (the chain leaf's), and forged.sig is signed with
# that key: refused (7).  With the real modulus back in place the certificate
# is the live root's, but the signature is not its key's: refused (14).
# Another process rewrites the modulus of the block file between the two,
# without pause, while pelix verify runs again and again; whatever each run
# reads, none may answer 0.
hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }
write_hex() { printf "$(sed 's/../\\x&/g' <<< "$1")" > "$2"; }
modulus_hex() { "$openssl" rsa -in "$1" -noout -modulus | sed 's/^Modulus=//' | tr 'A-F' 'a-f'; }
real_mod=$(modulus_hex "$key")
fake_mod=$(modulus_hex "$pki/chain-leaf.key.pem")
cert_hex=$(hex_of "$cert")
if [[ ${#real_mod} -eq 256 && ${#fake_mod} -eq 256 && $cert_hex == *"$real_mod"* ]]; then
  write_hex "${cert_hex/$real_mod/$fake_mod}" forged.cert.der
  write_hex "$real_mod" real.mod
  write_hex "$fake_mod" fake.mod
  run 0 "sign with the forged certificate" sign --cert forged.cert.der --key "$pki/chain-leaf.key.pem" \
    --in one.bin --out forged.sig
  run 1 "verify the forged block" verify --block forged.sig --in one.bin && expect_in out.txt "(7)" "forged block"
  block_hex=$(hex_of forged.sig)
  before=${block_hex%%"$fake_mod"*}
  at=$(( ${#before} / 2 ))
  (( ${#before} % 2 == 0 )) || fail "fixture: the modulus is not byte-aligned in forged.sig"
  write_hex "${block_hex/$fake_mod/$real_mod}" real-modulus.sig
  run 1 "verify the forged block with the real modulus" verify --block real-modulus.sig --in one.bin &&
    expect_in out.txt "(14)" "forged block, real modulus"
  cp forged.sig changing.sig
  perl -e 'open(my $f, "+<", $ARGV[0]) or die; my @m = map { local $/; open(my $g, "<", $_) or die; <$g> } @ARGV[2, 3];
           for (;;) { for my $m (@m) { sysseek($f, $ARGV[1], 0); syswrite($f, $m); } }' \
    changing.sig "$at" fake.mod real.mod &
  rewriter=$!
  # A plain binary runs a few hundred times; behind an emulator or a wrapper
  # (valgrind), fewer.
  runs=300
  [[ ${#pelix[@]} -eq 1 && $(head -c 4 "${pelix[0]}" | tr -d '\177') == ELF ]] || runs=30
  accepted=0 other=0
  for ((i = 0; i < runs; i++)); do
    "${pelix[@]}" verify --block changing.sig --in one.bin > out.txt 2>err.txt
    case $? in
      0) accepted=$((accepted + 1)) ;;
      1) grep -qE '\((7|14)\)' out.txt || other=$((other + 1)) ;;
      *) other=$((other + 1)) ;;
    esac
  done
  kill "$rewriter" && wait "$rewriter" 2>/dev/null
  [[ $accepted -eq 0 ]] || fail "a block rewritten during the check was accepted in $accepted of $runs runs"
  [[ $other -eq 0 ]] || fail "a block rewritten during the check got neither 7 nor 14 in $other of $runs runs"
else
  fail "fixture: the signer's modulus is not found in its certificate"
fi

# The library's log lines only with --log.
run 0 "verify quietly" verify --block one.bin.sig --in one.bin &&
  { [[ -s err.txt ]] && fail "verify without --log wrote to stderr: $(cat err.txt)"; }
run 0 "verify --log" verify --log --block one.bin.sig --in one.bin && expect_in err.txt "LIVE" "verify --log" &&
  expect_in err.txt "RESULT OK" "verify --log"
# --root-key-id is decimal: 010 is ten and 08 eight, not octal; anything
# that is not a whole number from 0 to 2^32 - 1 is refused.
# value | exit status (0 for the live root's id, 1 for any other, 2 refused)
while IFS='|' read -r value want; do
  run "$want" "--root-key-id '$value'" verify --block one.bin.sig --in one.bin "--root-key-id=$value" || continue
  case $want in
    1) expect_in out.txt "(7)" "--root-key-id '$value'" ;;
    2) expect_in err.txt "needs a decimal whole number from 0 to 4294967295, not '$value'" "--root-key-id '$value'" ;;
  esac
done <<'EOF'
0|0
00|0
010|1
08|1
4294967295|1
4294967296|2
99999999999999999999|2
0x0|2
-1|2
+1|2
 1|2
1.0|2
1e3|2
|2
EOF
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
# Certificates the test makes: keys and names of other kinds, signed by the
# live root, and ones the live root key refuses for one reason each.
printf '[req]\ndistinguished_name = dn\nprompt = no\nstring_mask = default\nutf8 = no\n[dn]\nCN = Tarnwik Other Kinds\n[v3]\nbasicConstraints = CA:FALSE\n' > req.cnf
"$openssl" x509 -inform der -in "$pki/live-root.cert.der" -out live-root.pem
# issue_cert OUT KEY DIGEST: a v3 certificate for KEY from the live root.
issue_cert() {
  "$openssl" req -new -key "$2" -config req.cnf -out req.csr 2>/dev/null &&
    "$openssl" x509 -req -in req.csr -CA live-root.pem -CAkey "$pki/live-root.key.pem" \
      -set_serial 7 "-$3" -days 30 -extfile req.cnf -extensions v3 -outform der -out "$1" 2>/dev/null ||
    fail "fixture: cannot make $1"
}
"$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key.pem 2>/dev/null
issue_cert ec.cert.der ec.key.pem sha256
issue_cert sha256.cert.der "$key" sha256
"$openssl" pkcs8 -topk8 -nocrypt -in "$key" -outform der -out key.der
head -c 300 /dev/urandom > random.bin
head -c 70000 /dev/zero > huge.der
echo "not a key" > junk.pem
"$openssl" pkcs8 -topk8 -in "$key" -passout pass:secret -out encrypted.pem 2>/dev/null
mkdir -p folder
# Each refusal names its one cause.  sign's status | certificate | key | message
while IFS='|' read -r want c k message; do
  rm -f refused.sig
  run "$want" "sign with $c and $k" sign --cert "$c" --key "$k" --in one.bin --out refused.sig || continue
  expect_in err.txt "$message" "sign with $c and $k"
  [[ $(wc -l < err.txt) -eq 1 ]] || fail "sign with $c and $k: more than one line on stderr"
  [[ $want -eq 0 || ! -e refused.sig ]] && continue
  fail "sign with $c and $k: a block was written"
done <<EOF
2|random.bin|$key|certificate random.bin is neither a DER nor a PEM certificate
2|key.der|$key|certificate key.der is a private key, not a certificate
2|$key|$key|certificate $key is a private key, not a certificate
2|$pki/signer.pub.pem|$key|no "BEGIN CERTIFICATE" block in this PEM file
2|$pki/signer-v1.cert.der|$key|has no [0] version field: it is a version 1 certificate
2|$pki/signer-utf8-cn.cert.der|$key|has a UTF8String common name; the verifier reads only a PrintableString or T61String one
2|ec.cert.der|$key|certificate ec.cert.der has a key of type EC (id-ecPublicKey), not an RSA key
2|huge.der|$key|certificate huge.der is 70000 bytes, over the 65,533 bytes a block can carry
2|$cert|$pki/test-root.key.pem|does not belong to the public key of certificate
2|$cert|junk.pem|private key junk.pem: not a PKCS #8 PrivateKeyInfo
2|$cert|nothing.pem|cannot open nothing.pem
2|$cert|encrypted.pem|is encrypted
2|folder|$key|folder is a folder, not a file
2|$cert|folder|folder is a folder, not a file
0|sha256.cert.der|$key|it is signed with sha256WithRSAEncryption, not SHA-1 with RSA
0|$pki/signer-lowercase.cert.der|$key|it has the common name "tarnwik signer", which does not begin with "Tarnwik"
0|$pki/signer-test-root.cert.der|$key|it is signed by the built-in test root key, not the live root key
0|$pki/chain-leaf.cert.der|$pki/chain-leaf.key.pem|it is not signed by the built-in live root key
EOF
run 1 "verify test-root certificate" verify --block refused.sig --in one.bin && expect_in out.txt "(7)" "test-root certificate"

# Standard input serves the certificate or the key as well as the content.
"${pelix[@]}" sign --cert - --key "$key" --in one.bin --out cert-stdin.sig < signer.cert.pem >out.txt 2>err.txt ||
  fail "sign --cert -: exit $?"
"${pelix[@]}" sign --cert "$cert" --key - --in one.bin --out key-stdin.sig < "$key" >out.txt 2>err.txt ||
  fail "sign --key -: exit $?"
cmp -s cert-stdin.sig one.bin.sig && cmp -s key-stdin.sig one.bin.sig ||
  fail "blocks signed from standard input differ"

# --out never replaces an input, however it is named.
cp "$key" mine.key.pem && cp "$cert" mine.cert.der && cp one.bin mine.bin
ln -sf mine.key.pem link.key.pem && ln -f mine.bin hard.bin
# option | --out
while IFS='|' read -r option out; do
  run 2 "--out $out over $option" sign --cert mine.cert.der --key mine.key.pem --in mine.bin --out "$out" &&
    expect_in err.txt "is the same file as $option" "--out $out over $option"
done <<EOF
--key|mine.key.pem
--key|./mine.key.pem
--key|link.key.pem
--cert|mine.cert.der
--in|hard.bin
--in|$PWD/mine.bin
EOF
cmp -s mine.key.pem "$key" && cmp -s mine.cert.der "$cert" && cmp -s mine.bin one.bin ||
  fail "an input was changed by a refused sign"
run 2 "--out a folder" sign --cert "$cert" --key "$key" --in one.bin --out folder &&
  expect_in err.txt "folder is a folder, not a file" "--out a folder"

# A folder is reported as a folder, with one wording, wherever a file is due.
for args in "verify --block folder --in one.bin" "verify --block one.bin.sig --in folder" \
            "inspect folder" "sign --cert $cert --key $key --in folder --out x.sig"; do
  read -ra argv <<< "$args"
  run 2 "$args" "${argv[@]}" && expect_in err.txt "folder is a folder, not a file" "$args"
done

# --- blocks that change after they are read, and files that hide their size --
# The block is read into the tool's own memory before the content is opened,
# so truncating the block file while verify waits on its content (a FIFO)
# changes nothing: the verdict is that of the block as read.
cp one.bin.sig truncated.sig
rm -f content.fifo && mkfifo content.fifo
"${pelix[@]}" verify --block truncated.sig --in content.fifo > out.txt 2> err.txt &
verifier=$!
# Opening the FIFO returns once verify has opened it, after reading the block.
timeout 120 bash -c 'exec 3> content.fifo && : > truncated.sig && printf x >&3' ||
  fail "block truncated while verify waits: verify never opened its content"
wait "$verifier"
got=$?
[[ $got -eq 0 ]] || { fail "block truncated while verify waits: exit $got, expected 0"; sed 's/^/  /' err.txt >&2; }
expect_in out.txt "authentic (0)" "block truncated while verify waits"
# /proc and sysfs files report a size of 0 and still have content: read whole.
if [[ -r /proc/version && $(stat -c %s /proc/version) -eq 0 ]]; then
  proc_size=$(wc -c < /proc/version)
  run 1 "inspect /proc/version" inspect /proc/version &&
    expect_in out.txt "block:                /proc/version, $proc_size bytes" "inspect /proc/version" &&
    expect_in out.txt "version:              $(be16 /proc/version 0)" "inspect /proc/version"
  run 1 "verify --block /proc/version" verify --block /proc/version --in one.bin &&
    expect_in out.txt "(4)" "verify --block /proc/version"
else
  echo "SKIP: no /proc/version of size 0; the size-0 file case is not run"
fi

# --- big and endless inputs --------------------------------------------------
# A regular block is read whatever its size, up to 4 GiB; anything else is
# read up to 16 MiB, so an endless device is refused in constant memory.
truncate -s 40M sparse.sig
run 1 "inspect a 40 MiB regular file" inspect sparse.sig && expect_in out.txt "version is 0" "inspect 40 MiB"
run 1 "verify a 40 MiB regular file" verify --block sparse.sig --in one.bin && expect_in out.txt "(4)" "verify 40 MiB"
for args in "inspect /dev/zero" "verify --block /dev/zero --in one.bin" "inspect -"; do
  read -ra argv <<< "$args"
  run 2 "$args" "${argv[@]}" < /dev/zero &&
    expect_in err.txt "is not a regular file and holds more than 16 MiB" "$args"
done
run 2 "certificate from /dev/zero" sign --cert /dev/zero --key "$key" --in one.bin --out x.sig &&
  expect_in err.txt "/dev/zero is larger than 16 MiB" "certificate from /dev/zero"
# Under a memory limit, an allocation that fails is one line and status 2.
# The limit is found as the smallest that lets pelix start.  Only the binary
# itself is run so: an emulator, a wrapper (valgrind) or a sanitizer that
# reserves address space up front makes it impossible.
limit=""
if [[ ${#pelix[@]} -eq 1 ]] && [[ $(head -c 4 "${pelix[0]}" | tr -d '\177') == ELF ]]; then
  for kib in $(seq 8192 4096 262144); do
    if (ulimit -v "$kib" && "${pelix[@]}" --version) >/dev/null 2>&1; then limit=$kib; break; fi
  done
fi
if [[ -n $limit ]]; then
  # 15 MiB through a pipe: under the 16 MiB limit.
  head -c $((15 * 1024 * 1024)) /dev/zero |
    (ulimit -v $((limit + 8192)) && "${pelix[@]}" inspect -) >out.txt 2>err.txt
  got=$?
  [[ $got -eq 2 ]] || fail "inspect under a memory limit: exit $got, expected 2"
  [[ $(cat err.txt) == "pelix: out of memory" ]] ||
    { fail "inspect under a memory limit: stderr is not one line"; sed 's/^/  /' err.txt >&2; }
else
  echo "SKIP: no memory limit lets this pelix start; the memory-limit case is not run"
fi

# --- inspect -----------------------------------------------------------------
# block_for CERT_DER OUT: a block around CERT_DER with a 128-byte signature of
# zeros, enough for inspect to read the certificate.
block_for() {
  local n
  n=$(stat -c %s "$1")
  { printf '\x00\x01'; printf "\\x$(printf %02x $(((n + 2) >> 8)))\\x$(printf %02x $(((n + 2) & 255)))"
    printf "\\x$(printf %02x $((n >> 8)))\\x$(printf %02x $((n & 255)))"; cat "$1"
    printf '\x01\x00\x80'; head -c 128 /dev/zero; } > "$2"
}
if run 0 "inspect good block" inspect one.bin.sig; then
  for text in "version:              1" "certificate area:     $(( $(stat -c %s "$cert") + 2 )) bytes" \
              "algorithm:            1" "signature length:     128 bytes" "unsigned bytes:       0" \
              "Tarnwik Content Signer" "1024-bit RSA, exponent 65537" "live root key:      accepted" \
              "well-formed, and the live root key accepts its certificate"; do
    expect_in out.txt "$text" "inspect good block"
  done
fi
run 0 "inspect from standard input" inspect - < one.bin.sig
# Exit 0 only for a well-formed block whose certificate the live root key
# accepts; otherwise 1 with the reason, the same as sign's.
# block | what inspect must say
block_for "$pki/signer-v1.cert.der" v1.sig
block_for "$pki/signer-utf8-cn.cert.der" utf8.sig
block_for sha256.cert.der sha256.sig
block_for "$pki/signer-test-root.cert.der" test-root.sig
block_for "$pki/signer-lowercase.cert.der" lowercase.sig
head -c $(( $(stat -c %s one.bin.sig) - 1 )) one.bin.sig > cut.sig
printf '\x00' > tiny.sig
while IFS='|' read -r block message; do
  run 1 "inspect $block" inspect "$block" && expect_in out.txt "$message" "inspect $block"
done <<'EOF'
v1.sig|not readable: it has no [0] version field: it is a version 1 certificate
utf8.sig|not readable: it has a UTF8String common name
sha256.sig|REFUSED: it is signed with sha256WithRSAEncryption, not SHA-1 with RSA
test-root.sig|the live root key refuses the certificate: it is signed by the built-in test root key, not the live root key (verify answers 7)
lowercase.sig|does not begin with "Tarnwik"
short.sig|past the end
bad-version.sig|version is 2
cut.sig|reach back
tiny.sig|shorter than the 4 bytes
empty.bin|verify answers 1
EOF
run 2 "inspect missing file" inspect nothing.sig && expect_in err.txt "nothing.sig" "inspect missing file"

# --- one text per result code ------------------------------------------------
# verify prints the reason of doc/result-codes.txt for its code.
for pair in "one.bin.sig|0" "bad-sig.sig|14" "bad-version.sig|4" "short.sig|15" "test-root.sig|7"; do
  IFS='|' read -r block code <<< "$pair"
  reason=$(sed -n "s/^$code //p" "$source_dir/doc/result-codes.txt")
  "${pelix[@]}" verify --block "$block" --in one.bin > out.txt 2>err.txt
  if [[ $code == 0 ]]; then
    expect_in out.txt "authentic (0)" "verify $block"
  else
    expect_in out.txt "NOT authentic ($code): $reason" "reason of $code"
  fi
done

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all tool tests passed"
