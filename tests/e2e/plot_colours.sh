#!/usr/bin/env bash
# Usage: plot_colours.sh LFX
# The colour options of PLOT.  CFRAME=NONE and EMPTY leave the plot area
# unfilled however they are spelled (none, NONE, 'none', empty, 'EMPTY');
# a colour name lfx does not know (lightyellow) is noted in the log, once
# per option, and the graph keeps that option's default: no fill for
# CFRAME=, black text for CTEXT=; a known name (yellow) fills the area.
set -uo pipefail
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "plot_colours: $*"; exit 1; }
mkdir -p "$work/d"
printf 'y,x\n2.1,1\n3.9,2\n6.2,3\n7.8,4\n10.1,5\n12.2,6\n' > "$work/d/xy.csv"
cat > "$work/p.lfx" <<'PROGRAM'
libname d 'd';
proc lfx data=d.xy;
  model y = x;
  plot y*x / name='lnone' cframe=none;
  plot y*x / name='unone' cframe=NONE;
  plot y*x / name='qnone' cframe='none';
  plot y*x / name='lempty' cframe=empty;
  plot y*x / name='qempty' cframe='EMPTY';
  plot y*x / name='unknown' cframe=lightyellow ctext=lightyellow;
  plot y*x / name='yellow' cframe=yellow;
run;
quit;
PROGRAM
(cd "$work" && "$lfx" --log "$work/log" --work "$work/w" p.lfx > /dev/null)
status=$?
[ "$status" = 0 ] || { cat "$work/log"; fail "lfx exited with $status"; }
"$python" - "$work/w/GSEG" "$work/log" <<'PY'
import re, sys
folder, log = sys.argv[1], open(sys.argv[2]).read()
failures = []
def fills(name):
    svg = open("%s/%s.svg" % (folder, name), encoding="utf-8").read()
    # Every rectangle but the picture's white background.
    rects = [r for r in re.findall(r"<rect\b[^>]*>", svg) if 'width="100%"' not in r]
    texts = set(re.findall(r'<text\b[^>]*fill="([^"]*)"', svg))
    return [re.search(r'fill="([^"]*)"', r).group(1) for r in rects], texts
for name in ("LNONE", "UNONE", "QNONE", "LEMPTY", "QEMPTY", "UNKNOWN"):
    rects, _ = fills(name)
    if rects:
        failures.append("%s: the plot area is filled %s" % (name, rects))
rects, texts = fills("UNKNOWN")
if texts != {"#000000"}:
    failures.append("UNKNOWN: texts drawn in %s, not the default black" % sorted(texts))
rects, _ = fills("YELLOW")
if rects != ["#d0b000"]:
    failures.append("YELLOW: plot-area rectangles %s, expected one in yellow" % rects)
for option in ("CFRAME", "CTEXT"):
    notes = [l for l in log.splitlines() if "lightyellow" in l and option + "=" in l]
    if len(notes) != 1 or not notes[0].startswith("NOTE:"):
        failures.append("the log notes lightyellow of %s= %d times: %s" % (option, len(notes), notes))
for f in failures:
    print("plot_colours:", f)
sys.exit(1 if failures else 0)
PY
[ $? = 0 ] || exit 1
echo "plot_colours: passed"
