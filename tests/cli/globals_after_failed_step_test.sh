#!/usr/bin/env bash
# Global statements that follow a failed step before the next PROC take
# effect as they do after a step that ran: OPTIONS, %LET and LIBNAME after
# each kind of failure, with and without QUIT; after the failed step, and
# between its RUN groups.  The next step needs all three: the library,
# the macro variable as its dependent, and the line size in its listing.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data"
cd "$tmp"
# Groups 2, 1, 3: not sorted by g.
awk 'BEGIN { srand(5); print "g,y,x1,x2"; split("2 1 3", gs, " ");
             for (k = 1; k <= 3; k++) for (i = 0; i < 12; i++) {
               a = rand(); b = rand(); printf "%d,%.4f,%.4f,%.4f\n", gs[k], 1 + 2 * a + b + rand(), a, b } }' \
  > data/w.csv
globals="options linesize=64;
%let dep=x1;
libname d 'data';"
fail=0
# check NAME TEXT: TEXT (a step that fails and the globals) comes before
# the step that must see the globals.
check() {
  local name=$1 text=$2
  cat > p.lfx << EOF
options linesize=132;
libname d0 'data';
$text
proc lfx data=d.w;
  model &dep = x2;
run;
EOF
  "$lfx" --listing out.lst --json out.json --log log.txt p.lfx > /dev/null 2>&1
  local status=$?
  [ "$status" -eq 2 ] || { echo "$name: exit status $status, expected 2"; fail=1; }
  grep -q '^ERROR' log.txt || { echo "$name: the first step did not fail"; fail=1; }
  # The last step ran cleanly, with x1 as its dependent.
  python3 - out.json 2> why.txt << 'PYEOF' ||
    { echo "$name: the last step is not the fit of x1 on x2"; tail -1 why.txt; cat log.txt; fail=1; }
import json, sys
steps = json.load(open(sys.argv[1]))["steps"]
last = steps[-1]
assert last["rc"] == 0, last["rc"]
def nodes(n):
    yield n
    for c in n.get("children", []):
        yield from nodes(c)
deps = [r for o in last["output"] for n in nodes(o) if n.get("type") == "table"
        and n["name"] == "ParameterEstimates" for r in n["rows"]]
assert deps and all(r.get("Dependent", "x1").strip().lower() == "x1" for r in deps), deps
assert {r["Variable"].strip().lower() for r in deps} == {"intercept", "x2"}, deps
PYEOF
  # The listing is 64 columns wide.
  local widest
  widest=$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' out.lst 2> /dev/null)
  widest=${widest:-0}
  [ "$widest" -le 64 ] || { echo "$name: the listing has lines of $widest columns"; fail=1; }
  [ "$widest" -gt 40 ] || { echo "$name: the listing is empty"; fail=1; }
  grep -qF "The library D is not defined" log.txt && { echo "$name: LIBNAME D was not run"; fail=1; }
}
steps=(
  "BY groups out of order|proc lfx data=d0.w; by g; model y = x1; run;"
  "a missing data set|proc lfx data=d0.nosuch; model y = x1; run;"
  "an unknown option|proc lfx data=d0.w nosuchoption; model y = x1; run;"
  "an unknown variable|proc lfx data=d0.w; model y = nosuch; run;"
  "an unknown procedure|proc nosuch data=d0.w; model y = x1; run;"
)
for entry in "${steps[@]}"; do
  name=${entry%%|*}
  step=${entry#*|}
  check "$name" "$step
$globals"
  check "$name, QUIT" "$step
quit;
$globals"
done
# Between the RUN groups of a step that fails at its first.
check "between RUN groups" "proc lfx data=d0.w; by g; model y = x1; run;
$globals
model y = x2; run;"
exit $fail
