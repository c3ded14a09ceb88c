#!/usr/bin/env bash
# Installs a finished build into a temporary prefix, moves the installed tree
# elsewhere (it must not depend on where it was installed, nor on the build
# tree), and uses it the way an outside project would:
#   - checks the layout, the soname and that no installed text names the
#     source tree, the build tree or the prefix it was installed to;
#   - builds and runs consumer.c once through the CMake package and once
#     through pkg-config;
#   - runs the installed pelix tool (--version, its manual page), signs
#     blocks with it (the test signer, a 2048-bit signer) and verifies them;
#   - checks the Java API's documentation jar beside pelix.jar, and runs
#     Consumer.java against the installed jar and library, verifying the same
#     blocks.
#
#   tests/consumer/run.sh [BUILD_DIR]     (default build/native, already built)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/native}" && pwd)"
[[ -f "$build/CMakeCache.txt" ]] || { echo "consumer: $build is not a build tree" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/pelix-consumer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer: FAILED: $*" >&2; exit 1; }
note() { echo "consumer: $*"; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n1; }

version="$(cache CMAKE_PROJECT_VERSION)"
[[ -n "$version" ]] || fail "no project version in $build/CMakeCache.txt"

# --- install, then move ------------------------------------------------------
cmake --install "$build" --prefix "$work/staged" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"
note "installed $version, moved to $prefix"

lib="$(find "$prefix" -name libPelixJniNative.so -print -quit)"
[[ -n "$lib" ]] || fail "libPelixJniNative.so not installed"
libdir="$(dirname "$lib")"
for f in include/pelix.h; do [[ -f "$prefix/$f" ]] || fail "$f not installed"; done
[[ -f "$libdir/cmake/PelixJniNative/PelixJniNativeConfig.cmake" ]] || fail "CMake package not installed"
[[ -f "$libdir/cmake/PelixJniNative/PelixJniNativeConfigVersion.cmake" ]] || fail "package version file not installed"
[[ -f "$libdir/pkgconfig/pelix.pc" ]] || fail "pelix.pc not installed"

# Unversioned soname and no versioned copies: what Android's loader wants.
soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[[ "$soname" == "libPelixJniNative.so" ]] || fail "soname is '$soname'"
[[ -z "$(find "$prefix" -name 'libPelixJniNative.so.*')" ]] || fail "versioned library files installed"

# Nothing installed as text may point back at the source or build tree, or
# at the place it was installed to (that would break moving it).
if grep -rIl -e "$root" -e "$build" -e "$work/staged" "$prefix" >"$work/leaks"; then
  cat "$work/leaks" >&2
  fail "installed files name the source tree, the build tree or the install prefix"
fi

# --- consumer through the CMake package ---------------------------------------
cmake -S "$here/cmake" -B "$work/cmake-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DPELIX_EXPECTED_VERSION="$version" \
  >"$work/cmake-consumer.log" || { cat "$work/cmake-consumer.log" >&2; fail "configure through find_package"; }
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" ||
  { cat "$work/cmake-consumer.log" >&2; fail "build through find_package"; }
"$work/cmake-consumer/consumer" || fail "consumer built through the CMake package"
note "CMake package: ok"

# --- consumer through pkg-config ----------------------------------------------
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
pc_version="$(pkg-config --modversion pelix)" || fail "pkg-config does not find pelix"
[[ "$pc_version" == "$version" ]] || fail "pkg-config version $pc_version, expected $version"
label="$(pkg-config --variable=versionlabel pelix)"
testkeys="$(pkg-config --variable=testkeys pelix)"
grep -q "trusts test keys: $testkeys\$" "$work/cmake-consumer.log" ||
  fail "pkg-config (testkeys=$testkeys) and the CMake package disagree on test keys"
# shellcheck disable=SC2046  # the flags are meant to split
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/pc-consumer" "$here/consumer.c" \
  $(pkg-config --cflags --libs pelix) || fail "build through pkg-config"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir pelix)" "$work/pc-consumer" "$label" ||
  fail "consumer built through pkg-config"
note "pkg-config: ok"

# --- the tool and its manual page -------------------------------------------
tool="$prefix/bin/pelix"
if [[ -x "$tool" ]]; then
  tool_version="$("$tool" --version)"
  [[ "${tool_version%%$'\n'*}" == "pelix $version" ]] || fail "pelix --version: $tool_version"
  page="$prefix/share/man/man1/pelix.1"
  [[ -f "$page" ]] || fail "pelix.1 not installed"
  warnings="$(groff -man -ww -z "$page" 2>&1)" || fail "groff refuses pelix.1"
  [[ -z "$warnings" ]] || fail "pelix.1: $warnings"
  grep -q "pelix $version" "$page" || fail "pelix.1 does not carry version $version"
  # Every command and option the tool's help names is described in the page.
  text="$(groff -man -Tascii -P-cbou -rLL=300n -rHY=0 "$page" 2>/dev/null)"
  for command in "" sign verify inspect; do
    # shellcheck disable=SC2086  # no command: the tool's own --help
    "$tool" $command --help | grep -oE -- '--[a-z][a-z-]*' | sort -u | while read -r option; do
      grep -qF -- "$option" <<<"$text" || fail "pelix.1 does not describe ${command:+$command }$option"
    done
    [[ -z "$command" ]] || grep -qE "^ *pelix $command" <<<"$text" || fail "pelix.1 lacks the $command command"
  done
  note "tool and manual page: ok"
else
  note "no pelix tool in this build: skipped"
fi

# --- blocks signed with the installed tool -----------------------------------
# Each case: block, content, the verdict expected from the library.
cases=()
pki="$root/tests/pki"
if [[ -x "$tool" && -f "$pki/signer.cert.der" && -f "$pki/signer.key.pem" ]]; then
  head -c 5000 /dev/urandom >"$work/content.bin"
  cp "$work/content.bin" "$work/changed.bin"
  printf 'x' >>"$work/changed.bin"
  "$tool" sign --cert "$pki/signer.cert.der" --key "$pki/signer.key.pem" \
    --in "$work/content.bin" --out "$work/content.sig" >/dev/null 2>&1 || fail "pelix sign"
  # The test signer is trusted only by a build that trusts the test PKI.
  if [[ "$testkeys" == yes ]]; then
    cases+=("$work/content.sig" "$work/content.bin" 0 "$work/content.sig" "$work/changed.bin" 14)
    # A signer key larger than the 1024-bit root (as the security notes
    # advise): a fresh 2048-bit key, certified by the test live root.
    if command -v openssl >/dev/null && [[ -f "$pki/live-root.key.pem" && -f "$pki/live-root.cert.der" ]]; then
      printf '[req]\ndistinguished_name = dn\nprompt = no\nstring_mask = default\nutf8 = no\n[dn]\nO = Pelix TEST PKI - NOT FOR PRODUCTION\nCN = Tarnwik 2048 Signer\n' >"$work/big.cnf"
      openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/big.key.pem" 2>/dev/null &&
        openssl req -new -key "$work/big.key.pem" -config "$work/big.cnf" -out "$work/big.csr" &&
        openssl x509 -in "$pki/live-root.cert.der" -inform DER -out "$work/root.pem" &&
        printf 'basicConstraints = critical, CA:FALSE\n' >"$work/big.ext" &&
        openssl x509 -req -in "$work/big.csr" -CA "$work/root.pem" -CAkey "$pki/live-root.key.pem" \
          -set_serial 2048 -sha1 -days 30 -extfile "$work/big.ext" -outform DER \
          -out "$work/big.cert.der" 2>/dev/null || fail "making the 2048-bit signer certificate"
      "$tool" sign --cert "$work/big.cert.der" --key "$work/big.key.pem" \
        --in "$work/content.bin" --out "$work/big.sig" >/dev/null || fail "pelix sign (2048-bit key)"
      cases+=("$work/big.sig" "$work/content.bin" 0)
    fi
  else
    cases+=("$work/content.sig" "$work/content.bin" 7)
  fi
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    status=0
    "$tool" verify --block "${cases[i]}" --in "${cases[i + 1]}" >"$work/verify.out" 2>/dev/null || status=$?
    code="$(sed -n 's/.*(\([0-9]*\)).*/\1/p' "$work/verify.out" | head -n1)"
    [[ "$code" == "${cases[i + 2]}" ]] ||
      fail "pelix verify ${cases[i]##*/} on ${cases[i + 1]##*/}: $(cat "$work/verify.out"), expected ${cases[i + 2]}"
    [[ $status -eq $(( cases[i + 2] == 0 ? 0 : 1 )) ]] || fail "pelix verify exit status $status"
  done
  note "installed tool signs and verifies: ok ($(( ${#cases[@]} / 3 )) cases)"
fi

# --- Java against the installed jar and library ------------------------------
jar="$prefix/share/java/pelix.jar"
if [[ -e "$jar" ]]; then
  [[ -f "$prefix/share/java/pelix-$version.jar" ]] || fail "versioned jar not installed"
  # The API's documentation beside it, the same way: a versioned jar and a link.
  docs="$prefix/share/java/pelix-$version-javadoc.jar"
  [[ -f "$docs" && "$(readlink "$prefix/share/java/pelix-javadoc.jar")" == "pelix-$version-javadoc.jar" ]] ||
    fail "pelix-$version-javadoc.jar and its link pelix-javadoc.jar not installed"
  jar tf "$docs" >"$work/javadoc.list" || fail "the javadoc jar does not read"
  for page in index.html com/brisquane/security/pelix/PelixVerifier.html \
              com/brisquane/security/pelix/VerificationResult.html; do
    grep -qxF "$page" "$work/javadoc.list" || fail "the javadoc jar lacks $page"
  done
  mkdir -p "$work/java"
  javac -d "$work/java" -cp "$jar" "$here/Consumer.java" || fail "javac against the installed jar"
  java -cp "$jar:$work/java" -Djava.library.path="$libdir" Consumer "${cases[@]}" \
    2>"$work/java.err" || { cat "$work/java.err" >&2; fail "Java consumer"; }
  note "Java: ok"
else
  note "no jar in this build: Java skipped"
fi

note "the installed tree works on its own"
