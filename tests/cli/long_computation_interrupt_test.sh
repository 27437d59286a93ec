#!/usr/bin/env bash
# SIGINT and SIGTERM while a step computes: a fit of 1200 regressors with
# VIF, COLLIN and observation statistics spends seconds in the sweep, the
# eigen decomposition, the observation pass and the listing of its tables
# after its rows are read.  A signal once the rows are read stops the run
# within about a second (the listing is cut half a second after it), with
# 128 plus the signal, and no output data set is stored.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
p=1200
awk -v p=$p -v n=1300 'BEGIN { srand(7); printf "y"; for (j = 1; j <= p; j++) printf ",x%d", j; print "";
  for (i = 0; i < n; i++) { s = 0; line = ""; for (j = 1; j <= p; j++) { v = int(rand() * 10); s += v; line = line "," v }
  print (s % 97) line } }' > "$tmp/lib/m.csv"
size=$(stat -c %s "$tmp/lib/m.csv")
cat > "$tmp/p.lfx" << EOF
libname lib '$tmp/lib';
proc lfx data=lib.m outest=lib.est;
  model y = x1-x$p / vif collin;
  output out=lib.o p=p h=h cookd=c;
run;
EOF
fail=0
for signal in INT TERM; do
  rm -f "$tmp/lib/est.csv" "$tmp/lib/o.csv" "$tmp/log.txt"
  "$lfx" --listing "$tmp/out.lst" --log "$tmp/log.txt" "$tmp/p.lfx" &
  pid=$!
  # The rows are read once the input is read to its end.
  read_all=0
  for _ in $(seq 400); do
    for fd in /proc/$pid/fd/*; do
      [ "$(readlink "$fd" 2> /dev/null)" = "$tmp/lib/m.csv" ] || continue
      pos=$(awk '/^pos:/ { print $2 }' "/proc/$pid/fdinfo/${fd##*/}" 2> /dev/null)
      [ "${pos:-0}" -ge "$size" ] && read_all=1
    done
    [ $read_all -eq 1 ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.02
  done
  [ $read_all -eq 1 ] || { echo "SIG$signal: the input was not seen read"; fail=1; }
  sleep 0.2
  start=$(date +%s%N)
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  expected=$([ "$signal" = INT ] && echo 130 || echo 143)
  [ "$status" -eq "$expected" ] || { echo "SIG$signal: exit status $status, expected $expected"; fail=1; }
  # About a second; without the looks the step went on for seconds.
  [ "$ms" -lt 2000 ] || { echo "SIG$signal: the run ended $ms ms after the signal"; fail=1; }
  for member in est o; do
    [ -e "$tmp/lib/$member.csv" ] && { echo "SIG$signal: LIB.${member^^} was stored"; fail=1; }
  done
  grep -qF "WARNING: The LFX procedure was stopped by an interrupt (SIG$signal)." "$tmp/log.txt" ||
    { echo "SIG$signal: the log lacks the interrupt"; fail=1; }
  [ $fail -eq 0 ] || { cat "$tmp/log.txt"; break; }
done
exit $fail
