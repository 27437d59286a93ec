#!/usr/bin/env bash
# SIGINT while a step's output is written: the observation statistics of a
# million rows take seconds to write to each destination (the listing
# first, then the HTML report and the JSON document).  Half a second after
# the signal the rest is left out, and each destination whose output was
# cut says so and stays well formed: the listing and the HTML report with
# the sentence where they stop, the JSON document with "truncated": true in
# the step.  A destination written in full before the signal does not.
set -u
lfx="$1"
source "$(dirname "$0")/cpu_time.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
awk 'BEGIN { srand(5); print "y,x"; for (i = 0; i < 1000000; i++) { x = rand() * 100; printf "%.3f,%.3f\n", 2 * x + rand() * 10, x } }' \
  > "$tmp/lib/d.csv"
cat > "$tmp/p.lfx" << EOF
libname lib '$tmp/lib';
proc lfx data=lib.d;
  model y = x / p;
run;
EOF
sentence="The rest of this step's output is left out: the run was stopped by an interrupt."
# check_html FILE: the page is well formed (every element closed in order,
# the document ended) and says it was cut once, in a paragraph of its own
# after the last table written.
check_html() {
  python3 - "$1" "$sentence" << 'EOF'
import sys
from html.parser import HTMLParser

path, sentence = sys.argv[1], sys.argv[2]
void = {"meta", "br", "hr", "img", "input", "link", "col", "area", "base", "wbr", "source"}


class Checker(HTMLParser):
    def __init__(self):
        super().__init__()
        self.open = []
        self.errors = []
        self.texts = []  # the texts of the cut-short paragraphs
        self.tables_after = 0
        self.in_cut = None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            if self.texts:
                self.tables_after += 1
        if tag in void:
            return
        self.open.append(tag)
        if tag == "p" and ("class", "cut-short") in attrs:
            self.in_cut = ""

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.errors.append(f"</{tag}> closes <{self.open[-1] if self.open else 'nothing'}>")
            return
        self.open.pop()
        if tag == "p" and self.in_cut is not None:
            self.texts.append(self.in_cut)
            self.in_cut = None

    def handle_data(self, data):
        if self.in_cut is not None:
            self.in_cut += data


c = Checker()
c.feed(open(path, encoding="utf-8").read())
c.close()
problems = list(c.errors)
if c.open:
    problems.append("left open: " + " ".join(c.open))
if c.texts != [sentence]:
    problems.append(f"the cut is said as {c.texts!r}")
if c.tables_after:
    problems.append("a table follows the sentence")
for p in problems:
    print(f"HTML: {p}")
sys.exit(1 if problems else 0)
EOF
}
# check_json FILE: the document parses and its one step has the members of
# every step and "truncated": true.
check_json() {
  python3 - "$1" << 'EOF'
import json, sys

try:
    doc = json.load(open(sys.argv[1]))
except ValueError as e:
    print(f"JSON: not well formed: {e}")
    sys.exit(1)
step = doc["steps"][0]
problems = []
if len(doc["steps"]) != 1 or step["procedure"] != "LFX" or step["rc"] != 4 or not isinstance(step["output"], list):
    problems.append(f"the step is {json.dumps(step)[:200]}")
if step.get("truncated") is not True:
    problems.append("the cut step lacks \"truncated\": true")
for p in problems:
    print(f"JSON: {p}")
sys.exit(1 if problems else 0)
EOF
}
fail=0
# When the signal comes, and whether the listing is then cut: while the
# listing is made (it comes after the step's rows are read and its
# observation statistics computed, and takes seconds), and once the listing
# is written (the HTML report and the JSON document take seconds more).
for when in listing after-listing; do
  rm -f "$tmp"/out.* "$tmp/log.txt"
  rm -f "$tmp/passes"
  LFX_REPORT_PASSES="$tmp/passes" "$lfx" --listing "$tmp/out.lst" --html "$tmp/out.html" --json "$tmp/out.json" \
    --log "$tmp/log.txt" "$tmp/p.lfx" &
  pid=$!
  # The moment, from what stays once reached: the second pass over the
  # rows (the observation statistics') ended, as the run reports it to the
  # file of LFX_REPORT_PASSES; or the listing written.
  seen=0
  while kill -0 "$pid" 2> /dev/null; do
    if [ $when = listing ]; then
      [ "$(grep -cx "LIB.D" "$tmp/passes" 2> /dev/null)" -ge 2 ] && seen=1
    else
      [ -s "$tmp/out.lst" ] && seen=1
    fi
    [ $seen -eq 1 ] && break
    sleep 0.02
  done
  [ $seen -eq 1 ] || { echo "$when: the moment to interrupt was not seen"; fail=1; }
  # The fit and the observation statistics take a fraction of a second
  # once the rows are read, and the listing a second or more: the signal
  # comes early in that (300 ms of CPU time after the rows were read), so
  # that the listing is still being made when its grace is over (the
  # signal may even come while the observation statistics are computed:
  # the listing is then made after the grace).
  [ $when = listing ] && wait_cpu_ms "$pid" $(($(cpu_ms "$pid") + 300))
  kill -s INT "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 130 ] || { echo "$when: exit status $status, expected 130"; fail=1; }
  grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." "$tmp/log.txt" ||
    { echo "$when: the log lacks the interrupt"; fail=1; }
  listing_cut=$([ $when = listing ] && echo 1 || echo 0)
  said=$(grep -cF "$sentence" "$tmp/out.lst")
  [ "$said" -eq "$listing_cut" ] || { echo "$when: the listing says it was cut $said times"; fail=1; }
  check_html "$tmp/out.html" || { echo "$when: the HTML report"; fail=1; }
  check_json "$tmp/out.json" || { echo "$when: the JSON document"; fail=1; }
  [ $fail -eq 0 ] || { cat "$tmp/log.txt"; break; }
done
exit $fail
