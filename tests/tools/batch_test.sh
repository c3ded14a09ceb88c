#!/usr/bin/env bash
# pelix sign and verify over many files in one run: --in given many times,
# --in-list, --out-dir and --block-dir.  Every block must be the one a run
# per file writes; a file that fails is named, the others still done, and the
# exit status tells a script which of the outcomes it was.
#   batch_test.sh PKI_DIR WORK_DIR SEAMED PELIX-COMMAND...
# SEAMED is the tool linked with tests/tools/tool_seams.cpp, which can change
# a file as it is read; PELIX-COMMAND is the binary, possibly behind an
# emulator, which then runs SEAMED too.
set -uo pipefail
pki=$1 work=$2 seamed_binary=$3
shift 3
pelix=("$@")
seamed=("${pelix[@]:0:${#pelix[@]}-1}" "$seamed_binary")

source "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"

# same_text NAME FILE LINE... : FILE holds exactly these lines.
same_text() {
  local name=$1 file=$2
  shift 2
  printf '%s\n' "$@" | cmp -s - "$file" ||
    { fail "$name: $file is not what was expected"; printf '  want: %s\n' "$@" >&2; sed 's/^/  got:  /' "$file" >&2; }
}
# Everything under the folder but its blocks: no temporary file may be left.
no_leftovers() {  # no_leftovers NAME FOLDER
  local extra
  extra=$(find "$2" -mindepth 1 ! -name '*.sig' -print)
  [[ -z $extra ]] || fail "$1: left in $2: $extra"
}

cert=$pki/signer.cert.der
key=$pki/signer.key.pem

# --- usage errors: one line, then where help is; nothing read or written ----
mkdir -p out
while IFS='|' read -r command args message; do
  read -ra argv <<< "$args"
  run 2 "usage: $args" "${argv[@]}" </dev/null || continue
  same_text "usage: $args" err.txt "pelix: $message" "see \`pelix $command --help\`"
done <<'EOF'
sign|sign --cert c --key k --in a --in b --out o|sign: several contents need --out-dir, not --out
sign|sign --cert c --key k --in-list l --out o|sign: several contents need --out-dir, not --out
sign|sign --cert c --key k --in a --out o --out-dir out|sign: --out and --out-dir exclude each other
sign|sign --cert c --key k --in-list l|sign: --out is needed
sign|sign --cert c --key k --out-dir out|sign: --in is needed
sign|sign --cert c --key k --in x/a --in y/a --out-dir out|sign: --in x/a and --in y/a would both have the block out/a.sig
sign|sign --cert c --key k --in a --in a --out-dir out/|sign: --in a and --in a would both have the block out/a.sig
sign|sign --cert c --key k --in - --out-dir out|sign: --in - has no file name to name its block after in out (use --out for one input)
sign|sign --cert c --key k --in a/ --out-dir out|sign: --in a/ has no file name to name its block after in out (use --out for one input)
sign|sign --cert c --key k --in a/.. --out-dir out|sign: --in a/.. has no file name to name its block after in out (use --out for one input)
sign|sign --cert - --key k --in-list - --out-dir out|sign: only one of --cert, --key, --in and --in-list can be - (standard input is read once)
sign|sign --cert c --key k --in - --in-list - --out-dir out|sign: only one of --cert, --key, --in and --in-list can be - (standard input is read once)
verify|verify --block b --in a --in c|verify: several contents need --block-dir, not --block
verify|verify --block b --block-dir out --in a|verify: --block and --block-dir exclude each other
verify|verify --block-dir out|verify: --in is needed
verify|verify --in-list l|verify: --block is needed
verify|verify --block-dir out --in - --in-list -|verify: only one of --block, --in and --in-list can be - (standard input is read once)
verify|verify --block - --in-list -|verify: only one of --block, --in and --in-list can be - (standard input is read once)
verify|verify --block-dir out --in x/a --in a|verify: --in x/a and --in a would both have the block out/a.sig
EOF
[[ -z $(ls -A out) ]] || fail "a usage error wrote into out/"

# --- many files: the same blocks as one run per file -------------------------
mkdir -p src/sub
: > src/empty.bin
printf 'one\n' > src/one.txt
printf 'two\n' > "src/with space.txt"
printf 'three\n' > src/sub/three.txt
head -c 100000 /dev/zero | tr '\0' 'p' > src/big.bin
names=(empty.bin one.txt "with space.txt" three.txt big.bin)
paths=(src/empty.bin src/one.txt "src/with space.txt" src/sub/three.txt src/big.bin)
sums=$(cd src && find . -type f -exec sha1sum {} + | sort)
for i in "${!paths[@]}"; do
  "${pelix[@]}" sign -q --cert "$cert" --key "$key" --in "${paths[$i]}" --out "single-$i.sig" ||
    fail "sign ${paths[$i]} alone: exit $?"
