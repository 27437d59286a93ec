#!/usr/bin/env bash
# A PostgreSQL library when the client library libpq cannot be loaded: the
# step's error says why (here a libpq.so.5 that is no library, found first
# on LD_LIBRARY_PATH), not "out of memory".
set -u
lfx="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
: > "$tmp/lib/libpq.so.5"
cat > "$tmp/p.lfx" <<'PROGRAM'
libname pg postgres user=ann password='s3cret' host='/nowhere' port=5432 database=sales;
proc lfx data=pg.t noprint;
   model y = x1;
run;
PROGRAM
LD_LIBRARY_PATH="$tmp/lib" "$lfx" "$tmp/p.lfx" 2> "$tmp/log"
rc=$?
fail=0
[ $rc -eq 2 ] || { echo "return code $rc, not 2"; fail=1; }
grep -q "failed: the PostgreSQL client library libpq.so.5 cannot be loaded: $tmp/lib/libpq.so.5" "$tmp/log" ||
  { echo "the error does not say that libpq cannot be loaded"; fail=1; }
if grep -q "out of memory\|s3cret" "$tmp/log"; then echo "the error reads out of memory or shows the password"; fail=1; fi
[ $fail -eq 0 ] || cat "$tmp/log"
exit $fail
