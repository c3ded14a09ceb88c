#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/fuzz) and runs each one for a while over a
# working copy of its committed seed corpus.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Environment:
#   FUZZ_PARALLEL=1   run the targets at the same time (one process each)
#   FUZZ_JOBS=N       libFuzzer -fork=N per target (default: one process)
#   FUZZ_FRESH=1      start the working corpus over from the seeds
#   FUZZ_BUILD_DIR=D  build and work in D instead of build/fuzz
#   FUZZ_NO_BUILD=1   run the targets already built there; configure and
#                     build nothing
#
# Fails when any target reports a finding (crash, leak, sanitizer report,
# failed property check, timeout, out-of-memory).  Each target's log is
# <build>/logs/<target>.log; new inputs collect in <build>/work/<target> and
# findings in <build>/findings/<target>/.  libFuzzer also keeps the inputs
# that ran slowly (slow-unit-*, usually a busy machine rather than a fault):
# they are listed apart and fail nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-30}"
shift || true
out="${FUZZ_BUILD_DIR:-build/fuzz}"
if [[ "${FUZZ_NO_BUILD:-0}" != 1 ]]; then
  scripts/setup-debian.sh
  cmake --preset fuzz -B "$out" >/dev/null
  cmake --build "$out" -j 4
fi

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in fuzz/corpus/*/; do
    t="$(basename "$f")"
    [[ -x "$out/fuzz/fuzz_$t" ]] && targets+=("$t")
  done
fi
[[ ${#targets[@]} -gt 0 ]] || { echo "no fuzz targets built" >&2; exit 1; }

mkdir -p "$out/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local t="$1"
  local work="$out/work/$t" found="$out/findings/$t"
  [[ "${FUZZ_FRESH:-0}" == 1 ]] && rm -rf "$work"
  mkdir -p "$work" "$found"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  local args=(-max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
              -artifact_prefix="$found/")
  [[ -f "fuzz/$t.dict" ]] && args+=(-dict="fuzz/$t.dict")
  # fuzz/<target>.args: extra libFuzzer options of one target, one a line.
  [[ -f "fuzz/$t.args" ]] && mapfile -t -O "${#args[@]}" args < "fuzz/$t.args"
  [[ -n "${FUZZ_JOBS:-}" ]] && args+=(-fork="$FUZZ_JOBS" -ignore_crashes=0)
  local rc=0
  "$out/fuzz/fuzz_$t" "${args[@]}" "$work" >"$out/logs/$t.log" 2>&1 || rc=$?
  local stats
  stats="$(grep -E '^#[0-9]+.* cov: ' "$out/logs/$t.log" | tail -n 1 | sed -E 's/ (exec|rss).*//')"
  stats="$stats; $(grep -E '^stat::number_of_executed_units' "$out/logs/$t.log" | tail -n 1 | tr -s ' ')"
  local findings slow
  findings="$(ls "$found" | grep -v '^slow-unit-' || true)"
  slow="$(ls "$found" | grep '^slow-unit-' || true)"
  if [[ $rc -ne 0 ]] || [[ -n "$findings" ]]; then
    echo "FINDING in $t (exit $rc): see $out/logs/$t.log and $found/"
    tail -n 40 "$out/logs/$t.log"
    return 1
  fi
  echo "ok $t: $stats"
  if [[ -n "$slow" ]]; then
    echo "  $t: $(wc -l <<< "$slow") slow unit(s), not a failure (replay one to time it): $found/" \
      "$(tr '\n' ' ' <<< "$slow")"
  fi
}

failed=0
if [[ "${FUZZ_PARALLEL:-0}" == 1 ]]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
  for t in "${targets[@]}"; do run_one "$t" || failed=1; done
fi
exit $failed
