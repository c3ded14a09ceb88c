#!/usr/bin/env bash
# Java-side benchmarks (not part of ctest): SHA-1 through the bridge against
# MessageDigest, and a whole verification through the bridge against the JDK's
# own classes, all in one JVM run.
#   scripts/bench-java.sh [SECONDS_PER_MEASUREMENT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/native
cmake --preset native >/dev/null
cmake --build $build -j 4 --target PelixJniNative pelix_java pelix_java_bench >/dev/null
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:FILEPATH=//p' $build/CMakeCache.txt)
# Each verification writes the library's two secure-mode log lines to
# standard error; they go to a file, shown (without them) only on failure.
log=$build/bench-java.stderr

"$java" -Dpelix.library.path="$(realpath $build/libPelixJniNative.so)" \
  -Dpelix.pki.dir=tests/pki -Dpelix.bench.seconds="${1:-3}" \
  -cp $build/java/pelix.jar:$build/java/pelix-bench.jar \
  com.brisquane.security.pelix.bench.PelixBench 2>"$log" || {
    grep -v 'PELIX Lib' "$log" >&2
    exit 1
  }
rm -f "$log"
