#!/usr/bin/env bash
# Runs the native test suite under valgrind memcheck, so that an invalid read
# or write, a use of uninitialised memory or a leak fails a test (the options
# are MEMORYCHECK_COMMAND_OPTIONS in CMakeLists.txt).
#
# Every ctest entry whose command is one of the project's own binaries runs
# under `ctest -T memcheck`.  What that cannot do is left to this script: an
# entry driven by a script (cmake -P, a shell script) would have memcheck
# check the interpreter, and with --trace-children every cmake, bash and
# openssl it starts as well, while the project binaries the script runs are
# what matters.  For those entries each project binary among the command's
# arguments is replaced by a wrapper that runs it under valgrind (an error
# turns its exit status into 99, which the script sees as a failure).
# Java is left out: the JVM is not a valgrind subject.
#   scripts/valgrind.sh [ctest -R regex]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/valgrind
filter="${1:-}"
scripts/setup-debian.sh
cmake --preset valgrind >/dev/null
cmake --build "$dir" -j 4
builddir="$(cd "$dir" && pwd)"

# One line per test: name, working directory, environment, then the command,
# tab-separated.
ctest --test-dir "$dir" --show-only=json-v1 ${filter:+-R "$filter"} > "$dir/tests.json"
python3 - "$dir/tests.json" > "$dir/tests.tsv" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for t in data.get("tests", []):
    cmd = t.get("command") or []
    wd, env = "", []
    for p in t.get("properties", []):
        if p.get("name") == "WORKING_DIRECTORY":
            wd = p.get("value")
        if p.get("name") == "ENVIRONMENT":
            env = p.get("value")
    # Empty fields as "-": read collapses runs of tabs.
    print("\t".join([t["name"], wd or "-", " ".join(env) or "-"] + cmd))
PY

is_project_binary() { [[ "$1" == "$builddir"/* && -x "$1" ]] && file -b "$1" | grep -q ELF; }

direct=()
scripted=()
while IFS=$'\t' read -r -u 3 -a row; do
  if is_project_binary "${row[3]}"; then direct+=("${row[0]}"); else scripted+=("${row[0]}"); fi
done 3< "$dir/tests.tsv"

failed=()
if [[ ${#direct[@]} -gt 0 ]]; then
  regex="^($(IFS='|'; echo "${direct[*]}"))\$"
  if ctest --test-dir "$dir" -T memcheck -j 4 -R "$regex" --output-on-failure; then
    echo "ok   ${#direct[@]} tests under ctest -T memcheck"
  else
    echo "FAIL under ctest -T memcheck (logs: $dir/Testing/Temporary/MemoryChecker.*.log)"
    failed+=(memcheck)
  fi
fi

vg=(valgrind --quiet $(sed -n 's/^MEMORYCHECK_COMMAND_OPTIONS:STRING=//p' "$dir/CMakeCache.txt"))
mkdir -p "$dir/vgwrap" "$dir/vglogs"
wrap() {
  local real="$1" w="$dir/vgwrap/$(basename "$1")"
  cat > "$w" <<SH
#!/bin/sh
exec ${vg[*]} --log-file=$builddir/vglogs/$(basename "$1").%p.log "$real" "\$@"
SH
  chmod +x "$w"
  echo "$(cd "$(dirname "$w")" && pwd)/$(basename "$w")"
}

while IFS=$'\t' read -r -u 3 -a row; do
  name="${row[0]}"; wd="${row[1]}"; envs="${row[2]}"; cmd=("${row[@]:3}")
  is_project_binary "${cmd[0]}" && continue
  [[ "$wd" != "-" ]] || wd="$builddir"
  [[ "$envs" != "-" ]] || envs=""
  run=()
  for a in "${cmd[@]}"; do
    if is_project_binary "$a"; then run+=("$(wrap "$a")"); else run+=("$a"); fi
  done
  log="$dir/valgrind-$name.log"
  t0=$SECONDS
  rm -f "$dir"/vglogs/*
  # shellcheck disable=SC2086
  if (cd "$wd" && env $envs "${run[@]}") </dev/null >"$log" 2>&1; then
    echo "ok   $name ($((SECONDS - t0)) s)"
  else
    echo "FAIL $name (log: $log)"
    tail -n 30 "$log"
    for l in "$dir"/vglogs/*; do [[ -s "$l" ]] && { echo "--- $l"; tail -n 30 "$l"; }; done
    failed+=("$name")
  fi
done 3< "$dir/tests.tsv"

echo "${#direct[@]} under memcheck, ${#scripted[@]} script-driven; failed: ${failed[*]:-none}"
[[ ${#failed[@]} -eq 0 ]]
