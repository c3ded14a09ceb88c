#!/usr/bin/env bash
# The pelix tool and its files: it never writes over one of its inputs,
# replaces an existing block as the file it was (mode, owner, links), copes
# with closed standard streams, reports what it could not write, keeps UTF-8
# names in JSON, tells running out of memory from a refusal, and notices
# content that changes while it is read.
#   files_test.sh PKI_DIR WORK_DIR SEAMED PELIX-COMMAND...
# SEAMED is the tool linked with tests/tools/tool_seams.cpp; PELIX-COMMAND
# is the binary, possibly behind an emulator, which then runs SEAMED too.
set -uo pipefail
pki=$1 work=$2 seamed_binary=$3
shift 3
pelix=("$@")
seamed=("${pelix[@]:0:${#pelix[@]}-1}" "$seamed_binary")

source "$(dirname "${BASH_SOURCE[0]}")/tool_test_lib.sh"

# check NAME WANT_STATUS WANT_STDERR: the status of the last run (in $got)
# and its whole stderr (err.txt).
check() {
  local name=$1 want=$2 message=$3
  [[ $got -eq $want ]] || fail "$name: exit $got, expected $want"
  [[ $(cat err.txt) == "$message" ]] ||
    { fail "$name: stderr is not '$message'"; sed 's/^/  err: /' err.txt >&2; }
}
# No temporary file may be left behind, whatever happened.
no_temporary() {
  local left
  left=$(find . -name '.pelix-*' | head -1)
  [[ -z $left ]] || { fail "$1: temporary file $left left behind"; rm -f ./.pelix-*; }
}

cp "$pki/signer.cert.der" c.der
cp "$pki/signer.key.pem" k.pem
yes pelix-files | head -c 200000 > c.bin
printf 'not the passphrase\n' > p.txt
ln -s k.pem k.link
ln -s p.txt p.link
for f in c.der k.pem c.bin p.txt; do cp "$f" "$f.orig"; done
sign=(sign --cert c.der --key k.pem --in c.bin)
"${pelix[@]}" "${sign[@]}" -q --out good.sig || fail "fixture: cannot sign c.bin"

# --- sign never writes over one of its inputs ---------------------------------
# Each input is compared with what --out would replace by what it is, not by
# its name: standard input too, and the passphrase's file or descriptor.
# redirections | arguments | the message after "pelix: sign: "
while IFS='|' read -r redirect args message; do
  eval "\"\${pelix[@]}\" sign $args $redirect" >out.txt 2>err.txt
  got=$?
  check "sign $args $redirect" 2 "pelix: sign: $message"
  for f in c.der k.pem c.bin p.txt; do
    cmp -s "$f" "$f.orig" || { fail "sign $args $redirect: $f changed"; cp "$f.orig" "$f"; }
  done
  no_temporary "sign $args $redirect"
done <<'EOF2'
<k.pem|--cert c.der --key - --in c.bin --out k.pem|--out k.pem is the same file as --key - (standard input), which writing the block would destroy
<k.pem|--cert c.der --key - --in c.bin --out k.link|--out k.link is the same file as --key - (standard input), which writing the block would destroy
<c.bin|--cert c.der --key k.pem --in - --out c.bin|--out c.bin is the same file as --in - (standard input), which writing the block would destroy
<c.der|--cert - --key k.pem --in c.bin --out ./c.der|--out ./c.der is the same file as --cert - (standard input), which writing the block would destroy
|--cert c.der --key k.pem --in c.bin --pass file:p.txt --out p.txt|--out p.txt is the same file as --pass file:p.txt, which writing the block would destroy
|--cert c.der --key k.pem --in c.bin --pass file:p.link --out p.txt|--out p.txt is the same file as --pass file:p.link, which writing the block would destroy
3<p.txt|--cert c.der --key k.pem --in c.bin --pass fd:3 --out p.link|--out p.link is the same file as --pass fd:3, which writing the block would destroy
>>c.bin|--cert c.der --key k.pem --in c.bin --out -|--out - (standard output) is the same file as --in c.bin, which writing the block would destroy
EOF2

