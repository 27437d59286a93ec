#!/usr/bin/env bash
# A signal while a report cannot be written: the JSON document sent to a
# FIFO that no one opens, to a FIFO whose reader stops reading, and the
# listing on a pipe whose reader stops reading.  The open or the write that
# waits is given up, and the run ends with 128 plus the signal, its
# temporary files and WORK removed.  Each case waits for the state (the run
# started, or the pipe full while the run has more to write) and then
# sends the signal; what is checked is how the run ends, not how long it
# takes (ctest's timeout is the backstop for a run that never ends).
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir lib work
# The observation statistics of 20,000 rows: a listing and a JSON document
# of megabytes, far more than a pipe holds.
awk 'BEGIN { srand(5); print "y,x"; for (i = 0; i < 20000; i++) { x = rand() * 100; printf "%.3f,%.3f\n", 2 * x + rand() * 10, x } }' \
  > lib/d.csv
cat > p.lfx << 'EOF'
libname lib 'lib';
proc lfx data=lib.d outest=lib.est;
  model y = x / p;
run;
proc lfx data=lib.d outest=lib.after; model y = x; run;
EOF
# stall.py MARKER [FIFO]: opens FIFO (or takes standard input) for reading
# and never reads; creates MARKER once the pipe is full, and ends when no
# one writes to it any more.
cat > stall.py << 'EOF'
import array, fcntl, os, select, sys, termios
marker = sys.argv[1]
fd = os.open(sys.argv[2], os.O_RDONLY) if len(sys.argv) > 2 else 0
capacity = fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ
watch = select.poll()
watch.register(fd, select.POLLHUP)
made = False
while True:
    events = watch.poll(100)
    if not made:
        held = array.array("i", [0])
        fcntl.ioctl(fd, termios.FIONREAD, held)
        if held[0] >= capacity:
            open(marker, "w").close()
            made = True
    if any(e & select.POLLHUP for _, e in events):
        break
EOF
fail=0
# wait_for FILE: until FILE exists or the run has ended.
wait_for() {
  while [ ! -e "$1" ] && kill -0 "$pid" 2> /dev/null; do sleep 0.05; done
  [ -e "$1" ] || { echo "$name: the run ended before $1 was there"; fail=1; }
}
# ends NAME SIGNAL: sends SIGNAL to the run and checks how it ended.
ends() {
  kill -s "$2" "$pid"
  wait "$pid"
  status=$?
  local expected=$((128 + $(kill -l "$2")))
  [ "$status" -eq "$expected" ] || { echo "$1: exit status $status, expected $expected"; fail=1; }
  grep -qF "The run was stopped by an interrupt (SIG$2)" log.txt ||
    { echo "$1: the log does not say the run was stopped"; cat log.txt; fail=1; }
  [ -e lib/after.csv ] && { echo "$1: the step after the interrupted one ran"; fail=1; }
  local left
  left=$(find . lib -maxdepth 1 \( -name '*.part*' -o -name '.*.tmp*' \))
  [ -z "$left" ] || { echo "$1: temporary files left: $left"; fail=1; }
  [ -z "$(ls -A work)" ] || { echo "$1: WORK left: $(ls -A work)"; fail=1; }
  rm -f lib/est.csv lib/after.csv log.txt full out.html
}

# A FIFO no one opens: the run waits to open it, once its log is there.
name="FIFO without a reader"
mkfifo unread
TMPDIR="$tmp/work" "$lfx" --json unread --html out.html --listing /dev/null --log log.txt p.lfx &
pid=$!
wait_for log.txt
ends "$name" INT
rm unread

# A FIFO whose reader opened it and reads nothing.
name="FIFO with a reader that stops"
mkfifo stalled
python3 stall.py full stalled &
reader=$!
TMPDIR="$tmp/work" "$lfx" --json stalled --html out.html --listing /dev/null --log log.txt p.lfx &
pid=$!
wait_for full
ends "$name" TERM
wait "$reader"
rm stalled

# The listing on standard output, a pipe whose reader stops reading.
name="standard output to a reader that stops"
mkfifo listing
python3 stall.py full < listing &
reader=$!
TMPDIR="$tmp/work" "$lfx" --json out.json --html out.html --log log.txt p.lfx > listing &
pid=$!
wait_for full
ends "$name" INT
wait "$reader"
exit $fail
