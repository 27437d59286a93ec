#!/usr/bin/env bash
# An input member that is cut short (or otherwise changed) while a step
# reads it stops the step with an error: the fit and the OUTPUT data set
# would otherwise come from different rows, with return code 0.  The run
# is paused (SIGSTOP) while one of the step's passes over the member has it
# open, the file is cut to half its rows, and the run goes on.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
awk 'BEGIN { print "x,y"; for (i = 1; i <= 600000; i++) printf "%d,%d\n", i % 1000, (i * 7) % 1003 }' > "$tmp/d.csv"
# Typed variables: opening the member reads its header alone, so two
# descriptors on it mean that a pass is reading its rows.
printf '{"variables": [{"name": "x", "type": "numeric"}, {"name": "y", "type": "numeric"}]}\n' \
  > "$tmp/lib/d.csv-metadata.json"
# One read path (its PERFORMANCE statement): the bulk reader by default, the
# record stream in thread-pool blocks, and the crossproducts overlay that
# reads the whole file on its own threads (IOMODE=LINE, NOTHREADS).
check_path() {
  cp "$tmp/d.csv" "$tmp/lib/d.csv"
  local size
  size=$(stat -c %s "$tmp/lib/d.csv")
  printf "libname lib '%s';\nproc lfx data=lib.d outest=lib.est;\n  model y = x;\n  output out=lib.o p=p;\n%brun;\n" \
    "$tmp/lib" "$1" > "$tmp/p.lfx"
  # Descriptors of the process open on the member: the step's record stream
  # holds one from the open on; a pass reading ahead holds another.
  open_on_member() { ls -l "/proc/$1/fd" 2> /dev/null | grep -c "$tmp/lib/d.csv"; }
  "$lfx" --log "$tmp/log.txt" "$tmp/p.lfx" > /dev/null &
  pid=$!
  cut=0
  for _ in $(seq 5000); do
    kill -0 "$pid" 2> /dev/null || break
    [ "$(open_on_member "$pid")" -ge 2 ] || continue
    kill -STOP "$pid"
    if [ "$(open_on_member "$pid")" -ge 2 ]; then
      truncate -s $((size / 2)) "$tmp/lib/d.csv"
      cut=1
    fi
    kill -CONT "$pid"
    [ $cut -eq 1 ] && break
  done
  wait "$pid"
  status=$?
  local fail=0
  [ $cut -eq 1 ] || { echo "$1: the step was not seen reading the member"; return 1; }
  [ $status -eq 2 ] || { echo "$1: exit status $status, expected 2"; fail=1; }
  # The pass that reads ahead may open the member before the step's open
  # has compared it with what the statements were read against; a cut
  # made in that moment is told by that comparison instead.
  grep -Eq "^ERROR: (The data set LIB.D \($tmp/lib/d.csv\) was changed while the step was reading it|.*: The data set LIB.D \($tmp/lib/d.csv\) was replaced while the step's statements were being read)" "$tmp/log.txt" ||
    { echo "$1: the log does not say that the member changed"; fail=1; }
  for member in o est; do
    [ -e "$tmp/lib/$member.csv" ] && { echo "$1: LIB.${member^^} was stored by the failed step"; fail=1; }
  done
  [ $fail -eq 0 ] || cat "$tmp/log.txt"
  return $fail
}

status_all=0
for path in "" "performance fanout;\n" "performance iomode=line;\n" "performance nothreads;\n"; do
  check_path "$path" || status_all=1
done
exit $status_all
