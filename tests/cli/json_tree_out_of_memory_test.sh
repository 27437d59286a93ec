#!/usr/bin/env bash
# The free store that refuses a request while output data sets are written
# with their metadata files, read back, and the run's JSON document is
# written ends the step with the out-of-memory error, never the process
# with a signal: the metadata files' JSON trees, 130 variables
# long, are destroyed wherever the refusal comes.  Every request of 2048
# bytes or more, then of 1024 bytes or more, fails in turn
# (LFX_FAIL_ALLOCATION=n:size), from the first until the run makes fewer.
set -u
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
awk 'BEGIN {
  printf "g,x"; for (j = 1; j <= 130; j++) printf ",y%d", j; printf "\n"
  for (g = 1; g <= 2; g++) for (i = 0; i < 6; i++) {
    printf "%d,%d", g, i
    for (j = 1; j <= 130; j++) printf ",%d", i * j + (g * 7 + i * 3 + j) % 5
    printf "\n"
  } }' > d.csv
cat > p.lfx << 'EOF2'
libname d '.';
proc lfx data=d.d;
  model y1-y130 = x / noprint;
  output out=d.o p=p1;
run;
proc lfx data=d.o;
  model p1 = x / noprint;
  output out=d.o2 r=r1;
run;
EOF2
fail=0
for size in 2048 1024; do
  reached=0
  for n in $(seq 1 1000); do
    rm -f log.txt out.json o.csv* o2.csv*
    LFX_FAIL_ALLOCATION="$n:$size" "$lfx" --log log.txt --json out.json p.lfx > /dev/null 2> err.txt
    rc=$?
    if grep -q "injected allocation failure $n not reached" err.txt; then
      reached=1
      [ "$rc" -eq 0 ] || { echo "$n:$size: no failure made, exit status $rc"; cat log.txt err.txt; fail=1; }
      break
    fi
    case "$rc" in
      0)
        # A refusal the run could do without: both data sets stored.
        grep -q "^NOTE: The data set D.O2 has 12 observations" log.txt ||
          { echo "$n:$size: exit status 0 without the data sets"; tail -3 log.txt; fail=1; }
        continue ;;
      1 | 2) ;;
      *) echo "$n:$size: exit status $rc"; tail -3 err.txt; fail=1; continue ;;
    esac
    cat log.txt err.txt 2> /dev/null | grep -q "^ERROR: .*Out of memory" ||
      { echo "$n:$size: no out-of-memory error"; tail -3 log.txt; cat err.txt; fail=1; }
  done
  [ "$reached" -eq 1 ] || { echo "$size: the sweep did not reach the end of the run's requests"; fail=1; }
done
exit $fail
