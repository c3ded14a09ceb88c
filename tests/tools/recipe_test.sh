#!/usr/bin/env bash
# The README's recipe for a root and a signer certificate, run exactly as
# printed: its "make" block with the openssl command line, then a build of
# the library and the tool that trusts the new root, then its "check" block
# with that build's pelix, which must sign, inspect and verify.  The manual
# page must carry the same two blocks.
#   recipe_test.sh SOURCE_DIR WORK_DIR GENERATOR TOOLCHAIN_FILE OPENSSL [EMULATOR...]
# TOOLCHAIN_FILE is "none" for a native build.
set -uo pipefail
source_dir=$1 work=$2 generator=$3 toolchain=$4 openssl=$5
shift 5
emulator=("$@")

die() { echo "FAIL: $*" >&2; exit 1; }

# block MARKER FILE: the fenced block that follows <!-- recipe:MARKER -->.
block() {
  awk -v want="<!-- recipe:$1 -->" '
    $0 == want { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$2"
}
# man_block MARKER FILE: the .nf block that follows .\" recipe:MARKER, with
# the troff escapes for "-" and "\" undone.
man_block() {
  awk -v want=".\\\\\" recipe:$1" '
    $0 == want { found = 1; next }
    found && $0 == ".nf" { inside = 1; next }
    inside && $0 == ".fi" { exit }
    inside { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); gsub(/\\\(aq/, "\047"); print }' "$2"
}

rm -rf "$work" && mkdir -p "$work/recipe" "$work/bin" || exit 2
for marker in make check; do
  block "$marker" "$source_dir/README.md" > "$work/$marker.sh"
  [[ -s $work/$marker.sh ]] || die "README has no recipe:$marker block"
  man_block "$marker" "$source_dir/doc/pelix.1.in" > "$work/$marker.man.sh"
  diff -u "$work/$marker.sh" "$work/$marker.man.sh" >&2 ||
    die "the manual page's recipe:$marker block differs from the README's"
done

# The recipe names openssl and pelix as a user's shell finds them.
ln -s "$openssl" "$work/bin/openssl"
export PATH="$work/bin:$PATH"
(cd "$work/recipe" && bash -e "$work/make.sh") > "$work/make.log" 2>&1 ||
  { cat "$work/make.log" >&2; die "the recipe's make block failed"; }

toolchain_args=()
[[ $toolchain != none ]] && toolchain_args=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
# Run from the recipe's folder with the root key's path relative to it (and
# typed, which CMake alone would take from the source folder): the build
# must find the file where the user stands.
(cd "$work/recipe" && cmake -S "$source_dir" -B "$work/build" -G "$generator" "${toolchain_args[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DPELIX_BUILD_TESTS=OFF -DPELIX_BUILD_BENCHMARKS=OFF \
  -DPELIX_BUILD_JAVA=OFF -DPELIX_SANITIZE= \
  "-DPELIX_LIVE_ROOT_KEY:FILEPATH=root.pub.pem" \
  "-DPELIX_TEST_ROOT_KEY=$source_dir/tests/pki/test-root.pub.pem") \
  > "$work/build.log" 2>&1 &&
  cmake --build "$work/build" --target pelix --parallel 4 >> "$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log" >&2; die "the build with the recipe's root failed"; }
grep -qxF "PELIX_LIVE_ROOT_KEY:FILEPATH=$work/recipe/root.pub.pem" "$work/build/CMakeCache.txt" ||
  die "the relative PELIX_LIVE_ROOT_KEY was not taken from the folder cmake ran in"
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${emulator[*]:-}" "$work/build/tools/pelix" \
  > "$work/bin/pelix"
chmod +x "$work/bin/pelix"

(cd "$work/recipe" && bash -e "$work/check.sh") > "$work/check.log" 2>&1 ||
  { cat "$work/check.log" >&2; die "the recipe's check block failed"; }
grep -qF "well-formed, and the live root key accepts its certificate" "$work/check.log" ||
  { cat "$work/check.log" >&2; die "inspect did not accept the recipe's certificate"; }
grep -qF "authentic (0)" "$work/check.log" ||
  { cat "$work/check.log" >&2; die "verify did not find the recipe's block authentic"; }
echo "the README's recipe makes a certificate that a build with its root accepts"
