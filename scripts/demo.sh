#!/usr/bin/env bash
# The demo: on a fresh Debian 12 machine, installs what is missing (only what
# the demo builds: no test tools), builds the library, the pelix tool and the
# Java API into build/demo, then
#   - signs a sample file with the test PKI (pelix sign),
#   - verifies it with the pelix tool and again from Java (PelixVerifier),
#   - shows a tampered copy and a tampered block rejected, with their codes.
# Exits non-zero if any verdict is not the expected one.  scripts/demo.sh
# --help says how.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--no-install]

The demo, on Debian 12: installs the Debian packages it needs and are missing
(compiler, CMake, Ninja, OpenSSL, a JDK; with apt-get, as root or
through sudo), builds the library, the pelix tool and the Java API into
build/demo (no tests), then
  - signs a sample file with the test PKI (pelix sign),
  - verifies it with the pelix tool and again from Java (PelixVerifier),
  - shows a tampered copy of the file (code 14) and a tampered block (code 7)
    rejected, each with its reason,
  - installs the build into build/demo/install, as cmake --install would.
Exits non-zero if any verdict is not the expected one.

  --no-install  install no packages: only name the missing ones (for a machine
                where someone else installs them)
  --help        this text

The tool is build/demo/tools/pelix afterwards, its manual page
build/demo/pelix.1 (man -l build/demo/pelix.1).
EOF
}

install=1
for arg in "$@"; do
  case "$arg" in
    --help|-h) usage; exit 0 ;;
    --no-install) install="" ;;
    *) echo "scripts/demo.sh: unknown option $arg (scripts/demo.sh --help tells more)" >&2; exit 2 ;;
  esac
done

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

if [[ -n $install ]]; then
  step "1/7  Installing missing Debian packages"
  scripts/setup-debian.sh --demo
else
  step "1/7  Checking for missing Debian packages (--no-install)"
  scripts/setup-debian.sh --demo --check
fi
echo "  ok"

step "2/7  Building the library, the pelix tool and the Java API ($build)"
quietly cmake --preset demo
# Everything that the build installs, so that cmake --install $build works.
quietly cmake --build $build -j 4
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

step "3/7  Signing sample.txt (pelix sign, test PKI signer)"
echo "  note: the test PKI's private keys are public and a default build trusts"
echo "  its root keys: never ship such a build, never trust these blocks."
expect 0 $pelix sign --cert $pki/signer.cert.der --key $pki/signer.key.pem \
  --in $work/sample.txt --out $work/sample.block

step "4/7  Verifying with the pelix tool"
expect 0 $pelix verify --block $work/sample.block --in $work/sample.txt

step "5/7  Verifying from Java (PelixVerifier over the bridge)"
expect 0 "$java" -Dpelix.library.path="$library" -cp $java_cp \
  com.brisquane.security.pelix.demo.PelixDemo $work/sample.txt $work/sample.block

step "6/7  Tampering: one word of the content, one byte of the certificate"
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

step "7/7  Installing the build (cmake --install $build --prefix $build/install)"
rm -rf $build/install
quietly cmake --install $build --prefix $build/install
for f in bin/pelix share/man/man1/pelix.1 include/pelix.h share/java/pelix.jar share/java/pelix-javadoc.jar; do
  [[ -e $build/install/$f ]] || { echo "not installed: $f" >&2; exit 1; }
done
echo "  ok: the library, pelix.h, the tool and its manual page, the jar and its Javadoc"

printf '\n%sDone:%s the genuine file was accepted, both forgeries were rejected.\n' "$bold" "$plain"
echo "Files are in $work; the tool is $pelix (its page: man -l $build/pelix.1)."
