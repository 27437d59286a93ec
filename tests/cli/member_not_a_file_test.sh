#!/usr/bin/env bash
# A member that is a FIFO or a device is refused at once: it would be
# read for ever, deaf to SIGINT and SIGTERM (the open of a FIFO no one
# writes to waits, and is started again after each signal).
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
fail=0

# A FIFO no one writes to and /dev/zero as members.
mkfifo "$tmp/lib/f.csv"
ln -s /dev/zero "$tmp/lib/z.csv"
for member in f z; do
  printf "libname lib '%s';\nproc lfx data=lib.%s; model y = x; run;\n" "$tmp/lib" "$member" > "$tmp/$member.lfx"
  # Two minutes are a safety net against a run that waits for ever.
  timeout -s KILL 120 "$lfx" --log "$tmp/$member.log" "$tmp/$member.lfx" > /dev/null
  status=$?
  [ $status -eq 2 ] || { echo "LIB.${member^^}: exit status $status, expected 2"; fail=1; }
  grep -q "^ERROR: .*The data set LIB.${member^^} cannot be read: $tmp/lib/$member.csv is not a regular file.$" \
    "$tmp/$member.log" || { echo "LIB.${member^^}: the log does not say why"; cat "$tmp/$member.log"; fail=1; }
done

exit $fail
