#!/usr/bin/env bash
# Usage: compare_listing.sh LFX DIR/NAME.lfx
# Runs one program in its folder and compares the listing it writes with the
# committed DIR/NAME.listing, line for line, and, when DIR/NAME.log exists,
# its log with NAME.log (the timing of the closing note left out).  With
# LFX_WRITE_LISTINGS=1 the listing (and an existing log) is written there
# instead (then read it through before committing).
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
untimed() { sed -E 's/ \(real time [0-9.]+ seconds\)//' "$1"; }
if [ "${LFX_WRITE_LISTINGS:-0}" = 1 ]; then
  cp "$work/listing" "$expected"
  [ -f "$dir/$name.log" ] && untimed "$work/log" > "$dir/$name.log"
  exit 0
fi
[ -f "$expected" ] || { echo "$name: no $expected"; exit 1; }
diff -u "$expected" "$work/listing" || { echo "$name: the listing differs from $name.listing"; exit 1; }
if [ -f "$dir/$name.log" ]; then
  diff -u "$dir/$name.log" <(untimed "$work/log") || { echo "$name: the log differs from $name.log"; exit 1; }
fi