done
args=()
for p in "${paths[@]}"; do args+=(--in "$p"); done
run 0 "sign five --in" sign --cert "$cert" --key "$key" "${args[@]}" --out-dir out
[[ -s err.txt ]] && { fail "sign five --in: stderr is not empty"; sed 's/^/  /' err.txt >&2; }
[[ $(wc -l < out.txt) -eq 5 ]] || fail "sign five --in: not one line per block"
grep -qxF 'wrote out/with space.txt.sig: 769 bytes (certificate 632 bytes, signature 128 bytes) for 4 bytes of content' out.txt ||
  { fail "sign five --in: no line for 'with space.txt'"; sed 's/^/  /' out.txt >&2; }
for i in "${!names[@]}"; do
  cmp -s "single-$i.sig" "out/${names[$i]}.sig" || fail "the block of ${paths[$i]} differs from one signed alone"
done
no_leftovers "sign five --in" out

# The same names from a list on standard input (a CRLF line and an empty line
# among them), into a folder named with a final slash; -q prints nothing.
mkdir -p listed
printf '%s\n' src/empty.bin src/one.txt "" > list.txt
printf 'src/with space.txt\r\nsrc/sub/three.txt\nsrc/big.bin' >> list.txt
run 0 "sign --in-list -" sign -q --cert "$cert" --key "$key" --in-list - --out-dir listed/ < list.txt
[[ -s out.txt || -s err.txt ]] && fail "sign -q --in-list: printed something"
for n in "${names[@]}"; do
  cmp -s "out/$n.sig" "listed/$n.sig" || fail "--in-list: the block of $n differs"
done
no_leftovers "sign --in-list" listed

# verify: one verdict per content, in order, and one JSON object per line.
run 0 "verify five" verify --block-dir out --in-list list.txt
same_text "verify five" out.txt \
  "authentic (0): src/empty.bin is signed by out/empty.bin.sig" \
  "authentic (0): src/one.txt is signed by out/one.txt.sig" \
  "authentic (0): src/with space.txt is signed by out/with space.txt.sig" \
  "authentic (0): src/sub/three.txt is signed by out/three.txt.sig" \
  "authentic (0): src/big.bin is signed by out/big.bin.sig"
run 0 "verify --json five" verify --json --block-dir out "${args[@]}"
[[ $(jq -s 'length' out.txt) == 5 && $(jq -s '[.[] | select(.authentic == true and .code == 0)] | length' out.txt) == 5 ]] ||
  { fail "verify --json: not five authentic objects"; sed 's/^/  /' out.txt >&2; }
[[ $(wc -l < out.txt) -eq 5 ]] || fail "verify --json: not one line per object"
run 0 "verify -q five" verify -q --block-dir out "${args[@]}" && [[ -s out.txt ]] && fail "verify -q printed"

# --- partial failures: named, the others done, exit status 2 ---------------
mkdir -p partial/b.txt.sig
printf 'a\n' > a.txt && printf 'b\n' > b.txt && printf 'c\n' > c.txt
mkdir -p folder.in
run 2 "sign with failures" sign --cert "$cert" --key "$key" --in a.txt --in missing.txt --in folder.in \
  --in b.txt --in c.txt --out-dir partial
same_text "sign with failures" err.txt \
  "pelix: sign: --in: cannot open missing.txt: No such file or directory" \
  "pelix: sign: --in: folder.in is a folder, not a file" \
  "pelix: sign: --out-dir: partial/b.txt.sig is a folder, not a file" \
  "pelix: sign: 3 of 5 blocks not written (named above); the other blocks are written"
[[ -f partial/a.txt.sig && -f partial/c.txt.sig && ! -e partial/missing.txt.sig && ! -e partial/folder.in.sig ]] ||
  fail "sign with failures: not exactly the good blocks written: $(ls partial)"
[[ -d partial/b.txt.sig && -z $(ls -A partial/b.txt.sig) ]] || fail "sign with failures: the folder in the way was changed"
no_leftovers "sign with failures" partial
run 0 "verify the good blocks" verify -q --block-dir partial --in a.txt --in c.txt

# verify: a tampered content is 1, an unreadable block is 2 and outranks it,
# and under --json every content has its line.
cp -r out tamper && printf 'x' >> tamper/one.txt.sig
run 1 "verify, one not authentic" verify --block-dir tamper "${args[@]}"
[[ $(grep -c '^authentic (0)' out.txt) -eq 4 ]] || fail "verify, one not authentic: not four authentic lines"
grep -qF "NOT authentic (14): src/one.txt does not match tamper/one.txt.sig" out.txt ||
  { fail "verify, one not authentic: no verdict for one.txt"; sed 's/^/  /' out.txt >&2; }
rm tamper/three.txt.sig
run 2 "verify --json, one missing" verify --json --block-dir tamper "${args[@]}"
same_text "verify --json, one missing: stderr" err.txt \
  "pelix: verify: --block: cannot open tamper/three.txt.sig: No such file or directory"
