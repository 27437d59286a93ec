#!/usr/bin/env bash
# An output file (--log, --listing, --html, --json, and standard output
# when it carries the listing) that is the program, another output, or a
# member the program reads or writes, by its name or by a descriptor: the
# first two are refused before anything is opened (exit 2, every file as it
# was);
# the step that opens such a member stops with an error, the member is
# kept, and the output is not put in its place.
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data" "$tmp/links"
cd "$tmp"
printf 'y,x\n1,1\n3,2\n2,3\n5,4\n4,5\n' > data/base.csv
printf '{"variables": [{"name": "y", "type": "numeric"}, {"name": "x", "type": "numeric"}]}\n' \
  > data/base.csv-metadata.json
cat > p.lfx << 'EOF'
libname d 'data';
proc lfx data=d.base outest=d.est;
  model y = x;
run;
EOF
cp p.lfx p.keep
cp data/base.csv base.keep
cp data/base.csv-metadata.json side.keep
ln -s ../p.lfx links/p-link.lfx
fail=0
# check NAME EXPECTED-STATUS ARGS...: runs lfx; the program, the member and
# its sidecar are as they were.
check() {
  local name=$1 expected=$2
  shift 2
  "$lfx" "$@" > stdout.txt 2> stderr.txt
  status=$?
  [ "$status" -eq "$expected" ] || { echo "$name: exit status $status, expected $expected"; cat stderr.txt; fail=1; }
  cmp -s p.lfx p.keep || { echo "$name: the program was changed"; cp p.keep p.lfx; fail=1; }
  cmp -s data/base.csv base.keep || { echo "$name: D.BASE was changed"; cp base.keep data/base.csv; fail=1; }
  cmp -s data/base.csv-metadata.json side.keep ||
    { echo "$name: the sidecar of D.BASE was changed"; cp side.keep data/base.csv-metadata.json; fail=1; }
}
# before NAME TEXT: the run was refused before anything was opened, and
# standard error says why.
before() {
  grep -qF "$2" stderr.txt || { echo "$1: standard error lacks: $2"; cat stderr.txt; fail=1; }
  grep -qF "Nothing is run and no file is written." stderr.txt || { echo "$1: not refused at once"; fail=1; }
  [ -e data/est.csv ] && { echo "$1: the program ran"; rm -f data/est.csv; fail=1; }
}

# The program as an output, by its name, another spelling of it or a link.
check "--log program" 2 --log p.lfx p.lfx
before "--log program" "The log file p.lfx (--log) is the program file p.lfx."
check "--listing program" 2 --listing ./p.lfx p.lfx
before "--listing program" "The listing file ./p.lfx (--listing) is the program file p.lfx."
check "--json program link" 2 --json links/p-link.lfx p.lfx
before "--json program link" "is the program file p.lfx."
# Two outputs, existing or not.
printf 'old\n' > x
check "--html x --json x" 2 --html x --json x p.lfx
before "--html x --json x" "The HTML report x (--html) and the JSON document x (--json) are the same file."
[ "$(cat x)" = old ] || { echo "--html x --json x: x was changed"; fail=1; }
check "--listing new --log new" 2 --listing new.txt --log "$tmp/data/../new.txt" p.lfx
before "--listing new --log new" "are the same file."
[ -e new.txt ] && { echo "--listing new --log new: new.txt was made"; fail=1; }
# Devices may be named by several outputs.
check "/dev/null twice" 0 --log /dev/null --listing /dev/null p.lfx
rm -f data/est.csv

# A member the program reads, as each output: the step stops with an
# error, the member stays, the output is not put in place.
for option in --log --listing --html --json; do
  for file in data/base.csv data/base.csv-metadata.json; do
    name="$option $file"
    args=("$option" "$file")
    [ "$option" = --log ] || args+=(--log log.txt)
    check "$name" 2 "${args[@]}" p.lfx
    [ -e data/est.csv ] && { echo "$name: D.EST was stored"; rm -f data/est.csv; fail=1; }
    log=log.txt
    [ "$option" = --log ] && log=$(ls "$file".part* 2> /dev/null | head -1)
    grep -qF "The data set D.BASE cannot be read: its file $file is the" "$log" 2> /dev/null ||
      { echo "$name: the log lacks the refusal"; cat "$log" stderr.txt 2> /dev/null; fail=1; }
    if [ "$option" = --log ]; then
      grep -qF "ERROR: The log file $file is the data set D.BASE, which the program uses: the log is left in $(pwd -P)/$log." \
        stderr.txt || { echo "$name: standard error does not say where the log is"; cat stderr.txt; fail=1; }
      rm -f "$log"
    fi
    leftover=$(find data -name '*.part*')
    [ -z "$leftover" ] || { echo "$name: temporary files left: $leftover"; rm -f $leftover; fail=1; }
  done
done

