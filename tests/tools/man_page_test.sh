#!/usr/bin/env bash
# The manual page in the build tree: man -l reads it as it stands (the README
# says where it is), its ENVIRONMENT section names every variable that the
# library and the tool read, and it documents the progress line.
#   man_page_test.sh SOURCE_DIR PAGE
set -uo pipefail
source_dir=$1 page=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[[ -f $page ]] || { echo "FAIL: no page $page" >&2; exit 1; }
if command -v man >/dev/null; then
  text=$(MANPAGER=cat MANWIDTH=200 man -l "$page" 2>&1) || fail "man -l $page: $text"
else
  text=$(groff -man -Tascii -P-cbou -rLL=200n "$page" 2>&1) || fail "groff $page: $text"
fi
environment=$(sed -n '/^ENVIRONMENT/,/^[A-Z]/p' <<< "$text")
[[ -n $environment ]] || fail "no ENVIRONMENT section"
# Every variable the library or the tool asks for by name.
names=$(cd "$source_dir" && grep -rhoE '(secure_)?getenv\("[A-Za-z_0-9]+"\)' core mem crypto verify jni tools |
  sed -E 's/.*\("([^"]+)"\)/\1/' | sort -u)
[[ -n $names ]] || fail "no getenv calls found in the sources"
for name in $names; do
  grep -qE "^ +$name\b" <<< "$environment" || fail "ENVIRONMENT does not describe $name"
done
grep -qF 'pelix: hashing FILE: 12.0 MiB (40%)' <<< "$text" || fail "the progress line is not documented"
grep -qF 'man -l build/<dir>/pelix.1' <<< "$text" || fail "the page does not say where it is in a build tree"
grep -qF 'man -l build/<dir>/pelix.1' "$source_dir/README.md" || fail "the README does not say where the page is in a build tree"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "the page reads, and names $(wc -w <<< "$names") variables: $(echo $names)"
