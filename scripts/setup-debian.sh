#!/usr/bin/env bash
# Installs what building and testing need on Debian 12; does nothing when all
# of it is there.  Run as root (or with sudo available).
#   scripts/setup-debian.sh          native build, tests, Java, fuzzing
#   scripts/setup-debian.sh --demo   only what scripts/demo.sh builds and runs:
#                                    the library, the pelix tool and the Java API
#   scripts/setup-debian.sh --arm    also the 32-bit ARM cross build and qemu
#   scripts/setup-debian.sh --arm64  also the 64-bit ARM cross build and qemu
set -euo pipefail

# The library needs no third-party library.  Nettle and GMP (here and in the
# ARM lists) are the pelix tool's, which signs with them, and GMP's mpz is an
# oracle of the tests.
demo=(cmake ninja-build g++ nettle-dev libgmp-dev openssl openjdk-17-jdk-headless)
tests=(clang libclang-rt-14-dev clang-format clang-tidy pkg-config libssl-dev
       libgtest-dev libgmock-dev libbenchmark-dev
       junit5 valgrind file groff-base)
arm=(crossbuild-essential-armhf qemu-user
     nettle-dev:armhf libgmp-dev:armhf libgtest-dev:armhf libbenchmark-dev:armhf
     libssl-dev:armhf libstdc++6:armhf)
arm64=(crossbuild-essential-arm64 qemu-user
       nettle-dev:arm64 libgmp-dev:arm64 libgtest-dev:arm64 libbenchmark-dev:arm64
       libssl-dev:arm64 libstdc++6:arm64)

want=("${demo[@]}")
foreign=""
case "${1:-}" in
  --demo) ;;
  --arm) want+=("${tests[@]}" "${arm[@]}"); foreign=armhf ;;
  --arm64) want+=("${tests[@]}" "${arm64[@]}"); foreign=arm64 ;;
  *) want+=("${tests[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if [[ -n "$foreign" ]] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  $sudo dpkg --add-architecture "$foreign"
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
