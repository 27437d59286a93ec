#!/usr/bin/env bash
# lfx --help lists every option of the usage lines (-h and --help among
# them), each on a line of its own with what it does, and succeeds; its
# exit statuses are the README's: an output not written in full is 2, and
# a signal that stopped the run is 128 plus its number.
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
printf '%s\n' "$usage" | grep -qE -- '(^|[ |[])-h([ |]|$)' || { echo "the usage lines lack -h"; fail=1; }
printf '%s\n' "$usage" | grep -qE -- '--help' || { echo "the usage lines lack --help"; fail=1; }
readme=$(dirname "$0")/../../README.md
status=$(printf '%s\n' "$out" | sed -n '/^The exit status/,/^$/p' | tr '\n' ' ')
readme_text=$(tr '\n' ' ' < "$readme" | tr -s ' ')
for words in "0 when every step ended cleanly" "1 when the worst was a warning" "2 when a step failed" \
  "could not be written in full" "128 plus the signal's number"; do
  printf '%s\n' "$readme_text" | grep -qF "$words" || { echo "the README's exit statuses do not say: $words"; fail=1; }
  printf '%s\n' "$status" | grep -qF "$words" || { echo "the exit statuses of --help do not say: $words"; fail=1; }
done
[ "$fail" = 0 ] || printf '%s\n' "$out"
exit $fail
