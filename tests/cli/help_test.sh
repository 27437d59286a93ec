#!/usr/bin/env bash
# lfx --help lists every option of the usage lines, each on a line of its
# own with what it does, and succeeds.
set -u
lfx="$1"
out=$("$lfx" --help) || { echo "lfx --help failed"; exit 1; }
fail=0
usage=$(printf '%s\n' "$out" | sed -n '/^usage:/,/^$/p')
[ -n "$usage" ] || { echo "no usage lines"; fail=1; }
options=$(printf '%s\n' "$usage" | grep -oE -- '--[a-z-]+' | sort -u)
for option in $options --help; do
  # "  --log FILE   write ..." or "  -h, --help   print ...": the option, then
  # at least two spaces and a description.
  printf '%s\n' "$out" | grep -qE -- "^  (-[a-z], )?$option( [A-Z]+)?  +[a-z]" ||
    { echo "--help has no line describing $option"; fail=1; }
done
[ "$fail" = 0 ] || printf '%s\n' "$out"
exit $fail
