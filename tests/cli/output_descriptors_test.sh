#!/usr/bin/env bash
# Output files named by a descriptor, a pipe or a symbolic link: a report
# sent to /dev/stdout, to a link to /proc/self/fd/1 or into a FIFO reaches
# what the descriptor or the pipe is open on, and no link is ever replaced
# by a file; a link that leads to a file that does not exist yet is the same
# file as the output it leads to, and no file is made through a link.  A
# log on standard error is not echoed there again.
#
# /dev/stdout itself is tried in a private mount namespace with a /dev of
# its own, so that a run that replaced it replaced nothing of this machine
# (as a user who cannot write /dev, /dev itself is safe).
set -u
lfx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
printf 'y,x\n1,1\n3,2\n2,3\n5,4\n4,5\n' > base.csv
cat > p.lfx << 'EOF'
libname d '.';
proc lfx data=d.base;
  model y = x;
run;
EOF
fail=0
# json FILE NAME: FILE holds a whole JSON document of one step.
json() {
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["steps"][0]["rc"] == 0' "$1" 2> /dev/null ||
    { echo "$2: $1 is not the run's JSON document"; head -c 300 "$1"; echo; fail=1; }
}
# html FILE NAME: FILE holds a whole HTML report.
html() {
  grep -q "Parameter Estimates" "$1" && grep -q "</html>" "$1" ||
    { echo "$2: $1 is not the run's HTML report"; head -c 300 "$1"; echo; fail=1; }
}
# log FILE NAME: FILE holds the run's log.
log() {
  grep -q "ended with return code 0" "$1" || { echo "$2: $1 is not the run's log"; cat "$1"; fail=1; }
}
# link NAME TARGET CASE: NAME is still a symbolic link to TARGET.
link() {
  [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || { echo "$3: the link $1 was replaced"; ls -l "$1"; fail=1; }
}
# status CASE EXPECTED: the exit status of the last run.
status() {
  [ "$rc" -eq "$2" ] || { echo "$1: exit status $rc, expected $2"; cat err.txt 2> /dev/null; fail=1; }
}

# Links to this process's descriptors, standard output a file: each report
# reaches that file through the descriptor, and the links stay.
ln -s /proc/self/fd/1 out-link
ln -s /proc/self/fd/2 err-link
ln -s /dev/fd/1 fd-link
for option in --json --html; do
  "$lfx" "$option" out-link --listing listing.txt p.lfx > out.txt 2> err.txt
  rc=$?
  status "$option link to /proc/self/fd/1" 0
  if [ $option = --json ]; then json out.txt "$option link to /proc/self/fd/1"; else html out.txt "$option link to /proc/self/fd/1"; fi
  link out-link /proc/self/fd/1 "$option link to /proc/self/fd/1"
done
"$lfx" --log err-link --json fd-link --listing listing.txt p.lfx > out.txt 2> err.txt
rc=$?
status "--log, --json links to descriptors" 0
log err.txt "--log link to /proc/self/fd/2"
json out.txt "--json link to /dev/fd/1"
link err-link /proc/self/fd/2 "--log link to /proc/self/fd/2"
link fd-link /dev/fd/1 "--json link to /dev/fd/1"
# Standard output opened to append: the report follows what was there.
echo first > appended.txt
"$lfx" --json out-link --listing listing.txt p.lfx >> appended.txt 2> err.txt
rc=$?
status "--json appended" 0
[ "$(head -1 appended.txt)" = first ] || { echo "--json appended: the file's first line was lost"; fail=1; }
tail -n +2 appended.txt > appended.json
json appended.json "--json appended"
[ -z "$(ls ./*.part* 2> /dev/null)" ] || { echo "descriptors: temporary files left: $(ls ./*.part*)"; fail=1; }

# A FIFO, by its name and through a link: written in place.
mkfifo pipe
ln -s pipe pipe-link
for name in pipe pipe-link; do
  cat pipe > piped.txt &
  reader=$!
  "$lfx" --json "$name" --listing listing.txt p.lfx > out.txt 2> err.txt
  rc=$?
  wait "$reader"
  status "--json $name" 0
  json piped.txt "--json $name"
  [ -p pipe ] || { echo "--json $name: the FIFO was replaced"; fail=1; }
done
link pipe-link pipe "--json pipe-link"

# A link to a file that is there: the file is replaced, the link stays.
mkdir kept
echo old > kept/report.json
ln -s kept/report.json report-link
"$lfx" --json report-link --log log-link-target.txt p.lfx > out.txt 2> err.txt
rc=$?
status "--json link to a file" 0
json kept/report.json "--json link to a file"
link report-link kept/report.json "--json link to a file"
[ -z "$(ls ./*.part* kept/*.part* 2> /dev/null)" ] || { echo "link to a file: temporary files left"; fail=1; }

# A link is followed once, when the run begins: repointed later (here
# while the run waits for a reader of the FIFO it sends its HTML report
# to, before it opens the JSON document), the report still goes where the
# link led then, and the file it leads to now is not replaced.
rm -f held.log
printf 'old\n' > moved.json
printf 'keep\n' > keep.txt
ln -s moved.json moving
mkfifo hold
"$lfx" --log held.log --html hold --json moving --listing listing.txt p.lfx > out.txt 2> err.txt &
held=$!
while [ ! -e held.log ] && kill -0 "$held" 2> /dev/null; do sleep 0.02; done
ln -sfn keep.txt moving
cat hold > /dev/null &
reader=$!
wait "$held"
rc=$?
kill "$reader" 2> /dev/null
wait "$reader" 2> /dev/null
status "--json link repointed" 0
[ "$(cat keep.txt)" = keep ] || { echo "--json link repointed: the file it leads to now was replaced"; fail=1; }
json moved.json "--json link repointed"

# A link to an output that does not exist yet is that output.
ln -s out.lst ol.log
"$lfx" --log ol.log --listing out.lst p.lfx > out.txt 2> err.txt
rc=$?
status "--log link to the listing" 2
grep -qF "The log file ol.log (--log) and the listing file out.lst (--listing) are the same file." err.txt ||
  { echo "--log link to the listing: not refused as the same file"; cat err.txt; fail=1; }
[ -e out.lst ] && { echo "--log link to the listing: out.lst was made"; fail=1; }
# A link that leads nowhere is refused before anything runs or is opened:
# nothing is made at its end.
mkdir away
ln -s away/new.txt dangling
for option in --log --listing --html --json; do
  rm -f log.txt
  args=("$option" dangling)
  [ $option = --log ] || args+=(--log log.txt)
  "$lfx" "${args[@]}" p.lfx > out.txt 2> err.txt
  rc=$?
  status "$option dangling link" 2
  grep -qF "dangling ($option) cannot be written: it is a symbolic link to ./away/new.txt, which does not exist" err.txt &&
    grep -qF "Nothing is run and no file is written." err.txt ||
    { echo "$option dangling link: not refused before the run with its cause"; cat err.txt; fail=1; }
  [ -e log.txt ] && { echo "$option dangling link: the run went on to open its log"; fail=1; }
  [ -e away/new.txt ] && { echo "$option dangling link: its target was made"; rm -f away/new.txt; fail=1; }
  link dangling away/new.txt "$option dangling link"
done

# Standard input, output and error closed: the files lfx opens do not take
# their numbers, so that the listing and the log (sent to those closed
# streams) do not end up in the JSON document or the HTML report.
rm -f closed.json closed.html
"$lfx" --json closed.json --html closed.html p.lfx <&- >&- 2>&-
rc=$?
status "standard streams closed" 0
json closed.json "standard streams closed"
html closed.html "standard streams closed"
grep -q "return code" closed.html && { echo "standard streams closed: the log is in the HTML report"; fail=1; }

# A log on standard error: an output that cannot be written is said there
# once, not by the log and again by its echo for a log written elsewhere.
for name in err-link /proc/self/fd/2; do
  "$lfx" --log "$name" --listing /dev/full p.lfx > out.txt 2> err.txt
  rc=$?
  status "--log $name, --listing /dev/full" 2
  said=$(grep -c "^ERROR: The listing file /dev/full cannot be written" err.txt)
  [ "$said" -eq 1 ] || { echo "--log $name: the listing's failure is said $said times"; cat err.txt; fail=1; }
done

# /dev/stdout and /dev/stderr themselves.
dev_case() {
  "$lfx" --json /dev/stdout --listing listing.txt p.lfx > out.txt 2> err.txt
  rc=$?
  status "--json /dev/stdout" 0
  json out.txt "--json /dev/stdout"
  "$lfx" --html /dev/stdout --log /dev/stderr --listing listing.txt p.lfx > out.txt 2> err.txt
  rc=$?
  status "--html /dev/stdout --log /dev/stderr" 0
  html out.txt "--html /dev/stdout"
  log err.txt "--log /dev/stderr"
  link /dev/stdout /proc/self/fd/1 "/dev/stdout"
  link /dev/stderr /proc/self/fd/2 "/dev/stderr"
  [ -z "$(ls /dev/*.part* 2> /dev/null)" ] || { echo "/dev/stdout: temporary files left in /dev"; fail=1; }
}
if [ "$(id -u)" -ne 0 ] && [ ! -w /dev ]; then
  dev_case
elif unshare -m --propagation private true 2> /dev/null; then
  export -f dev_case status json html log link
  export lfx
  # A /dev of the namespace's own, with the real /dev/null.
  mkdir realdev
  fail=0 unshare -m --propagation private bash -c '
    mount --bind /dev realdev && mount -t tmpfs lfx-test-dev /dev || exit 3
    touch /dev/null && mount --bind realdev/null /dev/null || exit 3
    ln -s /proc/self/fd /dev/fd
    ln -s /proc/self/fd/0 /dev/stdin
    ln -s /proc/self/fd/1 /dev/stdout
    ln -s /proc/self/fd/2 /dev/stderr
    dev_case
    exit $fail' > dev.txt 2>&1
  dev_rc=$?
  [ $dev_rc -eq 0 ] || { echo "/dev/stdout in a namespace: status $dev_rc"; cat dev.txt; fail=1; }
else
  # Never tried where it could replace this machine's /dev/stdout: the
  # links to /proc/self/fd above take the same path.
  echo "/dev/stdout not tried: no private mount namespace for a user who may write /dev"
fi
exit $fail
