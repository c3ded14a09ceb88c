#!/usr/bin/env bash
# Checks the APK that tests/android/apk.sh builds from the AAR, with what
# Android's installer and Play look at, read by Debian's Android tools and,
# for the offsets, by this script itself from the zip headers:
#
#   - the entries: the manifest, classes.dex, lib/<abi>/libPelixJniNative.so
#     for each ABI, and apksigner's META-INF files, nothing else;
#   - each library stored (not compressed), its data at a multiple of 16 KB
#     (read from its local header: what a device with 16 KB pages maps
#     straight from the APK), and the same bytes as the AAR's jni/<abi>;
#   - zipalign -c -p 4 (which knows only 4 KB pages, so it cannot see a
#     library off its 16 KB boundary: the offsets above do);
#   - aapt dump badging: the package, sdkVersion 21, the launchable
#     activity, and native-code naming exactly the ABIs;
#   - the manifest's extractNativeLibs false, so that Android 6 and later
#     load the libraries from the APK rather than copying them out;
#   - classes.dex holding the app's class;
#   - apksigner verify: v1 (JAR), v2 and v3 signatures valid.
#
# The packaging checks come before the signature, so a faulty copy is
# refused for its fault even where the change broke the signature too.
#
#   tests/android/check-apk.sh APK AAR
set -euo pipefail
apk="$1" aar="$2"
# In the order aapt lists them (sorted).
abis=(arm64-v8a armeabi-v7a x86 x86_64)
page=16384
fail() { echo "android apk check: FAILED: $*" >&2; exit 1; }
[[ -f "$apk" ]] || fail "$apk missing"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$aar" 'jni/*' -d "$work/aar" || fail "$aar: no jni/ libraries"

{
  printf '%s\n' AndroidManifest.xml classes.dex
  for abi in "${abis[@]}"; do echo "lib/$abi/libPelixJniNative.so"; done
} | LC_ALL=C sort >"$work/want"
zipinfo -1 "$apk" >"$work/entries" || fail "not a zip archive"
grep -v '^META-INF/' "$work/entries" | LC_ALL=C sort >"$work/have"
diff -u "$work/want" "$work/have" >&2 || fail "entries differ (- expected, + found)"

u16le() { od -An -tu2 --endian=little -j"$2" -N2 "$1" | tr -d ' '; }
for abi in "${abis[@]}"; do
  entry="lib/$abi/libPelixJniNative.so"
  zipinfo -v "$apk" "$entry" >"$work/info" || fail "zipinfo $entry"
  grep -q 'compression method: *none (stored)' "$work/info" ||
    fail "$entry is compressed ($(sed -n 's/.*compression method: *//p' "$work/info")):" \
      "Android maps a library from the APK only if it is stored"
  header=$(sed -n 's/.*offset of local header from start of archive: *\([0-9]*\).*/\1/p' "$work/info")
  [[ -n "$header" ]] || fail "$entry: no local header offset"
  [[ "$(od -An -tx4 --endian=little -j"$header" -N4 "$apk" | tr -d ' ')" == 04034b50 ]] ||
    fail "$entry: no local header at $header"
  data=$((header + 30 + $(u16le "$apk" $((header + 26))) + $(u16le "$apk" $((header + 28)))))
  ((data % page == 0)) ||
    fail "$entry: data at offset $data, not at a 16 KB boundary ($data mod $page = $((data % page)))"
  unzip -p "$apk" "$entry" >"$work/lib.so"
  cmp -s "$work/lib.so" "$work/aar/jni/$abi/libPelixJniNative.so" ||
    fail "$entry differs from the AAR's jni/$abi library"
  printf 'android apk check: %s stored at %d (%d x 16 KB)\n' "$entry" "$data" $((data / page))
done
zipalign -c -p 4 "$apk" >"$work/zipalign" 2>&1 || { cat "$work/zipalign" >&2; fail "zipalign -c -p 4"; }

aapt dump badging "$apk" >"$work/badging" 2>&1 || { cat "$work/badging" >&2; fail "aapt dump badging"; }
native="native-code:$(printf " '%s'" "${abis[@]}")"
for line in "$native" "sdkVersion:'21'"; do
  grep -qxF "$line" "$work/badging" || { cat "$work/badging" >&2; fail "badging lacks $line"; }
done
grep -q "^package: name='com.brisquane.security.pelix.apkcheck' " "$work/badging" ||
  fail "badging: not the package com.brisquane.security.pelix.apkcheck"
grep -q "^launchable-activity: name='com.brisquane.security.pelix.apkcheck.VerifyActivity'" \
  "$work/badging" || fail "badging: VerifyActivity is not the launchable activity"
# android:extractNativeLibs is attribute 0x010104ea; false is 0x0 of type 0x12.
aapt dump xmltree "$apk" AndroidManifest.xml >"$work/manifest" || fail "aapt dump xmltree"
grep -qF 'android:extractNativeLibs(0x010104ea)=(type 0x12)0x0' "$work/manifest" ||
  fail "the manifest does not set extractNativeLibs false"
unzip -p "$apk" classes.dex >"$work/classes.dex"
baksmali list classes "$work/classes.dex" >"$work/classes" 2>&1 || fail "baksmali: classes.dex"
grep -qxF 'Lcom/brisquane/security/pelix/apkcheck/VerifyActivity;' "$work/classes" ||
  fail "classes.dex lacks the app's class"

apksigner verify -v "$apk" >"$work/signatures" 2>&1 || { cat "$work/signatures" >&2; fail "apksigner verify"; }
for scheme in "v1 scheme (JAR signing)" "v2 scheme (APK Signature Scheme v2)" \
  "v3 scheme (APK Signature Scheme v3)"; do
  grep -qxF "Verified using $scheme: true" "$work/signatures" ||
    { cat "$work/signatures" >&2; fail "not signed with the $scheme"; }
done
echo "android apk check: $(basename "$apk"): entries, stored libraries at 16 KB, zipalign," \
  "badging (${abis[*]}, sdkVersion 21), extractNativeLibs, classes.dex, signatures v1-v3 pass"
