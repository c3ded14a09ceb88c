#!/usr/bin/env bash
# Builds the project and runs every test through ctest.
#   scripts/test.sh              native build (build/native)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build/asan)
#   scripts/test.sh --arm        32-bit ARM cross build, tests under qemu-arm (build/armhf)
#   scripts/test.sh --tsan       ThreadSanitizer (build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-native}"
jobs="$(nproc)"

case "$mode" in
  native|"")
    scripts/setup-debian.sh
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    dir=build/native ;;
  --sanitize)
    scripts/setup-debian.sh
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DPELIX_SANITIZE=address,undefined -DPELIX_BUILD_BENCHMARKS=OFF
    dir=build/asan ;;
  --tsan)
    scripts/setup-debian.sh
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPELIX_SANITIZE=thread -DPELIX_BUILD_BENCHMARKS=OFF -DPELIX_BUILD_JAVA=OFF
    dir=build/tsan ;;
  --arm)
    scripts/setup-debian.sh --arm
    cmake -S . -B build/armhf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DPELIX_BUILD_JAVA=OFF
    dir=build/armhf ;;
  *) echo "usage: $0 [--sanitize|--tsan|--arm]" >&2; exit 2 ;;
esac

cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
