#!/usr/bin/env bash
# Usage: graph_formats.sh LFX
# Graphs show values in their variables' formats.  The statistical graphs
# that label observations (Cook's D, the diagnostics panel, DFFITS, DFBETAS)
# label them all with the ID's formatted value ("$37.04", never the raw
# 37.037133); a device plot's ticks under a format with too few decimals
# take a step the format tells apart (8.0 on x from 0.05 to 0.9: not
# 0 0 0 ... 1 1 1).
# Every graph writes a number in E notation as the listing does
# ("-5.15E7", never C's "-5.15e+07"), and the fitted equation of a device
# plot shows the estimates table's coefficients: an exact fit's intercept
# of rounding noise is 0 there, so the equation has no term for it.  Each
# axis writes its ticks in one notation, zero as "0" on an axis in E
# notation.
set -uo pipefail
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "graph_formats: $*"; exit 1; }
# run_lfx N PROGRAM HTML LISTING: runs PROGRAM (in $work) with its log in
# $work/logN and WORK in $work/wN; it must end with status 0.
run_lfx() {
  (cd "$work" && "$lfx" --log "$work/log$1" --work "$work/w$1" --html "$work/$3" "$2" > "$4")
  local status=$?
  [ "$status" = 0 ] || { cat "$work/log$1"; fail "lfx exited with $status"; }
}
mkdir -p "$work/d"
printf 'money,x,y\n1234.5,1,2.1\n99.99,2,3.9\n1000000,3,6.2\n5,4,7.8\n12,5,10.1\n-7.5,6,12.2\n0,7,13.8\n37.037133,8,30\n' \
  > "$work/d/ids.csv"
echo '{"variables": [{"name": "money", "type": "numeric", "format": "DOLLAR14.2"}]}' > "$work/d/ids.csv-metadata.json"
"$python" -c 'print("y,x"); [print("%g,%g" % (1 + 2 * x + (k % 3) / 10, x)) for k in range(18) for x in [0.05 * (k + 1)]]' \
  > "$work/d/fractions.csv"
echo '{"variables": [{"name": "x", "type": "numeric", "format": "8.0"}]}' > "$work/d/fractions.csv-metadata.json"
cat > "$work/p.lfx" <<'PROGRAM'
libname d 'd';
proc lfx data=d.ids plots(label)=(cooksd dffits dfbetas diagnostics);
  id money;
  model y = x;
run;
quit;
proc lfx data=d.fractions;
  model y = x;
  plot y*x / name='frac';
run;
quit;
PROGRAM
run_lfx 1 p.lfx r.html /dev/null
"$python" - "$work/r.html" "$work/w1/GSEG/FRAC.svg" <<'PY'
import html, re, sys
report, device = sys.argv[1], sys.argv[2]
failures = []
def texts(svg):
    return [html.unescape(t).strip() for t in re.findall(r"<text[^>]*>([^<]*)</text>", svg)]
graphs = {}
for svg in re.findall(r"<svg\b.*?</svg>", open(report, encoding="utf-8").read(), re.S):
    title = re.search(r"<title>(.*?)</title>", svg, re.S)
    # the first step's (the second has graphs of these titles too)
    graphs.setdefault(html.unescape(title.group(1)) if title else "?", texts(svg))
# Observation 8 is the outlier of every statistic: each labelling graph
# names it by its ID in DOLLAR14.2.
for title in ("Cook's D for y", "Fit Diagnostics for y", "Influence Diagnostics (DFFITS) for y",
              "Influence Diagnostics for y"):
    shown = graphs.get(title)
    if shown is None:
        failures.append("no graph %r among %s" % (title, sorted(graphs)))
        continue
    if "$37.04" not in shown:
        failures.append("%s: no label $37.04" % title)
    raw = [t for t in shown if t in ("37.037133", "1000000", "1234.5")]
    if raw:
        failures.append("%s: labels %s show raw values" % (title, raw))
# The device plot's horizontal ticks: x is in 8.0, so they differ.
svg = open(device, encoding="utf-8").read()
shown = texts(svg)
# The tick values of x follow its axis label "x" (the last text "x").
at = len(shown) - 1 - shown[::-1].index("x")
ticks = [t for t in shown[at + 1:] if re.fullmatch(r"-?[0-9]+", t)]
if len(ticks) < 2 or len(set(ticks)) != len(ticks):
    failures.append("the ticks of x in 8.0 read %s" % " ".join(ticks))
for f in failures:
    print("graph_formats:", f)
sys.exit(1 if failures else 0)
PY
[ $? = 0 ] || exit 1

# y near -5.15e7 with steps of hundreds: the diagnostics panels' ticks need
# E notation.  t = a + b + c exactly, in binary fractions.
"$python" -c 'print("x,y"); [print("%d,%.1f" % (x, -51493000 - 900 * x + (x % 3) * 250)) for x in range(1, 13)]' \
  > "$work/d/big.csv"
"$python" -c '
print("a,b,c,t")
for k in range(12):
    a, b, c = (k * 7 % 20) / 4, (k * 11 % 20) / 4, (k * 37 % 99) / 8
    print(a, b, c, a + b + c, sep=",")' > "$work/d/exact.csv"
cat > "$work/q.lfx" <<'PROGRAM'
libname d 'd';
proc lfx data=d.big plots=diagnostics;
  model y = x;
