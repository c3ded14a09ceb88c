#!/usr/bin/env bash
# scripts/fuzz.sh's verdicts, with stand-in targets instead of libFuzzer
# (FUZZ_NO_BUILD: nothing is configured or built), and the dictionaries it
# hands to libFuzzer.
#   fuzz_script_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1 work=$2
rm -rf "$work" && mkdir -p "$work/fuzz" || exit 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# stand_in NAME ARTIFACT STATUS: a target that leaves ARTIFACT (a file name,
# or - for none) where libFuzzer leaves its artifacts, prints libFuzzer's
# closing lines and exits with STATUS.
stand_in() {
  cat > "$work/fuzz/fuzz_$1" <<SCRIPT
#!/usr/bin/env bash
for a in "\$@"; do
  case \$a in -artifact_prefix=*) prefix=\${a#-artifact_prefix=} ;; esac
done
[[ "$2" == - ]] || echo unit > "\${prefix}$2"
echo "#100	DONE   cov: 10 ft: 20 corp: 3/30b exec/s: 100 rss: 30Mb"
echo "stat::number_of_executed_units: 100"
exit $3
SCRIPT
  chmod +x "$work/fuzz/fuzz_$1"
}

# run TARGET: scripts/fuzz.sh on one stand-in; its output in out.txt.
run() {
  rm -rf "$work/findings"
  FUZZ_NO_BUILD=1 FUZZ_BUILD_DIR="$work" FUZZ_FRESH=1 "$source_dir/scripts/fuzz.sh" 1 "$1" \
    > "$work/out.txt" 2>&1
}

# A slow unit is reported apart and fails nothing; a crash fails.
stand_in verify slow-unit-0123abcd 0
run verify
got=$?
[[ $got -eq 0 ]] || { fail "a slow unit failed the run (exit $got)"; cat "$work/out.txt" >&2; }
grep -q '^ok verify' "$work/out.txt" && grep -q '1 slow unit(s), not a failure' "$work/out.txt" &&
  grep -q 'slow-unit-0123abcd' "$work/out.txt" ||
  { fail "the slow unit is not reported apart"; cat "$work/out.txt" >&2; }
stand_in verify crash-0123abcd 1
run verify
[[ $? -eq 1 ]] && grep -q '^FINDING in verify' "$work/out.txt" ||
  { fail "a crash did not fail the run"; cat "$work/out.txt" >&2; }
stand_in verify leak-0123abcd 0
run verify
[[ $? -eq 1 ]] && grep -q '^FINDING in verify' "$work/out.txt" ||
  { fail "an artifact other than a slow unit did not fail the run"; cat "$work/out.txt" >&2; }
stand_in verify - 0
run verify
[[ $? -eq 0 ]] && ! grep -q 'slow unit' "$work/out.txt" ||
  { fail "a clean run did not pass quietly"; cat "$work/out.txt" >&2; }

# Every dictionary of a target is a regular file of libFuzzer's form:
# comments, blank lines, and name="bytes" with \xNN, \\ and \" escapes.
for target in "$source_dir"/fuzz/corpus/*/; do
  t=$(basename "$target")
  dict="$source_dir/fuzz/$t.dict"
  [[ -e $dict || -L $dict ]] || continue
  if [[ ! -f $dict || -L $dict ]]; then
    fail "fuzz/$t.dict is not a regular file"
    continue
  fi
  bad=$(grep -vnE '^(#.*|[[:space:]]*|[A-Za-z0-9_]+="([^"\\]|\\x[0-9a-fA-F]{2}|\\\\|\\")+")$' "$dict")
  [[ -z $bad ]] || fail "fuzz/$t.dict: lines libFuzzer cannot read: $bad"
  grep -qE '^[A-Za-z0-9_]+=' "$dict" || fail "fuzz/$t.dict holds no token"
done
[[ -f "$source_dir/fuzz/verify.dict" ]] || fail "fuzz/verify.dict, named in fuzz/README.md, is missing"

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "fuzz.sh and the dictionaries as expected"
