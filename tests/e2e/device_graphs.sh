#!/usr/bin/env bash
# The device graphs of tests/e2e/device_plots.lfx: every SVG entry is
# well-formed and renders at 640 x 480 with rsvg-convert, and the HTML
# report draws the graphs inline, after the fit's tables.
set -uo pipefail
lfx=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "device_graphs: $*"; exit 1; }
cd "$dir" || exit 1
"$lfx" --log "$work/log" --work "$work/w" --listing "$work/listing.txt" --html "$work/report.html" \
  "$dir/device_plots.lfx"
[ $? -le 1 ] || fail "exit status above 1"
for tool in xmllint rsvg-convert; do
  command -v $tool > /dev/null || fail "$tool is missing (scripts/setup installs it)"
done
n=0
for f in "$work"/w/GSEG/*.svg; do
  xmllint --noout "$f" || fail "$f is not well-formed"
  rsvg-convert -o "$work/g.png" "$f" || fail "$f does not render"
  size=$(/usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$work/g.png")
  [ "$size" = "640x480" ] || fail "$f renders at $size"
  n=$((n + 1))
done
[ $n -eq 8 ] || fail "$n graphs, expected 8"
count=$(grep -o '<figure class="device-graph"><svg' "$work/report.html" | wc -l)
[ "$count" -eq 8 ] || fail "$count inline graphs in the HTML report"
grep -q '<script' "$work/report.html" && fail "markup from a description reached the report"
/usr/bin/python3 - "$work/report.html" <<'PY' || fail "the graphs do not follow the tables"
import sys
html = open(sys.argv[1]).read()
assert html.index("Parameter Estimates") < html.index('<figure class="device-graph">')
PY
exit 0
