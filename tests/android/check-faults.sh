#!/usr/bin/env bash
# The checks must refuse what Android or Play would: each case makes a
# faulty copy of a checked library or AAR and expects check-library.sh or
# check-aar.sh to fail with the fault's own message.
#
#   tests/android/check-faults.sh BUILD_DIR SYSROOT AAR
# BUILD_DIR is build/android (its arm64-v8a, x86 and x86_64 builds are relinked).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)" sysroot="$2" aar="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { refused "an x86_64 library in jni/x86" "the x86 library fails the loader and Play checks" \
  check_aar "$(repack jni64 "cp jni/x86_64/libPelixJniNative.so jni/x86/ && cp jni/x86_64/libPelixJniNative.so prefab/modules/pelix/libs/android.x86/")"
refused "no x86 library" "entries differ" \
  check_aar "$(repack nox86 "rm -r jni/x86 prefab/modules/pelix/libs/android.x86")"
echo "android check faults: FAILED: $*" >&2; exit 1; }
cases=0

# refused LABEL MESSAGE COMMAND... - COMMAND fails and says MESSAGE.
refused() {
  local label="$1" message="$2"
  shift 2
  if "$@" >"$work/out" 2>&1; then
    fail "$label: accepted"
  fi
  grep -qF -- "$message" "$work/out" || { cat "$work/out" >&2; fail "$label: not for '$message'"; }
  cases=$((cases + 1))
}

# relink ABI NAME FLAG... - the ABI's library linked again with FLAGs last.
relink() {
  local abi="$1" name="$2" command
  shift 2
  command="$(ninja -C "$build/$abi" -t commands PelixJniNative | tail -1)"
  command="${command/-o libPelixJniNative.so/-o $work/$name.so}"
  command="${command%% && :}"
  (cd "$build/$abi" && eval "${command#: && } $*") >"$work/link.log" 2>&1 ||
    { cat "$work/link.log" >&2; fail "relinking $name"; }
  echo "$work/$name.so"
}

check() { "$here/check-library.sh" "$1" "$2" "$sysroot"; }

refused "4 KB pages on arm64-v8a" "below 16384" \
  check "$(relink arm64-v8a page4k -Wl,-z,max-page-size=4096)" arm64-v8a
# The faults that apply to every ABI, on a 64-bit and a 32-bit one.
for abi in arm64-v8a x86; do
  case "$abi" in
    arm64-v8a) target=aarch64-linux-android21 ;;
    x86) target=i686-linux-android21 ;;
  esac
  refused "libm.so needed for nothing ($abi)" "takes nothing from it" \
    check "$(relink $abi libm-$abi -Wl,--no-as-needed -lm)" $abi
  refused "a versioned soname ($abi)" "soname 'libPelixJniNative.so.1'" \
    check "$(relink $abi soname-$abi -Wl,-soname,libPelixJniNative.so.1)" $abi
  printf 'extern int getrandom(void *, unsigned long, unsigned);\n%s\n' \
    'int pelix_fault_entropy(void *p) { return getrandom(p, 16, 0); }' >"$work/newer.c"
  clang-14 --target=$target --sysroot="$sysroot" -fPIC -c -o "$work/newer-$abi.o" "$work/newer.c"
  refused "a function from API 28 ($abi)" "getrandom is not in the API 21 libraries" \
    check "$(relink $abi newer-$abi "$work/newer-$abi.o" -Wl,--unresolved-symbols=ignore-all \
      -Wl,--undefined=pelix_fault_entropy)" $abi
done
# Code built without -fPIC: x86-64 needs the large code model for an
# absolute address in the text, 32-bit x86 has one by default.
printf 'extern int pelix_fault_value;\nint pelix_fault_read(void) { return pelix_fault_value; }\n' \
  >"$work/textrel.c"
