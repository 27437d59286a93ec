#!/usr/bin/env bash
# SIGINT while graphs of 800,000 points are drawn: the diagnostic graphs of
# an --html run, drawn once the rows are read and the listing written, and
# the device plots of a PLOT statement, drawn while the step runs.  Each
# takes seconds; the run ends within about a second of the signal (the
# diagnostic graphs stop half a second after it), with 130, stores no
# output data set, and its JSON document stays well formed.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
awk 'BEGIN { srand(3); print "y,x"; for (i = 0; i < 800000; i++) { x = rand() * 100; printf "%.3f,%.3f\n", 2 * x + rand() * 10, x } }' \
  > "$tmp/lib/g.csv"
cat > "$tmp/p.lfx" << EOF
libname lib '$tmp/lib';
proc lfx data=lib.g outest=lib.est plots(maxpoints=none);
  model y = x;
run;
EOF
fail=0
# interrupt PID: sends SIGINT and waits; sets status and ms (from the
# signal to the end of the run).
interrupt() {
  local start
  start=$(date +%s%N)
  kill -s INT "$1"
  status=0
  wait "$1" || status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
}
"$lfx" --listing "$tmp/out.lst" --log "$tmp/log.txt" --html "$tmp/out.html" --json "$tmp/out.json" "$tmp/p.lfx" &
pid=$!
# The listing of the step is written at its end, just before its graphs
# are drawn for the HTML report.
drawing=0
for _ in $(seq 600); do
  [ -s "$tmp/out.lst" ] && { drawing=1; break; }
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.02
done
[ $drawing -eq 1 ] || { echo "the drawing was not seen to begin"; fail=1; }
sleep 0.2
interrupt "$pid"
[ "$status" -eq 130 ] || { echo "exit status $status, expected 130"; fail=1; }
# About a second; without the looks the drawing went on for seconds.
[ "$ms" -lt 2000 ] || { echo "the run ended $ms ms after the signal"; fail=1; }
[ -e "$tmp/lib/est.csv" ] && { echo "LIB.EST was stored"; fail=1; }
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$tmp/out.json" || { echo "the JSON document is not well formed"; fail=1; }
grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." "$tmp/log.txt" ||
  { echo "the log lacks the interrupt"; fail=1; }
[ $fail -eq 0 ] || cat "$tmp/log.txt"

# Device plots: 36 of them, a dozen seconds; the signal comes two seconds
# in, well after the rows are read (a fraction of a second).
cat > "$tmp/plot.lfx" << EOF
libname lib '$tmp/lib';
proc lfx data=lib.g outest=lib.plotest;
  model y = x;
  plot $(for i in $(seq 12); do printf 'y*x p.*x r.*x '; done);
run;
EOF
"$lfx" --listing "$tmp/plot.lst" --log "$tmp/plot.txt" --html "$tmp/plot.html" "$tmp/plot.lfx" &
pid=$!
sleep 2
interrupt "$pid"
[ "$status" -eq 130 ] || { echo "PLOT: exit status $status, expected 130"; fail=1; }
[ "$ms" -lt 2000 ] || { echo "PLOT: the run ended $ms ms after the signal"; fail=1; }
[ -e "$tmp/lib/plotest.csv" ] && { echo "PLOT: LIB.PLOTEST was stored"; fail=1; }
grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." "$tmp/plot.txt" ||
  { echo "PLOT: the log lacks the interrupt"; cat "$tmp/plot.txt"; fail=1; }
exit $fail
