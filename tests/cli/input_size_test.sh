#!/usr/bin/env bash
# The work a run does grows with its input, not with the square of it: a
# program of many TEST statements (CPU time, a program four times as long),
# and a member with one long quoted text field that no statement uses (the
# bytes read, a field eight times as long).  Measured on the run alone:
# CPU time and bytes read, never the clock.
set -u
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
# Runs lfx on a program; sets cpu (ms) and read (bytes) of the run.
measure() {
  python3 "$here/run_measured.py" "$tmp/m" "$lfx" --log "$tmp/$1.log" "$1.lfx" > /dev/null
  local status=$?
  [ "$status" -eq 0 ] || { echo "$1: exit status $status"; tail -5 "$tmp/$1.log"; fail=1; }
  cpu=$(cat "$tmp/m.cpu")
  read=$(cat "$tmp/m.io")
}

awk 'BEGIN { print "x1,x2,y"; for (i = 0; i < 50; i++) printf "%d,%d,%g\n", i, (i * 7) % 11, i * 0.5 + (i * 3) % 5 }' > t.csv
for n in 5000 20000; do
  { echo "libname l '.';"; echo "proc lfx data=l.t;"; echo "model y = x1 x2;"
    awk -v n="$n" 'BEGIN { for (k = 0; k < n; k++) printf "t%d: test x1 = %d;\n", k, k % 7 }'
    echo "run;"; } > "tests$n.lfx"
done
measure tests5000
small=$cpu tests_small=$cpu
measure tests20000
large=$cpu tests_large=$cpu
# Four times the statements: about four times the CPU time (a time that
# grew with the square would be sixteen times).
if [ $((large)) -gt $((8 * (small > 0 ? small : 1))) ]; then
  echo "TEST statements: $small ms of CPU time for 5,000, $large ms for 20,000"
  fail=1
fi

for mb in 4 32; do
  python3 -c "
import sys
mb = int(sys.argv[1])
with open('q%d.csv' % mb, 'w') as f:
    f.write('x,y,note\n1,2,\"' + 'a' * (mb << 20) + '\"\n')
    for i in range(2, 50): f.write('%d,%d,b\n' % (i, 2 * i + i % 3))
" "$mb"
  printf "libname l '.';\nproc lfx data=l.q%s; model y = x; run;\n" "$mb" > "quoted$mb.lfx"
done
measure quoted4
small=$read
measure quoted32
large=$read
# Eight times the field: the file is read a fixed number of times over.
if [ -z "$small" ] || [ -z "$large" ] || [ $((large)) -gt $((12 * small)) ]; then
  echo "a long quoted field: $small bytes read for 4 MB, $large bytes for 32 MB"
  fail=1
fi
[ -n "${SHOW_MEASURES:-}" ] && echo "quoted: $small $large; tests: $tests_small $tests_large"
exit $fail
