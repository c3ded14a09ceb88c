#!/usr/bin/env bash
# Formats the C and C++ sources, or checks that they are formatted.
#   scripts/format.sh            rewrite in place
#   scripts/format.sh --check    change nothing; fail and list what differs
# Layout comes from .clang-format.  Every if/else/for/while body is a braced
# block; clang-format cannot add braces, so clang-tidy's
# readability-braces-around-statements does, over build/native's compile
# database (scripts/test.sh makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-fix}"
db=build/native
files=()
while IFS= read -r f; do files+=("$f"); done < <(git ls-files '*.c' '*.cpp' '*.h')
[[ -f $db/compile_commands.json ]] || { echo "format.sh: build $db first (scripts/test.sh)" >&2; exit 2; }
# Translation units that the compile database knows; headers are checked
# through them.
filter="$PWD/(core|mem|crypto|verify|jni|include|tools|tests|bench|fuzz)/"
tidy=(run-clang-tidy -p "$db" -quiet -j "$(nproc)"
      -checks='-*,readability-braces-around-statements' -extra-arg=-fno-color-diagnostics -header-filter="$filter")
case "$mode" in
  fix)
    "${tidy[@]}" -fix "$filter" > /dev/null 2>&1
    clang-format -i "${files[@]}" ;;
  --check)
    status=0
    clang-format --dry-run -Werror "${files[@]}" || status=1
    unbraced=$("${tidy[@]}" "$filter" 2>&1 | grep -F '[readability-braces-around-statements]' | sort -u || true)
    if [[ -n $unbraced ]]; then echo "$unbraced" >&2; status=1; fi
    [[ $status -eq 0 ]] && echo "format: ${#files[@]} files as .clang-format and the brace rule want"
    exit $status ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