# A member a later step reads, as the listing: the listing of the first
# step must not have emptied it.
cp data/base.csv data/other.csv
cat > two.lfx << 'EOF'
libname d 'data';
proc lfx data=d.other; model y = x; run;
proc lfx data=d.base outest=d.est; model y = x; run;
EOF
check "listing, second step" 2 --listing data/base.csv --log log.txt two.lfx
grep -qF "The data set D.BASE cannot be read: its file data/base.csv is the listing file of this run" log.txt ||
  { echo "listing, second step: the log lacks the refusal"; cat log.txt; fail=1; }
grep -qF "ERROR: The listing file data/base.csv is not written: the file is the data set D.BASE" log.txt ||
  { echo "listing, second step: the log does not say the listing is not written"; cat log.txt; fail=1; }

# A member the program writes, as the HTML report.
printf 'old\n' > data/est.csv
check "--html OUTEST=" 2 --html data/est.csv --log log.txt p.lfx
[ "$(cat data/est.csv)" = old ] || { echo "--html OUTEST=: D.EST was replaced"; fail=1; }
grep -qF "The data set D.EST cannot be written: its file data/est.csv is the HTML report of this run" log.txt ||
  { echo "--html OUTEST=: the log lacks the refusal"; cat log.txt; fail=1; }
rm -f data/est.csv

# Outputs named by a descriptor (/dev/stdout, /proc/self/fd/N) are what
# the descriptor is open on: held against the other outputs, standard
# output when it carries the listing, and the program before anything is
# opened (exit 2, nothing written to the descriptor), and against the
# members as a named file is (the step stops, the member stays as it was,
# the document is not written onto it).
# fd_run NAME EXPECTED COMMAND...: runs COMMAND (lfx with its redirections)
# with standard error in stderr.txt; the program and D.BASE are as they
# were.
fd_run() {
  local name=$1 expected=$2
  shift 2
  "$@" 2> stderr.txt
  status=$?
  [ "$status" -eq "$expected" ] || { echo "$name: exit status $status, expected $expected"; cat stderr.txt; fail=1; }
  cmp -s p.lfx p.keep || { echo "$name: the program was changed"; cp p.keep p.lfx; fail=1; }
  cmp -s data/base.csv base.keep || { echo "$name: D.BASE was changed"; cp base.keep data/base.csv; fail=1; }
}
# The listing on standard output and a document sent there too: refused,
# standard output left empty (before, the two were written into one file in
# pieces, or the JSON was lost).
fd_run "--json /dev/stdout, listing on standard output" 2 "$lfx" --json /dev/stdout p.lfx > out.txt
before "--json /dev/stdout" "The JSON document /dev/stdout (--json) and the listing on standard output are the same file."
[ -s out.txt ] && { echo "--json /dev/stdout: standard output was written"; fail=1; }
fd_run "--html /proc/self/fd/1, listing on a pipe" 2 bash -c 'set -o pipefail; "$1" --html /proc/self/fd/1 p.lfx | cat > out.txt' sh "$lfx"
before "--html /proc/self/fd/1 | cat" "The HTML report /proc/self/fd/1 (--html) and the listing on standard output are the same file."
printf 'old\n' > q.lst
fd_run "--listing q.lst --json /dev/stdout > q.lst" 2 sh -c '"$1" --listing q.lst --json /dev/stdout p.lfx >> q.lst' sh "$lfx"
before "--listing q.lst --json /dev/stdout" "The listing file q.lst (--listing) and the JSON document /dev/stdout (--json) are the same file."
[ "$(cat q.lst)" = old ] || { echo "--listing q.lst --json /dev/stdout: q.lst was changed"; fail=1; }
fd_run "--json /proc/self/fd/3 on the program" 2 "$lfx" --json /proc/self/fd/3 --listing /dev/null p.lfx 3>> p.lfx
before "--json /proc/self/fd/3 on the program" "The JSON document /proc/self/fd/3 (--json) is the program file p.lfx."
# A document alone on standard output, and a log on standard error that is
# standard output too (2>&1), stay allowed.
fd_run "--listing /dev/null --json /dev/stdout" 0 "$lfx" --listing /dev/null --json /dev/stdout p.lfx > out.txt
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' out.txt ||
  { echo "--listing /dev/null --json /dev/stdout: standard output is not the JSON document"; fail=1; }
fd_run "--log /dev/stderr 2>&1" 0 sh -c '"$1" --log /dev/stderr p.lfx > out.txt 2>&1' sh "$lfx"
grep -q "Parameter Estimates" out.txt && grep -q "ended with return code 0" out.txt ||
  { echo "--log /dev/stderr 2>&1: the listing and the log are not both there"; cat out.txt; fail=1; }
