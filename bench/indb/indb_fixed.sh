#!/usr/bin/env bash
# The fixed cost of a fit in the database: the whole lfx run of PROC LFX on
# a table of 10 rows (y and 10 regressors, float8) in a private PostgreSQL
# 15 server with JIT off (pg_server.sh), where the eligibility test, the
# connection and the server's first look at its catalogue are nearly all
# of the time.  Prints the median and every run (default 15 runs, after one
# run that is not counted: the first start of a program reads its files
# from the disk).  With "statements" as the third argument, one more run
# follows with every statement of the server logged: each statement's
# server-side time, in the order the server received them.
# Usage: bench/indb/indb_fixed.sh path/to/lfx [runs] [statements]
set -euo pipefail
lfx=$(realpath "$1")
runs=${2:-15}
detail=${3:-}
. "$(dirname "$0")/pg_server.sh"
make_table small 10 10 >/dev/null
cat > "$dir/small.lfx" <<PROGRAM
libname pg postgres user=postgres password='$password' host='$dir' port=5432 database=postgres schema=public;
proc lfx data=pg.small noprint;
   model y = x1 x2 x3 x4 x5 x6 x7 x8 x9 x10;
run;
PROGRAM
# Each run writes a log of its own (see indb_scan.sh).
fit() { "$lfx" --log "$dir/run-$1.log" "$dir/small.lfx" >/dev/null; }
fit warm
in_database "$dir/run-warm.log"
t=()
for r in $(seq 1 "$runs"); do
  t0=$EPOCHREALTIME
  fit "$r"
  t1=$EPOCHREALTIME
  in_database "$dir/run-$r.log"
  t+=("$(awk "BEGIN { printf \"%.1f\", ($t1 - $t0) * 1000 }")")
done
median=$(printf '%s\n' "${t[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
echo "load: $(uptime)"
printf 'lfx on a 10-row table in the database: median %s ms   (runs, ms: %s)\n' "$median" "${t[*]}"
if [ "$detail" = statements ]; then
  "${psql[@]}" -c "alter system set log_min_duration_statement = 0" -c "alter system set log_connections = on" \
    -c "select pg_reload_conf()" >/dev/null
  sleep 0.2
  start=$(wc -l < "$dir/log")
  fit statements
  echo "statements of one run (server-side ms):"
  tail -n +"$((start + 1))" "$dir/log" | sed -n 's/.*duration: \([0-9.]*\) ms *\(.*\)$/\1\t\2/p' | cut -c1-200
  "${psql[@]}" -c "alter system reset all" -c "select pg_reload_conf()" >/dev/null
fi
