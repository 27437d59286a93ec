#!/usr/bin/env bash
# SIGINT anywhere in the run of a device plot with confidence and
# prediction bands on a million rows, with --html: the rows read, the fit,
# the points collected and sorted, the markers and the four band lines
# drawn into the picture, and the picture filed.  A run measured whole
# first tells how much CPU time it takes; the signal then comes at
# fractions of that, and wherever it lands the run stops within three
# seconds of CPU time (a deaf phase went on for four to six), with 130,
# and stores no output data set.  (The
# rows come sorted by x, so that the drawing, not the sort, takes most of
# the run.)  The last tenth of the run is the HTML report written once the
# step has ended, the picture of tens of megabytes copied into it: a signal
# there stops the copy too.
set -u
lfx="$1"
source "$(dirname "$0")/cpu_time.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
awk 'BEGIN { srand(7); print "y,x"; for (i = 0; i < 1000000; i++) { x = i / 10000; printf "%.4f,%.4f\n", 2 * x + rand() * 10, x } }' \
  > "$tmp/lib/g.csv"
cat > "$tmp/p.lfx" << EOF
libname lib '$tmp/lib';
proc lfx data=lib.g outest=lib.est;
  model y = x;
  plot y*x / conf pred;
run;
EOF
run() { "$@" "$lfx" --listing "$tmp/out.lst" --log "$tmp/log.txt" --html "$tmp/out.html" "$tmp/p.lfx"; }
fail=0
run python3 "$measured_helper" "$tmp/whole" || { echo "the run without a signal failed"; cat "$tmp/log.txt"; exit 1; }
whole=$(cat "$tmp/whole.cpu")
rm -f "$tmp/lib/est.csv"
# The CPU time of a run differs from one run to the next, by half on a
# machine busy with other work: a run that ends before its signal (or
# before the signal is acted on) is run again with the signal at the same
# fraction of the shortest run seen.
interrupted=0
for percent in 10 25 40 50 60 70 80 90 95; do
  for attempt in 1 2 3; do
    at=$((whole * percent / 100))
    run start_measured "$tmp/run"
    signalled=0
    wait_cpu_ms "$pid" "$at" && signal_measured INT
    if [ $signalled -eq 0 ]; then
      wait "$measured_wrapper"
    fi
    stopped=0
    grep -qF -e "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." \
      -e "ERROR: The run was stopped by an interrupt (SIGINT)." "$tmp/log.txt" && stopped=1
    # A signal that comes once the last output is written stops nothing:
    # the run's log and reports are whole, as if it had ended first.
    if [ $signalled -eq 0 ] || { [ $stopped -eq 0 ] && [ "$cpu_after" -lt 3000 ] &&
      grep -qF "NOTE: The LFX procedure ended with return code 0" "$tmp/log.txt" &&
      tail -c 100 "$tmp/out.html" | grep -qF "</html>"; }; then
      total=$(cat "$tmp/run.cpu")
      [ "$total" -lt "$whole" ] && whole=$total
      echo "at $percent% ($at ms): the run ended first, after $total ms of CPU time; again at $percent% of $whole ms"
      rm -f "$tmp/lib/est.csv"
      continue
    fi
    interrupted=$((interrupted + 1))
    [ "$status" -eq 130 ] || { echo "at $percent% ($at ms of $whole): exit status $status, expected 130"; fail=1; }
    # A second, the half second that the output written after the signal
    # has, and what cannot stop midway once begun (the page of tens of
    # megabytes handed to the file in one write, the end of the run), which
    # on a machine busy with other work takes up to three times its CPU
    # time (seen: 2.3 s of CPU time after a signal in the last tenth of the
    # run, 0.8 s on an idle machine); without the looks, the drawing and
    # filing of the picture went on for four to six seconds.
    [ "$cpu_after" -lt 3000 ] ||
      { echo "at $percent% ($at ms of $whole): the run used $cpu_after ms of CPU time after the signal ($(cat "$tmp/run.split") in all)"; fail=1; }
    # A signal after the step has ended (its output data set stored) stops
    # the run, not the step (the HTML report written at the end, the last
    # tenth of the run, or later where this run is faster); one after the step stored LIB.EST and before it
    # ended (its graphs still drawn or written) names LIB.EST as kept.
    if grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIGINT)." "$tmp/log.txt"; then
      kept=0
      grep -qF "NOTE: The data set LIB.EST had been stored before the interrupt and is kept." "$tmp/log.txt" && kept=1
      if [ -e "$tmp/lib/est.csv" ] && [ $kept -eq 0 ]; then
        echo "at $percent%: LIB.EST was stored and the log does not say so"; cat "$tmp/log.txt"; fail=1
      elif [ ! -e "$tmp/lib/est.csv" ] && [ $kept -eq 1 ]; then
        echo "at $percent%: the log names LIB.EST as kept, and it was not stored"; fail=1
      fi
    elif [ $stopped -eq 0 ]; then
      echo "at $percent%: the log lacks the interrupt"; cat "$tmp/log.txt"; fail=1
    fi
    rm -f "$tmp/lib/est.csv"
    break
  done
done
# Most signals are to land while the run goes on.
[ $interrupted -ge 6 ] || { echo "only $interrupted of the 9 signals came while the run went on"; fail=1; }
exit $fail
