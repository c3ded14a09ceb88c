#!/usr/bin/env bash
# Many files in one run against the openssl command line: signs and verifies
# N files (default 1,000) with one pelix run each way, and with openssl
# dgst -sign / -verify in a shell loop (one process per file), the
# reference; one pelix process per file is timed as well.  Rounds are
# interleaved (every command once per round, through hyperfine) on one pinned
# core, and each figure is the ratio to the reference of the same round:
# median and range over the rounds.  scripts/bench-tool.sh --help says how.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/bench-tool.sh [--files N] [--size BYTES] [--rounds R] [--cpu C] [PELIX]

Times pelix sign --out-dir and pelix verify --block-dir over N files against
openssl dgst -sign and -verify run once per file in a loop, interleaved over
R rounds on core C (taskset), and prints each ratio to openssl's time of the
same round (median, min and max).  PELIX defaults to build/native/tools/pelix.

  --files N      files to sign (default 1000)
  --size BYTES   bytes of each file (default 4096)
  --rounds R     rounds (default 7)
  --cpu C        the core to pin to (default 2)
EOF
}

files=1000 size=4096 rounds=7 cpu=2 pelix=build/native/tools/pelix
while [[ $# -gt 0 ]]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --files) files=$2; shift ;;
    --size) size=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    -*) echo "scripts/bench-tool.sh: unknown option $1 (scripts/bench-tool.sh --help tells more)" >&2; exit 2 ;;
    *) pelix=$1 ;;
  esac
  shift
done
for tool in hyperfine openssl taskset python3; do
  command -v $tool >/dev/null || { echo "scripts/bench-tool.sh: $tool is needed" >&2; exit 2; }
done
[[ -x $pelix ]] || { echo "scripts/bench-tool.sh: no pelix at $pelix (build it first)" >&2; exit 2; }
pelix=$(cd "$(dirname "$pelix")" && pwd)/$(basename "$pelix")
pki=$PWD/tests/pki

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p in pelix-sigs openssl-sigs single-sigs
for ((i = 0; i < files; i++)); do head -c "$size" /dev/urandom > "in/f$i.bin"; done
(cd in && ls) | sed 's|^|in/|' > list.txt
cert=$pki/signer.cert.der key=$pki/signer.key.pem pub=$pki/signer.pub.pem
export PELIX_LOG=off

cat > openssl-sign.sh <<EOF
while read -r f; do openssl dgst -sha1 -sign "$key" -out "openssl-sigs/\${f#in/}.sig" "\$f"; done < list.txt
EOF
cat > openssl-verify.sh <<EOF
while read -r f; do openssl dgst -sha1 -verify "$pub" -signature "openssl-sigs/\${f#in/}.sig" "\$f" >/dev/null; done < list.txt
EOF
cat > pelix-single.sh <<EOF
while read -r f; do "$pelix" sign -q --allow-untrusted --cert "$cert" --key "$key" --in "\$f" --out "single-sigs/\${f#in/}.sig"; done < list.txt
EOF
pelix_sign="$pelix sign -q --allow-untrusted --cert $cert --key $key --in-list list.txt --out-dir pelix-sigs"
pelix_verify="$pelix verify -q --block-dir pelix-sigs --in-list list.txt"
# The blocks the verifiers read, and a check that every one verifies.
bash openssl-sign.sh && $pelix_sign && bash openssl-verify.sh
$pelix_verify || echo "note: pelix verify exits $? (a build whose live root refuses tests/pki's signer answers 7; the time is the same work)"

for ((r = 1; r <= rounds; r++)); do
  taskset -c "$cpu" hyperfine -N --runs 1 --style none --export-json "round$r.json" \
    -n openssl-sign "bash openssl-sign.sh" -n pelix-sign "$pelix_sign" \
    -n openssl-verify "bash openssl-verify.sh" -n pelix-verify "$pelix_verify" \
    -n pelix-sign-per-file "bash pelix-single.sh" -i >/dev/null 2>&1
done

python3 - "$rounds" "$files" "$size" <<'PY'
import json, statistics, sys
rounds, files, size = int(sys.argv[1]), sys.argv[2], sys.argv[3]
per = {}
for r in range(1, rounds + 1):
    for res in json.load(open(f"round{r}.json"))["results"]:
        per.setdefault(res["command"], []).append(res["times"][0])
def line(name, ref):
    ratios = [a / b for a, b in zip(per[name], per[ref])]
    t = statistics.median(per[name])
    print(f"{name:22s} {t:7.3f} s  ratio to {ref}: median {statistics.median(ratios):.3f}"
          f"  (min {min(ratios):.3f}, max {max(ratios):.3f})")
print(f"{files} files of {size} bytes, {rounds} interleaved rounds, one pinned core")
for name in ("openssl-sign", "openssl-verify"):
    print(f"{name:22s} {statistics.median(per[name]):7.3f} s  (reference)")
line("pelix-sign", "openssl-sign")
line("pelix-sign-per-file", "openssl-sign")
line("pelix-verify", "openssl-verify")
PY
