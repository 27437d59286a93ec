#!/usr/bin/env bash
# Times the exact Durbin-Watson p-value against lmtest::dwtest(exact = TRUE)
# on the same fits, in one run: n = 50, 200, 1000, 3000 for both (dwtest
# forms the eigenvalues of an n by n matrix), then lfx alone at 1e4, 1e5 and
# 1e6.  Prints the times, lfx's p-value and |p - p_dwtest|.  lfx's time is
# the whole run of a program that fits the model with DW DWPROB.  A manual
# benchmark, not part of ctest; the number of frequency terms per n is in
# the lfx_bench counters (BM_DurbinWatsonPValue).
#   bench/peers/dw.sh [path/to/lfx]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lfx=${1:-$here/../../build/release/bin/lfx}
Rscript -e 'library(lmtest)' > /dev/null 2>&1 || sudo apt-get install -y r-cran-lmtest
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%9s %12s %12s %12s %12s\n' n lfx_seconds dwtest_secs p_lfx abs_diff
for n in 50 200 1000 3000 10000 100000 1000000; do
  Rscript -e "set.seed(7); n <- $n; x <- (1:n)/n + runif(n); e <- as.numeric(arima.sim(list(ar = 0.05), n));
    write.csv(data.frame(x = x, y = 1 + 2 * x + e), '$work/d.csv', row.names = FALSE)" > /dev/null
  rp=NA; rt=NA
  if [ "$n" -le 3000 ]; then
    read -r rt rp < <(Rscript -e "suppressMessages(library(lmtest)); d <- read.csv('$work/d.csv');
      f <- lm(y ~ x, d); t <- system.time(p <- dwtest(f, exact = TRUE, iterations = 500, tol = 1e-12)\$p.value)[['elapsed']];
      cat(t, p, '\n')")
  fi
  printf "libname b '%s';\nproc lfx data=b.d;\n  model y = x / dw dwprob;\nrun;\nquit;\n" "$work" > "$work/p.lfx"
  start=$(date +%s.%N)
  (cd "$work" && "$lfx" --log "$work/p.log" --json "$work/p.json" p.lfx > /dev/null)
  end=$(date +%s.%N)
  p=$(/usr/bin/python3 -c "
import json
d = json.load(open('$work/p.json'))
def walk(n):
    if isinstance(n, dict):
        if n.get('name') == 'DWStatistic': print(n['rows'][1]['Value']); raise SystemExit
        for v in n.values(): walk(v)
    elif isinstance(n, list):
        for v in n: walk(v)
walk(d)")
  diff=NA
  [ "$rp" != NA ] && diff=$(/usr/bin/python3 -c "print(abs($p - $rp))")
  printf '%9s %12.3f %12s %12.6g %12s\n' "$n" "$(echo "$end - $start" | bc)" "$rt" "$p" "$diff"
done
