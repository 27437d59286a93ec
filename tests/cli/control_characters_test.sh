#!/usr/bin/env bash
# Names and values from a data file that hold control characters (an escape
# sequence that clears the screen and colours a fake ERROR, a line feed that
# starts a fake log line) or that run to a megabyte: the log and the listing
# show the control characters by their codes (U+001B), no line of their own
# appears, and a long name is cut in the message.
set -u
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" && mkdir d
esc=$'\x1b'
# Each case: data file, program body, what the log or listing must show.
printf 'x1,y,"z\x1b[2J\x1b[31mERROR: fake\x1b[0m\nERROR: second line"\n1,2,a\n2,3,b\n3,5,c\n' > d/header.csv
python3 -c "print('x1,y,' + 'a' * 1000000); print('1,2,3'); print('2,3,4'); print('3,5,5')" > d/long.csv
printf 'x1,y,"w\x1b[2J"\n1,2,a\n2,3,b\n3,5,c\n' > d/carried.csv
printf 'g,x1,y\n"a\x1b[2J\x07",1,2\n"a\x1b[2J\x07",2,3\n"a\x1b[2J\x07",3,5\nb,1,1\nb,2,3\nb,3,4\n' > d/byvalue.csv
printf 'x1,y\n1,2\n2,"3\x1b[2J%s"\n3,5\n' "$(printf 'z%.0s' $(seq 3000))" > d/value.csv
printf '{"variables":[{"name":"x1","type":"numeric"},{"name":"y","type":"numeric"}]}' > d/value.csv-metadata.json
fail=0
check() {  # name, program, expected text, where it shows (log or listing)
  printf "libname d 'd';\n%s\nrun;\nquit;\n" "$2" > "$1.lfx"
  "$lfx" "$1.lfx" > "$1.lst" 2> "$1.log"
  for f in "$1.log" "$1.lst"; do
    if LC_ALL=C grep -q "[$esc"$'\x07\r'"]" "$f"; then echo "$1: $f holds a raw control character"; fail=1; fi
    if grep -q '^ERROR: second\|^ERROR: fake' "$f"; then echo "$1: $f shows a line from the data"; fail=1; fi
    if [ "$(wc -L < "$f")" -gt 2000 ]; then echo "$1: $f has a line of $(wc -L < "$f") characters"; fail=1; fi
  done
  grep -qF -- "$3" "$1.$4" || { echo "$1: the $4 does not show: $3"; head -c 2000 "$1.$4"; fail=1; }
}
check header 'proc lfx data=d.header; model y = x1;' \
  'the variable name zU+001B[2JU+001B[31mERROR: fakeU+001B[0mU+000AERROR: second line is longer than 32 characters.' log
check long 'proc lfx data=d.long; model y = x1;' \
  "the variable name $(printf 'a%.0s' $(seq 64))... is longer than 32 characters." log
check carried 'proc lfx data=d.carried; model y = x1; output out=d.o p=p;' \
  'The variable name "wU+001B[2J" of the data set D.O is not valid.' log
check value 'proc lfx data=d.value; model y = x1;' \
  "the value \"3U+001B[2J$(printf 'z%.0s' $(seq 59))...\" of the numeric variable y is not a number." log
check byvalue 'proc lfx data=d.byvalue; by g; model y = x1;' 'g=aU+001B[2JU+0007' lst
exit $fail