run;
quit;
proc lfx data=d.exact;
  model t = a b c;
  plot t*a / name='exact';
run;
quit;
PROGRAM
run_lfx 2 q.lfx q.html "$work/q.lst"
grep -Eq '^Intercept +1 +0 ' "$work/q.lst" || fail "the estimates table of the exact fit does not show its intercept as 0"
"$python" - "$work/q.html" "$work/w2/GSEG/EXACT.svg" <<'PY'
import html, re, sys
report, device = sys.argv[1], sys.argv[2]
failures = []
def texts(svg):
    return [html.unescape(t).strip() for t in re.findall(r"<text[^>]*>([^<]*)</text>", svg)]
shown = [t for svg in re.findall(r"<svg\b.*?</svg>", open(report, encoding="utf-8").read(), re.S) for t in texts(svg)]
c_style = sorted({t for t in shown if re.search(r"[0-9]e[-+]?[0-9]", t)})
if c_style:
    failures.append("numbers in C's notation: %s" % c_style)
e_ticks = sorted({t for t in shown if re.fullmatch(r"-5\.1[0-9]*E7", t)})
if len(e_ticks) < 3:
    failures.append("the ticks of y near -5.15E7 read %s" % e_ticks)
# The equation is the device plot's first text, broken over lines.
equation = texts(open(device, encoding="utf-8").read())
if not equation or not equation[0].startswith("t = 1") or "E-" in " ".join(equation[:4]):
    failures.append("the exact fit's equation reads %r" % " ".join(equation[:4]))
for f in failures:
    print("graph_formats:", f)
sys.exit(1 if failures else 0)
PY
[ $? = 0 ] || exit 1

# One notation on each axis.  An exact fit, y = a + b: its residuals are
# rounding noise, and their axis reads "-5E-32", "0", "5E-32", its zero in
# the notation of the other ticks, never "0.00000000" beside them; values
# near 1E-4 and 1E-11 read "0", "5E-5", "1E-4" on the statistical graphs and
# on a device plot, never "0.0001" beside "5E-5" nor "0.0000000000" for
# every tick.
printf 'a,b,y\n1,2,3\n2,1,3\n3,5,8\n4,2,6\n5,7,12\n6,3,9\n7,8,15\n' > "$work/d/sum.csv"
"$python" -c '
print("x,y,z")
for k in range(8):
    print(k, k * 2e-12 + (k % 3) * 1e-13, k * 2e-5 + (k % 3) * 1e-6, sep=",")' > "$work/d/tiny.csv"
cat > "$work/r.lfx" <<'PROGRAM'
libname d 'd';
proc lfx data=d.sum plots=diagnostics;
  model y = a b;
run;
quit;
proc lfx data=d.tiny plots=diagnostics;
  model y = x;
  plot y*x / name='tiny';
run;
quit;
proc lfx data=d.tiny plots=diagnostics;
  model z = x;
  plot z*x / name='small';
run;
quit;
PROGRAM
run_lfx 3 r.lfx r.html /dev/null
"$python" - "$work/r.html" "$work/w3/GSEG/TINY.svg" "$work/w3/GSEG/SMALL.svg" <<'PY'
import html, re, sys
failures = []
def texts(svg):
    return [html.unescape(t).strip() for t in re.findall(r"<text[^>]*>([^<]*)</text>", svg)]
graphs = [(html.unescape(m.group(1)) if m else "?", texts(svg))
          for svg in re.findall(r"<svg\b.*?</svg>", open(sys.argv[1], encoding="utf-8").read(), re.S)
          for m in [re.search(r"<title>(.*?)</title>", svg, re.S)]]
graphs += [(path.rsplit("/", 1)[-1], texts(open(path, encoding="utf-8").read())) for path in sys.argv[2:]]
exact = [shown for title, shown in graphs if title == "Residual by Regressors for y"]
if not exact or not any(re.fullmatch(r"-?[1-9](\.[0-9]+)?E-3[0-9]", t) for t in exact[0]):
    failures.append("the exact fit's residual axis reads %s" % (exact[0] if exact else "nothing"))
for title, shown in graphs:
    fixed = [t for t in shown if re.fullmatch(r"-?0\.0{4,}[0-9]*", t)]
    if fixed:
        failures.append("%s: ticks %s in long fixed notation" % (title, fixed))
    # An axis in E notation writes its zero as "0", and no tick of it
    # fixed: 1E-4, not 0.0001.
    if any(re.fullmatch(r"-?[0-9.]+E-[0-9]+", t) for t in shown) and [t for t in shown if t in ("0.0001", "0.00010")]:
        failures.append("%s: 0.0001 beside E notation: %s" % (title, shown))
# The device plots' vertical ticks, between their axis labels: "0" and E
# notation, each a different text.
for name, label in (("TINY.svg", "y"), ("SMALL.svg", "z")):
    shown = dict(graphs)[name]
    at = len(shown) - 1 - shown[::-1].index(label)
    ticks = shown[at + 1:shown.index("x", at)]
    if ("0" not in ticks or len(set(ticks)) != len(ticks) or
            not all(t == "0" or re.fullmatch(r"[0-9.]+E-[0-9]+", t) for t in ticks)):
        failures.append("%s: the ticks of %s read %s" % (name, label, ticks))
for f in failures:
    print("graph_formats:", f)
sys.exit(1 if failures else 0)
PY
[ $? = 0 ] || exit 1
echo "graph_formats: passed"
