#!/usr/bin/env bash
# Packs the Android library archive (AAR) from the four Android builds:
#   AndroidManifest.xml   package com.brisquane.security.pelix, minSdk 21
#   classes.jar           the Java API (java/src), Java 8 class files
#   R.txt, res/           empty: no resources
#   proguard.txt          the consumer rule that keeps the native methods
#   jni/<abi>/libPelixJniNative.so
#   prefab/               the C interface for an app's own native code:
#                         find_package(pelix CONFIG), target pelix::pelix
# and a local Maven repository beside it, maven/, holding the archive as
# com.brisquane.security:pelix:<version> for Gradle to resolve.
#
#   tests/android/aar.sh OUT.aar BUILD_DIR NDK_MAJOR
# BUILD_DIR holds <abi>/libPelixJniNative.so for each ABI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
aar="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" build="$2" ndk_major="$3"
abis=(armeabi-v7a arm64-v8a x86 x86_64)
api=21
fail() { echo "android aar: FAILED: $*" >&2; exit 1; }
version="$(sed -n 's/^project(PelixJniNative VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[[ -n "$version" ]] || fail "no project version in CMakeLists.txt"

stage="$aar.d"
rm -rf "$stage" "$aar"
mkdir -p "$stage/res" "$stage/classes"

cat >"$stage/AndroidManifest.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.brisquane.security.pelix">
    <uses-sdk android:minSdkVersion="$api" />
</manifest>
EOF
: >"$stage/R.txt"
# The virtual machine binds the native methods by class and method name.
cat >"$stage/proguard.txt" <<'EOF'
-keep class com.brisquane.security.pelix.PelixNativeAccessorBase { native <methods>; }
EOF

# Java 8 class files, which every Android Gradle plugin's D8 reads; the
# classes use only what an API-21 device has (check-aar.sh compares them
# with java-api21.txt).
javac --release 8 -encoding UTF-8 -Xlint:all -Werror -d "$stage/classes" \
  "$root"/java/src/com/brisquane/security/pelix/*.java || fail "javac"

prefab="$stage/prefab"
module="$prefab/modules/pelix"
mkdir -p "$module/include"
cp "$root/include/pelix.h" "$module/include/"
cat >"$prefab/prefab.json" <<EOF
{
  "schema_version": 2,
  "name": "pelix",
  "version": "$version",
  "dependencies": []
}
EOF
cat >"$module/module.json" <<'EOF'
{
  "export_libraries": [],
  "library_name": "libPelixJniNative"
}
EOF
for abi in "${abis[@]}"; do
  lib="$build/$abi/libPelixJniNative.so"
  [[ -f "$lib" ]] || fail "$lib missing"
  mkdir -p "$stage/jni/$abi" "$module/libs/android.$abi"
  cp "$lib" "$stage/jni/$abi/"
  cp "$lib" "$module/libs/android.$abi/"
  # No C++ runtime is linked into or needed by the library: STL none.
  cat >"$module/libs/android.$abi/abi.json" <<EOF
{
  "abi": "$abi",
  "api": $api,
  "ndk": $ndk_major,
  "stl": "none",
  "static": false
}
EOF
done

# The same bytes from the same inputs: fixed times, sorted entries.
find "$stage" -exec touch -h -t 198001010000 {} +
(cd "$stage/classes" && find . -name '*.class' | LC_ALL=C sort |
  zip -q -X -D ../classes.jar -@) || fail "classes.jar"
touch -t 198001010000 "$stage/classes.jar"
rm -rf "$stage/classes"
(cd "$stage" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort |
  zip -q -X "$aar" -@) || fail "zip"
rm -rf "$stage"

repo="$(dirname "$aar")/maven"
coords="$repo/com/brisquane/security/pelix/$version"
rm -rf "$repo"
mkdir -p "$coords"
cp "$aar" "$coords/pelix-$version.aar"
cat >"$coords/pelix-$version.pom" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.brisquane.security</groupId>
  <artifactId>pelix</artifactId>
  <version>$version</version>
  <packaging>aar</packaging>
</project>
EOF
echo "android aar: $aar ($(stat -c %s "$aar") bytes), and in $repo"
