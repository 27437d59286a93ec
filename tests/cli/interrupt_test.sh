#!/usr/bin/env bash
# SIGINT and SIGTERM stop a run, and so do the signals that would otherwise
# end it on the spot (a closed terminal, a batch system's limits on CPU and
# job time, a timer, a quit from the terminal): the BY step under way stops
# at its next BY group or statement, its OUTEST= member is not replaced and no temporary
# file is left in the library, the rest of the program is not run, the
# temporary WORK folder is removed, and lfx exits with 128 plus the signal.
set -u
lfx="$1"
source "$(dirname "$0")/hold.sh"
tmp=$(mktemp -d)
pid=
# A run left stopped by a test that ends early is ended with it.
trap '[ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib" "$tmp/work"
# 2000 BY groups of 4 rows (150 KB), 50 fits a group, one of them printed.
awk 'BEGIN { print "g,x,y"; for (g = 1; g <= 2000; g++) for (i = 0; i < 4; i++) printf "%d,%d,%d\n", g, i, 2 * i + (g * 7 + i * 3) % 5 }' \
  > "$tmp/lib/d.csv"
{
  echo "libname lib '$tmp/lib';"
  echo "proc lfx data=lib.d outest=lib.est;"
  echo "  by g;"
  for i in $(seq 49); do echo "  model y = x / noprint;"; done
  echo "  model y = x;"
  echo "run;"
  echo "proc lfx data=lib.d outest=lib.after; model y = x; run;"
} > "$tmp/p.lfx"
fail=0
# start [COMMAND...]: runs the program in the background (pid, through
# COMMAND when given), its WORK folder in $tmp/work, and waits until it
# holds itself still in the BY step's first pass over its rows (hold.sh):
# a signal sent then is there when the step goes on, whatever the machine's
# load.
start() {
  rm -f "$tmp/out.lst" "$tmp/log.txt" "$tmp/held"
  TMPDIR="$tmp/work" LFX_HOLD_IN_PASS="$tmp/held" "$@" "$lfx" --listing "$tmp/out.lst" --log "$tmp/log.txt" \
    "$tmp/p.lfx" &
  pid=$!
  wait_held "$pid" "$tmp/held" || { echo "the run did not hold in the step"; fail=1; }
}
for signal in INT TERM HUP XCPU QUIT USR1 USR2 ALRM VTALRM; do
  printf 'old\n1\n' > "$tmp/lib/est.csv"
  start
  kill -s "$signal" "$pid"
  kill -CONT "$pid"
  wait "$pid"
  status=$?
  pid=
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || { echo "SIG$signal: exit status $status, expected $expected"; fail=1; }
  [ "$(cat "$tmp/lib/est.csv")" = "$(printf 'old\n1')" ] || { echo "SIG$signal: OUTEST= member replaced"; fail=1; }
  [ -e "$tmp/lib/after.csv" ] && { echo "SIG$signal: the step after the interrupted one ran"; fail=1; }
  leftover=$(find "$tmp/lib" -name '*.tmp*')
  [ -z "$leftover" ] || { echo "SIG$signal: temporary files left: $leftover"; fail=1; }
  [ -z "$(ls -A "$tmp/work")" ] || { echo "SIG$signal: WORK left behind: $(ls -A "$tmp/work")"; fail=1; }
  grep -q "g=2000" "$tmp/out.lst" 2> /dev/null && { echo "SIG$signal: the step ran to its end"; fail=1; }
  for text in "WARNING: The LFX procedure was stopped by an interrupt (SIG$signal)." \
              "NOTE: The data set LIB.EST was not replaced because the step was stopped by an interrupt." \
              "NOTE: The LFX procedure ended with return code 4" \
              "ERROR: The run was stopped by an interrupt (SIG$signal): the program from line"; do
    grep -qF "$text" "$tmp/log.txt" || { echo "SIG$signal: the log lacks: $text"; fail=1; }
  done
  [ $fail -eq 0 ] || { cat "$tmp/log.txt"; break; }
done

# A run started with SIGHUP ignored (nohup) goes on when the terminal closes:
# SIGHUP stays ignored (not caught), the step under way at it goes on to its
# end and stores its output (where the run waits, LFX_HOLD_AFTER_STORING),
# and only then does SIGTERM stop the run.
stored="$tmp/stored"
rm -f "$stored"
start env --ignore-signal=HUP LFX_HOLD_AFTER_STORING="$stored"
signal_bits() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status" 2> /dev/null; }
ignored=$(signal_bits SigIgn)
caught=$(signal_bits SigCgt)
[ -n "$ignored" ] && (((0x$ignored & 1) == 1 && (0x$caught & 1) == 0)) ||
  { echo "nohup: SIGHUP is not left ignored (SigIgn $ignored, SigCgt $caught)"; fail=1; }
kill -s HUP "$pid"
kill -CONT "$pid"
while [ ! -e "$stored" ] && kill -0 "$pid" 2> /dev/null; do sleep 0.02; done
[ -e "$stored" ] || { echo "nohup: the step did not go on to its end after SIGHUP"; fail=1; }
kill -s TERM "$pid"
wait "$pid"
status=$?
pid=
[ "$status" -eq 143 ] || { echo "nohup: exit status $status, expected 143 (SIGTERM after an ignored SIGHUP)"; fail=1; }
grep -qF "(SIGTERM)" "$tmp/log.txt" && ! grep -qF "SIGHUP" "$tmp/log.txt" ||
  { echo "nohup: the log does not name SIGTERM alone"; cat "$tmp/log.txt"; fail=1; }
exit $fail
