#!/usr/bin/env bash
# SIGINT while graphs of 800,000 points are drawn: the diagnostic graphs of
# an --html run, drawn once the rows are read and the listing written, the
# device plots of a PLOT statement, drawn while the step runs, and the
# confidence and prediction curves of PLOT / CONF PRED, whose points are
# sorted by x first.  Each takes seconds; the run stops at once (the
# diagnostic graphs, drawn on every thread, half a second after the
# signal), with 130, stores no output data set, and its JSON document stays
# well formed.  What is bounded is the CPU time the run uses after the
# signal (cpu_time.sh), not the time it takes to end.
set -u
lfx="$1"
source "$(dirname "$0")/cpu_time.sh"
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
# The diagnostic graphs: half a second of drawing on each drawing thread
# (one a processor, at most 16), and a second.
threads=$(nproc)
[ "$threads" -gt 16 ] && threads=16
start_measured "$tmp/run" "$lfx" --listing "$tmp/out.lst" --log "$tmp/log.txt" --html "$tmp/out.html" \
  --json "$tmp/out.json" "$tmp/p.lfx"
# The listing of the step is written at its end, just before its graphs
# are drawn for the HTML report.
drawing=0
while kill -0 "$pid" 2> /dev/null; do
  [ -s "$tmp/out.lst" ] && { drawing=1; break; }
  sleep 0.02
done
[ $drawing -eq 1 ] || { echo "the drawing was not seen to begin"; fail=1; }
wait_cpu_ms "$pid" $(($(cpu_ms "$pid") + 300))
signal_measured INT
[ "$status" -eq 130 ] || { echo "exit status $status, expected 130"; fail=1; }
# Without the looks the drawing went on for seconds on every thread.
[ "$cpu_after" -lt $(((1000 + 500 * threads) * ${LFX_CPU_SLACK:-1})) ] ||
  { echo "the run used $cpu_after ms of CPU time after the signal ($(cat "$tmp/run.split") in all)"; fail=1; }
[ -e "$tmp/lib/est.csv" ] && { echo "LIB.EST was stored"; fail=1; }
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$tmp/out.json" || { echo "the JSON document is not well formed"; fail=1; }
grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." "$tmp/log.txt" ||
  { echo "the log lacks the interrupt"; fail=1; }
[ $fail -eq 0 ] || cat "$tmp/log.txt"

# plot_case NAME STATEMENT: the step with that PLOT statement, stopped
# after two seconds of CPU time, well after the rows are read (a fraction
# of one): the drawing stops at once (without the looks it went on for
# seconds).
plot_case() {
  cat > "$tmp/plot.lfx" << EOF
libname lib '$tmp/lib';
proc lfx data=lib.g outest=lib.plotest;
  model y = x;
  $2
run;
EOF
  start_measured "$tmp/run" "$lfx" --listing "$tmp/plot.lst" --log "$tmp/plot.txt" --html "$tmp/plot.html" \
    "$tmp/plot.lfx"
  wait_cpu_ms "$pid" 2000 || echo "$1: the run ended before the signal"
  signal_measured INT
  [ "$status" -eq 130 ] || { echo "$1: exit status $status, expected 130"; fail=1; }
  # A second for the step to stop, and the half second that the output
  # written after the signal has (the pictures drawn before it copied into
  # the page).
  [ "$cpu_after" -lt $((1500 * ${LFX_CPU_SLACK:-1})) ] ||
    { echo "$1: the run used $cpu_after ms of CPU time after the signal ($(cat "$tmp/run.split") in all)"; fail=1; }
  [ -e "$tmp/lib/plotest.csv" ] && { echo "$1: LIB.PLOTEST was stored"; fail=1; }
  grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." "$tmp/plot.txt" ||
    { echo "$1: the log lacks the interrupt"; cat "$tmp/plot.txt"; fail=1; }
}
# 36 device plots, a dozen seconds.
plot_case PLOT "plot $(for i in $(seq 12); do printf 'y*x p.*x r.*x '; done);"
# The curves' points are sorted by x before they are drawn: seconds.
plot_case "PLOT / CONF PRED" "plot y*x / conf pred;"
exit $fail
