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
# The aggregate's library is looked for in ../lib/lfx_sscp.so beside lfx.
# The server runs as the postgres user when this script runs as root, with
# a random password and a Unix socket in a temporary directory that is
# removed at the end.
set -euo pipefail
lfx=$(realpath "$1")
scale=${2:-1}
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "PostgreSQL 15 is not installed (scripts/setup)" >&2; exit 1; }
sscp=$(dirname "$lfx")/../lib/lfx_sscp.so
[ -f "$sscp" ] || { echo "$sscp not found (build the lfx_sscp target)" >&2; exit 1; }
dir=$(mktemp -d /tmp/lfx-indb-speed-XXXXXX)
cp "$sscp" "$dir/lfx_sscp.so" 
owner=()
if [ "$(id -u)" = 0 ]; then chown postgres "$dir" "$dir/lfx_sscp.so"; owner=(runuser -u postgres --); fi
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
umask 077
printf '%s' "$password" > "$dir/pw"
[ "$(id -u)" = 0 ] && chown postgres "$dir/pw"
stop() {
  "${owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
    "${owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT
"${owner[@]}" "$bin/initdb" -D "$dir/data" -U postgres --auth=scram-sha-256 --pwfile="$dir/pw" -E UTF8 --no-locale \
  --no-sync >/dev/null
rm -f "$dir/pw"
"${owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c jit=off -c port=5432 -c fsync=off -c dynamic_library_path='\$libdir:$dir'" start >/dev/null
export PGPASSWORD="$password"
psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p 5432 -U postgres -d postgres)
"${psql[@]}" -c "SET client_min_messages = warning" -f "$(dirname "$0")/../../host/dbms/compat_schema.sql" \
  -f "$(dirname "$0")/../../host/dbms/compat_sscp.sql"
make_table() {  # name rows regressors
  local cols="" exprs="" k
  for k in $(seq 1 "$3"); do cols="$cols, x$k float8"; exprs="$exprs, sin(i * $k + $k)"; done
  "${psql[@]}" -c "create table $1 (y float8$cols);
    insert into $1 select cos(i) * 10$exprs from generate_series(1, $2) as i; analyze $1;"
}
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
  # A fit meant for the database that fell back would time the wrong thing.
  if [ -z "$3" ] && ! grep -q "were computed in the database" "$dir/run.log"; then
    echo "the fit of $1 was not computed in the database:" >&2
    grep -E "NOTE|ERROR" "$dir/run.log" >&2 || true
    exit 1
  fi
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
