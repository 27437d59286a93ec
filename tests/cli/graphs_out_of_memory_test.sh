#!/usr/bin/env bash
# Memory that runs out while the graphs of a run are drawn, with every
# destination at once (the listing, --html, --json, --log): the n-th
# request of 256 bytes or more fails (LFX_FAIL_ALLOCATION=n:256) for n
# spread over every such request of a clean run of two steps whose plots
# draw layers of hundreds of markers as pictures.  No run ends by a
# signal; a failed run says so with an ERROR; the files stay well formed;
# every picture of markers in the HTML report is one of the clean run's (a
# marker's shape left half drawn by the first step would leave later plots
# with axes and no points); and the HTML report shows every graph of the
# JSON document unless it says it left the rest of a step out.  Without
# threads the requests come in the same order in every run; a few runs
# with threads draw the graphs on the writer's threads.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir data
awk 'BEGIN {
  print "y,x1,x2"
  for (i = 1; i <= 450; i++) {
    x1 = (i * 37 % 101) / 10; x2 = (i * 53 % 89) / 9
    printf "%.4f,%.4f,%.4f\n", 1 + 2 * x1 - x2 + (i * 29 % 31) / 7, x1, x2
  } }' > data/g.csv
program() {
  cat << EOF
options $1;
libname d 'data';
proc lfx data=d.g plots(maxpoints=none)=residuals;
  model y = x1 x2;
run;
proc lfx data=d.g plots(maxpoints=none)=residuals;
  model y = x1 x2 / noint;
run;
EOF
}
program nothreads > nothreads.lfx
program "threads cpucount=4" > threads.lfx
run() {
  rm -f out.html out.json out.lst out.log
  LFX_FAIL_ALLOCATION="$1:256" "$lfx" --html out.html --json out.json --listing out.lst --log out.log "$2" \
    > /dev/null 2> err.txt
}
fail=0
run 1000000000000 nothreads.lfx
requests=$(sed -n 's/.*not reached; \([0-9]*\) requests counted.*/\1/p' err.txt)
[ -n "$requests" ] && [ "$requests" -gt 1000 ] || { echo "the clean run counted ${requests:-no} requests"; cat err.txt; exit 1; }
grep -q "<image " out.html || { echo "the clean run drew no picture of markers"; exit 1; }
cp out.html clean.html
# check N PROGRAM STATUS
check() {
  python3 - "$1" "$2" "$3" << 'EOF' || fail=1
import json, re, sys
n, program, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
problems = []
if status > 128 or status not in (0, 2):
    problems.append("exit status %d" % status)
def read(name):
    try:
        return open(name, errors="replace").read()
    except FileNotFoundError:
        return ""
if status == 2 and "ERROR" not in read("out.log") + read("err.txt"):
    problems.append("exit status 2 without an ERROR")
doc = None
try:
    doc = json.load(open("out.json"))
except FileNotFoundError:
    pass
except ValueError:
    problems.append("the JSON document does not parse")
def graphs(nodes):
    return sum((n.get("type") == "graph") + graphs(n.get("children", [])) for n in nodes)
def steps(text):
    return text.split('<section class="step">')[1:]
try:
    html = open("out.html", errors="replace").read()
    if not html.rstrip().endswith("</html>"):
        problems.append("the HTML report does not end its page")
    clean = steps(open("clean.html").read())
    for k, step in enumerate(steps(html)):
        # (A step that failed before its graphs has fewer.)
        drawn = set(re.findall(r"<image [^>]*>", clean[k])) if k < len(clean) else set()
        if any(image not in drawn for image in re.findall(r"<image [^>]*>", step)):
            problems.append("step %d: a picture of markers is not the clean run's" % (k + 1))
        # A report that ran out of memory alone is named by the error.
        if doc is not None and k < len(doc["steps"]) and "left out" in step and \
                doc["steps"][k].get("truncated") is not True and \
                "Out of memory while the HTML report was written" not in read("out.log"):
            problems.append("step %d: the HTML report ran out of memory alone, and the error does not name it" % (k + 1))
        # Every graph of the JSON step is on the page, unless the page says
        # that it left the rest of the step out.
        if doc is not None and k < len(doc["steps"]) and "left out" not in step and \
                doc["steps"][k].get("truncated") is not True:
            expected = graphs(doc["steps"][k].get("output", []))
            if step.count("<svg") != expected:
                problems.append("step %d: the HTML report shows %d graphs of the JSON document's %d and does not "
                                "say it left any out" % (k + 1, step.count("<svg"), expected))
except FileNotFoundError:
    pass
if problems:
    print("LFX_FAIL_ALLOCATION=%s:256 %s: %s" % (n, program, "; ".join(problems)))
    sys.exit(1)
EOF
}
# About 60 runs without threads and 15 with (LFX_SWEEP_POINTS sets the 60).
stride=$((requests / ${LFX_SWEEP_POINTS:-60} + 1))
for ((n = 1; n <= requests; n += stride)); do
  run "$n" nothreads.lfx
  check "$n" nothreads.lfx $?
done
for ((n = stride / 2 + 1; n <= requests; n += stride * 4)); do
  run "$n" threads.lfx
  check "$n" threads.lfx $?
done
leftover=$(find . -name '*.part*')
[ -z "$leftover" ] || { echo "temporary files left: $leftover"; fail=1; }
exit $fail
