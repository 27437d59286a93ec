#!/usr/bin/env bash
# Times, in one run, the fit computed in the database and the same fit from
# the rows read locally (USESQL=NO: every row streamed to the client), on a
# private PostgreSQL 15 server with JIT off:
#   a 1e6-row table with 20 regressors and a 2e5-row table with 60.
# The fit in the database is timed twice: with the crossproducts aggregate
# (host/dbms/compat_sscp.sql over build/lib/lfx_sscp.so, which parallel
# workers share) and with the plain SQL sums (the aggregate renamed away).
# The machine's load (uptime) is printed before and after.
# Usage: bench/indb/indb_speed.sh path/to/lfx [rows-scale]
# rows-scale (default 1) multiplies both row counts, for a quick look.
# The server: pg_server.sh.
set -euo pipefail
lfx=$(realpath "$1")
scale=${2:-1}
. "$(dirname "$0")/pg_server.sh"
n1=$(awk "BEGIN { printf \"%d\", 1000000 * $scale }")
n2=$(awk "BEGIN { printf \"%d\", 200000 * $scale }")
make_table t20 "$n1" 20
make_table t60 "$n2" 60
run() {  # table regressors usesql
  local xs="" k
  for k in $(seq 1 "$2"); do xs="$xs x$k"; done
  cat > "$dir/p.lfx" <<PROGRAM
libname pg postgres user=postgres password='$password' host='$dir' port=5432 database=postgres schema=public;
proc lfx data=pg.$1 noprint $3;
   model y =$xs;
run;
PROGRAM
  local t0 t1
  rm -f "$dir/run.log"
  t0=$(date +%s.%N)
  "$lfx" --log "$dir/run.log" "$dir/p.lfx" >/dev/null
  t1=$(date +%s.%N)
  [ -n "$3" ] || in_database "$dir/run.log"
  awk "BEGIN { printf \"%.2f\", $t1 - $t0 }"
}
aggregate() {  # on | off
  if [ "$1" = off ]; then
    "${psql[@]}" -c "alter aggregate lfx_bridge.qor_sscp(float8, float8, \"any\") rename to qor_sscp_off"
  else
    "${psql[@]}" -c "alter aggregate lfx_bridge.qor_sscp_off(float8, float8, \"any\") rename to qor_sscp"
  fi
}
echo "load before: $(uptime)"
printf '%-28s %12s %12s %12s %10s %10s\n' "table" "aggregate" "plain SQL" "fallback" "fb/agg" "fb/SQL"
for spec in "t20 20 $n1" "t60 60 $n2"; do
  set -- $spec
  a=$(run "$1" "$2" "")
  aggregate off
  s=$(run "$1" "$2" "")
  aggregate on
  b=$(run "$1" "$2" "usesql=no")
  printf '%-28s %11ss %11ss %11ss %9.2fx %9.2fx\n' "$3 rows, $2 regressors" "$a" "$s" "$b" \
    "$(awk "BEGIN { print $b / $a }")" "$(awk "BEGIN { print $b / $s }")"
done
echo "load after:  $(uptime)"
