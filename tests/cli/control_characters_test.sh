#!/usr/bin/env bash
# Names and values from a data file that hold control characters (an escape
# sequence that clears the screen and colours a fake ERROR, a line feed that
# starts a fake log line) or that run to a megabyte: the log and the listing
# show the control characters by their codes (U+001B), no line of their own
# appears, and a long name is cut in the message.  ID values with control
# characters beside wide ones: the listing's rows keep their columns, and the
# HTML and JSON documents show them alike, valid and without raw controls.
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

# Name literals holding a NUL byte and a byte that is no UTF-8: the ERROR
# names the whole literal, the NUL by its code and the byte by its value.
printf 'x1,y\n1,2\n2,3\n3,5\n' > d/plain.csv
printf "libname d 'd';\nproc lfx data=d.plain; model y = 'a\0b'n; run;\nproc lfx data=d.plain; model y = 'c\xffd'n; run;\n" \
  > literal.lfx
"$lfx" literal.lfx > literal.lst 2> literal.log
for text in "variable aU+0000b is not in data set D.PLAIN." 'variable c\xFFd is not in data set D.PLAIN.'; do
  grep -qF -- "$text" literal.log || { echo "literal: the log does not show: $text"; cat -A literal.log; fail=1; }
done
/usr/bin/python3 -c "open('literal.log', 'rb').read().decode('utf-8')" 2> /dev/null ||
  { echo "literal: the log is not UTF-8"; fail=1; }

# ID values: a tab, 0x01, DEL, the C1 control U+0085 and a wide character.
printf 'name,x,y\n"a\tb",1,2\n"c\x01d",2,3.5\n"e\x7ff",3,3\n"g\xc2\x85h",4,4.25\n"\xe6\xbc\xa2\t\xe5\xad\x97",5,6\nplain,6,5.1\n' \
  > d/ids.csv
printf "libname d 'd';\nproc lfx data=d.ids; id name; model y = x / p;\nrun;\nquit;\n" > ids.lfx
"$lfx" ids.lfx --html ids.html --json ids.json > ids.lst 2> ids.log
/usr/bin/python3 - ids.lst ids.html ids.json <<'PY' || fail=1
import json, sys, unicodedata
listing, html, doc = (open(f, 'rb').read() for f in sys.argv[1:])
shown = ['aU+0009b', 'cU+0001d', 'eU+007Ff', 'gU+0085h', '\u6f22U+0009\u5b57', 'plain']
bad = 0
def columns(text):
    return sum(2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in text)
for name, data in (('listing', listing), ('HTML', html), ('JSON', doc)):
    text = data.decode('utf-8')  # valid UTF-8, or this fails
    raw = [c for c in text if (ord(c) < 0x20 and c not in '\n\f') or 0x7f <= ord(c) < 0xa0]
    if raw: print(f'ids: the {name} holds raw control characters {raw!r}'); bad = 1
    for s in shown:
        if s not in text: print(f'ids: the {name} does not show {s}'); bad = 1
rows = [l for l in listing.decode().split('\n') if any('  ' + s + '  ' in l for s in shown)]
# Each row of the output statistics (observation, ID, y, predicted value,
# residual): the ID starts, and every number ends, at the same column in
# every row.
def ends(line):
    out, at = [], 0
    for word in line.split():
        start = line.index(word, at)
        at = start + len(word)
        out.append(columns(line[:at]))
        if len(out) == 2: out[1] = columns(line[:start])
    return tuple(out)
if len(rows) != len(shown) or len({ends(l) for l in rows}) != 1:
    print('ids: the output statistics rows do not line up:', *rows, sep='\n'); bad = 1
def nodes(n):
    yield n
    for c in n.get('children', []): yield from nodes(c)
obs = [n for s in json.loads(doc)['steps'] for top in s['output'] for n in nodes(top)
       if n.get('name') == 'OutputStatistics']
if not obs or [r['name'] for r in obs[0]['rows']] != shown:
    print('ids: the JSON rows are not', shown); bad = 1
sys.exit(bad)
PY
exit $fail