# --- --out over an existing file ------------------------------------------------
# The replacement keeps the mode of the file it replaces, every hard link
# sees it, a symbolic link is followed (the link stays), and a name as long
# as a name can be works: the temporary name is short.
: > mode.sig && chmod 640 mode.sig
: > linked.sig && ln linked.sig other-link.sig
: > target.sig && ln -s target.sig link.sig
: > /dev/null
long=$(printf 'n%.0s' $(seq 250))
# --out | what must hold afterwards (a test command)
while IFS='|' read -r out after; do
  inode=$(stat -c %i "$out" 2>/dev/null)
  "${pelix[@]}" "${sign[@]}" -q --out "$out" >out.txt 2>err.txt
  got=$?
  check "--out $out" 0 ""
  [[ -c $out ]] || cmp -s "$out" good.sig || fail "--out $out: not the block"
  eval "$after" || fail "--out $out: not so: $after"
  no_temporary "--out $out"
done <<EOF2
mode.sig|[[ \$(stat -c %a mode.sig) == 640 ]]
linked.sig|cmp -s other-link.sig good.sig && [[ \$(stat -c %i linked.sig) == "\$inode" ]]
link.sig|[[ -L link.sig && \$(readlink link.sig) == target.sig ]] && cmp -s target.sig good.sig
$long|[[ -f $long ]]
/dev/null|[[ -c /dev/null ]]
EOF2
# /dev/stdout on a pipe names no file: the block goes through it.
"${pelix[@]}" "${sign[@]}" -q --out /dev/stdout 2>err.txt | cat > piped.sig
got=${PIPESTATUS[0]}
check "--out /dev/stdout on a pipe" 0 ""
cmp -s piped.sig good.sig || fail "--out /dev/stdout on a pipe: not the block"
# Replacing a file keeps its owner and group, as far as pelix may give them:
# checked where it may give any (as root).
if [[ $(id -u) -eq 0 ]]; then
  : > owned.sig && chown 12345:23456 owned.sig && chmod 604 owned.sig
  "${pelix[@]}" "${sign[@]}" -q --out owned.sig >out.txt 2>err.txt
  got=$?
  check "--out a file of another owner" 0 ""
  [[ $(stat -c %u:%g:%a owned.sig) == 12345:23456:604 ]] ||
    fail "--out a file of another owner: now $(stat -c %u:%g:%a owned.sig)"
  cmp -s owned.sig good.sig || fail "--out a file of another owner: not the block"
fi
# A link to nothing is refused: following it would make a file elsewhere.
ln -s nowhere/nothing.sig dangling.sig
"${pelix[@]}" "${sign[@]}" --out dangling.sig >out.txt 2>err.txt
got=$?
check "--out a link to nothing" 2 "pelix: sign: --out: dangling.sig is a symbolic link to a file that does not exist"
[[ -e nowhere ]] && fail "--out a link to nothing: made something"
no_temporary "--out a link to nothing"

# --- closed standard streams, and standard output that fails --------------------
# A closed standard input is refused where - asks for it, and is no file
# that a later open could take over; a closed standard output makes what
# would go there an error, and the block file is never written through it.
# A wrapper (valgrind's, with its log file) takes the closed numbers for
# files of its own before pelix starts, so those rows need the plain binary
# (an emulator passes them through).
plain=1
[[ $(head -c 4 "${pelix[-1]}" | tr -d '\177') == ELF ]] || plain=
[[ -n $plain ]] || echo "SKIP: pelix runs behind a wrapper; the closed-descriptor cases are not run"
# exit status | redirections | arguments | stderr
while IFS='|' read -r want redirect args message; do
  [[ -z $plain && $redirect == *"&-"* ]] && continue
  rm -f x.sig
  eval "\"\${pelix[@]}\" $args $redirect" 2>err.txt
  got=$?
  check "$args $redirect" "$want" "$message"
  if [[ $args == sign* && $args != *"--out -"* ]]; then
    if [[ $message == *"standard input"* ]]; then
      [[ -e x.sig ]] && fail "$args $redirect: a block was written"
    else
      cmp -s x.sig good.sig || fail "$args $redirect: x.sig is not the block"
    fi
  fi
  no_temporary "$args $redirect"
