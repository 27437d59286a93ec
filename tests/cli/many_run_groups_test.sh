#!/usr/bin/env bash
# A million empty RUN groups in one step, then a statement that makes a data
# set: each RUN group costs the same however many come before and after it
# (looking ahead from every RUN group for a statement that follows made a
# million of them take about half an hour).  The test's TIMEOUT is only a
# backstop far above what the run takes.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
printf 'y,x\n1,2\n2,3\n3,5\n4,4\n5,7\n' > "$tmp/lib/base.csv"
{
  printf "libname lib '%s';\nproc lfx data=lib.base;\n  model y = x / noprint;\n" "$tmp/lib"
  yes 'run;' | head -n 1000000
  printf "  output out=lib.o p=p;\nrun;\n"
} > "$tmp/p.lfx"
fail=0
"$lfx" --log "$tmp/log.txt" --listing /dev/null "$tmp/p.lfx"
status=$?
[ $status -eq 0 ] || { echo "exit status $status, expected 0"; tail -5 "$tmp/log.txt"; fail=1; }
grep -q "^NOTE: The data set LIB.O has 5 observations and 3 variables.$" "$tmp/log.txt" ||
  { echo "the OUTPUT statement after the RUN groups made no data set"; tail -5 "$tmp/log.txt"; fail=1; }
exit $fail
