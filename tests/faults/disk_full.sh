#!/usr/bin/env bash
# Usage: disk_full.sh LFX DATA_DIR
# Output data sets on a full file system: WORK on a tmpfs of 1 MB, filled
# up after a first run wrote WORK.SSCP.  The second run's step (which would
# replace WORK.SSCP and create WORK.EST) fails with an error naming the data
# set, and the first run's member is intact; a step that fails before it
# writes its OUTPUT data set says that member too was not replaced.  Needs
# the right to mount (root); where a file system cannot be mounted the test
# is skipped (exit 77; under CI=true it fails), and the injected write failures of
# tests/host/data/output_commit_test.cpp cover the same rules.
set -uo pipefail
lfx=$1
data=$(cd "$2" && pwd)
top=$(mktemp -d)
mnt="$top/fs"
mkdir "$mnt"
if ! mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null; then
  rmdir "$mnt" "$top"
  if [ "${CI:-}" = true ]; then
    echo "disk_full: no small file system can be mounted here (CI runs as root)"
    exit 1
  fi
  echo "disk_full: no small file system can be mounted here: skipped"
  exit 77
fi
trap 'umount "$mnt"; rm -rf "$top"' EXIT
cat > "$top/first.lfx" <<PROGRAM
libname e2e '$data';
proc lfx data=e2e.tiny outsscp=work.sscp; model y = x1; run; quit;
proc lfx data=e2e.tiny outest=work.e; model y = x1; output out=work.o p=p; run; quit;
PROGRAM
cat > "$top/second.lfx" <<PROGRAM
libname e2e '$data';
proc lfx data=e2e.tiny outsscp=work.sscp outest=work.est; model y = x1 x2; run; quit;
PROGRAM
ok=1
"$lfx" --log "$top/first.log" --work "$mnt/work" "$top/first.lfx" > /dev/null
[ -f "$mnt/work/sscp.csv" ] || { echo "disk_full: the first run wrote no WORK.SSCP"; cat "$top/first.log"; exit 1; }
cp "$mnt/work/sscp.csv" "$top/sscp.csv"
cp "$mnt/work/sscp.csv-metadata.json" "$top/sscp.meta"
# Fill the file system.
dd if=/dev/zero of="$mnt/filler" bs=4k 2>/dev/null
"$lfx" --log "$top/second.log" --work "$mnt/work" "$top/second.lfx" > /dev/null
status=$?
[ "$status" = 2 ] || { echo "disk_full: exit status $status, expected 2"; ok=0; }
# The first write to fail is named: an output data set, or a utility file
# of the step (they share the WORK folder).
grep -q "ERROR: \(The data set WORK\.\(EST\|SSCP\) \|A utility file in WORK ($mnt/work) cannot be written: no space is left on the device of WORK\)" "$top/second.log" ||
  { echo "disk_full: no error names what could not be written"; ok=0; }
cmp -s "$mnt/work/sscp.csv" "$top/sscp.csv" || { echo "disk_full: WORK.SSCP was changed"; ok=0; }
cmp -s "$mnt/work/sscp.csv-metadata.json" "$top/sscp.meta" || { echo "disk_full: WORK.SSCP's metadata was changed"; ok=0; }
[ ! -e "$mnt/work/est.csv" ] || { echo "disk_full: WORK.EST was created"; ok=0; }
leftover=$(find "$mnt/work" -name '.*' -type f | head -1)
[ -z "$leftover" ] || { echo "disk_full: left behind: $leftover"; ok=0; }
[ $ok = 1 ] || { cat "$top/second.log"; exit 1; }
# The observation statistics write a utility file in WORK: the error says
# that WORK's device is full, and nothing vaguer follows it.
cat > "$top/third.lfx" <<PROGRAM
libname e2e '$data';
proc lfx data=e2e.tiny; model y = x1 x2 / p r; run; quit;
PROGRAM
"$lfx" --log "$top/third.log" --work "$mnt/work" "$top/third.lfx" > /dev/null
status=$?
[ "$status" = 2 ] || { echo "disk_full: a utility file on a full WORK: exit status $status, expected 2"; ok=0; }
grep -q "ERROR: A utility file \(in\|cannot be created in\) WORK ($mnt/work)\( cannot be written\)\?: no space is left on the device of WORK\." "$top/third.log" ||
  { echo "disk_full: the error does not say that WORK's device is full"; ok=0; }
! grep -q "host request failed" "$top/third.log" || { echo "disk_full: a vague error follows"; ok=0; }
[ $ok = 1 ] || { cat "$top/third.log"; exit 1; }
# A step that fails for want of space before it writes its OUTPUT data set
# names that one too among the members it did not replace, and leaves both
# as they were.
cp "$mnt/work/e.csv" "$top/e.csv"
cp "$mnt/work/o.csv" "$top/o.csv"
cat > "$top/fourth.lfx" <<PROGRAM
libname e2e '$data';
proc lfx data=e2e.tiny outest=work.e; model y = x1 x2; output out=work.o p=p r=r; run; quit;
PROGRAM
"$lfx" --log "$top/fourth.log" --work "$mnt/work" "$top/fourth.lfx" > /dev/null
status=$?
[ "$status" = 2 ] || { echo "disk_full: OUTEST= and OUT=: exit status $status, expected 2"; ok=0; }
for member in E O; do
  grep -q "^NOTE: The data set WORK\.$member was not replaced because the step did not end successfully\.$" \
    "$top/fourth.log" || { echo "disk_full: WORK.$member is not said to be left as it was"; ok=0; }
done
cmp -s "$mnt/work/e.csv" "$top/e.csv" || { echo "disk_full: WORK.E was changed"; ok=0; }
cmp -s "$mnt/work/o.csv" "$top/o.csv" || { echo "disk_full: WORK.O was changed"; ok=0; }
[ $ok = 1 ] || { cat "$top/fourth.log"; exit 1; }
echo "disk_full: ok"
