#!/usr/bin/env bash
# The straight-line Montgomery rows in crypto/mont_armv7.cpp and
# crypto/mont_arm64.cpp are written by scripts/gen-mont-*.py, and
# crypto/gen/sha1_dv.cpp by scripts/gen-sha1-dv.py from the disturbance
# vectors in ../shared: regenerating them into a copy must give the files as
# they are checked in.
#   check_generated.sh SOURCE_DIR PYTHON
set -euo pipefail
src=$1 python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for arch in armv7 arm64; do
  file=crypto/mont_$arch.cpp
  cp "$src/$file" "$tmp/mont_$arch.cpp"
  "$python" "$src/scripts/gen-mont-$arch.py" "$tmp/mont_$arch.cpp"
  if ! diff -u "$src/$file" "$tmp/mont_$arch.cpp" >"$tmp/diff"; then
    echo "$file differs from what scripts/gen-mont-$arch.py writes:" >&2
    head -n 40 "$tmp/diff" >&2
    status=1
  fi
done
file=crypto/gen/sha1_dv.cpp
"$python" "$src/scripts/gen-sha1-dv.py" \
  "$src/../shared/vectors/sha1-collisions/disturbance-vectors.json" "$tmp/sha1_dv.cpp"
if ! diff -u "$src/$file" "$tmp/sha1_dv.cpp" >"$tmp/diff"; then
  echo "$file differs from what scripts/gen-sha1-dv.py writes:" >&2
  head -n 40 "$tmp/diff" >&2
  status=1
fi
[[ $status -eq 0 ]] && echo "generated kernel rows and detection checks match their generators"
exit $status
