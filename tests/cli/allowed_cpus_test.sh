#!/usr/bin/env bash
# A run limited to two processors (taskset) counts two: PERFORMANCE DETAILS
# shows 2 threads, and the processor count is 2, not the machine's.
set -u
lfx="$1"
if ! command -v taskset > /dev/null || [ "$(nproc --all)" -lt 3 ]; then
  echo "taskset or three processors are needed"
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data=$(cd "$(dirname "$0")/../e2e/data" && pwd)
cat > "$tmp/p.lfx" <<PROGRAM
libname e2e '$data';
proc lfx data=e2e.stackloss;
  performance details;
  model y = x1;
run;
quit;
PROGRAM
taskset -c 0,1 "$lfx" --json "$tmp/p.json" "$tmp/p.lfx" > "$tmp/out" 2> "$tmp/log" ||
  { echo "lfx failed"; cat "$tmp/log"; exit 1; }
/usr/bin/python3 - "$tmp/p.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
rows = [r for t in doc["steps"][0]["output"] if t["name"] == "PerfSettings" for r in t["rows"]]
shown = {r["Label"]: r["Value"] for r in rows}
if shown.get("Number of Threads") != 2 or "Threads Requested" in shown:
    print("under taskset -c 0,1 the settings show", shown)
    sys.exit(1)
PY
