#!/usr/bin/env bash
# Usage: output_full.sh LFX DATA_DIR
# Every output destination on a full disk: the listing (a file and standard
# output), the HTML report, the JSON document and the log (a file and
# standard error), each in turn written to /dev/full (every write or flush
# fails with "No space left on device") and, where a small tmpfs can be
# mounted, to a file system with too little room for it.  Each run exits
# with status 2 and says on standard error which destination could not be
# written; a file output is either complete or not there.
set -uo pipefail
lfx=$1
data=$(cd "$2" && pwd)
top=$(mktemp -d)
trap 'umount "$top/fs" 2>/dev/null; rm -rf "$top"' EXIT
cat > "$top/p.lfx" <<PROGRAM
libname e2e '$data';
proc lfx data=e2e.tiny; model y = x1 x2 / clb covb; run; quit;
PROGRAM
ok=1
# expect NAME STATUS_WANTED PATTERN ERRFILE
check() {
  local name=$1 status=$2 pattern=$3 err=$4
  [ "$status" = 2 ] || { echo "output_full: $name: exit status $status, expected 2"; ok=0; }
  if [ -n "$pattern" ] && ! grep -q "$pattern" "$err"; then
    echo "output_full: $name: standard error does not say: $pattern"; cat "$err"; ok=0
  fi
}
"$lfx" --log "$top/log" "$top/p.lfx" > "$top/listing"
[ $? = 0 ] || { echo "output_full: the clean run failed"; cat "$top/log"; exit 1; }
# Through a link, so that a run that renamed a file over the path would
# replace the link, never the device.
ln -s /dev/full "$top/full"
for dest in listing html json log; do
  "$lfx" --$dest "$top/full" "$top/p.lfx" > /dev/null 2> "$top/err"
  check "--$dest /dev/full" $? "cannot be written: No space left on device" "$top/err"
  [ -c /dev/full ] || { echo "output_full: /dev/full was replaced"; exit 1; }
done
"$lfx" --log "$top/log2" "$top/p.lfx" > /dev/full 2> "$top/err"
check "standard output on /dev/full" $? "The listing (standard output) cannot be written: No space left on device" "$top/err"
"$lfx" "$top/p.lfx" > /dev/null 2> /dev/full
check "standard error on /dev/full" $? "" /dev/null
# A file system with room for part of each output.
mkdir "$top/fs"
if mount -t tmpfs -o size=8k tmpfs "$top/fs" 2>/dev/null; then
  for dest in listing html json log; do
    dd if=/dev/zero of="$top/fs/filler" bs=1k count=6 2>/dev/null
    "$lfx" --$dest "$top/fs/out.$dest" "$top/p.lfx" > /dev/null 2> "$top/err"
    check "--$dest on a full tmpfs" $? "cannot be written: No space left on device" "$top/err"
    case $dest in html|json|listing)
      [ ! -e "$top/fs/out.$dest" ] || { echo "output_full: a cut $dest file was left"; ok=0; }
      [ -z "$(ls "$top/fs" | grep -v '^filler$' | grep -v "^out\.")" ] || { echo "output_full: left behind: $(ls "$top/fs")"; ok=0; } ;;
    esac
    rm -f "$top/fs/"*
  done
else
  echo "output_full: no small file system can be mounted here: the /dev/full runs only"
fi
[ $ok = 1 ] || exit 1
echo "output_full: ok"
