#!/usr/bin/env bash
# The in-database example with the server it needs.  Starts a private
# PostgreSQL server (a temporary folder, a Unix socket only, a random
# password kept in a password file of that folder), gives its database the
# compatibility schema (host/dbms/compat_schema.sql, and the crossproducts
# aggregate when its library is built), loads R's stackloss data into the
# table public.stackloss, runs the program with the connection in libpq's
# environment variables (PGHOST, PGPORT, PGUSER, PGDATABASE, PGPASSFILE),
# then stops the server and removes its folder.
#
#   examples/in_database.sh                     scripts/lfx examples/in_database.lfx
#   examples/in_database.sh COMMAND [ARG...]    COMMAND with that connection
#
# LFX_SSCP_LIBRARY names the aggregate's library (lfx_sscp.so) when it is
# not in build/release/lib or build/run/lib.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "in_database.sh: the PostgreSQL server is not installed (scripts/setup installs it)" >&2
  exit 1
fi
dir=$(mktemp -d /tmp/lfx-example-pg-XXXXXX)
# The server refuses to run as root: it then runs as the postgres user.
owner_run() { "$@"; }
if [ "$(id -u)" = 0 ]; then
  chown postgres: "$dir"
  owner_run() { runuser -u postgres -- "$@"; }
fi
chmod 700 "$dir"
cleanup() {
  owner_run "$bin/pg_ctl" -D "$dir/data" -m immediate stop > /dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
(umask 077; printf '%s' "$password" > "$dir/pwfile")
[ "$(id -u)" = 0 ] && chown postgres: "$dir/pwfile"
owner_run "$bin/initdb" -D "$dir/data" -U lfx --auth=scram-sha-256 --pwfile="$dir/pwfile" \
  -E UTF8 --no-locale --no-sync > "$dir/initdb.log" 2>&1 || {
  echo "in_database.sh: initdb failed:" >&2; cat "$dir/initdb.log" >&2; exit 1; }
rm -f "$dir/pwfile"

library=${LFX_SSCP_LIBRARY:-}
for candidate in "$root/build/release/lib/lfx_sscp.so" "$root/build/run/lib/lfx_sscp.so"; do
  [ -z "$library" ] && [ -f "$candidate" ] && library=$candidate
done
if [ -n "$library" ]; then
  cp "$library" "$dir/lfx_sscp.so"
  [ "$(id -u)" = 0 ] && chown postgres: "$dir/lfx_sscp.so"
else
  # A run build made without the server headers has no aggregate: the
  # server then sums with plain SQL, the same numbers, more slowly.
  echo "in_database.sh: the crossproducts aggregate (lfx_sscp.so) is not built; the server sums with plain SQL" \
       "(scripts/setup installs the server headers, then scripts/build release builds it)" >&2
fi
owner_run "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=5432 -c fsync=off -c dynamic_library_path='\$libdir:$dir'" \
  start > /dev/null || { echo "in_database.sh: the server did not start:" >&2; cat "$dir/server.log" >&2; exit 1; }

(umask 077; printf '%s:5432:*:lfx:%s\n' "$dir" "$password" > "$dir/passfile")
export PGHOST=$dir PGPORT=5432 PGUSER=lfx PGDATABASE=postgres PGPASSFILE=$dir/passfile
psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1)
{
  echo "SET client_min_messages = warning;"
  cat "$root/host/dbms/compat_schema.sql"
  if [ -n "$library" ]; then cat "$root/host/dbms/compat_sscp.sql"; fi
  echo "CREATE TABLE public.stackloss (air_flow float8, water_temp float8, acid_conc float8, stack_loss float8);"
} | "${psql[@]}" > /dev/null
"${psql[@]}" -c "\\copy public.stackloss from '$root/examples/data/stackloss.csv' with (format csv, header true)"

if [ $# -eq 0 ]; then
  set -- "$root/scripts/lfx" "$root/examples/in_database.lfx"
fi
cd "$root"
status=0
"$@" || status=$?
exit "$status"