printf 'int pelix_fault_value;\n' >"$work/value.c"
for abi in x86_64 x86; do
  case "$abi" in
    x86_64) target=x86_64-linux-android21 nopic=(-fno-pic -mcmodel=large) ;;
    x86) target=i686-linux-android21 nopic=(-fno-pic) ;;
  esac
  clang-14 --target=$target --sysroot="$sysroot" "${nopic[@]}" -c -o "$work/textrel-$abi.o" \
    "$work/textrel.c"
  clang-14 --target=$target --sysroot="$sysroot" -fPIC -c -o "$work/value-$abi.o" "$work/value.c"
  refused "a text relocation ($abi)" "text relocations" \
    check "$(relink $abi textrel-$abi "$work/textrel-$abi.o" "$work/value-$abi.o" -Wl,-z,notext \
      -Wl,--undefined=pelix_fault_read -Wl,--export-dynamic-symbol=pelix_fault_value)" $abi
done
refused "an arm64-v8a library taken for x86_64" "machine AArch64" \
  check "$build/arm64-v8a/libPelixJniNative.so" x86_64
refused "an x86_64 library taken for x86" "class ELF64, expected ELF32" \
  check "$build/x86_64/libPelixJniNative.so" x86
refused "an armeabi-v7a library taken for x86" "machine ARM, expected Intel 80386" \
  check "$build/armeabi-v7a/libPelixJniNative.so" x86
# The flipped copy that tests/android/run.sh runs under qemu-arm.
refused "armeabi-v7a with the hard-float flag" "expected EABI 5 with soft-float" \
  check "$build/run-armeabi-v7a/lib/libPelixJniNative.so" armeabi-v7a

# repack NAME EDIT - the AAR unpacked, EDIT run in it, packed as NAME.aar.
repack() {
  rm -rf "$work/aar"
  mkdir "$work/aar"
  (cd "$work/aar" && unzip -q "$aar" && eval "$2" && zip -q -r "$work/$1.aar" .)
  echo "$work/$1.aar"
}
check_aar() { "$here/check-aar.sh" "$1" "$sysroot"; }
abi_json=prefab/modules/pelix/libs/android.arm64-v8a/abi.json
refused "abi.json with the C++ runtime" "stl is 'c++_shared'" \
  check_aar "$(repack stl "sed -i 's/\"none\"/\"c++_shared\"/' $abi_json")"
refused "abi.json with a field Prefab does not know" "members" \
  check_aar "$(repack field "sed -i 's/\"static\"/\"shared\": true, \"static\"/' $abi_json")"
refused "no consumer rule" "entries differ" check_aar "$(repack rules 'rm proguard.txt')"
refused "minSdk 24" "minSdkVersion 21" \
  check_aar "$(repack minsdk "sed -i 's/minSdkVersion=\"21\"/minSdkVersion=\"24\"/' AndroidManifest.xml")"
refused "Java 17 class files" "not 52 (Java 8)" \
  check_aar "$(repack java17 "mkdir c && javac --release 17 -d c $here/../../java/src/com/brisquane/security/pelix/*.java && rm classes.jar && (cd c && zip -q -r ../classes.jar .) && rm -r c")"
refused "a 4 KB-aligned library in jni/" "fails the loader and Play checks" \
  check_aar "$(repack jni4k "cp $work/page4k.so jni/arm64-v8a/libPelixJniNative.so && cp $work/page4k.so $(dirname $abi_json)/libPelixJniNative.so")"
refused "an x86_64 library in jni/x86" "the x86 library fails the loader and Play checks" \
  check_aar "$(repack jni64 "cp jni/x86_64/libPelixJniNative.so jni/x86/ && cp jni/x86_64/libPelixJniNative.so prefab/modules/pelix/libs/android.x86/")"
refused "no x86 library" "entries differ" \
  check_aar "$(repack nox86 "rm -r jni/x86 prefab/modules/pelix/libs/android.x86")"
echo "android check faults: $cases faulty libraries and archives refused, each for its fault"
