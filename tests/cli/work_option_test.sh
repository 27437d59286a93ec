#!/usr/bin/env bash
# lfx --work DIR keeps WORK in DIR; without it WORK is a temporary
# directory that is gone when lfx ends.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'options linesize=80;\n' > "$tmp/p.lfx"
fail=0
"$lfx" --work "$tmp/kept" "$tmp/p.lfx" 2> "$tmp/log1"
[ -d "$tmp/kept" ] || { echo "--work directory was not kept"; cat "$tmp/log1"; fail=1; }
TMPDIR="$tmp" "$lfx" "$tmp/p.lfx" 2> "$tmp/log2"
if ls -d "$tmp"/lfx-work-* > /dev/null 2>&1; then echo "temporary WORK was left behind"; fail=1; fi
touch "$tmp/file"
"$lfx" --work "$tmp/file" "$tmp/p.lfx" 2> "$tmp/log3"
[ $? -eq 2 ] && grep -q "WORK directory $tmp/file cannot be used" "$tmp/log3" || { echo "a file as WORK was accepted"; cat "$tmp/log3"; fail=1; }
# A read-only file system: the error says so, whether WORK is to be made
# there or is already there (where a file system can be mounted, as in
# faults/disk_full.sh).
mkdir "$tmp/ro"
if mount -t tmpfs -o size=64k,ro tmpfs "$tmp/ro" 2>/dev/null; then
  "$lfx" --work "$tmp/ro/work" "$tmp/p.lfx" 2> "$tmp/log4"
  [ $? -eq 2 ] && grep -q "WORK directory $tmp/ro/work cannot be created: Read-only file system" "$tmp/log4" ||
    { echo "WORK on a read-only file system: the error does not say so"; cat "$tmp/log4"; fail=1; }
  "$lfx" --work "$tmp/ro" "$tmp/p.lfx" 2> "$tmp/log5"
  [ $? -eq 2 ] && grep -q "WORK directory $tmp/ro cannot be used: it is on a read-only file system" "$tmp/log5" ||
    { echo "a read-only WORK: the error does not say so"; cat "$tmp/log5"; fail=1; }
  umount "$tmp/ro"
elif [ "${CI:-}" = true ]; then
  echo "no read-only file system can be mounted here (CI runs as root)"
  fail=1
fi
exit $fail
