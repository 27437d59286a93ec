#!/usr/bin/env bash
# The free store that refuses a request during the pass over the
# observations (an OUTPUT statement of a BY step with THREADS, 120
# dependents, so that the pass's own records of its blocks take requests of
# 4 KB and more) ends the step with the out-of-memory error and lfx with
# exit status 2: no BY group is lost without a word.  Every request of
# 4096 bytes or more fails in turn (LFX_FAIL_ALLOCATION=n:4096), from the
# first until the run makes fewer; whichever thread makes it, a run whose
# failure came either says "Out of memory" and fails, or stored every BY
# group's rows.
set -u
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
awk 'BEGIN {
  printf "g,x"; for (j = 1; j <= 120; j++) printf ",y%d", j; printf "\n"
  for (g = 1; g <= 3; g++) for (i = 0; i < 12; i++) {
    printf "%d,%d", g, i
    for (j = 1; j <= 120; j++) printf ",%d", i * j + (g * 7 + i * 3 + j) % 5
    printf "\n"
  } }' > d.csv
cat > p.lfx << 'EOF'
libname d '.';
options threads;
proc lfx data=d.d;
  by g;
  model y1-y120 = x / noprint;
  output out=work.o p=p1;
run;
EOF
fail=0
reached=0
for n in $(seq 1 400); do
  rm -f log.txt out.lst
  LFX_FAIL_ALLOCATION="$n:4096" "$lfx" --log log.txt --listing out.lst p.lfx > /dev/null 2> err.txt
  rc=$?
  if grep -q "injected allocation failure $n not reached" err.txt; then
    reached=1
    [ "$rc" -eq 0 ] || { echo "n=$n: no failure made, exit status $rc"; cat log.txt err.txt; fail=1; }
    break
  fi
  grep -q "injected allocation failure $n made" err.txt || { echo "n=$n: the run did not end (status $rc)"; cat err.txt; fail=1; break; }
  [ "$rc" -eq 2 ] || { echo "n=$n: exit status $rc, expected 2"; fail=1; }
  cat log.txt err.txt 2> /dev/null | grep -q "^ERROR: Out of memory" ||
    { echo "n=$n: no out-of-memory error"; tail -3 log.txt; cat err.txt; fail=1; }
  # A step that ended well stored every BY group's rows.
  if grep -qs "ended with return code 0" log.txt && grep -q "^NOTE: The data set WORK.O has" log.txt; then
    grep -q "^NOTE: The data set WORK.O has 36 observations" log.txt ||
      { echo "n=$n: BY groups lost: $(grep 'WORK.O has' log.txt)"; fail=1; }
  fi
done
[ "$reached" -eq 1 ] || { echo "the sweep did not reach the end of the run's requests"; fail=1; }
exit $fail
