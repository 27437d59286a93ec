# Sourced by the tests that hold a run still at a moment it reaches itself:
# LFX_HOLD_IN_PASS=FILE makes the run create FILE in the middle of its
# first pass over an input member's rows and stop (SIGSTOP) there until it
# is continued (kill -CONT).  A stopped run stays so: waiting for it cannot
# miss the moment, however busy the machine.
#
#   wait_held PID FILE   waits until the run PID has created FILE and is
#                        stopped; false when it ended without holding
wait_held() {
  local state
  while :; do
    state=$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f1)
    case "$state" in
      T) [ -s "$2" ] && return 0 ;;
      Z | X | '') return 1 ;;
    esac
    sleep 0.01
  done
}
