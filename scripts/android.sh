#!/usr/bin/env bash
# The Android build: libPelixJniNative.so for armeabi-v7a (Thumb-2, softfp),
# arm64-v8a, x86 and x86_64 at API level 21 into build/android/<abi>, each checked
# the way Android's loader and Google Play check it, each run here through
# glibc shims (the outside C program and a verification round trip, with and
# without the hardware kernels), then packed with the Java API into
# build/android/pelix-<version>.aar and the archive checked; then an app is
# built from the archive with Debian's Android tools,
# build/android/pelix-check.apk (tests/android/apk.sh), its shrunk classes
# run here against its x86_64 library, and the APK checked; last, faulty
# copies of the libraries, the archive and the APK are made and must be
# refused.
#
#   scripts/android.sh [-jN]
#
# With ANDROID_NDK (or ANDROID_NDK_HOME) set, the NDK's own CMake toolchain
# file builds the libraries; otherwise cmake/toolchain-android.cmake with the
# stand-in sysroot in ../shared/android/sysroot (PELIX_ANDROID_SYSROOT names
# another).  The checks read the API-21 stub libraries of that sysroot, or of
# the NDK's.
#
# PELIX_LIVE_ROOT_KEY and PELIX_TEST_ROOT_KEY in the environment give the
# build its root public keys (see "Real root keys" in BUILDING.md);
# without them it trusts the test keys of tests/pki, and must not
# ship.  With keys of its own the library must refuse the test PKI's
# signed fixture with 7, and the round trip checks that instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs=4
for arg in "$@"; do
  case "$arg" in
    -j*) jobs="${arg#-j}" ;;
    *) echo "usage: scripts/android.sh [-jN]" >&2; exit 2 ;;
  esac
done
scripts/setup-debian.sh --android

abis=(armeabi-v7a arm64-v8a x86 x86_64)
out="$root/build/android"
mkdir -p "$out"
ndk="${ANDROID_NDK:-${ANDROID_NDK_HOME:-}}"
if [[ -n "$ndk" ]]; then
  toolchain=("-DCMAKE_TOOLCHAIN_FILE=$ndk/build/cmake/android.toolchain.cmake")
  sysroot="$ndk/toolchains/llvm/prebuilt/linux-x86_64/sysroot"
  echo "android: NDK $ndk"
else
  sysroot="${PELIX_ANDROID_SYSROOT:-$root/../shared/android/sysroot}"
  [[ -d "$sysroot/usr/lib" ]] || { echo "android: no sysroot at $sysroot" >&2; exit 1; }
  sysroot="$(cd "$sysroot" && pwd)"
  toolchain=("-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-android.cmake"
             "-DPELIX_ANDROID_SYSROOT=$sysroot")
  echo "android: stand-in sysroot $sysroot"
fi
# Keep the build machine's library paths out of the links.
unset LIBRARY_PATH
keys=("-DPELIX_LIVE_ROOT_KEY=$root/tests/pki/live-root.pub.pem"
      "-DPELIX_TEST_ROOT_KEY=$root/tests/pki/test-root.pub.pem") run_args=()
if [[ -n "${PELIX_LIVE_ROOT_KEY:-}" || -n "${PELIX_TEST_ROOT_KEY:-}" ]]; then
  [[ -f "${PELIX_LIVE_ROOT_KEY:-}" && -f "${PELIX_TEST_ROOT_KEY:-}" ]] ||
    { echo "android: set both PELIX_LIVE_ROOT_KEY and PELIX_TEST_ROOT_KEY to PEM files" >&2; exit 2; }
  keys=("-DPELIX_LIVE_ROOT_KEY=$PELIX_LIVE_ROOT_KEY" "-DPELIX_TEST_ROOT_KEY=$PELIX_TEST_ROOT_KEY")
  run_args=(--own-keys)
fi

for abi in "${abis[@]}"; do
  echo "--- $abi: build"
  dir="$out/$abi"
  cmake -S . -B "$dir" -G Ninja "${toolchain[@]}" \
    -DANDROID_ABI="$abi" -DANDROID_PLATFORM=android-21 -DCMAKE_BUILD_TYPE=Release \
    -DPELIX_BUILD_TESTS=OFF -DPELIX_BUILD_BENCHMARKS=OFF \
    -DPELIX_BUILD_TOOLS=OFF -DPELIX_BUILD_JAVA=OFF "${keys[@]}" \
    >"$dir.log" 2>&1 || { cat "$dir.log" >&2; echo "android: configure $abi failed" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" --target PelixJniNative >>"$dir.log" 2>&1 ||
    { tail -40 "$dir.log" >&2; echo "android: build $abi failed" >&2; exit 1; }
  echo "--- $abi: loader and Play checks"
  tests/android/check-library.sh "$dir/libPelixJniNative.so" "$abi" "$sysroot"
  echo "--- $abi: run through the glibc shims"
  tests/android/run.sh "${run_args[@]}" "$dir/libPelixJniNative.so" "$abi" "$out/run-$abi"
done

echo "--- AAR"
version="$(sed -n 's/^project(PelixJniNative VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
# The NDK major version for Prefab: the real NDK's, or for the stand-in the
# release whose clang is the stand-in's (clang 14: NDK r25).
ndk_major=25
if [[ -n "$ndk" && -f "$ndk/source.properties" ]]; then
  ndk_major="$(sed -n 's/^Pkg.Revision *= *\([0-9]*\).*/\1/p' "$ndk/source.properties")"
fi
tests/android/aar.sh "$out/pelix-$version.aar" "$out" "$ndk_major"
tests/android/check-aar.sh "$out/pelix-$version.aar" "$sysroot" "$out/maven"
echo "--- APK from the AAR (ProGuard, smali, aapt, 16 KB alignment, apksigner)"
tests/android/apk.sh "${run_args[@]}" "$out/pelix-$version.aar" "$out/pelix-check.apk" "$out/run-x86_64"
tests/android/check-apk.sh "$out/pelix-check.apk" "$out/pelix-$version.aar"
echo "--- the checks refuse faulty libraries, archives and APKs"
tests/android/check-faults.sh "$out" "$sysroot" "$out/pelix-$version.aar" "$out/pelix-check.apk"
echo "android: all four ABIs built, checked and run; $out/pelix-$version.aar, $out/pelix-check.apk"
