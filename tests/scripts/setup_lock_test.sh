#!/usr/bin/env bash
# scripts/setup beside another package manager: while apt-get fails only
# because another one holds the lock of apt or dpkg, setup says so once and
# tries again until it is free (within SETUP_LOCK_WAIT seconds); a lock
# held past that, or any other failure, fails setup, the other at once.
# apt-get, dpkg-query and sudo are stand-ins early on PATH: nothing is
# installed.
set -u
setup=$(cd "$(dirname "$0")/../../scripts" && pwd)/setup
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# Every package is missing.
printf '#!/bin/sh\nexit 1\n' > "$tmp/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' > "$tmp/bin/sudo"
# apt-get: fails as a held lock does for the first $LOCKED calls (all with
# "always"), then as $FAILURE says or succeeds; each call is counted.
cat > "$tmp/bin/apt-get" << 'STANDIN'
#!/bin/sh
calls=$(($(cat "$CALLS" 2> /dev/null || echo 0) + 1))
echo "$calls" > "$CALLS"
echo "apt-get $*" >> "$CALLS.args"
if [ "$LOCKED" = always ] || [ "$calls" -le "$LOCKED" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
if [ -n "${FAILURE:-}" ]; then echo "E: $FAILURE" >&2; exit 100; fi
exit 0
STANDIN
chmod +x "$tmp/bin/"*
fail=0
# run NAME LOCKED FAILURE WAIT: runs setup; $status, $log, $calls.
run() {
  rm -f "$tmp/calls" "$tmp/calls.args"
  PATH="$tmp/bin:$PATH" CALLS="$tmp/calls" LOCKED=$2 FAILURE=$3 SETUP_LOCK_WAIT=$4 SETUP_LOCK_POLL=0.1 \
    bash "$setup" run > "$tmp/out.txt" 2> "$tmp/log.txt"
  status=$?
  log=$(cat "$tmp/log.txt")
  calls=$(cat "$tmp/calls" 2> /dev/null || echo 0)
}
waiting="another package manager holds the lock (above): waiting for it"
# Held for the first three tries: update waits, then both succeed (the
# wait is long enough for any machine: setup ends as soon as apt-get does).
run "held a while" 3 "" 600
[ $status -eq 0 ] || { echo "held a while: setup failed ($status)"; echo "$log"; fail=1; }
[ "$(grep -c "$waiting" <<< "$log")" -eq 1 ] || { echo "held a while: no single line says setup waits"; echo "$log"; fail=1; }
[ "$calls" -eq 5 ] || { echo "held a while: $calls calls of apt-get, expected 3 refused and 2 done"; fail=1; }
grep -q "apt-get install" "$tmp/calls.args" || { echo "held a while: nothing was installed"; fail=1; }
# Held for ever: setup tries again at least once, however long a try
# takes, and gives up after the wait, saying why.
run "held for ever" always "" 2
[ $status -ne 0 ] || { echo "held for ever: setup succeeded"; fail=1; }
grep -q "still holds the lock after 2 seconds" <<< "$log" || { echo "held for ever: no line says setup gave up"; echo "$log"; fail=1; }
[ "$calls" -ge 2 ] || { echo "held for ever: apt-get was tried $calls times"; fail=1; }
grep -q "apt-get install" "$tmp/calls.args" && { echo "held for ever: install ran after update failed"; fail=1; }
# Another failure: at once, without waiting.
run "other failure" 0 "Unable to locate package cmake" 60
[ $status -ne 0 ] || { echo "other failure: setup succeeded"; fail=1; }
[ "$calls" -eq 1 ] || { echo "other failure: apt-get was tried $calls times"; fail=1; }
grep -q "$waiting" <<< "$log" && { echo "other failure: setup waited"; fail=1; }
exit $fail
