#!/usr/bin/env bash
# Builds the project and runs every test through ctest.
#   scripts/test.sh              native build (build/native)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build/asan)
#   scripts/test.sh --arm        32-bit ARM cross build, tests under qemu-arm (build/armhf)
#   scripts/test.sh --arm64      64-bit ARM cross build, tests under qemu-aarch64 (build/arm64)
#   scripts/test.sh --tsan       ThreadSanitizer (build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-native}"
jobs="$(nproc)"
# ARM runs: every test on qemu's "max" core, which has the crypto extension's
# instructions, then the tests labelled crypto again on an older core, so the
# hardware kernels and the portable paths both run.  qemu's cortex-a53 model
# (64-bit ARM) has the SHA-1 instructions too, so there the second pass also
# rules the hardware kernels out with PELIX_CPU_DISABLE=all: the pass then
# runs what a core without the crypto extension runs.
older_cpu=""
older_env=()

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
    dir=build/armhf older_cpu=cortex-a15 ;;
  --arm64)
    scripts/setup-debian.sh --arm64
    cmake -S . -B build/arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DPELIX_BUILD_JAVA=OFF
    dir=build/arm64 older_cpu=cortex-a53 older_env=(PELIX_CPU_DISABLE=all) ;;
  *) echo "usage: $0 [--sanitize|--tsan|--arm|--arm64]" >&2; exit 2 ;;
esac

cmake --build "$dir" -j "$jobs"
if [[ -z "$older_cpu" ]]; then
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
else
  QEMU_CPU=max ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  echo "--- tests labelled crypto again: QEMU_CPU=$older_cpu ${older_env[*]}"
  env QEMU_CPU="$older_cpu" "${older_env[@]}" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L crypto
fi
