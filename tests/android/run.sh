#!/usr/bin/env bash
# Runs an Android-built libPelixJniNative.so here, in glibc's loader: small
# shim libraries named libc.so and liblog.so (shim_libc.c, shim_liblog.c)
# export what the library imports, with bionic's LIBC and LIBLOG versions,
# and do it with glibc.  x86_64 runs natively, x86 natively as a 32-bit
# process built by Debian's i686 cross compiler (libc6-i386 or the
# cross compiler's own glibc; qemu-i386 on a host that cannot run it),
# arm64-v8a under qemu-aarch64,
# armeabi-v7a under qemu-arm with a copy of the library whose ELF header
# says hard-float (glibc's armhf loader refuses softfp objects; no floating
# point value crosses the library's interface, so the calls are the same).
#
# Runs the outside C program (tests/consumer/consumer.c) and a round trip:
# fresh content signed with the test PKI by the openssl command line, then
# verified by the library (authentic 0, a changed content byte 14, a changed
# signature byte 14), once as they come and once with
# PELIX_CPU_DISABLE=all; under qemu on its "max" core and on an older one.
#
# This shows that the Android build's code computes the right answers and
# that its imports are all bionic names.  It does not exercise bionic itself:
# its loader, its libc, its liblog.
#
# With --own-keys (a library built with root keys of its own) the block,
# signed under the test PKI's live root, must be refused with 7 instead,
# changed or not.
#
#   tests/android/run.sh [--own-keys] LIB ABI WORK_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
authentic=0 changed=14
if [[ "${1:-}" == --own-keys ]]; then
  shift
  authentic=7 changed=7
fi
lib="$1" abi="$2" work="$3"
fail() { echo "android run ($abi): FAILED: $*" >&2; exit 1; }
# put_u32le FILE OFFSET VALUE, flip_byte FILE OFFSET: in place.
put_u32le() {
  printf %b "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) \
    $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
flip_byte() {
  local b
  b=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf %b "$(printf '\\x%02x' $((b ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

case "$abi" in
  x86_64) cc=gcc runner=() cores=(native) ;;
  x86) cc=i686-linux-gnu-gcc runner=() cores=(native) ;;
  arm64-v8a) cc=aarch64-linux-gnu-gcc runner=(qemu-aarch64 -L /) cores=(max cortex-a53) ;;
  armeabi-v7a) cc=arm-linux-gnueabihf-gcc runner=(qemu-arm -L /) cores=(max cortex-a15) ;;
  *) fail "unknown ABI" ;;
esac
command -v "$cc" >/dev/null || fail "$cc missing (scripts/setup-debian.sh --android installs it)"

rm -rf "$work"
mkdir -p "$work/lib"
if [[ "$abi" == armeabi-v7a ]]; then
  # e_flags: EF_ARM_ABI_FLOAT_SOFT (0x200) becomes EF_ARM_ABI_FLOAT_HARD (0x400).
  cp "$lib" "$work/lib/libPelixJniNative.so"
  flags=$(od -An -tu4 -j36 -N4 "$lib" | tr -d ' ')
  ((flags & 0x200)) || fail "armeabi-v7a library without the softfp flag (e_flags $flags)"
  put_u32le "$work/lib/libPelixJniNative.so" 36 $(((flags & ~0x200) | 0x400))
else
  cp "$lib" "$work/lib/libPelixJniNative.so"
fi

# The shims, then the programs against the library (the shims' folder only
# for the library's own needs: a -L there would give the programs the shim
# as their C library).
"$cc" -shared -fPIC -O2 -Wall -Wextra -o "$work/lib/libc.so" -Wl,-soname,libc.so \
  -Wl,--version-script="$here/shim_libc.map" "$here/shim_libc.c" || fail "libc.so shim"
"$cc" -shared -fPIC -O2 -Wall -Wextra -o "$work/lib/liblog.so" -Wl,-soname,liblog.so \
  -Wl,--version-script="$here/shim_liblog.map" "$here/shim_liblog.c" || fail "liblog.so shim"
for program in consumer roundtrip; do
  src="$here/$program.c"
  [[ "$program" == consumer ]] && src="$root/tests/consumer/consumer.c"
  "$cc" -std=c99 -O2 -Wall -Wextra -I"$root/include" -o "$work/$program" "$src" "$here/tls_slot.c" \
    "$work/lib/libPelixJniNative.so" -Wl,-rpath-link,"$work/lib" || fail "building $program"
done

# Fresh content (not a whole number of SHA-1 blocks or of the round trip's
# chunks) signed by the test PKI's signer with the openssl command line, a
# signer independent of the library: version 1, the certificate area,
# algorithm 1, then the signature over SHA-1(header) || SHA-1(content).
head -c 70001 /dev/urandom >"$work/content"
pki="$root/tests/pki"
cert_length=$(stat -c %s "$pki/signer.cert.der")
be16() { printf %b "$(printf '\\x%02x\\x%02x' $(($1 >> 8)) $(($1 & 255)))"; }
{ printf '\x00\x01'; be16 $((cert_length + 2)); be16 "$cert_length"
  cat "$pki/signer.cert.der"; printf '\x01'; } >"$work/header"
{ openssl dgst -sha1 -binary "$work/header"; openssl dgst -sha1 -binary "$work/content"; } \
  >"$work/signed" || fail "openssl dgst"
openssl dgst -sha1 -sign "$pki/signer.key.pem" -out "$work/signature" "$work/signed" ||
  fail "openssl signing"
{ cat "$work/header"; be16 "$(stat -c %s "$work/signature")"; cat "$work/signature"; } >"$work/block"
# Two changed copies.
cp "$work/content" "$work/content.changed"
cp "$work/block" "$work/block.changed"
flip_byte "$work/content.changed" $(($(stat -c %s "$work/content") / 2))
flip_byte "$work/block.changed" $(($(stat -c %s "$work/block") - 1))

run() {
  env LD_LIBRARY_PATH="$work/lib" "$@"
}
expect() {  # expect CODE LABEL COMMAND... - the command's exit status is CODE
  local want="$1" label="$2" status=0
  shift 2
  run "$@" >"$work/out" 2>&1 || status=$?
  if [[ "$status" != "$want" ]]; then
    cat "$work/out" >&2
    fail "$label: exit status $status, expected $want"
  fi
}
for core in "${cores[@]}"; do
  for disable in "" all; do
    label="core $core${disable:+, PELIX_CPU_DISABLE=$disable}"
    cpu=()
    [[ "$core" != native ]] && cpu=(QEMU_CPU="$core")
    envs=("${cpu[@]}" PELIX_CPU_DISABLE="$disable")
    expect 0 "consumer, $label" env "${envs[@]}" "${runner[@]}" "$work/consumer"
    expect $authentic "authentic content, $label" env "${envs[@]}" "${runner[@]}" "$work/roundtrip" \
      "$work/content" "$work/block"
    # The library's log lines reach logcat's stand-in.
    grep -q "LIVE" "$work/out" || { cat "$work/out" >&2; fail "no log line, $label"; }
    expect $changed "changed content, $label" env "${envs[@]}" "${runner[@]}" "$work/roundtrip" \
      "$work/content.changed" "$work/block"
    expect $changed "changed signature, $label" env "${envs[@]}" "${runner[@]}" "$work/roundtrip" \
      "$work/content" "$work/block.changed"
    echo "android run ($abi): $label: consumer ok, round trip $authentic/$changed/$changed"
  done
done
