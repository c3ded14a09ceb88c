#!/usr/bin/env bash
# The checks must refuse what Android or Play would: each case makes a
# faulty copy of a checked library, AAR or APK and expects check-library.sh,
# check-aar.sh, apk.sh or check-apk.sh to fail with the fault's own message.
#
#   tests/android/check-faults.sh BUILD_DIR SYSROOT AAR APK
# BUILD_DIR is build/android (its arm64-v8a, x86 and x86_64 builds are
# relinked, and apk.sh takes its run-x86_64 folder); APK is the one apk.sh
# built from AAR.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)" sysroot="$2" aar="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
apk="$(cd "$(dirname "$4")" && pwd)/$(basename "$4")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "android check faults: FAILED: $*" >&2; exit 1; }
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

# The manifest merge of apk.sh takes in what a library declares beside its
# minimum SDK (once), with its components' relative names made whole, and
# refuses a library in the app's own package.
javac -d "$work/tools" "$here/apk/ApkTools.java" || fail "javac ApkTools"
tools() { java -cp "$work/tools" ApkTools "$@"; }
cat >"$work/library.xml" <<'EOF'
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.library">
    <uses-sdk android:minSdkVersion="19" />
    <uses-permission android:name="android.permission.INTERNET" />
    <application><service android:name=".Probe" /></application>
</manifest>
EOF
cat >"$work/app.xml" <<'EOF'
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.app">
    <uses-sdk android:minSdkVersion="21" />
    <uses-permission android:name="android.permission.INTERNET" />
    <application />
</manifest>
EOF
tools merge "$work/app.xml" "$work/library.xml" "$work/merged.xml" || fail "merging a library manifest"
for want in 'uses-sdk 1' 'android.permission.INTERNET 1' 'com.example.library.Probe 1' 'minSdkVersion="21" 1'; do
  [[ $(grep -o "${want% *}" "$work/merged.xml" | wc -l) -eq ${want##* } ]] ||
    { cat "$work/merged.xml" >&2; fail "the merged manifest lacks ${want% *} or has it twice"; }
done
refused "a library in the app's own package" "is the app's own" \
  tools merge "$work/app.xml" "$work/app.xml" "$work/same.xml"

# An AAR whose classes would lose their native methods' names in an app's
# shrinking, or that asks for a newer Android than the app's minSdk 21:
# apk.sh must refuse to build from it.
build_apk() { "$here/apk.sh" "$1" "$work/built.apk" "$build/run-x86_64"; }
accessor_rule="-keep class com.brisquane.security.pelix.PelixNativeAccessorBase"
refused "no keep rule in proguard.txt" "renamed or removed native methods" \
  build_apk "$(repack norule ': >proguard.txt')"
refused "a keep rule for the class but not its native methods" "renamed or removed native methods" \
  build_apk "$(repack classrule "echo '$accessor_rule' >proguard.txt")"
refused "an AAR manifest with minSdk 24" "cannot be smaller than version 24" \
  build_apk "$(repack minsdk24 "sed -i 's/minSdkVersion=\"21\"/minSdkVersion=\"24\"/' AndroidManifest.xml")"

# APKs that Debian's zipalign -c -p 4 passes but a device with 16 KB pages
# (or any device, for a compressed library) cannot map the library from:
# check-apk.sh must refuse them.  Realigning drops the signature, and
# check-apk.sh reports the packaging before the signature.
check_apk() {
  zipalign -c -p 4 "$1" >/dev/null || fail "$1: zipalign -c -p 4 refuses it; the case needs it accepted"
  "$here/check-apk.sh" "$1" "$aar"
}
lib=lib/arm64-v8a/libPelixJniNative.so
tools align "$apk" "$work/off16k.apk" 16384 4096
refused "a library 4 KB past its 16 KB boundary" "not at a 16 KB boundary" check_apk "$work/off16k.apk"
rm -rf "$work/deflate"
cp "$apk" "$work/deflate.apk"
unzip -q "$apk" "$lib" -d "$work/deflate"
zip -q -d "$work/deflate.apk" "$lib"
(cd "$work/deflate" && zip -q -X "$work/deflate.apk" "$lib")
tools align "$work/deflate.apk" "$work/compressed.apk" 16384
refused "a compressed library" "$lib is compressed" check_apk "$work/compressed.apk"
tools align "$apk" "$work/unsigned.apk" 16384
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj "/CN=pelix throwaway APK signer" >/dev/null 2>&1
openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$work/key.pk8"
apksigner sign --key "$work/key.pk8" --cert "$work/cert.pem" --v2-signing-enabled false \
  --v3-signing-enabled false --out "$work/v1only.apk" "$work/unsigned.apk"
refused "a JAR signature only" "not signed with the v2 scheme" check_apk "$work/v1only.apk"
echo "android check faults: $cases faulty libraries, archives and APKs refused, each for its fault"