[[ $(wc -l < out.txt) -eq 5 ]] || fail "verify --json, one missing: not five lines"
[[ $(jq -c 'select(.content == "src/sub/three.txt") | [.authentic, .code, .error]' out.txt) == \
   '[false,null,"--block: cannot open tamper/three.txt.sig: No such file or directory"]' ]] ||
  { fail "verify --json, one missing: no error object"; sed 's/^/  /' out.txt >&2; }
[[ $(jq -c 'select(.content == "src/one.txt") | [.authentic, .code]' out.txt) == '[false,14]' ]] ||
  fail "verify --json, one missing: the tampered block's object"

# --- the folder and the inputs are checked before anything is written ------
printf 'not a folder\n' > plain.txt
printf 'not a block\n' > a.txt.sig
printf 'a.txt\n' > lst.sig
printf 'secret\n' > p.txt.sig
while IFS='|' read -r args message; do
  read -ra argv <<< "$args"
  run 2 "refused: $args" sign --cert "$cert" --key "$key" "${argv[@]}" || continue
  same_text "refused: $args" err.txt "pelix: sign: $message"
done <<'EOF'
--in a.txt --out-dir nowhere|--out-dir nowhere: No such file or directory
--in a.txt --out-dir plain.txt|--out-dir plain.txt is not a folder
--in a.txt --in a.txt.sig --out-dir .|--out-dir block ./a.txt.sig is the same file as --in a.txt.sig, which writing the block would destroy
--in lst --in-list lst.sig --out-dir .|--out-dir block ./lst.sig is the same file as --in-list lst.sig, which writing the block would destroy
--in p.txt --pass file:p.txt.sig --out-dir .|--out-dir block ./p.txt.sig is the same file as --pass file:p.txt.sig, which writing the block would destroy
--in-list nothing.txt --out-dir out|--in-list: cannot open nothing.txt: No such file or directory
EOF
: > empty-list.txt
run 2 "an empty list" sign --cert "$cert" --key "$key" --in-list empty-list.txt --out-dir out &&
  same_text "an empty list" err.txt "pelix: sign: --in-list empty-list.txt names no file"
run 2 "verify into no folder" verify --block-dir nowhere --in a.txt &&
  same_text "verify into no folder" err.txt "pelix: verify: --block-dir nowhere: No such file or directory"

# The certificate given as - is what standard input really is.
"${pelix[@]}" sign --cert - --key "$key" --in a.txt --out-dir . < a.txt.sig >out.txt 2>err.txt
got=$?
[[ $got -eq 2 ]] || fail "--cert - that is a block: exit $got, expected 2"
same_text "--cert - that is a block" err.txt \
  "pelix: sign: --out-dir block ./a.txt.sig is the same file as --cert - (standard input), which writing the block would destroy"

# --- content that changes while it is read: that content fails, not the run --
mkdir -p moving && cp a.txt moving/a.txt && cp b.txt moving/b.txt && cp c.txt moving/c.txt
changed="moving/b.txt changed as it was read (its size or modification time is not what it was)"
rm -rf msigs && mkdir msigs
PELIX_TEST_CHANGE_ON_READ=append:moving/b.txt "${seamed[@]}" sign -q --cert "$cert" --key "$key" \
  --in moving/a.txt --in moving/b.txt --in moving/c.txt --out-dir msigs >out.txt 2>err.txt
got=$?
[[ $got -eq 2 ]] || fail "sign, one content changing: exit $got, expected 2"
same_text "sign, one content changing" err.txt "pelix: sign: --in: $changed" \
  "pelix: sign: 1 of 3 blocks not written (named above); the other blocks are written"
[[ -f msigs/a.txt.sig && -f msigs/c.txt.sig && ! -e msigs/b.txt.sig ]] ||
  fail "sign, one content changing: not exactly the two other blocks: $(ls msigs)"
no_leftovers "sign, one content changing" msigs
cp b.txt moving/b.txt
"${pelix[@]}" sign -q --cert "$cert" --key "$key" --in moving/b.txt --out-dir msigs || fail "sign moving/b.txt: exit $?"
PELIX_TEST_CHANGE_ON_READ=touch:moving/b.txt "${seamed[@]}" verify --json --block-dir msigs \
  --in moving/a.txt --in moving/b.txt --in moving/c.txt >out.txt 2>err.txt
got=$?
[[ $got -eq 2 ]] || fail "verify, one content changing: exit $got, expected 2"
same_text "verify, one content changing: stderr" err.txt "pelix: verify: --in: $changed"
[[ $(jq -c '[.authentic, .code]' out.txt | tr '\n' ' ') == '[true,0] [false,null] [true,0] ' ]] ||
  { fail "verify, one content changing: not authentic, error, authentic"; sed 's/^/  /' out.txt >&2; }

# The inputs are as they were.
[[ $(cd src && find . -type f -exec sha1sum {} + | sort) == "$sums" ]] || fail "an input changed"
[[ $(cat a.txt.sig lst.sig) == $'not a block\na.txt' ]] || fail "a refused run changed a file"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all batch tests passed"
