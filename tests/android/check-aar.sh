#!/usr/bin/env bash
# Checks the AAR that tests/android/aar.sh packs: exactly the expected
# entries; the manifest's package and minSdk; classes.jar holding the Java
# API's classes as Java 8 class files that take from the platform only what
# java-api21.txt lists; the consumer rule keeping the native methods; the
# Prefab metadata (check_prefab.cmake), its header the same as
# include/pelix.h; and each ABI's library, the same in jni/ and prefab/,
# passing the loader and Play checks (check-library.sh).  With MAVEN, also
# that the local Maven repository there holds the same archive under its
# coordinates, with a POM that names them.
#
#   tests/android/check-aar.sh AAR SYSROOT [MAVEN]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
aar="$1" sysroot="$2" maven="${3:-}"
abis=(armeabi-v7a arm64-v8a x86 x86_64)
fail() { echo "android aar check: FAILED: $*" >&2; exit 1; }
[[ -f "$aar" ]] || fail "$aar missing"
version="$(sed -n 's/^project(PelixJniNative VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$aar" -d "$work/aar" || fail "not a zip archive"

# The entries, directories aside.
{
  printf '%s\n' AndroidManifest.xml R.txt classes.jar proguard.txt \
    prefab/prefab.json prefab/modules/pelix/module.json prefab/modules/pelix/include/pelix.h
  for abi in "${abis[@]}"; do
    printf '%s\n' "jni/$abi/libPelixJniNative.so" \
      "prefab/modules/pelix/libs/android.$abi/abi.json" \
      "prefab/modules/pelix/libs/android.$abi/libPelixJniNative.so"
  done
} | LC_ALL=C sort >"$work/want"
(cd "$work/aar" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/have"
diff -u "$work/want" "$work/have" >&2 || fail "entries differ (- expected, + found)"
[[ -d "$work/aar/res" ]] || fail "no res/ folder"

manifest="$work/aar/AndroidManifest.xml"
grep -q 'package="com.brisquane.security.pelix"' "$manifest" || fail "manifest package"
grep -q 'android:minSdkVersion="21"' "$manifest" || fail "manifest minSdkVersion 21"
grep -qxF -e '-keep class com.brisquane.security.pelix.PelixNativeAccessorBase { native <methods>; }' \
  "$work/aar/proguard.txt" || fail "proguard.txt does not keep the native methods"

# classes.jar: the API's classes, major version 52 (Java 8), and their
# references to the platform.
mkdir "$work/classes"
unzip -q "$work/aar/classes.jar" -d "$work/classes" || fail "classes.jar is not a zip archive"
(cd "$work/classes" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/class-files"
for f in $(cd "$root/java/src" && find . -name '*.java' | sed 's|^\./||; s|\.java$|.class|'); do
  grep -qxF "$f" "$work/class-files" || fail "classes.jar lacks $f"
done
if grep -v '\.class$' "$work/class-files" >&2; then fail "classes.jar holds more than classes"; fi
: >"$work/refs"
while read -r f; do
  major=$(od -An -tu1 -j6 -N2 "$work/classes/$f" | awk '{ print $1 * 256 + $2 }')
  ((major == 52)) || fail "$f is class file version $major, not 52 (Java 8)"
  javap -v "$work/classes/$f" | grep -E '= (Methodref|InterfaceMethodref|Fieldref|Class) ' |
    sed 's/.*\/\/ *//' | grep -v -e '^com/brisquane/' -e '^"\[' >>"$work/refs" || true
done <"$work/class-files"
LC_ALL=C sort -u "$work/refs" >"$work/refs.sorted"
grep -v '^#' "$here/java-api21.txt" | LC_ALL=C sort -u >"$work/allowed"
if LC_ALL=C comm -23 "$work/refs.sorted" "$work/allowed" | grep . >"$work/new"; then
  cat "$work/new" >&2
  fail "classes.jar uses platform members not in tests/android/java-api21.txt (check them for API 21)"
fi

prefab="$work/aar/prefab"
cmake -DPREFAB="$prefab" -DVERSION="$version" -DABIS="$(IFS=';'; echo "${abis[*]}")" -DAPI=21 \
  -P "$here/check_prefab.cmake" || fail "prefab metadata"
cmp -s "$prefab/modules/pelix/include/pelix.h" "$root/include/pelix.h" ||
  fail "prefab's pelix.h differs from include/pelix.h"
for abi in "${abis[@]}"; do
  cmp -s "$work/aar/jni/$abi/libPelixJniNative.so" \
    "$prefab/modules/pelix/libs/android.$abi/libPelixJniNative.so" ||
    fail "jni/ and prefab/ hold different $abi libraries"
  "$here/check-library.sh" "$work/aar/jni/$abi/libPelixJniNative.so" "$abi" "$sysroot" >/dev/null ||
    fail "the $abi library fails the loader and Play checks"
done
if [[ -n "$maven" ]]; then
  coords="$maven/com/brisquane/security/pelix/$version"
  cmp -s "$aar" "$coords/pelix-$version.aar" || fail "$coords lacks this archive"
  for field in "<groupId>com.brisquane.security</groupId>" "<artifactId>pelix</artifactId>" \
    "<version>$version</version>" "<packaging>aar</packaging>"; do
    grep -qF "$field" "$coords/pelix-$version.pom" || fail "the POM lacks $field"
  done
fi
echo "android aar check: $(basename "$aar"): layout, manifest, Java 8 classes for API 21," \
  "consumer rule, Prefab metadata and the four libraries pass"
