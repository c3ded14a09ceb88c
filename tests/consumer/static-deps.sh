#!/usr/bin/env bash
# The library alone, cross-built for 32-bit or 64-bit ARM or for 32-bit x86
# the way an Android build is made: tests, tools, benchmarks and Java off, no
# third-party library at all (the build must not look for one), and root keys
# of its own as a release build has (fresh ones whose private halves are
# thrown away).  Checks that the result is a shared object of that machine
# that needs nothing but the C runtime (libc, libm, libgcc_s), keeps the
# unversioned soname, exports exactly the public names, does not count as a
# test-key build, and installs and serves an outside C program; and prints
# its stripped size.
#
#   tests/consumer/static-deps.sh [BUILD_DIR]          32-bit ARM (default build/armhf-static)
#   tests/consumer/static-deps.sh --arm64 [BUILD_DIR]  64-bit ARM (default build/arm64-static)
#   tests/consumer/static-deps.sh --x86 [BUILD_DIR]    32-bit x86 (default build/x86-static)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [[ "${1:-}" == "--arm64" ]]; then
  shift
  abi=arm64 setup=--arm64 triplet=aarch64-linux-gnu toolchain=toolchain-aarch64.cmake
  machine=AArch64 loader='ld-linux-aarch64.so.*' runner=(qemu-aarch64 -L /)
elif [[ "${1:-}" == "--x86" ]]; then
  # Runs natively: no emulator.
  shift
  abi=x86 setup=--x86 triplet=i686-linux-gnu toolchain=toolchain-i686.cmake
  machine="Intel 80386" loader='ld-linux.so.*' runner=()
else
  abi=armhf setup=--arm triplet=arm-linux-gnueabihf toolchain=toolchain-armhf.cmake
  machine=ARM loader='ld-linux-armhf.so.*' runner=(qemu-arm -L /)
fi
build="${1:-$root/build/$abi-static}"
fail() { echo "static-deps: FAILED: $*" >&2; exit 1; }
command -v "$triplet-g++" >/dev/null || fail "$triplet-g++ missing (scripts/setup-debian.sh $setup)"

# Root public keys nobody holds the private half of; made once per build dir.
keys="$build-keys"
mkdir -p "$keys"
for k in live test; do
  if [[ ! -f "$keys/$k.pub.pem" ]]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null |
      openssl rsa -pubout -out "$keys/$k.pub.pem" 2>/dev/null || fail "making a root key"
  fi
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPELIX_LIVE_ROOT_KEY="$keys/live.pub.pem" -DPELIX_TEST_ROOT_KEY="$keys/test.pub.pem" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
  -DPELIX_BUILD_TESTS=OFF -DPELIX_BUILD_BENCHMARKS=OFF \
  -DPELIX_BUILD_TOOLS=OFF -DPELIX_BUILD_JAVA=OFF \
  >"$build.log" 2>&1 || { cat "$build.log" >&2; fail "configure"; }
cmake --build "$build" -j "${PELIX_JOBS:-2}" --target PelixJniNative >>"$build.log" 2>&1 ||
  { cat "$build.log" >&2; fail "build"; }
lib="$build/libPelixJniNative.so"
if grep -q 'TEST root keys' "$build.log"; then
  fail "a build with its own root keys warns about test keys"
fi

readelf -h "$lib" | grep -q "Machine: *$machine\$" || fail "not an $machine object"
needed="$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
for n in $needed; do
  # shellcheck disable=SC2254  # the loader's name is a pattern
  case "$n" in
    libc.so.*|libm.so.*|libgcc_s.so.*) ;;  # the C runtime
    $loader) ;;
    *) fail "needs $n: only the C runtime is expected" ;;
  esac
done
soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[[ "$soname" == "libPelixJniNative.so" ]] || fail "soname is '$soname'"
cmake -DLIB="$lib" -DNM="$triplet-nm" -DEXPECTED_DIR="$root/tests/exports" \
  -P "$root/tests/check_exports.cmake" || fail "exports"

work="$(mktemp -d "${TMPDIR:-/tmp}/pelix-static.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work" >"$work/install.log" 2>&1 || fail "install"
if grep -q 'TEST root keys' "$work/install.log"; then fail "installing warns about test keys"; fi
[[ -f "$work/lib/libPelixJniNative.so" && -f "$work/include/pelix.h" ]] || fail "installed tree"

# The outside C program against the installed tree, run under qemu with the
# multiarch libc's own loader (see the toolchain files), or natively.
export PKG_CONFIG_LIBDIR="$work/lib/pkgconfig"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
[[ "$(pkg-config --variable=testkeys pelix)" == no ]] || fail "pelix.pc says testkeys=yes"
# shellcheck disable=SC2046  # the flags are meant to split
$triplet-gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/consumer" \
  "$here/consumer.c" $(pkg-config --cflags --libs pelix) || fail "consumer build"
LD_LIBRARY_PATH="$work/lib" "${runner[@]}" "$work/consumer" \
  "$(pkg-config --variable=versionlabel pelix)" || fail "consumer (${runner[*]:-native})"
if grep -qiE 'nettle|gmp' "$build/CMakeCache.txt"; then
  fail "the library's build looked for Nettle or GMP"
fi
stripped="$work/stripped.so"
"$triplet-strip" -o "$stripped" "$lib"
echo "static-deps: $abi library alone, $(stat -c %s "$stripped") bytes stripped; needs only: $needed"
