#!/usr/bin/env bash
# Ours against OpenSSL's libcrypto on the same work, as ratios from one run.
#
#   scripts/bench-insns.sh [--arm] [--arm64] [--x86] [--reps R] [--scale K]
#
# ARM (--arm: 32-bit, -cpu max and -cpu cortex-a15; --arm64: 64-bit, -cpu max
# and -cpu cortex-a53): cross-builds bench/insn_work for the architecture
# (build/armhf, build/arm64, as scripts/test.sh does), then counts guest
# instructions under qemu-user with the plugin bench/qemu/insn_count.c for N
# and 11·N operations; (count(11·N) - count(N)) / (10·N) is one operation,
# start-up and set-up cancelling.  Counts repeat R times (default 3).  Work:
#   sha1    SHA-1 over 64 KiB          OpenSSL: EVP digest, reused context
#   sha1-64 one 64-byte SHA-1 update   OpenSSL: EVP_DigestUpdate, reused context
#   rsa     RSA-1024 verify, e = 65537 OpenSSL: the fewer of RSA_verify and
#                                      EVP_PKEY_verify with a reused context
#   verify  Sec_PELIX_VerifySignature  OpenSSL: the same checks, certificate
#                                      parsed each time, and parsed once
# Each table row is ours and OpenSSL in instructions per operation and the
# ratio ours/OpenSSL (lower is better for us), min-max over the repetitions.
# PELIX_CPU_DISABLE in the environment passes through to the programs.
#
# x86-64 (--x86): runs the Google Benchmark comparisons in bench/ (build/native)
# with R repetitions (default 5), interleaved, and prints ours/OpenSSL
# throughput (higher is better for us): median, and min-max over the
# repetitions paired in order.
#
# With no architecture named, runs all three.  --scale K multiplies every N.
set -euo pipefail
cd "$(dirname "$0")/.."

archs=()
reps=""
scale=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --arm|--arm64|--x86) archs+=("${1#--}") ;;
    --reps) reps="$2"; shift ;;
    --scale) scale="$2"; shift ;;
    *) echo "usage: $0 [--arm] [--arm64] [--x86] [--reps R] [--scale K]" >&2; exit 2 ;;
  esac
  shift
