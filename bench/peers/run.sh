#!/usr/bin/env bash
# Times lfx against R and statsmodels on one generated CSV of n rows and p
# regressors, in one run, and prints the ratios.  A manual benchmark: it is
# not part of ctest.  Each program reads the CSV, fits the regression of y
# on every x and reports the analysis of variance and the estimates.
#   bench/peers/run.sh [path/to/lfx] [rows] [regressors]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lfx=${1:-$here/../../build/release/bin/lfx}
rows=${2:-1000000}
p=${3:-50}
need=()
command -v Rscript > /dev/null || need+=(r-base-core)
Rscript -e 'library(data.table)' > /dev/null 2>&1 || need+=(r-cran-data.table)
/usr/bin/python3 -c 'import statsmodels, pandas' > /dev/null 2>&1 || need+=(python3-statsmodels python3-pandas)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  sudo apt-get install -y "${need[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
csv=$work/peers.csv
/usr/bin/python3 - "$csv" "$rows" "$p" << 'PY'
import sys
import numpy as np
path, n, p = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(1)
beta = rng.normal(size=p)
with open(path, "w") as out:
    out.write(",".join([f"x{j}" for j in range(1, p + 1)] + ["y"]) + "\n")
    for start in range(0, n, 100000):
        m = min(100000, n - start)
        x = rng.normal(size=(m, p))
        y = x @ beta + rng.normal(size=m)
        np.savetxt(out, np.column_stack([x, y]), fmt="%.10g", delimiter=",")
PY
size=$(stat -c %s "$csv")
regs=$(seq -s ' ' -f 'x%g' 1 "$p")

cat > "$work/lfx.lfx" << LFX
options threads;
libname b '$work';
proc lfx data=b.peers;
  model y = $regs;
run;
quit;
LFX
cat > "$work/fread.R" << 'R'
library(data.table)
d <- fread(commandArgs(TRUE)[1])
invisible(nrow(d))
R
cat > "$work/lm.R" << 'R'
library(data.table)
d <- fread(commandArgs(TRUE)[1])
f <- lm(y ~ ., data = d)
invisible(anova(f)); invisible(coef(summary(f)))
R
cat > "$work/sm.py" << 'PY'
import sys
import pandas as pd
import statsmodels.api as sm
d = pd.read_csv(sys.argv[1])
fit = sm.OLS(d["y"], sm.add_constant(d.drop(columns="y"))).fit()
fit.summary()
PY

# Seconds and peak resident kilobytes of a command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" > /dev/null 2> "$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/t"
}
read -r t_lfx m_lfx < <(measure "$lfx" --work "$work/w" "$work/lfx.lfx")
read -r t_fread m_fread < <(measure Rscript "$work/fread.R" "$csv")
read -r t_r m_r < <(measure Rscript "$work/lm.R" "$csv")
read -r t_sm m_sm < <(measure /usr/bin/python3 "$work/sm.py" "$csv")

/usr/bin/python3 - "$size" "$t_lfx" "$m_lfx" "$t_fread" "$t_r" "$m_r" "$t_sm" "$m_sm" << 'PY'
import sys
size, t_lfx, m_lfx, t_fread, t_r, m_r, t_sm, m_sm = map(float, sys.argv[1:])
mb = size / 1e6
print(f"CSV: {mb:.0f} MB")
print(f"lfx read + fit + report:  {t_lfx:7.2f} s  peak {m_lfx / 1024:7.0f} MB  {mb / t_lfx:6.0f} MB/s")
print(f"R fread alone:            {t_fread:7.2f} s                {mb / t_fread:6.0f} MB/s")
print(f"R fread + lm:             {t_r:7.2f} s  peak {m_r / 1024:7.0f} MB")
print(f"statsmodels read + OLS:   {t_sm:7.2f} s  peak {m_sm / 1024:7.0f} MB")
best = min(t_r, t_sm)
print(f"fastest peer / lfx: {best / t_lfx:.2f}x   (target 3x, aim 5x)")
print(f"lfx peak memory / CSV size: {m_lfx * 1024 / size:.3f}   (target below 0.1)")
PY
