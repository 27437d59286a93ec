# Sourced by the in-database benchmarks: starts a private PostgreSQL 15
# server with JIT off, the compatibility schema and the crossproducts
# aggregate (build/lib/lfx_sscp.so beside lfx, which parallel workers
# share), on a Unix socket in a temporary directory that is removed at
# exit.  It runs as the postgres user when the script runs as root, with
# a random password.  Needs $lfx (the lfx command); sets $dir, $password
# and the psql command array, and the trap that stops the server.
bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "PostgreSQL 15 is not installed (scripts/setup)" >&2; exit 1; }
sscp=$(dirname "$lfx")/../lib/lfx_sscp.so
[ -f "$sscp" ] || { echo "$sscp not found (build the lfx_sscp target)" >&2; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(mktemp -d /tmp/lfx-indb-bench-XXXXXX)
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
"${psql[@]}" -c "SET client_min_messages = warning" -f "$here/../../host/dbms/compat_schema.sql" \
  -f "$here/../../host/dbms/compat_sscp.sql"
# make_table NAME ROWS REGRESSORS: y and x1..xREGRESSORS, float8.
make_table() {
  local cols="" exprs="" k
  for k in $(seq 1 "$3"); do cols="$cols, x$k float8"; exprs="$exprs, sin(i * $k + $k)"; done
  "${psql[@]}" -c "create table $1 (y float8$cols);
    insert into $1 select cos(i) * 10$exprs from generate_series(1, $2) as i;" -c "vacuum analyze $1;"
}
# in_database LOG: the run that wrote the log LOG computed its fit in the
# database (a fit meant for the database that fell back would time the
# wrong thing); else says why and ends the script.
in_database() {
  if ! grep -q "were computed in the database" "$1"; then
    echo "the fit was not computed in the database ($1):" >&2
    grep -E "NOTE|ERROR" "$1" >&2 || true
    exit 1
  fi
}
