#!/usr/bin/env bash
# The fit in the database against the server's own scan, on one table of
# 5,000,000 rows (y and 10 regressors, float8, 560 MB) in a private
# PostgreSQL 15 server with JIT off (pg_server.sh):
#   scan      select count(*) from the table, in psql (the server's time)
#   columns   select count(*) where every column is not null: the scan
#             that takes every row apart, as any computation on them must
#   last      select count(x10): the last column counted, the cheapest
#             scan that takes every row apart
#   aggregate the crossproducts aggregate of the fit's 11 columns alone,
#             in psql (select lfx_bridge.qor_sscp(1, 1, x1, ..., x10, y))
#   database  the whole lfx run of PROC LFX with the fit in the database
#             (eligibility test, the crossproducts aggregate, the fit)
#   local     the same with USESQL=NO: every row copied to the client and
#             read there
# Each is the best of RUNS runs (default 5; the local run once), with the
# machine's load (uptime) before and after, and the medians beside them.
# Goals: local / database at least 5; database / scan, the medians of the
# runs, at most 1.5 on an idle machine and at most 2 under load.
# Usage: bench/indb/indb_scan.sh path/to/lfx [rows] [runs]
set -euo pipefail
lfx=$(realpath "$1")
rows=${2:-5000000}
runs=${3:-5}
. "$(dirname "$0")/pg_server.sh"
echo "load before: $(uptime)"
make_table t "$rows" 10
xs=""
for k in $(seq 1 10); do xs="$xs x$k"; done
program() {  # options
  cat <<PROGRAM
libname pg postgres user=postgres password='$password' host='$dir' port=5432 database=postgres schema=public;
proc lfx data=pg.t noprint $1;
   model y =$xs;
run;
PROGRAM
}
program "" > "$dir/db.lfx"
program "usesql=no" > "$dir/local.lfx"
seconds() {  # command...: elapsed seconds (bash's own clock: forking date
  local t0 t1  # for each reading would add its milliseconds to the run)
  t0=$EPOCHREALTIME
  "$@" >/dev/null
  t1=$EPOCHREALTIME
  awk "BEGIN { printf \"%.3f\", $t1 - $t0 }"
}
best() { printf '%s\n' "$@" | sort -g | head -1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {  # query: the server's time in seconds (psql's timing)
  "${psql[@]}" -c '\timing on' -c "$1" | awk '/^Time:/ { printf "%.3f", $2 / 1000 }'
}
scan() { timed "select count(*) from t"; }
# The last column counted: the server takes each row apart up to it (and
# no further), but computes nothing on the values.
last_column() { timed "select count(x10) from t"; }
# The crossproducts aggregate of the fit's columns called as the fit's
# query calls it (the values as arguments, weight and frequency 1), with
# nothing of lfx around it.
aggregate() { timed "select lfx_bridge.qor_sscp(1, 1${xs// /, }, y) from t"; }
# The server's scan that reads every column the fit reads (count(*) reads
# none: it never takes a row's values apart), the least any computation
# on the columns costs.
notnull="y is not null"
for k in $(seq 1 10); do notnull="$notnull and x$k is not null"; done
column_scan() { timed "select count(*) from t where $notnull"; }
# Each run writes a log of its own: rewriting one file would free the last
# run's blocks, which a disk mounted with discard trims on the spot (up to
# 20 ms on this machine's disk, inside the timing).
fit() { "$lfx" --log "$dir/run-$2.log" "$1"; }
scan >/dev/null  # the table into the server's cache as far as it goes
s=() c=() e=() a=() d=()
for r in $(seq 1 "$runs"); do
  s+=("$(scan)")
  c+=("$(column_scan)")
  e+=("$(last_column)")
  a+=("$(aggregate)")
  d+=("$(seconds fit "$dir/db.lfx" "$r")")
  in_database "$dir/run-$r.log"
done
l=$(seconds fit "$dir/local.lfx" local)
sb=$(best "${s[@]}")
db=$(best "${d[@]}")
echo "load after:  $(uptime)"
printf '%-40s %8ss   (runs: %s)\n' "select count(*), $rows rows" "$sb" "${s[*]}"
printf '%-40s %8ss   (runs: %s)\n' "count(*) reading the 11 columns" "$(best "${c[@]}")" "${c[*]}"
printf '%-40s %8ss   (runs: %s)\n' "count(x10), the last column" "$(best "${e[@]}")" "${e[*]}"
printf '%-40s %8ss   (runs: %s)\n' "the aggregate query alone" "$(best "${a[@]}")" "${a[*]}"
printf '%-40s %8ss   (runs: %s)\n' "lfx, fit in the database" "$db" "${d[*]}"
printf '%-40s %8ss\n' "lfx, USESQL=NO" "$l"
awk "BEGIN { r = $l / $db; printf \"local / database: %.1fx (goal >= 5x) %s\n\", r, (r >= 5 ? \"met\" : \"not met\") }"
awk "BEGIN { printf \"database / scan, bests:  %.2fx\n\", $db / $sb }"
# The medians, on which the goals are read (the machine's noise).
awk "BEGIN { r = $(median "${d[@]}") / $(median "${s[@]}");
  printf \"medians: scan %.3fs, database %.3fs, ratio %.2fx (goal <= 1.5x idle: %s; <= 2x under load: %s)\n\",
    $(median "${s[@]}"), $(median "${d[@]}"), r, (r <= 1.5 ? \"met\" : \"not met\"), (r <= 2 ? \"met\" : \"not met\") }"
awk "BEGIN { printf \"medians: scan of the columns %.3fs, database / scan of the columns %.2fx\n\",
  $(median "${c[@]}"), $(median "${d[@]}") / $(median "${c[@]}") }"
awk "BEGIN { printf \"medians: count(*) %.3fs, count(x10) %.3fs, the aggregate query %.3fs (%.2fx count(x10))\n\",
  $(median "${s[@]}"), $(median "${e[@]}"), $(median "${a[@]}"), $(median "${a[@]}") / $(median "${e[@]}") }"
