#!/usr/bin/env bash
# Java-side benchmarks (not part of ctest): SHA-1 through the bridge against
# MessageDigest; a whole verification of 1 KiB, 64 KiB and 1 MiB through the
# bridge and through PelixVerifier (array and stream) against the JDK's own
# classes; and 1 KiB verifications on 1 to 3 threads against linear.  One JVM
# run with the library's log lines on (written to a file) and one with them
# off (PELIX_LOG=off), since the library reads PELIX_LOG once per process.
#   scripts/bench-java.sh [SECONDS_PER_MEASUREMENT [PART...]]
# PARTs: hashing, verification, scaling (default all).  PELIX_BENCH_CPUS (a
# taskset CPU list, e.g. 2-5; at least three CPUs for the scaling part) pins
# both runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/native
cmake --preset native >/dev/null
cmake --build $build -j 4 --target PelixJniNative pelix_java pelix_java_bench >/dev/null
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:FILEPATH=//p' $build/CMakeCache.txt)
pin=()
[[ -n "${PELIX_BENCH_CPUS:-}" ]] && pin=(taskset -c "$PELIX_BENCH_CPUS")
log=$build/bench-java.stderr

# run [ENV...] - one JVM run; with the log lines on, each verification writes
# two of them to standard error, which goes to a file and is shown (without
# them) only on failure.
run() {
  env "$@" "${pin[@]}" "$java" -Dpelix.library.path="$(realpath $build/libPelixJniNative.so)" \
    -Dpelix.pki.dir=tests/pki -Dpelix.bench.seconds="$seconds" \
    -cp $build/java/pelix.jar:$build/java/pelix-bench.jar \
    com.brisquane.security.pelix.bench.PelixBench "${parts[@]}" 2>"$log" || {
      grep -v 'PELIX Lib' "$log" >&2
      exit 1
    }
}

seconds="${1:-1}"
parts=("${@:2}")
echo "=== log lines on"
run -u PELIX_LOG
echo
echo "=== log lines off"
run PELIX_LOG=off
rm -f "$log"
