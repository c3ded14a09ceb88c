#!/usr/bin/env bash
# Builds an app from the AAR the way an Android build consumes it, with
# Debian's Android tools, and runs what of it can run here:
#
#   1. The AAR's manifest merged into a minimal app manifest (minSdk 21):
#      a library that asks for a higher minimum SDK is refused.
#   2. ProGuard over the AAR's classes.jar and the app's class, with only
#      the AAR's proguard.txt and a keep rule for the app class, shrinking
#      and obfuscating.  Its platform classes are this JDK's java.base,
#      taken from the runtime image with jimage and set to class-file
#      version 57 (ProGuard 6.2 reads nothing newer), and stubs of the two
#      Android classes the app names (apk/stubs).  The shrunk
#      PelixNativeAccessorBase must keep all the AAR's native methods under
#      their names: the virtual machine binds them by name.
#   3. The app's one class, VerifyActivity, in smali (apk/VerifyActivity.smali)
#      assembled into classes.dex; Debian has no dexer for class files, so
#      the AAR's classes are not in the APK.  Its Java form
#      (apk/VerifyActivity.java) is what ProGuard and the JVM see, and the
#      two must have the same superclass, declare the same methods and call
#      the same ones.
#   4. aapt package with framework-res.apk as the platform: the merged
#      manifest (extractNativeLibs false), classes.dex, and each ABI's
#      library of the AAR's jni/ at lib/<abi>/, stored; then each library's
#      data moved to a 16 KB boundary (apk/ApkTools.java: Debian's zipalign
#      only knows 4 KB pages) and the APK signed by apksigner (v1 to v3)
#      with a key made for this run and deleted after it.
#   5. The shrunk classes on this JVM against the APK's own x86_64 library
#      (through the glibc shims of tests/android/run.sh, whose x86_64 work
#      folder RUN_DIR also holds its signed content): the app's onCreate
#      shows the version label, its verify gives 0 for the authentic
#      content and 14 for a changed byte (7 for both with --own-keys).
#
# tests/android/check-apk.sh then checks the APK.
#
#   tests/android/apk.sh [--own-keys] AAR OUT.apk RUN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
authentic=0 changed=14
if [[ "${1:-}" == --own-keys ]]; then
  shift
  authentic=7 changed=7
