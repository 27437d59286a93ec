#!/usr/bin/env bash
# Usage: compare_listing.sh LFX DIR/NAME.lfx
# Runs one program in its folder and compares the listing it writes with the
# committed DIR/NAME.listing, line for line.  With LFX_WRITE_LISTINGS=1 the
# listing is written there instead (then read it through before committing).
set -uo pipefail
lfx=$1
program=$2
dir=$(cd "$(dirname "$program")" && pwd)
name=$(basename "$program" .lfx)
expected="$dir/$name.listing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$dir" && "$lfx" --log "$work/log" --work "$work/work" --listing "$work/listing" "$dir/$name.lfx" \
  > /dev/null 2>&1)
if [ "${LFX_WRITE_LISTINGS:-0}" = 1 ]; then
  cp "$work/listing" "$expected"
  exit 0
fi
[ -f "$expected" ] || { echo "$name: no $expected"; exit 1; }
diff -u "$expected" "$work/listing" || { echo "$name: the listing differs from $name.listing"; exit 1; }
