#!/usr/bin/env bash
# A parameter that a restriction names alone is the restriction's value
# exactly, in the listing and in OUTEST=, for every dependent: at the limits
# of the range of doubles (where the sweep of the restriction rows
# overflowed and showed them as "." and -Infty) and at ordinary values
# (where it left rounding: 1.9999999999999998 for 2).
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
printf 'y,w,x1,x2,x3\n1,4,2,1,7\n2,1,3,5,2\n3,6,5,2,8\n4,2,4,7,1\n5,8,7,3,5\n6,3,1,1,9\n7,5,6,4,4\n' > "$tmp/lib/d.csv"
cat > "$tmp/p.lfx" << EOF2
libname lib '$tmp/lib';
proc lfx data=lib.d outest=lib.limits;
  model y = x1 x2;
  restrict x1 = 1e308, x2 = -1e308;
run;
proc lfx data=lib.d outest=lib.plain;
  model y w = x1 x2 x3;
  restrict 5 * x1 = 10, x2 = -3;
run;
EOF2
"$lfx" --log "$tmp/log.txt" "$tmp/p.lfx" > "$tmp/out.lst"
fail=0
# file | the text a line must hold
while IFS='|' read -r file text; do
  grep -qF -- "$text" "$tmp/$file" || { echo "$file lacks: $text"; fail=1; }
done << 'EOF2'
lib/limits.csv|MODEL1,PARMS,y,,,1e+308,-1e+308,-1
lib/plain.csv|MODEL1,PARMS,y,
lib/plain.csv|MODEL1,PARMS,w,
out.lst|x1          1      1.0000000E+308               .
out.lst|x2          1     -1.0000000E+308               .
EOF2
# Both PARMS rows of the second step hold 2 and -3 as they are.
[ "$(grep -c '^MODEL1,PARMS,[yw],[^,]*,[^,]*,2,-3,' "$tmp/lib/plain.csv")" -eq 2 ] ||
  { echo "the fixed parameters of lib.plain are not 2 and -3:"; cat "$tmp/lib/plain.csv"; fail=1; }
exit $fail
