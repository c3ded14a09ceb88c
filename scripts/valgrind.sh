#!/usr/bin/env bash
# Runs the native test suite under valgrind memcheck: every ctest entry whose
# command is one of the project's own binaries runs under
#   valgrind --error-exitcode=1 --leak-check=full
# so an invalid read or write, a use of uninitialised memory or a leak fails
# it.  Other entries (cmake scripts, shell drivers) run under valgrind with
# --trace-children so the project binaries they start are checked too.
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

failed=()
count=0
while IFS=$'\t' read -r -u 3 -a row; do
  name="${row[0]}"; wd="${row[1]}"; envs="${row[2]}"; cmd=("${row[@]:3}")
  [[ "$wd" != "-" ]] || wd="$builddir"
  [[ "$envs" != "-" ]] || envs=""
  exe="${cmd[0]}"
  count=$((count + 1))
  if [[ "$exe" == "$builddir"/* ]] && file -b "$exe" | grep -q ELF; then
    run=("${vg[@]}" "${cmd[@]}")
  else
    run=("${vg[@]}" --trace-children=yes
         "--trace-children-skip=*/cmake,*/ctest,*/java,*/javac,*/python3,*/nm,*/openssl,*/bash,*/sh,*/diff,*/cmp,*/grep,*/sed,*/awk,*/cat,*/mkdir,*/rm,*/cp,*/mktemp,*/head,*/tail,*/od,*/xxd,*/dd,*/printf,*/env"
         "${cmd[@]}")
  fi
  log="$dir/valgrind-$name.log"
  # shellcheck disable=SC2086
  if (cd "$wd" && env $envs "${run[@]}") </dev/null >"$log" 2>&1; then
    echo "ok   $name"
  else
    echo "FAIL $name (log: $log)"
    tail -n 30 "$log"
    failed+=("$name")
  fi
done 3< "$dir/tests.tsv"

echo "$((count - ${#failed[@]})) passed, ${#failed[@]} failed"
[[ ${#failed[@]} -eq 0 ]]
