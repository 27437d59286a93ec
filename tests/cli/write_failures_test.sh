#!/usr/bin/env bash
# Writes that fail because the reader of standard output went away
# (lfx ... | head) or a file grew past the limit on file sizes do not kill
# the run: the failure is logged naming what could not be written, as a
# full disk is, no temporary file is left in the library, WORK is removed
# and lfx exits with 2.  The WORK folder of a run killed outright (SIGKILL),
# and the temporary file of its JSON document, are removed by the next run.
set -u
lfx="$1"
command -v prlimit > /dev/null || { echo "prlimit is missing (util-linux)"; exit 1; }
source "$(dirname "$0")/hold.sh"
tmp=$(mktemp -d)
killed= live=
# Runs left stopped by a test that ends early are ended with it.
trap 'for p in $killed $live; do kill -KILL "$p" 2> /dev/null; done; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib" "$tmp/work"
# 3000 BY groups of 20 rows: a listing of about 10 MB and an OUTPUT data
# set of 2.5 MB.
awk 'BEGIN { print "g,x,y"; for (g = 1; g <= 3000; g++) for (i = 0; i < 20; i++) printf "%d,%d,%d\n", g, i, 2 * i + (g * 7 + i * 3) % 5 }' \
  > "$tmp/lib/d.csv"
{
  echo "libname lib '$tmp/lib';"
  echo "proc lfx data=lib.d outest=lib.est;"
  echo "  by g;"
  echo "  model y = x;"
  echo "  output out=lib.o p=p r=r;"
  echo "run;"
} > "$tmp/p.lfx"
fail=0
check_clean() {
  leftover=$(find "$tmp/lib" -name '.*tmp*')
  [ -z "$leftover" ] || { echo "$1: temporary files left: $leftover"; fail=1; }
  [ -z "$(ls -A "$tmp/work")" ] || { echo "$1: WORK left behind: $(ls -A "$tmp/work")"; fail=1; }
}

# The reader of the listing stops after 100 bytes.
TMPDIR="$tmp/work" "$lfx" --log "$tmp/pipe.log" "$tmp/p.lfx" 2> /dev/null | head -c 100 > /dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 2 ] || { echo "closed pipe: exit status $status, expected 2"; fail=1; }
grep -q "^ERROR: The listing (standard output) cannot be written: Broken pipe.$" "$tmp/pipe.log" ||
  { echo "closed pipe: the log does not say so"; tail -5 "$tmp/pipe.log"; fail=1; }
grep -q "^NOTE: The LFX procedure ended with return code" "$tmp/pipe.log" || { echo "closed pipe: the log is cut short"; fail=1; }
check_clean "closed pipe"

# Files are limited to 400 KB: the listing and the OUTPUT data set pass it.
rm -f "$tmp"/lib/o.csv* "$tmp"/lib/est.csv*
TMPDIR="$tmp/work" prlimit --fsize=400000 "$lfx" --log "$tmp/fsize.log" --listing "$tmp/out.lst" "$tmp/p.lfx" 2> /dev/null
status=$?
[ "$status" -eq 2 ] || { echo "file size limit: exit status $status, expected 2"; fail=1; }
for text in "ERROR: The data set LIB.O cannot be written: File too large." \
            "NOTE: The data set LIB.O was not created because the step did not end successfully." \
            "ERROR: The listing file $tmp/out.lst cannot be written: File too large."; do
  grep -qF "$text" "$tmp/fsize.log" || { echo "file size limit: the log lacks: $text"; fail=1; }
done
[ -e "$tmp/lib/o.csv" ] && { echo "file size limit: a partial LIB.O was stored"; fail=1; }
check_clean "file size limit"

# A run killed while its step runs leaves its WORK folder and the temporary
# file of its JSON document; the next run removes them (its process no
# longer exists) and keeps a live run's.
sed -n 1p "$tmp/p.lfx" > "$tmp/long.lfx"
{ echo "proc lfx data=lib.d; by g;"; for i in $(seq 200); do echo "  model y = x / noprint;"; done; echo "run;"; } \
  >> "$tmp/long.lfx"
mkdir "$tmp/out"
# Each run holds itself still in its step (hold.sh), with its WORK folder
# and the temporary file of its JSON document, until it is continued.
TMPDIR="$tmp/work" LFX_HOLD_IN_PASS="$tmp/killed.held" "$lfx" --log /dev/null --json "$tmp/out/r.json" \
  "$tmp/long.lfx" > /dev/null &
killed=$!
TMPDIR="$tmp/work" LFX_HOLD_IN_PASS="$tmp/live.held" "$lfx" --log /dev/null --json "$tmp/out/r.json" \
  "$tmp/long.lfx" > /dev/null &
live=$!
wait_held "$killed" "$tmp/killed.held" || { echo "the run to be killed did not hold in its step"; fail=1; }
wait_held "$live" "$tmp/live.held" || { echo "the live run did not hold in its step"; fail=1; }
parts_before=$(ls -A "$tmp/out")
kill -KILL "$killed"
wait "$killed" 2> /dev/null
killed_pid=$killed
killed=
killed_work=$(ls -d "$tmp"/work/*-"$killed_pid"-* 2> /dev/null)
live_work=$(ls -d "$tmp"/work/*-"$live"-* 2> /dev/null)
[ -n "$killed_work" ] && [ -n "$live_work" ] || { echo "WORK folders not found: $(ls -A "$tmp/work")"; fail=1; }
printf 'options linesize=80;\n' > "$tmp/short.lfx"
TMPDIR="$tmp/work" "$lfx" --log /dev/null --json "$tmp/out/r.json" "$tmp/short.lfx"
[ -n "$killed_work" ] && [ -e "$killed_work" ] && { echo "the WORK folder of the killed run was left"; fail=1; }
[ -n "$live_work" ] && [ ! -e "$live_work" ] && { echo "the WORK folder of a running lfx was removed"; fail=1; }
# The two runs' temporary files were there; now the live run's and the
# short run's document are.
[ "$(echo "$parts_before" | wc -l)" -eq 2 ] || { echo "temporary JSON files not found: $parts_before"; fail=1; }
parts_after=$(ls -A "$tmp/out" | grep -vx r.json)
[ "$(echo "$parts_after" | grep -c .)" -eq 1 ] ||
  { echo "the killed run's temporary JSON file is left (before: $parts_before; after: $parts_after)"; fail=1; }
[ -e "$tmp/out/r.json" ] || { echo "the short run's JSON document is missing"; fail=1; }
kill -TERM "$live"
kill -CONT "$live"
wait "$live" 2> /dev/null
live=
[ "$(ls -A "$tmp/out")" = r.json ] || { echo "temporary JSON files left: $(ls -A "$tmp/out")"; fail=1; }
exit $fail
