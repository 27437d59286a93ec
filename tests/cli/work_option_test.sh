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
exit $fail
