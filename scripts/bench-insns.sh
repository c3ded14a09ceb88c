#!/usr/bin/env bash
# Ours against OpenSSL's libcrypto (on ARM also BoringSSL's, Android's own)
# on the same work, as ratios from one run.
#
#   scripts/bench-insns.sh [--arm] [--arm64] [--x86] [--reps R] [--scale K]
#
# ARM (--arm: 32-bit, -cpu max and -cpu cortex-a15; --arm64: 64-bit, -cpu max
# and -cpu cortex-a53): cross-builds bench/insn_work and bench/insn_boringssl
# for the architecture (build/armhf, build/arm64, as scripts/test.sh does),
# then counts guest instructions under qemu-user with the plugin
# bench/qemu/insn_count.c for N and 11·N operations; (count(11·N) -
# count(N)) / (10·N) is one operation, start-up and set-up cancelling.
# Counts repeat R times (default 3).  Work, and what the references do:
#   sha1    SHA-1 over 64 KiB          EVP digest, reused context
#   sha1-64 one 64-byte SHA-1 update   EVP_DigestUpdate, reused context (OpenSSL)
#   rsa     RSA-1024 verify, e = 65537 the fewer of RSA_verify and
#                                      EVP_PKEY_verify with a reused context
#   verify  Sec_PELIX_VerifySignature  the same checks, the certificate
#                                      parsed each time; and parsed once
#                                      (BoringSSL: the signer's verify
#                                      context reused as well)
# BoringSSL is Debian's android-libboringssl (Android 13's, with its ARM
# assembly): `apt-get download` fetches it and its -dev package once into
# build/boringssl/debs; they are unpacked, never installed (the -dev
# packages of the two architectures conflict), into build/boringssl/<arch>.
# When that fails the script says why and shows OpenSSL alone.
# Each table row is ours in instructions per operation, then each
# reference's and the ratio ours/reference (lower is better for us), with
# min-max over the repetitions.  PELIX_CPU_DISABLE in the environment passes
# through to the programs.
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

