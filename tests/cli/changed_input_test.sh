#!/usr/bin/env bash
# An input member that is cut short (or otherwise changed) while a step
# reads it stops the step with an error: the fit and the OUTPUT data set
# would otherwise come from different rows, with return code 0.  The run
# holds itself still in the middle of its first pass over the member
# (LFX_HOLD_IN_PASS: it creates the file named and stops), the file is cut
# to half its rows, or rewritten in place to the same size with other
# values (for a step with no OUTPUT statement, so that the pass held is the
# one that must tell), and the run goes on.
set -u
lfx="$1"
source "$(dirname "$0")/hold.sh"
tmp=$(mktemp -d)
pid=
# A run left stopped by a test that ends early is ended with it.
trap '[ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
awk 'BEGIN { print "x,y"; for (i = 1; i <= 600000; i++) printf "%d,%d\n", i % 1000, (i * 7) % 1003 }' > "$tmp/d.csv"
# Typed variables: opening the member reads its header alone, so that the
# first pass over its rows is one of the step's.
printf '{"variables": [{"name": "x", "type": "numeric"}, {"name": "y", "type": "numeric"}]}\n' \
  > "$tmp/lib/d.csv-metadata.json"
# One read path (its PERFORMANCE statement): the bulk reader by default, the
# record stream in thread-pool blocks, and the crossproducts overlay that
# reads the whole file on its own threads (IOMODE=LINE, NOTHREADS).
# check_path NAME STATEMENT cut|rewrite
check_path() {
  local name="$1 ($3)"
  cp "$tmp/d.csv" "$tmp/lib/d.csv"
  rm -f "$tmp/lib/o.csv" "$tmp/lib/est.csv"
  local size output=""
  size=$(stat -c %s "$tmp/lib/d.csv")
  [ "$3" = cut ] && output="  output out=lib.o p=p;\n"
  printf "libname lib '%s';\nproc lfx data=lib.d outest=lib.est;\n  model y = x;\n%b%brun;\n" \
    "$tmp/lib" "$output" "$2" > "$tmp/p.lfx"
  rm -f "$tmp/held"
  LFX_HOLD_IN_PASS="$tmp/held" "$lfx" --log "$tmp/log.txt" "$tmp/p.lfx" > /dev/null &
  pid=$!
  local held=0
  wait_held "$pid" "$tmp/held" && held=1
  if [ $held -eq 1 ]; then
    if [ "$3" = cut ]; then
      truncate -s $((size / 2)) "$tmp/lib/d.csv"
    else
      # Every 1 of the second half made a 2: the rows stay rows.
      python3 - "$tmp/lib/d.csv" << 'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    text = f.read()
    f.seek(len(text) // 2)
    f.write(text[len(text) // 2:].replace(b"1", b"2"))
EOF
    fi
    kill -CONT "$pid"
  fi
  wait "$pid"
  status=$?
  pid=
  [ $held -eq 1 ] || { echo "$name: the run did not hold in a pass over the member (exit status $status)"; return 1; }
  grep -qx LIB.D "$tmp/held" || { echo "$name: the run held in a pass over $(cat "$tmp/held")"; return 1; }
  local fail=0
  [ $status -eq 2 ] || { echo "$name: exit status $status, expected 2"; fail=1; }
  grep -q "^ERROR: The data set LIB.D ($tmp/lib/d.csv) was changed while the step was reading it" "$tmp/log.txt" ||
    { echo "$name: the log does not say that the member changed"; fail=1; }
  for member in o est; do
    [ -e "$tmp/lib/$member.csv" ] && { echo "$name: LIB.${member^^} was stored by the failed step"; fail=1; }
  done
  [ $fail -eq 0 ] || cat "$tmp/log.txt"
  return $fail
}

status_all=0
for change in cut rewrite; do
  check_path bulk "" $change || status_all=1
  check_path fanout "performance fanout;\n" $change || status_all=1
  check_path iomode=line "performance iomode=line;\n" $change || status_all=1
  check_path nothreads "performance nothreads;\n" $change || status_all=1
done
exit $status_all
