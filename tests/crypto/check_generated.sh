#!/usr/bin/env bash
# crypto/gen/ holds what scripts/gen-*.py write: the straight-line
# Montgomery rows of the ARM kernels, and the SHA-1 detection's checks from
# the disturbance vectors in ../shared.  Regenerating them into a scratch
# folder must give the files as they are checked in.
#   check_generated.sh SOURCE_DIR PYTHON
set -euo pipefail
src=$1 python=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
check() {  # check FILE GENERATOR [ARGS...]: GENERATOR [ARGS...] OUT must write FILE
  local file=$1 gen=$2
  shift 2
  "$python" "$src/scripts/$gen" "$@" "$tmp/out.cpp"
  if ! diff -u "$src/$file" "$tmp/out.cpp" >"$tmp/diff"; then
    echo "$file differs from what scripts/$gen writes:" >&2
    head -n 40 "$tmp/diff" >&2
    status=1
  fi
}
check crypto/gen/mont_umaal_32.cpp gen-mont-umaal.py
check crypto/gen/mont_arm64_16.cpp gen-mont-arm64.py
check crypto/gen/sha1_dv.cpp gen-sha1-dv.py "$src/../shared/vectors/sha1-collisions/disturbance-vectors.json"
[[ $status -eq 0 ]] && echo "generated Montgomery rows and detection checks match their generators"
exit $status
