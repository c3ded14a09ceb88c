#!/usr/bin/env bash
# The recipe of BUILDING.md for a root, a test root and a signer certificate, run
# exactly as printed: its "make" block with the openssl command line, then
# its "build" block (the release preset) in a copy of the project, with the
# new keys for its placeholder paths and GoogleTest and Google Benchmark
# hidden, as on a machine that has only what scripts/demo.sh installs; then
# its "check" block with that build's pelix, which must sign, inspect and
# verify.  A configuration without a preset must also go through without the
# two packages, saying that tests and benchmarks are left out.  The manual
# page must carry the same make and check blocks.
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
  block "$marker" "$source_dir/BUILDING.md" > "$work/$marker.sh"
  [[ -s $work/$marker.sh ]] || die "BUILDING.md has no recipe:$marker block"
  man_block "$marker" "$source_dir/doc/pelix.1.in" > "$work/$marker.man.sh"
  diff -u "$work/$marker.sh" "$work/$marker.man.sh" >&2 ||
    die "the manual page's recipe:$marker block differs from BUILDING.md's"
done

# The recipe names openssl and pelix as a user's shell finds them.
ln -s "$openssl" "$work/bin/openssl"
export PATH="$work/bin:$PATH"
(cd "$work/recipe" && bash -e "$work/make.sh") > "$work/make.log" 2>&1 ||
  { cat "$work/make.log" >&2; die "the recipe's make block failed"; }

toolchain_args=()
# A cross build: the tool for the target, run under the emulator; Java is a
# host matter and stays out.
[[ $toolchain != none ]] && toolchain_args=("-DCMAKE_TOOLCHAIN_FILE=$toolchain" -DPELIX_BUILD_JAVA=OFF)
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
# The machine is shared: the recipe's plain `cmake --build` takes 4 jobs.
export CMAKE_BUILD_PARALLEL_LEVEL=4

# A copy of the project, so that the preset's build/release is the test's.
mkdir -p "$work/source" &&
  (cd "$source_dir" && tar cf - --exclude=./build --exclude=./.git .) | (cd "$work/source" && tar xf -) ||
  die "cannot copy the project"
block build "$source_dir/BUILDING.md" > "$work/build.sh"
grep -q '^cmake --preset release' "$work/build.sh" || die "BUILDING.md's recipe:build block does not use the release preset"
# The placeholders become the recipe's keys, the live one relative to the
# project's folder (typed, which CMake alone would take from the source
# folder): the build must find the file where the user stands.
sed -i -e "s|/path/to/live-root.pub.pem|../recipe/root.pub.pem|" \
  -e "s|/path/to/test-root.pub.pem|$work/recipe/test-root.pub.pem|" \
  -e "s|^cmake --preset release|& ${hidden[*]} ${toolchain_args[*]}|" "$work/build.sh"
grep -q /path/to "$work/build.sh" && die "BUILDING.md's recipe:build block has a placeholder this test does not fill"
(cd "$work/source" && bash -e "$work/build.sh") > "$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log" >&2; die "BUILDING.md's release build with the recipe's roots failed"; }
build=$work/source/build/release
grep -qxF "CMAKE_BUILD_TYPE:STRING=Release" "$build/CMakeCache.txt" || die "the release preset is not a Release build"
grep -q "must not ship" "$work/build.log" &&
  { grep -B2 -A4 "must not ship" "$work/build.log" >&2; die "the release build with the recipe's two roots warns of test keys"; }
grep -qE "GoogleTest|Google Benchmark" "$work/build.log" &&
  die "the release preset speaks of GoogleTest or Google Benchmark, which it does not need"
grep -qxF "PELIX_LIVE_ROOT_KEY:FILEPATH=$work/recipe/root.pub.pem" "$build/CMakeCache.txt" ||
  die "the relative PELIX_LIVE_ROOT_KEY was not taken from the folder cmake ran in"
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${emulator[*]:-}" "$build/tools/pelix" > "$work/bin/pelix"
chmod +x "$work/bin/pelix"

# Without a preset and without the two packages: configured, and said so.
cmake -S "$work/source" -B "$work/plain" -G "$generator" "${hidden[@]}" "${toolchain_args[@]}" \
  -DPELIX_BUILD_JAVA=OFF "-DPELIX_LIVE_ROOT_KEY=$work/recipe/root.pub.pem" \
  "-DPELIX_TEST_ROOT_KEY=$work/recipe/test-root.pub.pem" > "$work/plain.log" 2>&1 ||
  { tail -30 "$work/plain.log" >&2; die "a configuration without GoogleTest and Google Benchmark failed"; }
for said in "GoogleTest not found (Debian: libgtest-dev libgmock-dev): the tests are" \
            "Google Benchmark not found (Debian: libbenchmark-dev): the benchmarks are"; do
  tr -s ' \n' ' ' < "$work/plain.log" | grep -qF "$said" || die "the configuration without the packages does not say '$said'"
done
[[ -e $work/plain/tests || -e $work/plain/bench ]] && die "tests or benchmarks configured without their packages"

(cd "$work/recipe" && bash -e "$work/check.sh") > "$work/check.log" 2>&1 ||
  { cat "$work/check.log" >&2; die "the recipe's check block failed"; }
grep -qF "well-formed, and the live root key accepts its certificate" "$work/check.log" ||
  { cat "$work/check.log" >&2; die "inspect did not accept the recipe's certificate"; }
grep -qF "authentic (0)" "$work/check.log" ||
  { cat "$work/check.log" >&2; die "verify did not find the recipe's block authentic"; }
echo "the recipe of BUILDING.md makes a certificate that a build with its root accepts"
