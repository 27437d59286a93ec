#!/usr/bin/env bash
# The statistical graphs of real runs: the example program of the README
# (examples/diagnostic_graphs.lfx) and the criterion and ridge graphs of
# tests/e2e/criterion_graphs.lfx.  Every SVG picture of their HTML reports
# is well-formed (xmllint) and renders with rsvg-convert, and each report
# loads in headless Chromium without console messages, every picture with a
# size on the page.  scripts/setup installs the three tools; a missing one
# is a failure.
set -uo pipefail
lfx=$1
dir=$2
root=$(cd "$dir/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "statistical_graphs: $*"; exit 1; }
for tool in xmllint rsvg-convert; do
  command -v $tool > /dev/null || fail "$tool is missing (scripts/setup installs it)"
done
browser=
for b in /usr/bin/chromium /usr/bin/chromium-browser; do [ -x "$b" ] && browser=$b; done
[ -n "$browser" ] || fail "Chromium is missing (scripts/setup installs it)"

(cd "$root" && "$lfx" --log "$work/a.log" --work "$work/wa" --html "$work/a.html" examples/diagnostic_graphs.lfx > /dev/null)
[ $? -le 1 ] || fail "the example program failed"
(cd "$dir" && "$lfx" --log "$work/b.log" --work "$work/wb" --html "$work/b.html" criterion_graphs.lfx > /dev/null)
[ $? -le 1 ] || fail "criterion_graphs.lfx failed"

/usr/bin/python3 - "$work" "$browser" <<'PY' || exit 1
import os, re, subprocess, sys
work, browser = sys.argv[1], sys.argv[2]
want = {
    "a": ["DiagnosticsPanel", "ResidualPanel", "DFFITSPlot", "DFBETASPanel", "Fit"],
    "b": ["SelectionCriterionPanel", "StepSelectionCriterionPanel", "SelectionCriterionPlot", "RidgePanel"],
}
probe = ("<script>window.addEventListener('load',function(){var s=[];document.querySelectorAll('svg').forEach("
         "function(e){var r=e.getBoundingClientRect();s.push(Math.round(r.width)+'x'+Math.round(r.height));});"
         "var p=document.createElement('p');p.id='sizes';p.textContent=s.join(' ');document.body.appendChild(p);"
         "});</script>")
failed = False
def fail(message):
    global failed
    print("statistical_graphs:", message)
    failed = True
for name, templates in want.items():
    html = open(os.path.join(work, name + ".html"), encoding="utf-8").read()
    if "<script" in html:
        fail(f"{name}.html has a script")
    svgs = re.findall(r"<svg\b.*?</svg>", html, re.S)
    drawn = re.findall(r'data-template="Vesk\.LFX\.Graphics\.(\w+)"', html)
    for t in templates:
        if t not in drawn:
            fail(f"{name}.html has no {t} graph")
    graphs = 0
    for k, svg in enumerate(svgs):
        path = os.path.join(work, f"{name}{k}.svg")
        open(path, "w", encoding="utf-8").write(svg)
        if 'data-template="Vesk.LFX.Graphics.' in svg:
            graphs += 1
        if "nan" in re.sub(r"<title>.*?</title>", "", svg) or "inf\"" in svg:
            fail(f"{path}: a coordinate is not a number")
        r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"{path} is not well-formed: {r.stderr[:500]}")
        r = subprocess.run(["rsvg-convert", "-f", "png", "-o", path + ".png", path], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"{path} does not render: {r.stderr[:500]}")
    if graphs < len(templates):
        fail(f"{name}.html: {graphs} graphs")
    page = os.path.join(work, name + "_probe.html")
    open(page, "w", encoding="utf-8").write(html.replace("</body>", probe + "</body>"))
    r = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr", "--v=0",
                        "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail(f"Chromium failed on {name}.html: {r.stderr[-2000:]}")
    if "CONSOLE" in r.stdout + r.stderr:
        fail(f"console messages on {name}.html: {(r.stdout + r.stderr)[-2000:]}")
    m = re.search(r'<p id="sizes">([^<]*)</p>', r.stdout)
    if m is None:
        fail(f"{name}.html: the page did not load")
        continue
    sizes = m.group(1).split()
    if len(sizes) != len(svgs):
        fail(f"{name}.html: {len(sizes)} pictures on the page, {len(svgs)} in the file")
    for s in sizes:
        w, h = (int(x) for x in s.split("x"))
        if w <= 0 or h <= 0:
            fail(f"{name}.html: a picture of size {s}")
sys.exit(1 if failed else 0)
PY
exit 0