done <<'EOF2'
2|<&- >/dev/null|sign --cert c.der --key k.pem --in - --out x.sig|pelix: sign: --in: standard input is closed, so - has nothing to read
2|<&- >/dev/null|sign --cert - --key k.pem --in c.bin --out x.sig|pelix: sign: --cert: standard input is closed, so - has nothing to read
2|<&- >/dev/null|verify --block good.sig --in -|pelix: verify: --in: standard input is closed, so - has nothing to read
2|<&- >/dev/null|verify --block - --in c.bin|pelix: verify: --block: standard input is closed, so - has nothing to read
2|<&- >/dev/null|inspect -|pelix: inspect: standard input is closed, so - has nothing to read
0|<&- >/dev/null|sign -q --cert c.der --key k.pem --in c.bin --out x.sig|
0|<&- >&-|sign -q --cert c.der --key k.pem --in c.bin --out x.sig|
2|>&-|sign --cert c.der --key k.pem --in c.bin --out x.sig|pelix: cannot write standard output: it is closed
2|>&-|sign --cert c.der --key k.pem --in c.bin --out -|pelix: sign: --out: cannot write standard output: it is closed
2|>/dev/full|sign --cert c.der --key k.pem --in c.bin --out -|pelix: sign: --out: cannot write standard output: No space left on device
2|>/dev/full|verify --block good.sig --in c.bin|pelix: cannot write standard output: No space left on device
2|>/dev/full|verify --json --block good.sig --in c.bin|pelix: cannot write standard output: No space left on device
2|>/dev/full|verify --block good.sig --in c.der|pelix: cannot write standard output: No space left on device
2|>&-|verify --json --block good.sig --in c.bin|pelix: cannot write standard output: it is closed
0|>&-|verify -q --block good.sig --in c.bin|
0|>/dev/full|verify -q --block good.sig --in c.bin|
2|>/dev/full|inspect good.sig|pelix: cannot write standard output: No space left on device
2|>/dev/full|inspect --json good.sig|pelix: cannot write standard output: No space left on device
2|>&-|inspect --json good.sig|pelix: cannot write standard output: it is closed
2|>/dev/full|--help|pelix: cannot write standard output: No space left on device
EOF2

# --- --json and names that are not ASCII -------------------------------------------
# Well-formed UTF-8 stays as it is; each byte that is not part of it is
# written as \ufffd, so the output is always valid UTF-8 and valid JSON.
# the block's name (printf format) | how the JSON must write it
while IFS='|' read -r format written; do
  name=$(printf "$format")
  cp good.sig "$name"
  "${pelix[@]}" verify --json --block "$name" --in c.bin >out.txt 2>err.txt
  got=$?
  check "verify --json, block $format" 0 ""
  grep -qF "\"block\":\"$written\"" out.txt || { fail "verify --json, block $format: not written as $written"; sed 's/^/  out: /' out.txt >&2; }
  iconv -f UTF-8 -t UTF-8 out.txt >/dev/null 2>&1 || fail "verify --json, block $format: not valid UTF-8"
  jq -e . out.txt >/dev/null 2>&1 || fail "verify --json, block $format: not JSON"
  "${pelix[@]}" inspect --json "$name" >out.txt 2>err.txt
  grep -qF "\"file\":\"$written\"" out.txt || fail "inspect --json, file $format: not written as $written"
  rm -f "$name"
done <<'EOF2'
\303\251.sig|é.sig
\344\275\240\345\245\275.sig|你好.sig
\360\237\224\221.sig|🔑.sig
\377.sig|\ufffd.sig
\303.sig|\ufffd.sig
\351t\351.sig|\ufffdt\ufffd.sig
\300\257.sig|\ufffd\ufffd.sig
\355\240\200.sig|\ufffd\ufffd\ufffd.sig
\364\220\200\200.sig|\ufffd\ufffd\ufffd\ufffd.sig
\340\200\200.sig|\ufffd\ufffd\ufffd.sig
a\001\037\177.sig|a\u0001\u001f\u007f.sig
q"\\.sig|q\"\\.sig
EOF2
jq -r .block <<< "$("${pelix[@]}" verify --json --block good.sig --in c.bin)" >/dev/null || fail "verify --json: jq cannot read it"
cp good.sig "$(printf '\303\251.sig')"
[[ $("${pelix[@]}" verify --json --block "$(printf '\303\251.sig')" --in c.bin | jq -r .block) == "$(printf '\303\251.sig')" ]] ||
  fail "verify --json: é.sig does not read back as itself"

