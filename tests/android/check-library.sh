#!/usr/bin/env bash
# What Android's loader and Google Play check of a JNI library, on one
# Android-built libPelixJniNative.so:
#   - ELF class, machine and ABI flags of the ABI (armeabi-v7a: 32-bit ARM,
#     EABI 5, softfp), a shared object;
#   - NEEDED only libc.so, libm.so, libdl.so, liblog.so, each one something
#     is taken from;
#   - every undefined symbol defined, with its version, in the API-level stub
#     libraries of the sysroot (an API-21 device has all of them);
#   - no text relocations;
#   - LOAD segments aligned to 16 KB or more on the 64-bit ABIs (devices
#     with 16 KB pages; Play requires it), 4 KB or more on the 32-bit ones
#     (armeabi-v7a, x86: Android runs them with 4 KB pages only);
#   - the unversioned soname libPelixJniNative.so;
#   - exactly the exported names of the exports test (tests/exports/*.txt);
#   - the log lines go to Android's log (__android_log_write from liblog).
# Then prints the stripped size.
#
#   tests/android/check-library.sh LIB ABI SYSROOT [API]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
lib="$1" abi="$2" sysroot="$3" api="${4:-21}"
fail() { echo "android check ($abi): FAILED: $*" >&2; exit 1; }
[[ -f "$lib" ]] || fail "$lib missing"

case "$abi" in
  armeabi-v7a) class=ELF32 machine=ARM triple=arm-linux-androideabi align=4096 ;;
  arm64-v8a) class=ELF64 machine=AArch64 triple=aarch64-linux-android align=16384 ;;
  x86) class=ELF32 machine="Intel 80386" triple=i686-linux-android align=4096 ;;
  x86_64) class=ELF64 machine="Advanced Micro Devices X86-64" triple=x86_64-linux-android align=16384 ;;
  *) fail "unknown ABI" ;;
esac
stubs="$sysroot/usr/lib/$triple/$api"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
[[ -f "$stubs/libc.so" ]] || fail "no API $api stubs in $stubs"

header="$(readelf -h "$lib")"
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }
[[ "$(field Class)" == "$class" ]] || fail "class $(field Class), expected $class"
[[ "$(field Machine)" == "$machine" ]] || fail "machine $(field Machine), expected $machine"
[[ "$(field Type)" == DYN* ]] || fail "not a shared object: $(field Type)"
if [[ "$abi" == armeabi-v7a ]]; then
  # 0x05000000: EABI version 5; 0x200: the softfp calling convention.
  flags="$(field Flags)"
  [[ "$flags" == "0x5000200, Version5 EABI, soft-float ABI" ]] ||
    fail "flags '$flags', expected EABI 5 with soft-float (softfp) ABI"
fi

dynamic="$(readelf -dW "$lib")"
needed="$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
undefined="$(nm -D --undefined-only "$lib" | awk '$1 == "U" { print $2 }')"
for n in $needed; do
  case "$n" in
    libc.so | libm.so | libdl.so | liblog.so) ;;
    *) fail "needs $n: only libc.so, libm.so, libdl.so and liblog.so are expected" ;;
  esac
  [[ -f "$stubs/$n" ]] || fail "needs $n, which $stubs lacks"
  nm -D --defined-only "$stubs/$n" | awk '{ sub(/@@?/, "@", $3); print $3 }' >"$tmp/$n.names"
done
# Each import found in a needed stub library, name and version; and each
# needed library the source of at least one import.
for sym in $undefined; do
  found=""
  for n in $needed; do
    if grep -qxF "$sym" "$tmp/$n.names"; then
      found="$n"
      echo "$n" >>"$tmp/used"
      break
    fi
  done
  [[ -n "$found" ]] || fail "$sym is not in the API $api libraries ($needed)"
done
for n in $needed; do
  grep -qxF "$n" "$tmp/used" 2>/dev/null || fail "needs $n but takes nothing from it"
done
if grep -q TEXTREL <<<"$dynamic"; then
  fail "text relocations"
fi
loads=0
for a in $(readelf -lW "$lib" | awk '$1 == "LOAD" { print $NF }'); do
  loads=$((loads + 1))
  ((a >= align)) || fail "a LOAD segment aligned to $a bytes, below $align"
done
((loads > 0)) || fail "no LOAD segment"
soname="$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
[[ "$soname" == libPelixJniNative.so ]] || fail "soname '$soname'"
cmake -DLIB="$lib" -DNM=nm -DEXPECTED_DIR="$root/tests/exports" \
  -P "$root/tests/check_exports.cmake" >/dev/null || fail "exported names"
grep -qxF "__android_log_write@LIBLOG" <<<"$undefined" || fail "__android_log_write not linked"

stripped="$tmp/stripped.so"
llvm-strip-14 -o "$stripped" "$lib"
size="$(stat -c %s "$stripped")"
echo "android check ($abi): loader and Play checks pass; needs ${needed//$'\n'/ };" \
  "stripped $size bytes ($(((size + 1023) / 1024)) KiB)"
