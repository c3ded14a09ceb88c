# tool_test_lib.sh - sourced by the pelix tool's test scripts once they have
# set `work` (the folder the test starts afresh and runs in) and `pelix` (an
# array: the binary, possibly behind an emulator).  It enters `work` and
# gives them fail, which counts into `failures`, and run.

rm -rf "$work" && mkdir -p "$work" || exit 2
cd "$work" || exit 2
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run EXPECTED_STATUS NAME ARGS... : runs pelix, keeps stdout in out.txt and
# stderr in err.txt, and checks the exit status.
run() {
  local want=$1 name=$2
  shift 2
  "${pelix[@]}" "$@" >out.txt 2>err.txt
  local got=$?
  if [[ $got -ne $want ]]; then
    fail "$name: exit $got, expected $want"
    sed 's/^/  out: /' out.txt >&2
    sed 's/^/  err: /' err.txt >&2
    return 1
  fi
  return 0
}
