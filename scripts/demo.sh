#!/usr/bin/env bash
# The demo: on a fresh Debian 12 machine, installs what is missing (only what
# the demo builds: no test tools), builds the library, the pelix tool and the
# Java API into build/demo, then
#   - signs a sample file with the test PKI (pelix sign),
#   - verifies it with the pelix tool and again from Java (PelixVerifier),
#   - shows a tampered copy and a tampered block rejected, with their codes.
# Exits non-zero if any verdict is not the expected one.
#   scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/demo
work=$build/files
pki=tests/pki
# The library logs its secure-mode query ("LIVE", "RESULT OK") on every
# verification; that is expected and not shown here.
export PELIX_LOG=off

# Bold headings on a terminal only: no escape codes in a log or a pipe.
bold="" plain=""
if [[ -t 1 && "${TERM:-dumb}" != dumb && -z "${NO_COLOR:-}" ]]; then
  bold=$'\033[1m' plain=$'\033[0m'
fi
step() { printf '\n%s== %s ==%s\n' "$bold" "$*" "$plain"; }
quietly() {  # runs a command, showing its output only when it fails
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "failed: $*" >&2
    exit 1
  fi
  rm -f "$log"
}
expect() {  # expect STATUS COMMAND...: runs it, output indented, and checks its exit status
  local want=$1 got err
  shift
  err=$(mktemp)
  set +e
  "$@" 2>"$err" | sed 's/^/    /'
  got=${PIPESTATUS[0]}
  set -e
  sed 's/^/    /' "$err" >&2
  rm -f "$err"
  if [[ $got -ne $want ]]; then
    echo "unexpected: exit status $got, expected $want" >&2
    exit 1
  fi
}

step "1/6  Installing missing Debian packages"
scripts/setup-debian.sh --demo
echo "  ok"

step "2/6  Building the library, the pelix tool and the Java API ($build)"
quietly cmake --preset demo
quietly cmake --build $build -j 4 --target PelixJniNative pelix pelix_java pelix_java_demo
pelix=$build/tools/pelix
library=$(realpath $build/libPelixJniNative.so)
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:FILEPATH=//p' $build/CMakeCache.txt)
java_cp=$build/java/pelix.jar:$build/java/pelix-demo.jar
echo "  ok: $library"

mkdir -p $work
cat > $work/sample.txt <<'EOF'
Pelix demo content.
An app holds this file and wants to know whether it is authentic:
that it comes, unchanged, from a signer the built-in root key vouches for.
EOF

step "3/6  Signing sample.txt (pelix sign, test PKI signer)"
echo "  note: the test PKI's private keys are public and a default build trusts"
echo "  its root keys: never ship such a build, never trust these blocks."
expect 0 $pelix sign --cert $pki/signer.cert.der --key $pki/signer.key.pem \
  --in $work/sample.txt --out $work/sample.block

step "4/6  Verifying with the pelix tool"
expect 0 $pelix verify --block $work/sample.block --in $work/sample.txt

step "5/6  Verifying from Java (PelixVerifier over the bridge)"
expect 0 "$java" -Dpelix.library.path="$library" -cp $java_cp \
  com.brisquane.security.pelix.demo.PelixDemo $work/sample.txt $work/sample.block

step "6/6  Tampering: one word of the content, one byte of the certificate"
sed 's/unchanged/changed/' $work/sample.txt > $work/tampered.txt
cp $work/sample.block $work/tampered.block
# The last byte of the certificate area lies in the certificate's own
# signature, so the root key no longer vouches for it.
area=$(( $(od -An -tu1 -j2 -N1 $work/sample.block) * 256 + $(od -An -tu1 -j3 -N1 $work/sample.block) ))
offset=$(( 4 + area - 1 ))
byte=$(od -An -tu1 -j$offset -N1 $work/sample.block)
printf "\\x$(printf %02x $(( byte ^ 1 )))" |
  dd of=$work/tampered.block bs=1 seek=$offset conv=notrunc status=none
echo "  tampered.txt:   'unchanged' became 'changed'"
echo "  tampered.block: byte $offset flipped"
echo "  pelix tool:"
expect 1 $pelix verify --block $work/sample.block --in $work/tampered.txt
expect 1 $pelix verify --block $work/tampered.block --in $work/sample.txt
echo "  Java API:"
expect 1 "$java" -Dpelix.library.path="$library" -cp $java_cp \
  com.brisquane.security.pelix.demo.PelixDemo \
  $work/tampered.txt $work/sample.block $work/sample.txt $work/tampered.block

printf '\n%sDone:%s the genuine file was accepted, both forgeries were rejected.\n' "$bold" "$plain"
echo "Files are in $work."
