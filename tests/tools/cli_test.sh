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

source "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"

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
sign|sign --cert c|sign: --key, --in and --out are needed
sign|sign --cert c --key k --in i|sign: --out is needed
sign|sign --cert c --key k --in i --out o --pass pass:x|sign: --pass pass:... would show the passphrase to every user of this machine; use env:VAR, file:PATH or fd:N
sign|sign --cert c --key k --in i --out o --pass x|sign: --pass needs env:VAR, file:PATH or fd:N, not 'x'
sign|sign --cert c --key k --in i --out o --pass fd:x|sign: --pass needs env:VAR, file:PATH or fd:N, not 'fd:x'
sign|sign --cert c --key k --in i --out o extra|sign: unexpected argument extra
sign|sign --cert - --key - --in i --out o|sign: only one of --cert, --key and --in can be - (standard input is read once)
sign|sign --cert c --key - --in - --out o|sign: only one of --cert, --key and --in can be - (standard input is read once)
sign|sign --cert - --key k --in - --out o|sign: only one of --cert, --key and --in can be - (standard input is read once)
verify|verify --in x|verify: --block is needed
verify|verify --block x|verify: --in is needed
verify|verify|verify: --block and --in are needed
verify|verify --block b --in i --json -q|verify: --json and -q exclude each other
verify|verify --block - --in -|verify: the block and the content cannot both come from standard input
verify|verify --block b --in i --log=yes|verify: option --log takes no value
inspect|inspect|inspect: a FILE (a block or a certificate) is needed
inspect|inspect a b|inspect: exactly one FILE is needed
inspect|inspect --json --quiet a|inspect: --json and -q exclude each other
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
  run 0 "sign with the forged certificate" sign --allow-untrusted --cert forged.cert.der --key "$pki/chain-leaf.key.pem" \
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
# Random bytes behind a first byte that is no DER SEQUENCE tag: one run in
# about 256 used to draw 0x30 there and read as DER with bytes after it.
{ printf '\xff'; head -c 299 /dev/urandom; } > random.bin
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
2|random.bin|$key|certificate random.bin does not begin with the SEQUENCE of a certificate (hint: the file is neither a DER nor a PEM certificate)
2|key.der|$key|certificate key.der has no readable tbsCertificate (hint: it is a private key, not a certificate)
2|$key|$key|certificate $key is a private key, not a certificate
2|$pki/signer.pub.pem|$key|no "BEGIN CERTIFICATE" block in this PEM file
2|$pki/signer-v1.cert.der|$key|has no [0] version field (hint: it is a version 1 certificate, and the verifier reads only version 3)
2|$pki/signer-utf8-cn.cert.der|$key|has no PrintableString or T61String common name (CN) in its subject (hint: its common name is a UTF8String)
2|ec.cert.der|$key|certificate ec.cert.der has no RSAPublicKey in its subjectPublicKey (hint: its key is of type EC (id-ecPublicKey), not an RSA key)
2|huge.der|$key|certificate huge.der is 70000 bytes, over the 65,533 bytes a block can carry
2|$cert|$pki/test-root.key.pem|does not belong to the public key of certificate
2|$cert|junk.pem|private key junk.pem is not a private key that can be read (PEM or DER, PKCS #8 or PKCS #1)
2|$cert|$cert|private key $cert is a certificate, not a private key
2|$cert|signer.cert.pem|private key signer.cert.pem is a certificate, not a private key
2|$cert|ec.key.pem|private key ec.key.pem is an EC key, not an RSA key
2|$cert|nothing.pem|cannot open nothing.pem
2|$cert|encrypted.pem|private key encrypted.pem needs a passphrase: give it with --pass env:VAR, --pass file:PATH or --pass fd:N, or run pelix on a terminal
2|folder|$key|sign: --cert: folder is a folder, not a file
2|$cert|folder|sign: --key: folder is a folder, not a file
1|sha256.cert.der|$key|the live root key refuses certificate sha256.cert.der: it is signed with sha256WithRSAEncryption, not SHA-1 with RSA (sha1WithRSAEncryption), so a block made with it can never verify (verify answers 7); --allow-untrusted signs anyway
1|$pki/signer-lowercase.cert.der|$key|it has the common name "tarnwik signer", which does not begin with "Tarnwik", so a block made with it can never verify
1|$pki/signer-test-root.cert.der|$key|it is signed by the built-in test root key, not the live root key, so a block
1|$pki/chain-leaf.cert.der|$pki/chain-leaf.key.pem|it is not signed by the built-in live root key, so a block
EOF
# --allow-untrusted signs such a certificate anyway, with the reason as a note.
# certificate | key | note
while IFS='|' read -r c k note; do
  rm -f refused.sig
  run 0 "sign --allow-untrusted with $c" sign --allow-untrusted --cert "$c" --key "$k" --in one.bin --out refused.sig &&
    expect_in err.txt "pelix: sign: note: the live root key refuses certificate $c: it $note; verify will answer 7" "sign --allow-untrusted with $c"
  run 1 "verify a block --allow-untrusted made with $c" verify --block refused.sig --in one.bin &&
    expect_in out.txt "NOT authentic (7): refused.sig: the live root key refuses its certificate (pelix inspect says why)" "verify $c"
done <<EOF
sha256.cert.der|$key|is signed with sha256WithRSAEncryption, not SHA-1 with RSA (sha1WithRSAEncryption)
$pki/signer-test-root.cert.der|$key|is signed by the built-in test root key, not the live root key
EOF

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
# ... and the message names the option that the folder was given for.
while IFS='|' read -r args message; do
  read -ra argv <<< "$args"
  run 2 "$args" "${argv[@]}" && expect_in err.txt "$message" "$args"
done <<EOF
verify --block folder --in one.bin|pelix: verify: --block: folder is a folder, not a file
verify --block one.bin.sig --in folder|pelix: verify: --in: folder is a folder, not a file
sign --cert $cert --key $key --in folder --out x.sig|pelix: sign: --in: folder is a folder, not a file
sign --cert $cert --key $key --in one.bin --out folder|pelix: sign: --out: folder is a folder, not a file
EOF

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
    expect_in err.txt "is over 16 MiB, the limit for a certificate, a key, or a block read from a pipe or a device" "$args"
done
run 2 "certificate from /dev/zero" sign --cert /dev/zero --key "$key" --in one.bin --out x.sig &&
  expect_in err.txt "pelix: sign: --cert: /dev/zero is over 16 MiB, the limit for a certificate, a key, or a block read from a pipe or a device" "certificate from /dev/zero"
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
v1.sig|not readable: it has no [0] version field (hint: it is a version 1 certificate
utf8.sig|not readable: it has no PrintableString or T61String common name (CN) in its subject (hint: its common name is a UTF8String)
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

# --- verdicts: the code, both files, the reason of doc/result-codes.txt ------
reason() { sed -n "s/^$1 //p" "$source_dir/doc/result-codes.txt"; }
# block | content | --root-key-id | the line verify prints
while IFS='|' read -r block content id line; do
  "${pelix[@]}" verify --block "$block" --in "$content" --root-key-id "$id" > out.txt 2>err.txt
  [[ $(cat out.txt) == "$line" ]] || { fail "verify $block $content $id: stdout is not '$line'"; sed 's/^/  /' out.txt >&2; }
done <<EOF
one.bin.sig|one.bin|0|authentic (0): one.bin is signed by one.bin.sig
bad-sig.sig|one.bin|0|NOT authentic (14): one.bin does not match bad-sig.sig: $(reason 14)
one.bin.sig|other.bin|0|NOT authentic (14): other.bin does not match one.bin.sig: $(reason 14)
bad-version.sig|one.bin|0|NOT authentic (4): bad-version.sig (for one.bin): $(reason 4)
short.sig|one.bin|0|NOT authentic (15): short.sig (for one.bin): $(reason 15)
empty.bin|one.bin|0|NOT authentic (1): empty.bin (for one.bin): $(reason 1)
test-root.sig|one.bin|0|NOT authentic (7): test-root.sig: the live root key refuses its certificate (pelix inspect says why)
one.bin.sig|one.bin|1|NOT authentic (7): root key id 1 is not the live root's (0)
test-root.sig|one.bin|4294967295|NOT authentic (7): test-root.sig: the live root key refuses its certificate, and root key id 4294967295 is not the live root's (0) (pelix inspect says why)
EOF

# --- the same block as before, whatever holds the key --------------------------
# tests/jni/bridge-content.block was made for bridge-content.bin with the
# test signer's key before the tool signed through libcrypto; every way of
# giving that key must still give exactly these bytes.
fixture_in=$source_dir/tests/jni/bridge-content.bin
fixture=$source_dir/tests/jni/bridge-content.block
"$openssl" pkcs8 -topk8 -v2 aes-256-cbc -in "$key" -passout pass:pelix-pass -out enc.pk8.pem 2>/dev/null
"$openssl" pkcs8 -topk8 -v2 aes-128-cbc -in "$key" -passout pass:pelix-pass -outform der -out enc.pk8.der 2>/dev/null
"$openssl" rsa -aes128 -traditional -in "$key" -passout pass:pelix-pass -out enc.pkcs1.pem 2>/dev/null
grep -q "Proc-Type: 4,ENCRYPTED" enc.pkcs1.pem || fail "fixture: enc.pkcs1.pem is not traditional encrypted PEM"
printf 'pelix-pass\n' > pass.txt
printf 'wrong\n' > wrong.txt
export PELIX_TEST_PASS=pelix-pass
# key | --pass | exit status | what stderr says (empty: the fixture's bytes)
while IFS='|' read -r k pass want message; do
  rm -f same.sig
  args=(sign --cert "$cert" --key "$k" --in "$fixture_in" --out same.sig)
  [[ -n $pass ]] && args+=(--pass "$pass")
  run "$want" "sign with $k ${pass:+--pass $pass}" "${args[@]}" 3<pass.txt || continue
  if [[ -z $message ]]; then
    cmp -s same.sig "$fixture" || fail "sign with $k $pass: the block differs from $fixture"
  else
    expect_in err.txt "$message" "sign with $k $pass"
    [[ -e same.sig ]] && fail "sign with $k $pass: a block was written"
  fi
done <<EOF
$key|||
$pki/signer.key.pkcs1.pem|||
signer.key.pk8.der|||
signer.key.pkcs1.der|||
enc.pk8.pem|env:PELIX_TEST_PASS|0|
enc.pk8.pem|file:pass.txt|0|
enc.pk8.pem|fd:3|0|
enc.pk8.der|env:PELIX_TEST_PASS|0|
enc.pkcs1.pem|file:pass.txt|0|
enc.pkcs1.pem|fd:3|0|
$key|env:PELIX_TEST_PASS|0|
enc.pk8.pem|file:wrong.txt|2|pelix: sign: private key enc.pk8.pem: wrong passphrase, or a damaged key
enc.pkcs1.pem|file:wrong.txt|2|pelix: sign: private key enc.pkcs1.pem: wrong passphrase, or a damaged key
enc.pk8.der||2|pelix: sign: private key enc.pk8.der needs a passphrase
enc.pk8.pem|env:PELIX_NO_SUCH_VARIABLE|2|pelix: sign: --pass env:PELIX_NO_SUCH_VARIABLE: the variable PELIX_NO_SUCH_VARIABLE is not set
enc.pk8.pem|file:nothing.txt|2|pelix: sign: --pass file:nothing.txt: cannot read nothing.txt
EOF
# Without --pass, the passphrase is asked on the terminal.
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
  rm -f same.sig
  (sleep 2; printf 'pelix-pass\n') |
    script -qec "$cmd sign --cert $cert --key enc.pk8.pem --in $fixture_in --out same.sig" /dev/null > tty.txt 2>&1 ||
    fail "sign with a passphrase typed on the terminal: exit $?"
  expect_in tty.txt "Enter the passphrase for private key enc.pk8.pem: " "passphrase prompt"
  grep -q pelix-pass tty.txt && fail "the passphrase was echoed on the terminal"
  cmp -s same.sig "$fixture" || fail "sign with a passphrase typed on the terminal: the block differs"
fi

# --- inspect a certificate -------------------------------------------------
"$openssl" x509 -inform der -in "$pki/signer-test-root.cert.der" -out test-root.cert.pem
fp() { "$openssl" x509 -inform "$2" -in "$1" -noout -fingerprint -sha256 | sed 's/^.*=//'; }
# file | exit status | lines inspect must print
while IFS='|' read -r file want lines; do
  run "$want" "inspect $file" inspect "$file" || continue
  IFS=';' read -ra wanted <<< "$lines"
  for line in "${wanted[@]}"; do
    grep -qxF -- "$line" out.txt || { fail "inspect $file: no line '$line'"; sed 's/^/  /' out.txt >&2; }
  done
done <<EOF
$cert|0|certificate:          $cert, $(stat -c %s "$cert") bytes of DER;  subject CN:         Tarnwik Content Signer;  key:                1024-bit RSA, exponent 65537;  signature:          sha1WithRSAEncryption;  SHA-256:            $(fp "$cert" der);  live root key:      accepted;readable, and the live root key accepts it
signer.cert.pem|0|  SHA-256:            $(fp "$cert" der);readable, and the live root key accepts it
test-root.cert.pem|1|  live root key:      REFUSED: it is signed by the built-in test root key, not the live root key;REFUSED:;  - the live root key refuses the certificate: it is signed by the built-in test root key, not the live root key (verify answers 7)
sha256.cert.der|1|  signature:          sha256WithRSAEncryption;  live root key:      REFUSED: it is signed with sha256WithRSAEncryption, not SHA-1 with RSA (sha1WithRSAEncryption)
$pki/signer-v1.cert.der|1|NOT READABLE:;  - the certificate has no [0] version field (hint: it is a version 1 certificate, and the verifier reads only version 3);  SHA-256:            $(fp "$pki/signer-v1.cert.der" der)
ec.cert.der|1|  - the certificate has no RSAPublicKey in its subjectPublicKey (hint: its key is of type EC (id-ecPublicKey), not an RSA key)
one.bin.sig|0|  SHA-256:            $(fp "$cert" der);well-formed, and the live root key accepts its certificate
EOF
run 2 "inspect a private key" inspect "$key" && expect_in err.txt "pelix: inspect: certificate $key is a private key, not a certificate" "inspect a private key"

# --- --json and -q ---------------------------------------------------------
# Each command's one JSON object, compared as JSON (keys sorted) with what it
# must be.  exit status | arguments | JSON
hex() { fp "$1" "$2" | tr -d : | tr A-F a-f; }
area=$(( $(stat -c %s "$cert") + 2 ))
while IFS='|' read -r want args json; do
  read -ra argv <<< "$args"
  run "$want" "$args" "${argv[@]}" || continue
  [[ $(wc -l < out.txt) -eq 1 ]] || fail "$args: not one line of JSON"
  if ! got=$(jq -S -c . out.txt 2>&1); then
    fail "$args: not JSON: $got"; continue
  fi
  expected=$(jq -S -c . <<< "$json") || { fail "$args: the test's JSON does not parse"; continue; }
  [[ $got == "$expected" ]] || fail "$args: JSON differs:
  got  $got
  want $expected"
done <<EOF
0|verify --json --block one.bin.sig --in one.bin|{"authentic":true,"code":0,"reason":"$(reason 0)","message":"authentic (0): one.bin is signed by one.bin.sig","block":"one.bin.sig","content":"one.bin","root_key_id":0,"sha1_collision":null}
1|verify --json --block one.bin.sig --in other.bin|{"authentic":false,"code":14,"reason":"$(reason 14)","message":"NOT authentic (14): other.bin does not match one.bin.sig: $(reason 14)","block":"one.bin.sig","content":"other.bin","root_key_id":0,"sha1_collision":null}
1|verify --json --block one.bin.sig --in one.bin --root-key-id 3|{"authentic":false,"code":7,"reason":"$(reason 7)","message":"NOT authentic (7): root key id 3 is not the live root's (0)","block":"one.bin.sig","content":"one.bin","root_key_id":3,"sha1_collision":null}
0|inspect --json one.bin.sig|{"file":"one.bin.sig","kind":"block","size":$(stat -c %s one.bin.sig),"version":1,"certificate_area_length":$area,"algorithm":1,"signature_length":128,"unsigned_bytes":0,"signature_offset":$((area + 7)),"certificate":{"format":"DER","der_length":$((area - 2)),"entry_length":$((area - 2)),"readable":true,"unreadable_reason":null,"common_name":"Tarnwik Content Signer","key_bits":1024,"exponent":"65537","signature_algorithm":"sha1WithRSAEncryption","sha256":"$(hex "$cert" der)","live_root":"accepted","live_root_refusal":null,"sha1_collision":null},"malformed":[],"refused":null,"status":"accepted"}
0|inspect --json signer.cert.pem|{"file":"signer.cert.pem","kind":"certificate","size":$(stat -c %s signer.cert.pem),"version":null,"certificate_area_length":null,"algorithm":null,"signature_length":null,"unsigned_bytes":null,"signature_offset":null,"certificate":{"format":"PEM","der_length":$((area - 2)),"entry_length":null,"readable":true,"unreadable_reason":null,"common_name":"Tarnwik Content Signer","key_bits":1024,"exponent":"65537","signature_algorithm":"sha1WithRSAEncryption","sha256":"$(hex "$cert" der)","live_root":"accepted","live_root_refusal":null,"sha1_collision":null},"malformed":[],"refused":null,"status":"accepted"}
1|inspect --json $pki/signer-v1.cert.der|{"file":"$pki/signer-v1.cert.der","kind":"certificate","size":$(stat -c %s "$pki/signer-v1.cert.der"),"version":null,"certificate_area_length":null,"algorithm":null,"signature_length":null,"unsigned_bytes":null,"signature_offset":null,"certificate":{"format":"DER","der_length":$(stat -c %s "$pki/signer-v1.cert.der"),"entry_length":null,"readable":false,"unreadable_reason":"has no [0] version field (hint: it is a version 1 certificate, and the verifier reads only version 3)","common_name":null,"key_bits":null,"exponent":null,"signature_algorithm":"sha1WithRSAEncryption","sha256":"$(hex "$pki/signer-v1.cert.der" der)","live_root":null,"live_root_refusal":null,"sha1_collision":null},"malformed":["the certificate has no [0] version field (hint: it is a version 1 certificate, and the verifier reads only version 3)"],"refused":null,"status":"malformed"}
1|inspect --json test-root.cert.pem|{"file":"test-root.cert.pem","kind":"certificate","size":$(stat -c %s test-root.cert.pem),"version":null,"certificate_area_length":null,"algorithm":null,"signature_length":null,"unsigned_bytes":null,"signature_offset":null,"certificate":{"format":"PEM","der_length":$(stat -c %s "$pki/signer-test-root.cert.der"),"entry_length":null,"readable":true,"unreadable_reason":null,"common_name":"Tarnwik Content Signer","key_bits":1024,"exponent":"65537","signature_algorithm":"sha1WithRSAEncryption","sha256":"$(hex "$pki/signer-test-root.cert.der" der)","live_root":"refused","live_root_refusal":"is signed by the built-in test root key, not the live root key","sha1_collision":null},"malformed":[],"refused":"the live root key refuses the certificate: it is signed by the built-in test root key, not the live root key (verify answers 7)","status":"refused"}
1|inspect --json tiny.sig|{"file":"tiny.sig","kind":"block","size":1,"version":null,"certificate_area_length":null,"algorithm":null,"signature_length":null,"unsigned_bytes":null,"signature_offset":null,"certificate":null,"malformed":["the block is shorter than the 4 bytes of version and certificate area length (verify answers 15)"],"refused":null,"status":"malformed"}
EOF
# -q: nothing on standard output or standard error, only the exit status.
# exit status | arguments
while IFS='|' read -r want args; do
  read -ra argv <<< "$args"
  run "$want" "$args" "${argv[@]}" || continue
  [[ -s out.txt || -s err.txt ]] && fail "$args printed something"
done <<EOF
0|verify -q --block one.bin.sig --in one.bin
1|verify --quiet --block one.bin.sig --in other.bin
0|inspect -q one.bin.sig
1|inspect -q tiny.sig
1|inspect -q test-root.cert.pem
0|sign -q --cert $cert --key $key --in one.bin --out quiet.sig
0|sign -q --allow-untrusted --cert sha256.cert.der --key $key --in one.bin --out quiet.sig
EOF

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all tool tests passed"
