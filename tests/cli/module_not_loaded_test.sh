#!/usr/bin/env bash
# Under limits on the address space from where the run has room to where
# lfx itself cannot start, a step whose module library cannot be loaded is
# shown in the HTML report with the log's reason, not as an empty page.
# At least one limit of the sweep must be one where the module is what
# cannot be loaded.
set -u
lfx="$1"
command -v prlimit > /dev/null || { echo "prlimit is missing (util-linux)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
printf 'y,x\n1,2\n2,3\n3,5\n4,4\n5,7\n' > "$tmp/lib/base.csv"
printf "libname lib '%s';\nproc lfx data=lib.base;\n  model y = x;\nrun;\n" "$tmp/lib" > "$tmp/p.lfx"
fail=0
seen=0
for ((kb = 65536; kb >= 2048; kb -= 2048)); do
  rm -f "$tmp/r.html" "$tmp/r.log"
  prlimit --as=$((kb * 1024)) "$lfx" --html "$tmp/r.html" --log "$tmp/r.log" --listing /dev/null "$tmp/p.lfx" \
    > /dev/null 2> "$tmp/r.err"
  status=$?
  # lfx itself could not start: the sweep is over.
  [ -s "$tmp/r.log" ] || break
  reason=$(sed -n 's/^ERROR: \(The module library .* could not be loaded: .*\)$/\1/p' "$tmp/r.log")
  [ -n "$reason" ] || continue
  seen=1
  [ $status -eq 2 ] || { echo "$kb KB: exit status $status, expected 2"; fail=1; }
  grep -qF "<p class=\"cut-short\">The step did not run: $reason</p>" "$tmp/r.html" ||
    { echo "$kb KB: the HTML report does not say why the step did not run"; cat "$tmp/r.html"; fail=1; }
  [ "$(tail -n 1 "$tmp/r.html")" = "</html>" ] || { echo "$kb KB: the HTML report does not end its page"; fail=1; }
done
[ $seen -eq 1 ] || { echo "no limit of the sweep kept the module from loading"; fail=1; }
exit $fail