rm -f data/est.csv
# A descriptor open on a member: on the input, appended to, as each output
# (the listing with a first step whose listing comes before the step that
# reads the member); on the step's OUTEST= member.  The step stops, and
# nothing is written into the member (a log written in place goes on on
# standard error).
printf 'old\n' > data/est.csv
for entry in "--json base p.lfx" "--json est p.lfx" "--listing base two.lfx" "--log base p.lfx"; do
  read -r option member program <<< "$entry"
  name="$option /proc/self/fd/3 3>> data/$member.csv"
  log=log.txt
  args=("$option" /proc/self/fd/3)
  case $option in
    --log) log=stderr.txt; args+=(--listing /dev/null) ;;
    --listing) args+=(--log log.txt) ;;
    *) args+=(--listing /dev/null --log log.txt) ;;
  esac
  rm -f log.txt
  fd_run "$name" 2 "$lfx" "${args[@]}" "$program" 3>> "data/$member.csv"
  [ "$(cat data/est.csv)" = old ] || { echo "$name: D.EST was changed"; printf 'old\n' > data/est.csv; fail=1; }
  what=$([ $member = base ] && echo read || echo written)
  kind=$(case $option in --json) echo "JSON document" ;; --listing) echo "listing file" ;; --log) echo "log file" ;; esac)
  refused="ERROR: The $kind /proc/self/fd/3 is not written: the file is the data set D.${member^^}, which the program uses."
  [ $option = --log ] &&
    refused="ERROR: The log file /proc/self/fd/3 is the data set D.BASE, which the program uses: the log is on standard error, with what it had written there."
  for text in "The data set D.${member^^} cannot be $what: its file data/$member.csv is the $kind of this run ($option /proc/self/fd/3)." \
              "$refused"; do
    grep -qF "$text" "$log" || { echo "$name: $log lacks: $text"; cat "$log"; fail=1; }
  done
done
rm -f data/est.csv
# A log on a descriptor open on the member a later step reads: what the
# first step logged there is taken out again and goes to standard error
# with the rest.
fd_run "--log /proc/self/fd/3 3>> data/base.csv, second step" 2 \
  "$lfx" --log /proc/self/fd/3 --listing /dev/null two.lfx 3>> data/base.csv
for text in "NOTE: The LFX procedure ended with return code 0" \
            "The data set D.BASE cannot be read: its file data/base.csv is the log file of this run (--log /proc/self/fd/3)." \
            "the log is on standard error, with what it had written there."; do
  grep -qF "$text" stderr.txt || { echo "--log /proc/self/fd/3, second step: standard error lacks: $text"; cat stderr.txt; fail=1; }
done
# Standard output carrying the listing, and standard error carrying the
# log, appended to a member: held against the members as a descriptor
# named is (the step stops, what was written there is taken out, the
# member is as it was).
rm -f data/est.csv
fd_run "listing on standard output >> data/base.csv" 2 sh -c '"$1" --log log.txt two.lfx >> data/base.csv' sh "$lfx"
for text in "The data set D.BASE cannot be read: its file data/base.csv is standard output, which carries the listing of this run." \
            "ERROR: The listing (standard output) is not written: its file is the data set D.BASE, which the program uses."; do
  grep -qF "$text" log.txt || { echo "listing on standard output >> data/base.csv: the log lacks: $text"; cat log.txt; fail=1; }
done
printf 'old\n' > data/est.csv
fd_run "listing on standard output >> OUTEST=" 2 sh -c '"$1" --log log.txt two.lfx >> data/est.csv' sh "$lfx"
[ "$(cat data/est.csv)" = old ] || { echo "listing on standard output >> OUTEST=: D.EST was changed"; fail=1; }
grep -qF "The data set D.EST cannot be written: its file data/est.csv is standard output, which carries the listing of this run." log.txt ||
  { echo "listing on standard output >> OUTEST=: the log lacks the refusal"; cat log.txt; fail=1; }
rm -f data/est.csv
fd_run "log on standard error >> data/base.csv" 2 sh -c '"$1" --listing /dev/null two.lfx 2>> data/base.csv' sh "$lfx"
fd_run "listing and log >> data/base.csv 2>&1" 2 sh -c '"$1" two.lfx >> data/base.csv 2>&1' sh "$lfx"
rm -f data/est.csv
# A descriptor open on another file: the report goes there whole, after
# what was in it.
printf 'first\n' > extra.html
fd_run "--html /proc/self/fd/3 3>> extra.html" 0 "$lfx" --html /proc/self/fd/3 --listing /dev/null p.lfx 3>> extra.html
[ "$(head -1 extra.html)" = first ] && grep -q "</html>" extra.html ||
  { echo "--html /proc/self/fd/3 3>> extra.html: the report is not there after the first line"; fail=1; }
rm -f data/est.csv

# Outputs that are there already and are no member are replaced.
printf 'old\n' > log.txt
printf 'old\n' > out.lst
check "existing outputs" 0 --log log.txt --listing out.lst --html out.html --json out.html.json p.lfx
grep -q "ended with return code 0" log.txt || { echo "existing outputs: the log was not replaced"; fail=1; }
grep -q "Parameter Estimates" out.lst || { echo "existing outputs: the listing was not replaced"; fail=1; }
[ -z "$(ls ./*.part* 2> /dev/null)" ] || { echo "existing outputs: temporary files left: $(ls ./*.part*)"; fail=1; }
exit $fail
