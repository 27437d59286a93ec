#!/usr/bin/env bash
# lfx writes the listing, the HTML report and the JSON document where told,
# one JSON step per procedure step with its return code; an output file that
# cannot be written is an error.
set -uo pipefail
lfx=$1
dir=$2
work=$(mktemp -d)
python=/usr/bin/python3
[ -x "$python" ] || python=python3
trap 'rm -rf "$work"' EXIT
fail() { echo "output_files: $*"; exit 1; }
# The programs name their data relative to this folder.
cd "$dir" || exit 1

"$lfx" --log "$work/log" --listing "$work/listing.txt" --html "$work/report.html" --json "$work/out.json" \
  "$dir/steps.lfx" > "$work/stdout"
status=$?
[ $status -eq 0 ] || fail "exit status $status"
[ -f "$work/listing.txt" ] || fail "no listing file"
[ -s "$work/stdout" ] && fail "the listing went to standard output"
grep -q "<!DOCTYPE html>" "$work/report.html" || fail "no HTML report"
# Levels are headed by their labels or the title line that names them, and a
# title that says the same as a heading above it is not repeated.
for heading in "<h2>The LFX Procedure</h2>" "<h3>Model: MODEL1</h3>" "<h3>Fitted Model</h3>" \
  "<h3>Dependent Variable: y</h3>"; do
  grep -qF "$heading" "$work/report.html" || fail "the HTML report lacks $heading"
done
grep -qF "<h3>Fit</h3>" "$work/report.html" && fail "the HTML report heads a level by its internal name"
grep -qF "<p>Model: MODEL1</p>" "$work/report.html" && fail "the HTML report repeats a heading as a title"
grep -qF "<p>The LFX Procedure</p>" "$work/report.html" && fail "the HTML report repeats the step's heading as a title"
"$python" - "$work/out.json" <<'PY' || fail "JSON document"
import json, sys
doc = json.load(open(sys.argv[1]))
steps = doc["steps"]
assert [s["procedure"] for s in steps] == ["LFX", "RSQUARE", "STEPWISE"], steps
assert [s["rc"] for s in steps] == [0, 0, 0], steps
PY

"$lfx" --log "$work/log2" --json "$work/missing-dir/out.json" "$dir/steps.lfx" > /dev/null
status=$?
[ $status -eq 2 ] || fail "an unwritable JSON file was not an error"
grep -q "ERROR: The output file" "$work/log2" || fail "no error line for the unwritable file"
[ -e "$work/missing-dir" ] && fail "a directory was created"
echo "output files: ok"
