#!/usr/bin/env bash
# A metadata file nested far deeper than any metadata needs (80,000 levels
# of arrays, or of objects in a label) is refused where it is read, with an
# error that names the file and the line of the level too many; the run
# goes on with its next step.  Such a tree was once emptied one call a
# level, which ran the process out of stack.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
fail=0
printf 'y,x\n1,2\n2,3\n3,5\n4,4\n' > "$tmp/lib/base.csv"
cp "$tmp/lib/base.csv" "$tmp/lib/plain.csv"
cat > "$tmp/p.lfx" << EOF2
libname lib '$tmp/lib';
proc lfx data=lib.base; model y = x; run;
proc lfx data=lib.plain; model y = x; run;
EOF2
# The file's text, and the column of line 2 where the level too many opens.
arrays=$(printf '{"variables":\n%*s' 80000 '' | tr ' ' '[')$(printf '%*s}' 80000 '' | tr ' ' ']')
objects=$(printf '{"variables": [],\n"label": ')$(printf '%*s' 80000 '' | sed 's/ /{"a": /g')1$(printf '%*s}' 80000 '' | tr ' ' '}')
for case in arrays:100 objects:604; do
  name=${case%%:*} column=${case#*:}
  printf '%s\n' "${!name}" > "$tmp/lib/base.csv-metadata.json"
  "$lfx" --log "$tmp/$name.log" --listing /dev/null "$tmp/p.lfx"
  status=$?
  [ $status -eq 2 ] || { echo "$name: exit status $status, expected 2"; fail=1; }
  grep -q "^ERROR: .*The metadata file $tmp/lib/base.csv-metadata.json nests arrays and objects more than 100 levels deep (at line 2, column $column)\.$" \
    "$tmp/$name.log" || { echo "$name: the log does not name the file and its line"; head -c 2000 "$tmp/$name.log"; fail=1; }
  grep -q "^NOTE: The LFX procedure ended with return code 0" "$tmp/$name.log" ||
    { echo "$name: the next step did not run"; fail=1; }
done
exit $fail
