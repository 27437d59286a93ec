#!/usr/bin/env bash
# Graphs at scale: times lfx with its default graphs against the same fit
# without graphs and against R (data.table::fread and lm per BY group), and
# reports each run's peak memory and the size of its HTML report.  A manual
# benchmark: it is not part of ctest.
#   bench/graphs/run.sh [path/to/lfx] [only]
# `only` picks one part: by (500,000 rows, 20 regressors, 100 BY groups),
# groups (10, 100 and 1,000 groups of 5,000 rows), big (1e6 rows, no BY),
# device (PLOT r.*p. on 200,000 rows).  CSV files are made once into
# /tmp/lfx-graphs-bench and kept.  LFX_BENCH_GROUPS="10 100" narrows the
# groups part, LFX_BENCH_SKIP_ALL=1 leaves out maxpoints=none on 1e6 rows
# (both for builds whose memory would not fit).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lfx=$(realpath "${1:-$here/../../build/release/bin/lfx}")
only=${2:-all}
data=/tmp/lfx-graphs-bench
mkdir -p "$data"
need=()
[ -x /usr/bin/time ] || need+=(time)
Rscript -e 'library(data.table)' > /dev/null 2>&1 || need+=(r-cran-data.table)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y "${need[@]}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make NAME ROWS P GROUPS: a CSV of ROWS rows, P standard normal regressors
# and y, sorted by g (GROUPS groups of equal size; 0: no g), in the page
# cache.
make() {
  # Read once untimed, so that no run pays for the disk.
  [ -f "$data/$1.csv" ] && { cat "$data/$1.csv" > /dev/null; return; }
  /usr/bin/python3 - "$data/$1.csv" "$2" "$3" "$4" << 'PY'
import sys
import numpy as np
path, n, p, groups = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = np.random.default_rng(1)
beta = rng.normal(size=p)
with open(path + ".part", "w") as out:
    out.write(",".join((["g"] if groups else []) + [f"x{j}" for j in range(1, p + 1)] + ["y"]) + "\n")
    for start in range(0, n, 100000):
        m = min(100000, n - start)
        x = rng.normal(size=(m, p))
        y = x @ beta + rng.normal(size=m)
        cols = [x, y]
        if groups:
            g = (np.arange(start, start + m) * groups // n + 1).reshape(-1, 1)
            cols = [g] + cols
        np.savetxt(out, np.column_stack(cols), fmt="%.10g", delimiter=",")
import os
os.rename(path + ".part", path)
PY
}

# run LABEL PROGRAM [lfx options]: elapsed seconds, peak memory, HTML size.
run() {
  local label=$1 program=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$work/time" "$lfx" "$@" --log "$work/log" "$program" > /dev/null 2>&1 || true
  read -r secs kb < <(tail -1 "$work/time")
  local html=-
  [ -f "$work/r.html" ] && html=$(du -m "$work/r.html" | cut -f1)MB && rm -f "$work/r.html"
  printf '%-44s %8.2f s %8d MB  html %s\n' "$label" "$secs" $((kb / 1024)) "$html"
}

rtime() {
  local label=$1 csv=$2 by=$3
  cat > "$work/fit.R" << R
suppressMessages(library(data.table))
d <- fread("$csv")
f <- as.formula(paste("y ~", paste(grep("^x", names(d), value = TRUE), collapse = " + ")))
if ($by) invisible(lapply(split(d, by = "g"), function(s) summary(lm(f, data = s)))) else invisible(summary(lm(f, data = d)))
R
  /usr/bin/time -f "%e %M" -o "$work/time" Rscript "$work/fit.R" > /dev/null 2>&1 || true
  read -r secs kb < <(tail -1 "$work/time")
  printf '%-44s %8.2f s %8d MB\n' "$label" "$secs" $((kb / 1024))
}

program() {  # program NAME FILE BY PROC-OPTIONS [statement]
  cat > "$work/$1.lfx" << LFX
options threads;
libname b '$data';
proc lfx data=b.$2 $4;
  $3
  model y = x:;
  ${5:-}
run;
quit;
LFX
}

uptime
if [ "$only" = all ] || [ "$only" = by ]; then
  make by100 500000 20 100
  program by by100 "by g;" ""
  program bynone by100 "by g;" "plots=none"
  echo "== 500,000 rows, 20 regressors, 100 BY groups"
  run "plots=none" "$work/bynone.lfx"
  run "default graphs, listing only" "$work/by.lfx"
  run "default graphs, --html" "$work/by.lfx" --html "$work/r.html"
  rtime "R fread + lm per group" "$data/by100.csv" TRUE
fi
if [ "$only" = all ] || [ "$only" = groups ]; then
  echo "== groups of 5,000 rows, 20 regressors, --html"
  for k in ${LFX_BENCH_GROUPS:-10 100 1000}; do
    make "g$k" $((k * 5000)) 20 "$k"
    program "g$k" "g$k" "by g;" ""
    run "$k groups, --html" "$work/g$k.lfx" --html "$work/r.html"
  done
fi
if [ "$only" = all ] || [ "$only" = big ]; then
  make big 1000000 20 0
  program bignone big "" "plots=none"
  program big big "" ""
  program bigall big "" "plots(maxpoints=none)=fit"
  echo "== 1e6 rows, 20 regressors, no BY"
  run "plots=none" "$work/bignone.lfx"
  run "default graphs, --html" "$work/big.lfx" --html "$work/r.html"
  [ "${LFX_BENCH_SKIP_ALL:-0}" = 1 ] || run "plots(maxpoints=none)=fit, --html" "$work/bigall.lfx" --html "$work/r.html"
  rtime "R fread + lm" "$data/big.csv" FALSE
fi
if [ "$only" = all ] || [ "$only" = device ]; then
  make dev 200000 1 0
  program devnone dev "" "plots=none"
  program dev dev "" "plots=none" "plot r.*p.;"
  program devcp dev "" "plots=none" "plot y*x1 / conf pred;"
  echo "== device graphs, 200,000 rows, one regressor"
  run "plots=none, no PLOT" "$work/devnone.lfx"
  run "plot r.*p." "$work/dev.lfx" --html "$work/r.html"
  run "plot y*x1 / conf pred" "$work/devcp.lfx" --html "$work/r.html"
fi
uptime
