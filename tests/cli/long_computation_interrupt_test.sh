#!/usr/bin/env bash
# SIGINT and SIGTERM while a step computes: each case below spends seconds
# in one long computation after its rows are read (a fit of 1200 regressors
# with VIF, COLLIN and observation statistics in the sweep, the eigen
# decomposition, the observation pass and the listing of its tables; the
# generalized eigenproblem of an MTEST of 1199 responses, and of one of
# 1198 responses transformed under M; the rows of a list of 1001 RIDGE= values;
# the sweep of a TEST of 3000 equations; the exact p-value of DWPROB on
# 3000 regressors; the sweep of White's test of the 3240 products of 80
# regressors; the rows of an exact fit of 600 regressors read again and
# summed in double-double, and its precise sweeps).  A signal once that computation is under way stops the
# run within about a second of CPU time (output still written is cut half
# a second after it), with 128 plus the signal, the step's interrupt
# warning and return code 4, and no output data set is stored.  What is
# bounded is the CPU time the run uses after the signal (cpu_time.sh).
set -u
lfx="$1"
source "$(dirname "$0")/cpu_time.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
# make_member NAME P N SEED: y and x1-xP of N rows of digits.
make_member() {
  awk -v p="$2" -v n="$3" -v seed="$4" 'BEGIN { srand(seed); printf "y"; for (j = 1; j <= p; j++) printf ",x%d", j; print "";
    for (i = 0; i < n; i++) { s = 0; line = ""; for (j = 1; j <= p; j++) { v = int(rand() * 10); s += v; line = line "," v }
    print (s % 97) line } }' > "$tmp/lib/$1.csv"
}
make_member m 1200 1300 7
make_member wide 3000 3100 11
# near: y the sum of x1-x600 (an exact fit), so that the rows are read again
# by pieces of the file on the threads and summed in double-double.
awk -v p=600 -v n=10000 'BEGIN { srand(13); printf "y"; for (j = 1; j <= p; j++) printf ",x%d", j; print "";
  for (i = 0; i < n; i++) { s = 0; line = ""; for (j = 1; j <= p; j++) { v = int(rand() * 10); s += v; line = line "," v }
  print s line } }' > "$tmp/lib/near.csv"
differences=$(for i in $(seq 1198); do printf 'x%d - x%d, ' "$i" $((i + 1)); done)
# The cases: name, input member, what shows the computation under way
# (read+MS: the pass over the input ended, as the run reports it to the
# file of LFX_REPORT_PASSES, and MS ms of CPU time more; grown: a megabyte
# written, the OUTEST= member growing), the step's statements.  Each is a
# state that stays once reached: a test that polls for it cannot miss it
# on a busy machine.
cases=(
  "fit|m|read+200|model y = x1-x1200 / vif collin; output out=lib.o p=p h=h cookd=c;"
  "mtest|m|read+1000|model x1-x1199 = x1200 / noprint; mtest x1200;"
  "mtest-m|m|read+1000|model x1-x1199 = x1200 / noprint; mtest ${differences%, };"
  "ridge|m|grown|model y = x1-x1200 / ridge=0 to 2 by 0.002 noprint;"
  "test|wide|read+800|model y = x1-x3000 / noprint; test $(seq -s ', ' -f 'x%g' 3000);"
  "dwprob|wide|read+8000|model y = x1-x3000 / dw dwprob;"
  "spec|m|read+1000|model y = x1-x80 / spec;"
  "near|near|read+200|model y = x1-x600;"
)
fail=0
# run_case NAME SIGNAL: runs the case, sends the signal and checks the end.
run_case() {
  local name=$1 signal=$2 entry member when statements
  for entry in "${cases[@]}"; do [ "${entry%%|*}" = "$name" ] && break; done
  IFS='|' read -r _ member when statements <<< "$entry"
  rm -f "$tmp/lib/est.csv" "$tmp/lib/o.csv" "$tmp/log.txt"
  printf "libname lib '%s';\nproc lfx data=lib.%s outest=lib.est;\n  %s\nrun;\n" "$tmp/lib" "$member" \
    "$statements" > "$tmp/p.lfx"
  rm -f "$tmp/passes"
  start_measured "$tmp/run" env LFX_REPORT_PASSES="$tmp/passes" "$lfx" --listing "$tmp/out.lst" --log "$tmp/log.txt" \
    "$tmp/p.lfx"
  local seen=0 written
  while kill -0 "$pid" 2> /dev/null; do
    if [ "$when" = grown ]; then
      written=$(awk '$1 == "wchar:" { print $2 }' "/proc/$pid/io" 2> /dev/null)
      [ "${written:-0}" -ge 1000000 ] && seen=1
    else
      grep -qx "LIB.${member^^}" "$tmp/passes" 2> /dev/null && seen=1
    fi
    [ $seen -eq 1 ] && break
    sleep 0.02
  done
  [ $seen -eq 1 ] || { echo "$name SIG$signal: the computation was not seen under way"; fail=1; }
  [ "$when" = grown ] || wait_cpu_ms "$pid" $(($(cpu_ms "$pid") + ${when#read+}))
  # Without its looks a computation goes on for seconds or minutes of CPU
  # time.
  signal_measured "$signal"
  local expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || { echo "$name SIG$signal: exit status $status, expected $expected"; fail=1; }
  # A second, and half a second of output (LFX_CPU_SLACK times that in a
  # build whose code is slower, as the sanitizer build's).
  [ "$cpu_after" -lt $((1500 * ${LFX_CPU_SLACK:-1})) ] ||
    { echo "$name SIG$signal: the run used $cpu_after ms of CPU time after the signal ($(cat "$tmp/run.split") in all)"; fail=1; }
  for member in est o; do
    [ -e "$tmp/lib/$member.csv" ] && { echo "$name SIG$signal: LIB.${member^^} was stored"; fail=1; }
  done
  local text
  for text in "WARNING: The LFX procedure was stopped by an interrupt (SIG$signal)." \
              "NOTE: The LFX procedure ended with return code 4"; do
    grep -qF "$text" "$tmp/log.txt" || { echo "$name SIG$signal: the log lacks: $text"; fail=1; }
  done
  [ $fail -eq 0 ] || { cat "$tmp/log.txt"; exit 1; }
}
run_case fit INT
run_case fit TERM
for name in mtest mtest-m ridge test dwprob spec near; do run_case "$name" INT; done
exit $fail
