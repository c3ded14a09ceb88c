#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; does nothing when all
# of it is there.  Run as root, or with sudo available; where neither is, it
# prints the apt-get line for root to run and fails.
#   scripts/setup-debian.sh [SET] [--check]
# SET is one of
#   (none)     native build, tests, Java, fuzzing
#   --demo     only what scripts/demo.sh builds and runs: the library, the
#              pelix tool and the Java API
#   --arm      also the 32-bit ARM cross build and qemu
#   --arm64    also the 64-bit ARM cross build and qemu
#   --x86      also the 32-bit x86 cross build (Debian's i686-linux-gnu
#              compilers and the i386 libraries; not gcc-multilib, which
#              cannot be installed beside the ARM cross compilers); the
#              programs run natively
#   --android  what scripts/android.sh needs: clang and lld for the Android
#              builds, the glibc cross compilers (ARM and 32-bit x86), qemu
#              and the 32-bit x86 C library that run them here,
#              zip for the AAR, and Debian's Android tools for the APK built
#              from it (aapt with framework-res.apk, zipalign, apksigner, the
#              smali assembler, ProGuard)
# --check installs nothing: it names what is missing, with the line that would
# install it, and succeeds either way (for a machine where someone else
# installs packages).
set -euo pipefail

# The library needs no third-party library.  The pelix tool reads keys and
# signs through libcrypto (libssl-dev); the token test uses SoftHSM2 through
# OpenSSL's pkcs11 engine; GMP's mpz is an oracle of the tests; the published
# SHA-1 collision detector's C sources (librust-sha1collisiondetection-dev)
# are a reference of the benchmarks only; scripts/bench-tool.sh times the
# tool with hyperfine.
demo=(cmake ninja-build g++ openssl libssl-dev openjdk-17-jdk-headless)
tests=(clang libclang-rt-14-dev clang-format-15 pkg-config libgmp-dev
       libgtest-dev libgmock-dev libbenchmark-dev librust-sha1collisiondetection-dev
       junit5 valgrind file groff-base jq
       softhsm2 libengine-pkcs11-openssl sha1cdsum hyperfine)
arm=(crossbuild-essential-armhf qemu-user
     libgmp-dev:armhf libgtest-dev:armhf libbenchmark-dev:armhf
     libssl-dev:armhf libstdc++6:armhf)
arm64=(crossbuild-essential-arm64 qemu-user
       libgmp-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64
       libssl-dev:arm64 libstdc++6:arm64)
x86=(gcc-i686-linux-gnu g++-i686-linux-gnu
     libc6:i386 libgmp-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
     libssl-dev:i386 libstdc++6:i386)
android=(clang-14 lld llvm-14 qemu-user crossbuild-essential-armhf crossbuild-essential-arm64
         libc6:armhf libc6:arm64 gcc-i686-linux-gnu libc6-i386 zip unzip
         aapt android-framework-res zipalign apksigner libsmali-java proguard-cli)

want=("${demo[@]}")
foreign=""
check=""
set_given=""
for arg in "$@"; do
  case "$arg" in
    --demo) set_given=demo ;;
    --arm) want+=("${tests[@]}" "${arm[@]}"); foreign=armhf set_given=arm ;;
    --arm64) want+=("${tests[@]}" "${arm64[@]}"); foreign=arm64 set_given=arm64 ;;
    --x86) want+=("${tests[@]}" "${x86[@]}"); foreign=i386 set_given=x86 ;;
    --android) want+=("${android[@]}"); foreign="armhf arm64" set_given=android ;;
    --check) check=1 ;;
    *) echo "usage: $0 [--demo|--arm|--arm64|--x86|--android] [--check]" >&2; exit 2 ;;
  esac
done
[[ -z $set_given ]] && want+=("${tests[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

add_arch=""
new_arches=()
for arch in $foreign; do
  if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx "$arch"; then
    new_arches+=("$arch")
    add_arch+="dpkg --add-architecture $arch && "
  fi
done
root_line="${add_arch}apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [[ -n $check ]]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "to install them, run as root: $root_line" >&2
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  # sudo must be there and let this user run apt-get: without a password
  # (sudo -n), or after asking for one on a terminal.
  if command -v sudo >/dev/null &&
     { sudo -n true 2>/dev/null || { [[ -t 0 ]] && sudo -v; }; }; then
    sudo="sudo"
  else
    echo "$0: these Debian packages are missing: ${missing[*]}" >&2
    echo "Installing them needs root, and sudo cannot run here. As root, run:" >&2
    echo "  $root_line" >&2
    echo "then run this again (or give the script that called this --no-install)." >&2
    exit 1
  fi
fi
for arch in "${new_arches[@]}"; do
  $sudo dpkg --add-architecture "$arch"
done
echo "installing: ${missing[*]}" >&2
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
