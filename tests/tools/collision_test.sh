#!/usr/bin/env bash
# The pelix tool on the public SHA-1 collision files: sign refuses them with
# the block and the disturbance vector named and writes nothing; a block
# signed with openssl over such a file's plain SHA-1 (which openssl accepts
# for both files of the pair) is refused by verify with 14, which says why.
#   collision_test.sh SOURCE_DIR WORK_DIR OPENSSL TRUSTS_TEST_KEYS PELIX-COMMAND...
set -uo pipefail
source_dir=$1 work=$2 openssl=$3 trusts_test_keys=$4
shift 4
pelix=("$@")
vectors=$source_dir/../shared/vectors/sha1-collisions
[[ -f $vectors/shattered-1.pdf ]] || { echo "SKIP: no collision files in $vectors"; exit 77; }
pki=$source_dir/tests/pki
cert=$pki/signer.cert.der key=$pki/signer.key.pem pub=$pki/signer.pub.pem

source "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"

same() {  # same FILE TEXT NAME: FILE is exactly the line TEXT
  printf '%s\n' "$2" > want.txt
  cmp -s want.txt "$1" || { fail "$3: $1 is not the expected line"; diff want.txt "$1" >&2; }
}
be16() { local b; b=($(od -An -tu1 -j"$2" -N2 "$1")); echo $((b[0] * 256 + b[1])); }

twin="a file with the same SHA-1 exists, so a signature over it would also sign that file"
attack() { echo "carries a SHA-1 collision attack (block at offset $1, disturbance vector II(52,0))"; }

# --- sign refuses every attack file, from a path and from standard input -----
for f in shattered-1.pdf:256 shattered-2.pdf:256 sha-mbles-1.bin:576 sha-mbles-2.bin:576; do
  name=${f%:*} offset=${f#*:}
  run 1 "sign $name" sign --cert "$cert" --key "$key" --in "$vectors/$name" --out "$name.blk" \
    --allow-untrusted -q &&
    same err.txt "pelix: sign: $vectors/$name $(attack "$offset"): $twin" "sign $name"
  [[ -e $name.blk ]] && fail "sign $name: a block was written"
  run 1 "sign $name from standard input" sign --cert "$cert" --key "$key" --in - \
    --out "$name.blk" --allow-untrusted -q < "$vectors/$name" &&
    same err.txt "pelix: sign: standard input $(attack "$offset"): $twin" "sign - ($name)"
  [[ -e $name.blk ]] && fail "sign - ($name): a block was written"
done

# --- many files in one run: the attack file is refused, the others signed ---
mkdir -p blocks
echo "ordinary content" > ok.txt
run 1 "sign --out-dir with an attack file" sign --cert "$cert" --key "$key" \
  --in ok.txt --in "$vectors/shattered-1.pdf" --out-dir blocks --allow-untrusted -q &&
  { printf '%s\n' "pelix: sign: $vectors/shattered-1.pdf $(attack 256): $twin" \
      "pelix: sign: 1 of 2 blocks not written (named above); the other blocks are written" > want.txt
    cmp -s want.txt err.txt || { fail "sign --out-dir: stderr"; diff want.txt err.txt >&2; }; }
[[ -s blocks/ok.txt.sig ]] || fail "sign --out-dir: the ordinary content's block is missing"
[[ -e blocks/shattered-1.pdf.sig ]] && fail "sign --out-dir: a block was written for the attack file"

if [[ $trusts_test_keys != 1 ]]; then
  echo "the build does not trust tests/pki: the verify half is left out"
  [[ $failures -eq 0 ]] && echo "collision tool tests passed"
  exit $((failures > 0))
fi

# --- a block over an attack file's plain SHA-1 -------------------------------
echo "ordinary content" > plain.txt
run 0 "sign ordinary content" sign --cert "$cert" --key "$key" --in plain.txt --out plain.blk -q
L=$(be16 plain.blk 2)
head -c $((L + 5)) plain.blk > head.bin
S=$(be16 plain.blk $((L + 5)))
# sign_over CONTENT BLOCK: the block head of plain.blk, signed by openssl over
# SHA-1(head) || plain SHA-1(CONTENT).
sign_over() {
  { "$openssl" dgst -sha1 -binary < head.bin; "$openssl" dgst -sha1 -binary < "$1"; } > msg.bin
  "$openssl" dgst -sha1 -sign "$key" -out sig.bin msg.bin || fail "openssl cannot sign"
  { cat head.bin; printf "\\x$(printf %02x $((S >> 8)))\\x$(printf %02x $((S & 255)))"; cat sig.bin; } > "$2"
}
sign_over plain.txt control.blk
run 0 "verify the openssl-made block" verify --block control.blk --in plain.txt --json &&
  grep -qF '"sha1_collision":null' out.txt || fail "control: no null sha1_collision in $(cat out.txt)"

for pair in shattered-1.pdf,shattered-2.pdf,256 sha-mbles-1.bin,sha-mbles-2.bin,576; do
  IFS=, read -r one two offset <<< "$pair"
  sign_over "$vectors/$one" "$one.blk"
  for f in "$one" "$two"; do
    # openssl takes the block for either file: both have the same SHA-1.
    { "$openssl" dgst -sha1 -binary < head.bin; "$openssl" dgst -sha1 -binary < "$vectors/$f"; } > m.bin
    "$openssl" dgst -sha1 -verify "$pub" -signature sig.bin m.bin >/dev/null 2>&1 ||
      fail "$f: openssl does not take the block"
    run 1 "verify $f" verify --block "$one.blk" --in "$vectors/$f" &&
      same out.txt "NOT authentic (14): $vectors/$f $(attack "$offset"): a file with the same SHA-1 exists, so no signature over that SHA-1 vouches for this file" "verify $f"
    run 1 "verify --json $f" verify --block "$one.blk" --in "$vectors/$f" --json &&
      grep -qF "\"code\":14" out.txt &&
      grep -qF "\"sha1_collision\":{\"offset\":$offset,\"vector\":\"II(52,0)\"}" out.txt ||
      fail "verify --json $f: $(cat out.txt)"
  done
done

[[ $failures -eq 0 ]] && echo "collision tool tests passed"
exit $((failures > 0))
