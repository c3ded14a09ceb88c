#!/usr/bin/env bash
# Static, position-independent GMP and Nettle for one Android ABI, built with
# the same clang, target and sysroot as the library, while the project's CMake
# still asks for them.  Sources are Debian's (apt-get source, into a private
# package list under the deps folder); the results are cached per ABI:
#   <deps>/<abi>/include, <deps>/<abi>/lib/libgmp.a, libnettle.a
#
#   tests/android/deps.sh DEPS_DIR ABI SYSROOT [JOBS]
# PELIX_ANDROID_LLVM names a folder holding clang and the llvm tools (a real
# NDK's toolchains/llvm/prebuilt/linux-x86_64/bin); by default Debian's
# clang-14 and llvm-*-14.
set -euo pipefail
deps="$1" abi="$2" sysroot="$3" jobs="${4:-4}"
out="$deps/$abi"
if [[ -f "$out/lib/libgmp.a" && -f "$out/lib/libnettle.a" ]]; then
  exit 0
fi
fail() { echo "android deps: FAILED: $*" >&2; exit 1; }
command -v m4 >/dev/null || fail "m4 missing (scripts/setup-debian.sh --android installs it)"

# The sources, once.
src="$deps/src"
if [[ ! -f "$src/.fetched" ]]; then
  mkdir -p "$src/lists/partial" "$src/cache/archives/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$src/sources.list"
  apt=(-o Dir::Etc::SourceList="$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
       -o Dir::State::Lists="$src/lists" -o Dir::Cache="$src/cache"
       -o APT::Sandbox::User=root)
  apt-get "${apt[@]}" update >"$src/fetch.log" 2>&1 || { cat "$src/fetch.log" >&2; fail "apt-get update"; }
  (cd "$src" && apt-get "${apt[@]}" source --download-only gmp nettle) >>"$src/fetch.log" 2>&1 ||
    { cat "$src/fetch.log" >&2; fail "apt-get source gmp nettle"; }
  touch "$src/.fetched"
fi

case "$abi" in
  armeabi-v7a) target=armv7a-linux-androideabi21 host=armv7a-unknown-linux-androideabi
               gmp_host=armcortexa7-unknown-linux-androideabi extra=-mthumb gmp_flags=() ;;
  arm64-v8a) target=aarch64-linux-android21 host=aarch64-unknown-linux-android
             gmp_host=aarch64-unknown-linux-android extra="" gmp_flags=() ;;
  x86_64) target=x86_64-linux-android21 host=x86_64-unknown-linux-android
          gmp_host=x86_64-unknown-linux-android extra="" gmp_flags=(--enable-fat) ;;
  *) fail "unknown ABI $abi" ;;
esac

work="$deps/work-$abi"
rm -rf "$work"
mkdir -p "$work" "$out"
for tarball in "$src"/gmp_*.orig.tar.* "$src"/nettle_*.orig.tar.*; do
  [[ "$tarball" == *.asc ]] || tar -C "$work" -xf "$tarball"
done
gmp_dir="$(ls -d "$work"/gmp-*)" nettle_dir="$(ls -d "$work"/nettle-*)"
# Debian's GMP tarball has no doc folder, which configure still names.
mkdir -p "$gmp_dir/doc"
printf 'all:\ninstall:\nclean:\ndistclean:\n' >"$gmp_dir/doc/Makefile.in"
# Unpacking gives every file the same time: keep make from re-running autotools.
find "$gmp_dir" "$nettle_dir" \( -name 'configure' -o -name 'Makefile.in' -o -name 'config.in' \
  -o -name '*.info' \) -exec touch {} +

if [[ -n "${PELIX_ANDROID_LLVM:-}" ]]; then
  llvm="$PELIX_ANDROID_LLVM/" suffix=""
else
  llvm="" suffix=-14
fi
export CC="${llvm}clang$suffix --target=$target --sysroot=$sysroot -fuse-ld=lld $extra"
export CFLAGS="-O2 -fPIC -ffunction-sections -fdata-sections"
export AR=${llvm}llvm-ar$suffix RANLIB=${llvm}llvm-ranlib$suffix NM=${llvm}llvm-nm$suffix
unset LIBRARY_PATH
log="$deps/$abi.log"
(cd "$gmp_dir" &&
  ./configure --host="$gmp_host" --prefix="$out" --enable-static --disable-shared --with-pic \
    "${gmp_flags[@]}" && make -j"$jobs" && make install) >"$log" 2>&1 ||
  { tail -40 "$log" >&2; fail "GMP for $abi (log: $log)"; }
(cd "$nettle_dir" &&
  ./configure --host="$host" --prefix="$out" --libdir="$out/lib" --enable-static \
    --disable-shared --enable-pic --disable-documentation --disable-openssl \
    --with-include-path="$out/include" --with-lib-path="$out/lib" &&
  make -j"$jobs" libnettle.a && make install-headers install-static) >>"$log" 2>&1 ||
  { tail -40 "$log" >&2; fail "Nettle for $abi (log: $log)"; }
rm -rf "$work"
