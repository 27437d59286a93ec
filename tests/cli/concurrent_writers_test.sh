#!/usr/bin/env bash
# Runs that replace the same members at once: every run stores its members
# without an error, and each member is left a whole pair, its rows and its
# sidecar from one run (the runs' models differ in their variables, so a
# pair of two runs shows).  Several rounds of runs started together.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
awk 'BEGIN { print "y,x1,x2,x3,x4,x5,x6"; for (i = 1; i <= 200; i++)
  printf "%d,%d,%d,%d,%d,%d,%d\n", (i * 13) % 101, i % 7, (i * 3) % 11, (i * 5) % 13, (i * 7) % 17, (i * 11) % 19, (i * 17) % 23 }' \
  > "$tmp/lib/d.csv"
runs=8
for k in $(seq 1 $runs); do
  regressors=$(seq -s ' ' -f 'x%g' 1 $(( (k - 1) % 6 + 1 )))
  printf "libname lib '%s';\nproc lfx data=lib.d outest=lib.est;\n  model y = %s;\n  output out=lib.o p=p%d;\nrun;\nquit;\n" \
    "$tmp/lib" "$regressors" "$k" > "$tmp/p$k.lfx"
done
# The header of a member's rows and the variables its sidecar lists.
pair_agrees() {
  /usr/bin/python3 - "$1" <<'PY'
import csv, json, sys
rows = sys.argv[1]
header = next(csv.reader(open(rows, newline="")))
names = [v["name"] for v in json.load(open(rows + "-metadata.json"))["variables"]]
sys.exit(0 if header == names else 1)
PY
}
fail=0
for round in $(seq 1 10); do
  pids=()
  for k in $(seq 1 $runs); do
    "$lfx" --log "$tmp/log$k.txt" "$tmp/p$k.lfx" > /dev/null &
    pids+=($!)
  done
  for k in $(seq 1 $runs); do
    wait "${pids[$((k - 1))]}"
    status=$?
    if [ $status -ne 0 ] || grep -q "^ERROR" "$tmp/log$k.txt"; then
      echo "round $round, run $k: exit status $status"
      cat "$tmp/log$k.txt"
      fail=1
    fi
  done
  for member in est o; do
    pair_agrees "$tmp/lib/$member.csv" || { echo "round $round: LIB.${member^^} has the rows of one run and the sidecar of another"; fail=1; }
  done
  leftover=$(find "$tmp/lib" -name '.*' -type f | head -1)
  [ -z "$leftover" ] || { echo "round $round: left behind: $leftover"; fail=1; }
  [ $fail -eq 0 ] || break
done
exit $fail