# --- content that changes while it is read -------------------------------------
# The seamed tool changes the content file right after its first read of it:
# one byte more, or only a later modification time.  Neither a verdict nor a
# block may come of it.
"${seamed[@]}" verify --block good.sig --in c.bin >out.txt 2>err.txt
got=$?
check "the seamed tool, nothing armed" 0 ""
# change | command
while IFS='|' read -r change args; do
  cp c.bin.orig moving.bin
  rm -f x.sig
  read -ra argv <<< "$args"
  PELIX_TEST_CHANGE_ON_READ=$change:moving.bin "${seamed[@]}" "${argv[@]}" >out.txt 2>err.txt
  got=$?
  check "$args, $change during the read" 2 \
    "pelix: ${argv[0]}: --in: moving.bin changed as it was read (its size or modification time is not what it was)"
  [[ -s out.txt ]] && fail "$args, $change during the read: printed $(cat out.txt)"
  [[ -e x.sig ]] && fail "$args, $change during the read: a block was written"
  no_temporary "$args, $change during the read"
done <<'EOF2'
append|verify --block good.sig --in moving.bin
touch|verify --block good.sig --in moving.bin
append|verify --json --block good.sig --in moving.bin
append|sign --cert c.der --key k.pem --in moving.bin --out x.sig
touch|sign --cert c.der --key k.pem --in moving.bin --out x.sig
EOF2

# --- the library out of memory ----------------------------------------------------
# Each of the library's allocations fails in turn (N = 1, 2, ...) until a run
# needs no more: every run before that must say "out of memory" with exit
# status 2, never give a verdict or a finding, since the library answers a
# lack of memory with the code of the step that needed it (6, 7, 8, 11, 14).
oom() { echo "pelix: $1: out of memory: the library could not get the working memory it needed, so it could not decide"; }
# the command
while IFS='|' read -r args; do
  read -ra argv <<< "$args"
  "${seamed[@]}" "${argv[@]}" >want.txt 2>err.txt
  want=$?
  n=1 refused=0
  while (( n <= 200 )); do
    rm -f x.sig
    PELIX_TEST_FAIL_MALLOC=$n "${seamed[@]}" "${argv[@]}" >out.txt 2>err.txt
    got=$?
    # Past the last allocation: the answer of a run with all its memory.
    [[ $got -eq $want ]] && cmp -s out.txt want.txt && break
    refused=$((refused + 1))
    if [[ $(cat err.txt) == "pelix: out of memory" ]]; then
      # The tool's own buffer for the content digest.
      check "$args, allocation $n failing" 2 "pelix: out of memory"
    else
      check "$args, allocation $n failing" 2 "$(oom "${argv[0]}")"
    fi
    [[ -s out.txt ]] && fail "$args, allocation $n failing: printed $(head -c 200 out.txt)"
    [[ -e x.sig ]] && fail "$args, allocation $n failing: a block was written"
    n=$((n + 1))
  done
  (( n <= 200 )) || fail "$args: still failing with allocation 200 failing"
  (( refused >= 3 )) || fail "$args: only $refused of its allocations failed a run"
  [[ ${argv[0]} == sign ]] && ! cmp -s x.sig good.sig && fail "$args: the block that came at last differs"
  no_temporary "$args, allocations failing"
done <<'EOF2'
verify --block good.sig --in c.bin
verify --json --block good.sig --in c.bin --root-key-id 1
inspect good.sig
inspect c.der
sign --cert c.der --key k.pem --in c.bin --out x.sig
EOF2

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all file tests passed"
