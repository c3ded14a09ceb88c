#!/usr/bin/env bash
# Builds the project and runs every test through ctest; scripts/test.sh --help
# says how.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/test.sh [BUILD] [--no-install] [-j N]

Installs the Debian packages that building and testing need and are missing
(with apt-get, as root or through sudo), builds the library, the pelix tool,
the Java API, the tests, benchmarks and fuzz targets, and runs every test
through ctest.  Exits non-zero when a test fails.

BUILD is one of
  (none)       the native build, in build/native
  --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer, in build/asan
  --tsan       ThreadSanitizer, in build/tsan
  --arm        32-bit ARM cross build, tests under qemu-arm, in build/armhf
  --arm64      64-bit ARM cross build, tests under qemu-aarch64, in build/arm64
  --arm-state  32-bit ARM built for ARM state rather than Thumb-2 (the
               kernels' assembly runs in both): the crypto tests under
               qemu-arm, in build/armhf-arm
  --x86        32-bit x86 cross build (Debian's i686-linux-gnu compilers,
               the i386 libraries), the tests run natively, in build/x86

  --no-install  install nothing: only name the missing packages (for a machine
                where someone else installs them)
  -j N          build and test with N jobs (default: $PELIX_JOBS, else the
                number of CPUs)
  --help        this text

The pelix tool of a build is build/<dir>/tools/pelix.
EOF
}

mode=native
install=1
jobs="${PELIX_JOBS:-$(nproc)}"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --no-install) install="" ;;
    -j) [[ $# -ge 2 ]] || { echo "scripts/test.sh: -j needs a number" >&2; exit 2; }
        jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    --sanitize|--tsan|--arm|--arm64|--arm-state|--x86) mode=$1 ;;
    *) echo "scripts/test.sh: unknown option $1 (scripts/test.sh --help tells more)" >&2; exit 2 ;;
  esac
  shift
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "scripts/test.sh: -j needs a number, not '$jobs'" >&2; exit 2; }
# The packages, or with --no-install only what is missing of them.
setup() {
  if [[ -n $install ]]; then scripts/setup-debian.sh "$@"; else scripts/setup-debian.sh "$@" --check; fi
}
# ARM runs: every test on qemu's "max" core, which has the crypto extension's
# instructions, then the tests labelled crypto again on an older core, so the
# hardware kernels and the portable paths both run.  qemu's cortex-a53 model
# (64-bit ARM) has the SHA-1 instructions too, so there the second pass also
# rules the hardware kernels out with PELIX_CPU_DISABLE=all: the pass then
# runs what a core without the crypto extension runs.  The 32-bit x86 build
# runs on this machine's own CPU, so its second pass only rules the hardware
# kernels out.
older_cpu=""
older_env=()
only=()

# The configurations are CMakePresets.json's; each builds in build/<preset>.
case "$mode" in
  native) preset=native setup_args=() ;;
  --sanitize) preset=asan setup_args=() ;;
  --tsan) preset=tsan setup_args=() ;;
  --arm) preset=armhf setup_args=(--arm) older_cpu=cortex-a15 ;;
  --arm-state) preset=armhf-arm setup_args=(--arm) older_cpu=cortex-a15 only=(-L crypto) ;;
  --arm64)
    preset=arm64 setup_args=(--arm64) older_cpu=cortex-a53
    older_env=(PELIX_CPU_DISABLE=all) ;;
  --x86) preset=x86 setup_args=(--x86) older_env=(PELIX_CPU_DISABLE=all) ;;
esac
setup "${setup_args[@]}"
cmake --preset "$preset"
dir=build/$preset

cmake --build "$dir" -j "$jobs"
if [[ -z "$older_cpu" ]]; then
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  if [[ ${#older_env[@]} -gt 0 ]]; then
    echo "--- tests labelled crypto again: ${older_env[*]}"
    env "${older_env[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L crypto
  fi
else
  QEMU_CPU=max ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${only[@]}"
  echo "--- tests labelled crypto again: QEMU_CPU=$older_cpu ${older_env[*]}"
  env QEMU_CPU="$older_cpu" "${older_env[@]}" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L crypto
fi
