#!/usr/bin/env bash
# Runs the native test suite under valgrind memcheck: every ctest entry whose
# command is one of the project's own binaries runs under
#   valgrind --error-exitcode=99 --leak-check=full
# so an invalid read or write, a use of uninitialised memory or a leak fails
# it.  Entries driven by a script (cmake -P, shell) run as they are, but the
# project binaries named among their arguments run under valgrind.
# Java is left out: the JVM is not a valgrind subject.
#   scripts/valgrind.sh [ctest -R regex]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/valgrind
filter="${1:-}"
scripts/setup-debian.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELIX_BUILD_JAVA=OFF -DPELIX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" -j 4

vg=(valgrind --quiet --error-exitcode=99 --leak-check=full
    --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible
    --track-origins=yes --num-callers=30)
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

# A script-driven test gets, in place of each project binary among its
# arguments, a wrapper that runs that binary under valgrind (an error turns
# its exit status into 99, which the script sees as a failure).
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
is_project_binary() { [[ "$1" == "$builddir"/* && -x "$1" ]] && file -b "$1" | grep -q ELF; }

failed=()
count=0
while IFS=$'\t' read -r -u 3 -a row; do
  name="${row[0]}"; wd="${row[1]}"; envs="${row[2]}"; cmd=("${row[@]:3}")
  [[ "$wd" != "-" ]] || wd="$builddir"
  [[ "$envs" != "-" ]] || envs=""
  count=$((count + 1))
  if is_project_binary "${cmd[0]}"; then
    run=("${vg[@]}" "${cmd[@]}")
  else
    run=()
    for a in "${cmd[@]}"; do
      if is_project_binary "$a"; then run+=("$(wrap "$a")"); else run+=("$a"); fi
    done
  fi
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

echo "$((count - ${#failed[@]})) passed, ${#failed[@]} failed"
[[ ${#failed[@]} -eq 0 ]]