fi
[[ $# -eq 3 ]] || { echo "usage: tests/android/apk.sh [--own-keys] AAR OUT.apk RUN_DIR" >&2; exit 2; }
aar="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
apk="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
run_dir="$(cd "$3" && pwd)"
fail() { echo "android apk: FAILED: $*" >&2; exit 1; }
app_class=com.brisquane.security.pelix.apkcheck.VerifyActivity
accessor=com.brisquane.security.pelix.PelixNativeAccessorBase
framework=/usr/share/android-framework-res/framework-res.apk
for tool in aapt zipalign apksigner smali proguard jimage javac java openssl; do
  command -v "$tool" >/dev/null ||
    fail "$tool missing (scripts/setup-debian.sh --android installs it)"
done
[[ -f "$framework" ]] || fail "$framework missing (Debian package android-framework-res)"
for f in lib/libc.so lib/liblog.so content content.changed block; do
  [[ -f "$run_dir/$f" ]] || fail "$run_dir/$f missing (tests/android/run.sh makes it for x86_64)"
done
version="$(sed -n 's/^project(PelixJniNative VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

work="$apk.d"
rm -rf "$work" "$apk"
mkdir -p "$work/aar" "$work/raw" "$work/tools" "$work/stubs" "$work/app" "$work/run"
trap 'rm -rf "$work"' EXIT
unzip -q "$aar" -d "$work/aar" || fail "$aar is not a zip archive"
[[ -f "$work/aar/classes.jar" && -f "$work/aar/AndroidManifest.xml" ]] ||
  fail "the AAR lacks classes.jar or AndroidManifest.xml"
javac -Xlint:all -Werror -d "$work/tools" "$here/apk/ApkTools.java" || fail "javac ApkTools"
tools() { java -cp "$work/tools" ApkTools "$@"; }

echo "--- apk: manifest merge"
cat >"$work/app.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.brisquane.security.pelix.apkcheck"
    android:versionCode="1"
    android:versionName="$version">
    <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="29" />
    <application android:extractNativeLibs="false">
        <activity android:name=".VerifyActivity" android:exported="true">
            <intent-filter>
                <action android:name="android.intent.action.MAIN" />
                <category android:name="android.intent.category.LAUNCHER" />
            </intent-filter>
        </activity>
    </application>
</manifest>
EOF
mkdir "$work/manifest"
tools merge "$work/app.xml" "$work/aar/AndroidManifest.xml" "$work/manifest/AndroidManifest.xml" ||
  fail "the AAR's manifest does not merge into the app's"

echo "--- apk: ProGuard with the AAR's proguard.txt"
java_home="$(java -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java\.home = //p')"
jimage_tool="$java_home/bin/jimage"
[[ -x "$jimage_tool" ]] || jimage_tool=jimage
"$jimage_tool" extract --dir "$work/jdk" --include 'regex:/java\.base/.*\.class' \
  "$java_home/lib/modules" || fail "jimage could not extract java.base from $java_home/lib/modules"
rm -f "$work/jdk/java.base/module-info.class"
tools lower "$work/jdk/java.base" 57 || fail "lowering java.base's class-file version"
javac --release 8 -d "$work/stubs" "$here/apk/stubs/android/app/Activity.java" \
  "$here/apk/stubs/android/os/Bundle.java" || fail "javac stubs"
javac --release 8 -Xlint:all -Werror -cp "$work/stubs:$work/aar/classes.jar" -d "$work/app" \
  "$here/apk/VerifyActivity.java" || fail "javac VerifyActivity.java against the AAR's classes"
cat >"$work/proguard.pro" <<EOF
-injars $work/aar/classes.jar
-injars $work/app
-outjars $work/shrunk.jar
-libraryjars $work/jdk/java.base
-libraryjars $work/stubs
-include $work/aar/proguard.txt
-keep class $app_class { *; }
EOF
if [[ ! -f "$work/aar/proguard.txt" ]]; then
  sed -i '/-include/d' "$work/proguard.pro"
fi
proguard @"$work/proguard.pro" >"$work/proguard.log" 2>&1 ||
  { cat "$work/proguard.log" >&2; fail "ProGuard refused the AAR's classes with the app's"; }
# The native methods by name and descriptor, before and after.
natives() {  # natives JAR - the accessor's native methods, one a line, sorted (none if it is gone)
  { javap -cp "$1" -p -s "$accessor" 2>/dev/null || true; } |
    awk '/ native / { name = $0; getline; print name " " $2 }' | sed 's/^ *//' | LC_ALL=C sort
}
natives "$work/aar/classes.jar" >"$work/natives.aar"
[[ $(wc -l <"$work/natives.aar") -eq 7 ]] || fail "the AAR's $accessor does not have 7 native methods"
natives "$work/shrunk.jar" >"$work/natives.shrunk"
if ! diff -u "$work/natives.aar" "$work/natives.shrunk" >"$work/natives.diff"; then
  cat "$work/natives.diff" >&2
  fail "ProGuard renamed or removed native methods of $accessor (- the AAR's, + after shrinking):" \
    "the AAR's proguard.txt does not keep them, and the virtual machine binds them by name"
fi

echo "--- apk: classes.dex from smali"
smali assemble --api 21 -o "$work/raw/classes.dex" "$here/apk/VerifyActivity.smali" ||
  fail "smali could not assemble VerifyActivity.smali"
# Both forms' shape: the superclass, the methods declared and the methods
# called, each as class.name(descriptor) with the class in slashes.
sed -n -e 's/^\.super L\(.*\);$/extends \1/p' -e 's/^\.method .* \([^ ]*\)$/declares \1/p' \
  -e 's/.*invoke-[a-z/]* {[^}]*}, L\([^;]*\);->\(.*\)$/calls \1.\2/p' \
  "$here/apk/VerifyActivity.smali" | LC_ALL=C sort -u >"$work/shape.smali"
# javap names a constructor by its class and leaves out the class of the
# class's own members.
javap -c -p -s -cp "$work/app" "$app_class" | awk -v self="${app_class//.//}" '
  / class .* extends / { sub(/.* extends /, ""); sub(/ .*/, ""); gsub(/\./, "/"); print "extends " $0 }
  /^  [a-z].*\);$/ { name = $0; sub(/\(.*/, "", name); sub(/.* /, "", name)
                     if (name ~ /\./) name = "<init>"
                     getline; print "declares " name $2 }
  /\/\/ (Interface)?Method / { ref = $0; sub(/.*Method /, "", ref); gsub(/"/, "", ref); sub(/:\(/, "(", ref)
                               if (ref !~ /\./) ref = self "." ref
                               print "calls " ref }' | LC_ALL=C sort -u >"$work/shape.java"
diff -u "$work/shape.smali" "$work/shape.java" >&2 ||
  fail "VerifyActivity.smali and VerifyActivity.java differ in superclass, methods or calls (- smali, + Java)"

echo "--- apk: aapt package, 16 KB alignment, apksigner"
abis=()
for dir in "$work"/aar/jni/*/; do
  abi="$(basename "$dir")"
  [[ -f "$dir/libPelixJniNative.so" ]] || fail "the AAR's jni/$abi holds no libPelixJniNative.so"
  mkdir -p "$work/raw/lib/$abi"
  cp "$dir/libPelixJniNative.so" "$work/raw/lib/$abi/"
  abis+=("$abi")
done
[[ ${#abis[@]} -gt 0 ]] || fail "the AAR has no jni/<abi> libraries"
aapt package -f -M "$work/manifest/AndroidManifest.xml" -I "$framework" -0 so \
  -F "$work/unaligned.apk" "$work/raw" >"$work/aapt.log" 2>&1 ||
  { cat "$work/aapt.log" >&2; fail "aapt package"; }
tools align "$work/unaligned.apk" "$work/aligned.apk" 16384 || fail "aligning the libraries to 16 KB"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj "/CN=pelix throwaway APK signer" >/dev/null 2>&1 || fail "openssl: making the signing key"
openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$work/key.pk8" &&
  openssl x509 -in "$work/cert.pem" -outform DER -out "$work/cert.der" || fail "openssl: key formats"
apksigner sign --key "$work/key.pk8" --cert "$work/cert.der" --out "$apk" "$work/aligned.apk" ||
  fail "apksigner sign"
rm -f "$apk.idsig"

echo "--- apk: the shrunk classes on this JVM against the APK's x86_64 library"
mkdir "$work/lib"
unzip -q -j "$apk" lib/x86_64/libPelixJniNative.so -d "$work/lib" || fail "the APK has no lib/x86_64"
javac --release 8 -cp "$work/shrunk.jar:$work/stubs" -d "$work/run" "$here/apk/ShrunkRun.java" ||
  fail "ShrunkRun does not compile against the shrunk jar: ProGuard changed the app class"
# The library's imports come from the shims named libc.so and liblog.so;
# the version label is fixed when the library is built.
env LD_LIBRARY_PATH="$run_dir/lib" java -Djava.library.path="$work/lib" \
  -cp "$work/run:$work/shrunk.jar:$work/stubs" com.brisquane.security.pelix.apkcheck.ShrunkRun \
  R3A002 "$run_dir/content" "$run_dir/content.changed" "$run_dir/block" "$authentic" "$changed" \
  >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the shrunk classes' verification"; }
grep '^shrunk run' "$work/run.log"
echo "android apk: $apk ($(stat -c %s "$apk") bytes; ${abis[*]})"
