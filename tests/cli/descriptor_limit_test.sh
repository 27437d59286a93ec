#!/usr/bin/env bash
# With few file descriptors (prlimit --nofile), every failure says what
# failed and why: a member that exists is never said not to exist, and each
# "cannot be ..." error gives its cause.  The limit is swept, so that each
# open of the run (log, outputs, library folder, member, utility files,
# output data sets, item store) is in turn the one refused.
set -uo pipefail
lfx=$1
command -v prlimit > /dev/null || { echo "prlimit is missing (util-linux)"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
printf 'x,y\n1,2.1\n2,3.9\n3,6.2\n4,7.8\n5,10.1\n' > base.csv
cat > p.lfx <<'PROGRAM'
libname d '.';
proc lfx data=d.base outest=d.est;
  model y = x;
  output out=d.out p=p r=r;
  store out=d.fits;
run;
quit;
PROGRAM
fail=0
ran_clean=0
for n in $(seq 4 40); do
  rm -f run.log
  prlimit --nofile=$n "$lfx" --log run.log --html r.html --json r.json p.lfx > /dev/null 2> stderr.txt
  status=$?
  touch run.log  # a log that could not be opened: what failed is on standard error
  if grep -q "does not exist" run.log stderr.txt; then
    echo "limit $n: an existing member is said not to exist:"; grep "does not exist" run.log stderr.txt; fail=1
  fi
  # Every error that says something cannot be done says why, or follows
  # the error that does (the procedure's own message after the host's).
  if ! /usr/bin/python3 - run.log stderr.txt <<'CHECK'
import re, sys
bad = False
for path in sys.argv[1:]:
    errors = [l.rstrip("\n") for l in open(path, errors="replace") if l.startswith("ERROR")]
    for i, line in enumerate(errors):
        caused = lambda l: re.search(r": [A-Z][A-Za-z ,'-]+\.$", l) is not None
        if "cannot be" in line and not caused(line) and not (i > 0 and caused(errors[i - 1])):
            print("an error without its cause:", line)
            bad = True
sys.exit(1 if bad else 0)
CHECK
  then
    echo "limit $n: (above)"; fail=1
  fi
  if grep "^ERROR: A row of the output data set cannot be written" run.log > /dev/null &&
     ! grep -q "^ERROR: The data set D.OUT cannot be" run.log; then
    echo "limit $n: a row of an output data set refused without naming it"; fail=1
  fi
  [ $status -eq 0 ] && ran_clean=1
done
[ $ran_clean -eq 1 ] || { echo "no limit let the run end cleanly"; fail=1; }
[ $fail -eq 0 ] && echo "descriptor limits: passed"
exit $fail
