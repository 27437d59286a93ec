# Sourced by the tests that bound how long a run goes on after a signal.
# The bound is on the CPU time the run uses after the signal (what the code
# controls), never on the clock: on a machine busy with other work a run
# that stops at once can still take seconds to end.
#
#   start_measured OUT COMMAND...  runs COMMAND in the background; sets pid
#                                  (the command's process)
#   cpu_ms PID                     the CPU time PID has used so far, in ms
#                                  (all threads; empty once it has ended)
#   wait_cpu_ms PID MS             waits until PID has used MS ms of CPU
#                                  time (false if it ended first)
#   signal_measured SIGNAL         sends SIGNAL to pid and waits for the
#                                  run to end; sets status, cpu_after
#                                  (the CPU ms it used after the signal)
#                                  and signalled (0 when the run had
#                                  ended before the signal could be sent)
#
# A run still going after 60 s of CPU time (or ten minutes: a run stuck
# without computing) past the signal is killed; its cpu_after says so.
measured_helper="$(dirname "${BASH_SOURCE[0]}")/run_measured.py"
ticks_per_second=$(getconf CLK_TCK)

start_measured() {
  measured_out=$1
  shift
  rm -f "$measured_out.pid" "$measured_out.cpu"
  python3 "$measured_helper" "$measured_out" "$@" &
  measured_wrapper=$!
  pid=
  # Until the helper has started the command (or has ended), however long
  # a busy machine takes.
  while kill -0 "$measured_wrapper" 2> /dev/null; do
    [ -s "$measured_out.pid" ] && { pid=$(cat "$measured_out.pid"); break; }
    sleep 0.01
  done
  [ -n "$pid" ] || { [ -s "$measured_out.pid" ] && pid=$(cat "$measured_out.pid"); }
}

cpu_ms() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
  # Fields 14 and 15 (user and system ticks) after the command's name.
  set -- ${stat##*) }
  [ "$1" = Z ] && return 0
  echo $(((${12} + ${13}) * 1000 / ticks_per_second))
}

wait_cpu_ms() {
  local used
  for _ in $(seq 60000); do
    used=$(cpu_ms "$1")
    [ -n "$used" ] || return 1
    [ "$used" -ge "$2" ] && return 0
    sleep 0.01
  done
  return 1
}

signal_measured() {
  local before used waited=0
  before=$(cpu_ms "$pid")
  # cpu_ms says nothing of a run that has ended (gone, or a zombie that a
  # signal no longer reaches).
  signalled=1
  [ -n "$before" ] && kill -s "$1" "$pid" 2> /dev/null || signalled=0
  while kill -0 "$pid" 2> /dev/null; do
    used=$(cpu_ms "$pid")
    if [ -n "$used" ] && { [ $((used - before)) -gt 60000 ] || [ $waited -gt 60000 ]; }; then
      kill -s KILL "$pid"
      break
    fi
    sleep 0.01
    waited=$((waited + 1))
  done
  status=0
  wait "$measured_wrapper" || status=$?
  cpu_after=$(($(cat "$measured_out.cpu") - ${before:-0}))
}
