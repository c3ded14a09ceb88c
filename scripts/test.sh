#!/usr/bin/env bash
# Builds the project and runs every test through ctest.
#   scripts/test.sh              native build (build/native)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build/asan)
#   scripts/test.sh --arm        32-bit ARM cross build, tests under qemu-arm (build/armhf)
#   scripts/test.sh --arm64      64-bit ARM cross build, tests under qemu-aarch64 (build/arm64)
#   scripts/test.sh --tsan       ThreadSanitizer (build/tsan)
# PELIX_JOBS=N builds and tests with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-native}"
jobs="${PELIX_JOBS:-$(nproc)}"
# ARM runs: every test on qemu's "max" core, which has the crypto extension's
# instructions, then the tests labelled crypto again on an older core, so the
# hardware kernels and the portable paths both run.  qemu's cortex-a53 model
# (64-bit ARM) has the SHA-1 instructions too, so there the second pass also
# rules the hardware kernels out with PELIX_CPU_DISABLE=all, and Debian's
# arm64 Nettle (a "fat" build, which picks the SHA-1 instructions itself)
# is held to its plain code with NETTLE_FAT_OVERRIDE=none: the pass then runs
# what a core without the crypto extension runs.
older_cpu=""
older_env=()

# The configurations are CMakePresets.json's; each builds in build/<preset>.
case "$mode" in
  native|"") preset=native setup=() ;;
  --sanitize) preset=asan setup=() ;;
  --tsan) preset=tsan setup=() ;;
  --arm) preset=armhf setup=(--arm) older_cpu=cortex-a15 ;;
  --arm64)
    preset=arm64 setup=(--arm64) older_cpu=cortex-a53
    older_env=(PELIX_CPU_DISABLE=all NETTLE_FAT_OVERRIDE=none) ;;
  *) echo "usage: $0 [--sanitize|--tsan|--arm|--arm64]" >&2; exit 2 ;;
esac
scripts/setup-debian.sh "${setup[@]}"
cmake --preset "$preset"
dir=build/$preset

cmake --build "$dir" -j "$jobs"
if [[ -z "$older_cpu" ]]; then
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
else
  QEMU_CPU=max ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  echo "--- tests labelled crypto again: QEMU_CPU=$older_cpu ${older_env[*]}"
  env QEMU_CPU="$older_cpu" "${older_env[@]}" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L crypto
fi