done
[[ ${#archs[@]} -eq 0 ]] && archs=(arm arm64 x86)
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
work_dir=$(mktemp -d)
trap 'rm -rf "$work_dir"' EXIT

# build DIR SETUP_FLAG TARGETS [cmake args...] - configures DIR when it is new
# and builds TARGETS (space-separated) in it.
build() {
  local dir="$1" flag="$2" target="$3"
  shift 3
  scripts/setup-debian.sh ${flag:+"$flag"}
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  # shellcheck disable=SC2086  # the targets are meant to split
  cmake --build "$dir" -j "$jobs" --target $target >/dev/null
}

# --- ARM: guest instructions under qemu-user ---------------------------------
# Operations per count (N; the second count does 11·N).
declare -A base_n=([sha1]=4 [sha1-64]=2000 [rsa]=5 [verify]=4)

plugin=""
plugin_build() {
  [[ -n "$plugin" ]] && return
  plugin="$work_dir/libinsn_count.so"
  gcc -shared -fPIC -O2 bench/qemu/insn_count.c -o "$plugin"
}

# count QEMU CPU PROG WORK IMPL N - guest instructions of one run.
count() {
  local qemu="$1" cpu="$2" prog="$3" work="$4" impl="$5" n="$6" out="$work_dir/count"
  "$qemu" -L / -cpu "$cpu" -plugin "$plugin,out=$out" "$prog" "$work" "$impl" "$n" >/dev/null
  cat "$out"
}

# per_op QEMU CPU PROG WORK IMPL - R figures, one per line: instructions of one
# operation, by difference of N and 11·N operations.
per_op() {
  local n=$((base_n[$4] * scale)) r small large
  for ((r = 0; r < ${reps:-3}; r++)); do
    small=$(count "$@" "$n")
    large=$(count "$@" $((11 * n)))
    echo $(((large - small) / (10 * n)))
  done
}

rows="$work_dir/rows"
: > "$rows"

# arm_row LABEL QEMU CPU PROG WORK OURS_IMPL REF_IMPL... - one table row; with
# several references, the one of fewest instructions is the reference.
arm_row() {
  local label="$1" qemu="$2" cpu="$3" prog="$4" work="$5" ours_impl="$6"
  shift 6
  local ours ref="" ref_name="" candidate
  ours=$(per_op "$qemu" "$cpu" "$prog" "$work" "$ours_impl" | paste -sd,)
  for impl in "$@"; do
    candidate=$(per_op "$qemu" "$cpu" "$prog" "$work" "$impl" | paste -sd,)
    if [[ -z "$ref" ]] || (( $(echo "$candidate" | cut -d, -f1) < $(echo "$ref" | cut -d, -f1) )); then
      ref="$candidate"
      ref_name="$impl"
    fi
  done
  echo "$label|$cpu|$work|$ours_impl|$ours|$ref_name|$ref" >> "$rows"
}

arm_arch() {
  local arch="$1" dir qemu cpus
  if [[ "$arch" == arm ]]; then
    build build/armhf --arm insn_work -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
      -DPELIX_BUILD_JAVA=OFF
    dir=build/armhf qemu=qemu-arm cpus="max cortex-a15"
  else
    build build/arm64 --arm64 insn_work -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
      -DPELIX_BUILD_JAVA=OFF
    dir=build/arm64 qemu=qemu-aarch64 cpus="max cortex-a53"
  fi
  plugin_build
  local prog="$dir/bench/insn_work"
  for cpu in $cpus; do
    echo "counting: $arch -cpu $cpu" >&2
    arm_row "$arch" "$qemu" "$cpu" "$prog" sha1 ours openssl
    arm_row "$arch" "$qemu" "$cpu" "$prog" sha1-64 ours openssl
    arm_row "$arch" "$qemu" "$cpu" "$prog" rsa ours openssl openssl-evp
    arm_row "$arch" "$qemu" "$cpu" "$prog" verify ours openssl
    arm_row "$arch" "$qemu" "$cpu" "$prog" verify ours openssl-parsed
  done
}

print_arm_table() {
  [[ -s "$rows" ]] || return 0
  echo
  echo "Guest instructions per operation (qemu-user, by difference of N and 11·N)${PELIX_CPU_DISABLE:+, PELIX_CPU_DISABLE=$PELIX_CPU_DISABLE}"
  python3 - "$rows" <<'EOF'
import statistics, sys
work_names = {"sha1": "SHA-1, 64 KiB", "sha1-64": "SHA-1 update 64B", "rsa": "RSA-1024 verify",
              "verify": "VerifySignature"}
ref_names = {("sha1", "openssl"): "EVP, reused context",
             ("sha1-64", "openssl"): "EVP_DigestUpdate",
             ("rsa", "openssl"): "RSA_verify",
             ("rsa", "openssl-evp"): "EVP_PKEY_verify, reused",
             ("verify", "openssl"): "same checks",
             ("verify", "openssl-parsed"): "same, cert parsed once"}
print(f"{'arch':6} {'cpu':11} {'work':16} {'ours':>10} {'OpenSSL':>10}  {'reference':24} {'ours/OpenSSL':>12} {'min-max':>13}")
for line in open(sys.argv[1]):
    arch, cpu, work, _, ours, ref_name, ref = line.strip().split("|")
    o = [int(x) for x in ours.split(",")]
    r = [int(x) for x in ref.split(",")]
    ratios = [a / b for a, b in zip(o, r)]
    print(f"{arch:6} {cpu:11} {work_names[work]:16} {statistics.median(o):>10.0f} "
          f"{statistics.median(r):>10.0f}  {ref_names[(work, ref_name)]:24} {statistics.median(ratios):>12.3f} "
          f"{min(ratios):>6.3f}-{max(ratios):.3f}")
EOF
}

# --- x86-64: throughput, Google Benchmark ------------------------------------
x86() {
  build build/native "" "bench_crypto bench_block"
  local r="${reps:-5}" flags
  flags=(--benchmark_repetitions="$r" --benchmark_enable_random_interleaving=true
         --benchmark_format=json)
  echo "timing: x86-64 ($r repetitions)" >&2
  build/native/bench/bench_crypto "${flags[@]}" \
    --benchmark_filter='BM_sha1_(openssl|pelix_heap)/(64|65536)$|BM_rsa_verify_(openssl|pelix_heap)/1024$' \
    > "$work_dir/crypto.json" 2>/dev/null
  build/native/bench/bench_block "${flags[@]}" \
    --benchmark_filter='BM_PelixVerifySignature/0$|BM_OpenSsl' > "$work_dir/block.json" 2>/dev/null
  echo
  echo "x86-64 throughput, ours/OpenSSL (higher is better for us; $r repetitions)"
  python3 - "$work_dir/crypto.json" "$work_dir/block.json" <<'EOF'
import json, statistics, sys
runs = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"], []).append(b["real_time"])
pairs = [
    ("SHA-1, 64 KiB", "BM_sha1_pelix_heap/65536", "BM_sha1_openssl/65536", "EVP, reused context"),
    ("SHA-1 update 64B", "BM_sha1_pelix_heap/64", "BM_sha1_openssl/64", "EVP_DigestUpdate"),
    ("RSA-1024 verify", "BM_rsa_verify_pelix_heap/1024", "BM_rsa_verify_openssl/1024",
     "EVP_PKEY_verify, reused context"),
    ("VerifySignature", "BM_PelixVerifySignature/0", "BM_OpenSslSameChecks",
     "same checks"),
    ("VerifySignature", "BM_PelixVerifySignature/0", "BM_OpenSslChecksParsedOnce",
     "same checks, cert parsed once"),
]
print(f"{'work':16} {'reference':32} {'ours/OpenSSL':>12} {'min-max':>13}")
for work, ours, ref, ref_name in pairs:
    if ours not in runs or ref not in runs:
        print(f"{work:16} {ref_name:32} {'(not run)':>12}")
        continue
    # Rate ratio = reference time / our time, repetition by repetition.
    ratios = [r / o for o, r in zip(runs[ours], runs[ref])]
    print(f"{work:16} {ref_name:32} {statistics.median(ratios):>12.3f} "
          f"{min(ratios):>6.3f}-{max(ratios):.3f}")
EOF
}

for arch in "${archs[@]}"; do
  case "$arch" in
    arm|arm64) arm_arch "$arch" ;;
  esac
done
print_arm_table
for arch in "${archs[@]}"; do
  [[ "$arch" == x86 ]] && x86
done
exit 0
