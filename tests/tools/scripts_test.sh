#!/usr/bin/env bash
# The first-minutes scripts: scripts/demo.sh and scripts/test.sh explain
# themselves with --help, refuse unknown options, and scripts/setup-debian.sh
# (which both run) prints the apt-get line for root where it cannot install.
# setup-debian.sh runs against stand-ins for id, dpkg-query, dpkg, sudo and
# apt-get, so nothing is installed and no package state matters.
#   scripts_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# script | argument | exit status | text that must be in its output
while IFS='|' read -r script arg want text; do
  "$source_dir/scripts/$script" "$arg" > out.txt 2>&1
  got=$?
  [[ $got -eq $want ]] || fail "$script $arg: exit $got, expected $want"
  grep -qF -- "$text" out.txt || { fail "$script $arg: '$text' not in its output"; sed 's/^/  /' out.txt >&2; }
done <<'EOF'
demo.sh|--help|0|usage: scripts/demo.sh [--no-install]
demo.sh|--help|0|  --no-install  install no packages: only name the missing ones
demo.sh|--help|0|The tool is build/demo/tools/pelix afterwards
demo.sh|--bogus|2|scripts/demo.sh: unknown option --bogus (scripts/demo.sh --help tells more)
test.sh|--help|0|usage: scripts/test.sh [BUILD] [--no-install] [-j N]
test.sh|--help|0|  --arm64      64-bit ARM cross build, tests under qemu-aarch64, in build/arm64
test.sh|--help|0|  --no-install  install nothing: only name the missing packages
test.sh|-h|0|The pelix tool of a build is build/<dir>/tools/pelix.
test.sh|--bogus|2|scripts/test.sh: unknown option --bogus (scripts/test.sh --help tells more)
test.sh|-jx|2|scripts/test.sh: -j needs a number, not 'x'
EOF

# Stand-ins: a user who is not root, no package installed, and whatever
# apt-get or a working sudo would do recorded in calls.txt.
mkdir -p stubs
stub() { printf '#!/bin/bash\n%s\n' "$2" > "stubs/$1"; chmod +x "stubs/$1"; }
stub id 'echo 1000'
stub dpkg-query 'exit 1'
stub dpkg 'exit 0'
stub apt-get 'echo "apt-get $*" >> '"$work"'/calls.txt'
stub grep "exec $(command -v grep) \"\$@\""
demo=$(sed -n 's/^demo=(\(.*\))$/\1/p' "$source_dir/scripts/setup-debian.sh")
line="apt-get update && apt-get install -y --no-install-recommends $demo"
# sudo | arguments | exit status | standard error, exactly
while IFS='|' read -r sudo args want expected; do
  rm -f stubs/sudo calls.txt
  case $sudo in
    none) ;;
    refuses) stub sudo 'echo "sudo: a password is required" >&2; exit 1' ;;
  esac
  read -ra argv <<< "$args"
  PATH=$work/stubs "$BASH" "$source_dir/scripts/setup-debian.sh" "${argv[@]}" > out.txt 2> err.txt < /dev/null
  got=$?
  name="setup-debian.sh $args with sudo $sudo"
  [[ $got -eq $want ]] || fail "$name: exit $got, expected $want"
  printf '%b\n' "$expected" > want.txt
  cmp -s want.txt err.txt || { fail "$name: stderr is not as expected"; diff want.txt err.txt | sed 's/^/  /' >&2; }
  [[ -e calls.txt ]] && fail "$name: apt-get was run: $(cat calls.txt)"
done <<EOF
none|--demo|1|$source_dir/scripts/setup-debian.sh: these Debian packages are missing: $demo\nInstalling them needs root, and sudo cannot run here. As root, run:\n  $line\nthen run this again (or give the script that called this --no-install).
refuses|--demo|1|$source_dir/scripts/setup-debian.sh: these Debian packages are missing: $demo\nInstalling them needs root, and sudo cannot run here. As root, run:\n  $line\nthen run this again (or give the script that called this --no-install).
none|--demo --check|0|missing Debian packages: $demo\nto install them, run as root: $line
EOF

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "the scripts explain themselves"
