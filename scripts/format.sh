#!/usr/bin/env bash
# Formats the C and C++ sources, or checks that they are formatted.
#   scripts/format.sh            rewrite in place
#   scripts/format.sh --check    change nothing; fail and list what differs
# Layout comes from .clang-format, with clang-format 15 or later: its
# InsertBraces makes every if/else/for/while body a braced block, in every
# line of every file, the #if branches of other architectures included.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-fix}"
format=""
for f in clang-format-15 clang-format-16 clang-format; do
  if command -v "$f" >/dev/null &&
     [[ $("$f" --version | sed -n 's/.*version \([0-9]*\).*/\1/p') -ge 15 ]]; then
    format=$f
    break
  fi
done
[[ -n $format ]] || { echo "format.sh: needs clang-format 15 or later (Debian: clang-format-15)" >&2; exit 2; }
files=()
while IFS= read -r f; do files+=("$f"); done < <(git ls-files '*.c' '*.cpp' '*.h')
case "$mode" in
  fix) "$format" -i "${files[@]}" ;;
  --check)
    "$format" --dry-run -Werror "${files[@]}"
    echo "format: ${#files[@]} files as .clang-format wants ($format)" ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