# build PRESET SETUP_FLAG TARGETS [cmake args...] - configures build/PRESET
# from its preset (CMakePresets.json) when it is new (or when its BoringSSL
# root, bssl_dir, changed) and builds TARGETS (space-separated) in it.
bssl_dir=""
build() {
  local preset="$1" flag="$2" target="$3" dir="build/$1"
  shift 3
  scripts/setup-debian.sh ${flag:+"$flag"}
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake --preset "$preset" "$@" >/dev/null
  elif [[ -n "$bssl_dir" ]] &&
       ! grep -qx "PELIX_BORINGSSL_DIR:PATH=$bssl_dir" "$dir/CMakeCache.txt"; then
    cmake -B "$dir" -DPELIX_BORINGSSL_DIR="$bssl_dir" >/dev/null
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

# boringssl_fetch ARCH - unpacks BoringSSL for the Debian architecture ARCH
# into build/boringssl/ARCH, downloading its packages once, and sets bssl_dir
# to it; leaves bssl_dir empty, saying why, when it cannot.
boringssl_fetch() {
  local arch="$1" cache="$PWD/build/boringssl" pkg deb missing=()
  bssl_dir=""
  mkdir -p "$cache/debs"
  for pkg in android-libboringssl android-libboringssl-dev; do
    if ! compgen -G "$cache/debs/${pkg}_*_$arch.deb" >/dev/null; then
      missing+=("$pkg:$arch")
    fi
  done
  if [[ ${#missing[@]} -gt 0 ]] &&
     ! (cd "$cache/debs" && apt-get download "${missing[@]}") >"$work_dir/apt.log" 2>&1; then
    echo "BoringSSL: could not download ${missing[*]}:" \
         "$(grep -m1 '^E:' "$work_dir/apt.log" || tail -n1 "$work_dir/apt.log")" >&2
    echo "$arch: no BoringSSL figures, apt-get download of ${missing[*]} failed" >> "$notes"
    return 0
  fi
  if [[ ! -f "$cache/$arch/.unpacked" ]]; then
    rm -rf "$cache/$arch"
    for deb in "$cache/debs/"android-libboringssl_*_"$arch".deb \
               "$cache/debs/"android-libboringssl-dev_*_"$arch".deb; do
      if ! dpkg-deb -x "$deb" "$cache/$arch"; then
        echo "$arch: no BoringSSL figures, $deb did not unpack" >> "$notes"
        return 0
      fi
    done
    touch "$cache/$arch/.unpacked"
  fi
  bssl_dir="$cache/$arch"
}

rows="$work_dir/rows"
: > "$rows"
notes="$work_dir/notes"
: > "$notes"

# best QEMU CPU PROG WORK IMPL... - "IMPL|counts" of the implementation that
# takes the fewest instructions (first repetition).
best() {
  local qemu="$1" cpu="$2" prog="$3" work="$4" ref="" ref_name="" candidate impl
  shift 4
  for impl in "$@"; do
    candidate=$(per_op "$qemu" "$cpu" "$prog" "$work" "$impl" | paste -sd,)
    if [[ -z "$ref" ]] || ((${candidate%%,*} < ${ref%%,*})); then
      ref="$candidate"
      ref_name="$impl"
    fi
  done
  echo "$ref_name|$ref"
}

# arm_row ARCH QEMU CPU DIR WORK VARIANT OPENSSL_IMPLS BORINGSSL_IMPLS - one
# table row: ours, and the reference of each library that takes the fewest
# instructions (implementations space-separated); BoringSSL's is empty when
# its program is missing.
arm_row() {
  local arch="$1" qemu="$2" cpu="$3" dir="$4" work="$5" variant="$6" ours o b="|"
  ours=$(per_op "$qemu" "$cpu" "$dir/bench/insn_work" "$work" ours | paste -sd,)
  # shellcheck disable=SC2086  # the implementation lists are meant to split
  o=$(best "$qemu" "$cpu" "$dir/bench/insn_work" "$work" $7)
  if [[ -x "$dir/bench/insn_boringssl" ]]; then
    # shellcheck disable=SC2086
    b=$(best "$qemu" "$cpu" "$dir/bench/insn_boringssl" "$work" $8)
  fi
  echo "$arch|$cpu|$work|$variant|$ours|$o|$b" >> "$rows"
}

arm_arch() {
  local arch="$1" deb_arch dir qemu cpus preset flag
  if [[ "$arch" == arm ]]; then
    deb_arch=armhf dir=build/armhf qemu=qemu-arm cpus="max cortex-a15"
    preset=armhf flag=--arm
  else
    deb_arch=arm64 dir=build/arm64 qemu=qemu-aarch64 cpus="max cortex-a53"
    preset=arm64 flag=--arm64
  fi
  boringssl_fetch "$deb_arch"
  build "$preset" "$flag" insn_work -DPELIX_BORINGSSL_DIR="$bssl_dir"
  rm -f "$dir/bench/insn_boringssl"
  if [[ -n "$bssl_dir" ]] &&
     ! cmake --build "$dir" -j "$jobs" --target insn_boringssl >"$work_dir/build.log" 2>&1; then
    echo "BoringSSL: bench/insn_boringssl did not build for $deb_arch:" >&2
    grep -m5 -i 'error' "$work_dir/build.log" >&2 || tail -n5 "$work_dir/build.log" >&2
    echo "$arch: no BoringSSL figures, bench/insn_boringssl did not build" >> "$notes"
  fi
  plugin_build
  for cpu in $cpus; do
    echo "counting: $arch -cpu $cpu" >&2
    arm_row "$arch" "$qemu" "$cpu" "$dir" sha1 "" openssl boringssl
    arm_row "$arch" "$qemu" "$cpu" "$dir" sha1-64 "" openssl ""
    arm_row "$arch" "$qemu" "$cpu" "$dir" rsa "" "openssl openssl-evp" "boringssl boringssl-evp"
    arm_row "$arch" "$qemu" "$cpu" "$dir" verify each openssl boringssl
    arm_row "$arch" "$qemu" "$cpu" "$dir" verify once openssl-parsed boringssl-parsed
  done
}

print_arm_table() {
  [[ -s "$rows" ]] || return 0
  echo
  echo "Guest instructions per operation (qemu-user, by difference of N and 11·N)${PELIX_CPU_DISABLE:+, PELIX_CPU_DISABLE=$PELIX_CPU_DISABLE}"
  python3 - "$rows" <<'EOF'
import statistics, sys
work_names = {("sha1", ""): "SHA-1, 64 KiB", ("sha1-64", ""): "SHA-1 update 64B",
              ("rsa", ""): "RSA-1024 verify",
              ("verify", "each"): "Verify, cert each", ("verify", "once"): "Verify, cert once"}
calls = {("sha1-64", "openssl"): "EVP_DigestUpdate",
         ("sha1", "openssl"): "EVP, reused ctx", ("sha1", "boringssl"): "EVP, reused ctx",
         ("rsa", "openssl"): "RSA_verify", ("rsa", "boringssl"): "RSA_verify",
         ("rsa", "openssl-evp"): "EVP_PKEY_verify", ("rsa", "boringssl-evp"): "EVP_PKEY_verify",
         ("verify", "openssl"): "parsed each time", ("verify", "boringssl"): "parsed each time",
         ("verify", "openssl-parsed"): "parsed once",
         ("verify", "boringssl-parsed"): "parsed once, ctx"}
print(f"{'arch':5} {'cpu':10} {'work':17} {'ours':>8} | {'OpenSSL':>8} {'call':16} "
      f"{'ratio':>5} {'min-max':>11} | {'BoringSSL':>9} {'call':16} {'ratio':>5} {'min-max':>11}")
for line in open(sys.argv[1]):
    arch, cpu, work, variant, ours, oname, ocounts, bname, bcounts = line.rstrip("\n").split("|")
    o = [int(x) for x in ours.split(",")]
    cells = []
    for width, name, text in ((8, oname, ocounts), (9, bname, bcounts)):
        if not text:
            cells.append(f"{'-':>{width}} {'(not measured)':16}")
            continue
        r = [int(x) for x in text.split(",")]
        ratios = [a / b for a, b in zip(o, r)]
        cells.append(f"{statistics.median(r):>{width}.0f} {calls[(work, name)]:16} "
                     f"{statistics.median(ratios):>5.3f} {min(ratios):>5.3f}-{max(ratios):.3f}")
    print(f"{arch:5} {cpu:10} {work_names[(work, variant)]:17} {statistics.median(o):>8.0f} | "
          + " | ".join(cells))
EOF
  sed 's/^/note: /' "$notes"
}

# --- x86-64: throughput, Google Benchmark ------------------------------------
x86() {
  build native "" "bench_crypto bench_block"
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
