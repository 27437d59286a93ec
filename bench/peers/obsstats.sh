#!/usr/bin/env bash
# Times the observation statistics against R and statsmodels on one generated
# CSV of n rows and p regressors, in one run, with peak memory, and prints
# the ratios.  A manual benchmark: it is not part of ctest.  Each program
# reads the CSV, fits the regression of y on every x, computes all sixteen
# OUTPUT statistics (predicted values, their standard errors and 95% limits,
# residuals, studentized and deleted residuals, Cook's D, leverage, PRESS,
# DFFITS, covariance ratio, the standard error of an individual prediction)
# and writes them with the input to a CSV.  statsmodels refits the model
# once per observation for its deleted residuals, DFFITS and covariance
# ratio (hours at a million rows), so its script takes those three in
# closed form from its studentized residuals.
#   bench/peers/obsstats.sh [path/to/lfx] [rows] [regressors]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lfx=${1:-$here/../../build/release/bin/lfx}
rows=${2:-1000000}
p=${3:-20}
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
libname b '$work';
proc lfx data=b.peers noprint;
  model y = $regs;
  output out=b.lfx_out p=pred stdp=stdp lclm=lclm uclm=uclm lcl=lcl ucl=ucl r=resid stdr=stdr student=student
         cookd=cookd h=h press=press rstudent=rstudent dffits=dffits covratio=covratio stdi=stdi;
run;
quit;
LFX
cat > "$work/r.R" << 'R'
library(data.table)
a <- commandArgs(TRUE)
d <- fread(a[1])
f <- lm(y ~ ., data = d)
cm <- predict(f, interval = "confidence", se.fit = TRUE)
pm <- suppressWarnings(predict(f, interval = "prediction"))
s <- summary(f)$sigma
h <- hatvalues(f)
e <- residuals(f)
out <- data.table(d, pred = cm$fit[, "fit"], stdp = cm$se.fit, lclm = cm$fit[, "lwr"], uclm = cm$fit[, "upr"],
                  lcl = pm[, "lwr"], ucl = pm[, "upr"], resid = e, stdr = s * sqrt(1 - h), student = rstandard(f),
                  cookd = cooks.distance(f), h = h, press = e / (1 - h), rstudent = rstudent(f), dffits = dffits(f),
                  covratio = covratio(f), stdi = sqrt(cm$se.fit^2 + s^2))
fwrite(out, a[2])
R
cat > "$work/sm.py" << 'PY'
import sys
import numpy as np
import pandas as pd
import statsmodels.api as sm
d = pd.read_csv(sys.argv[1])
X = sm.add_constant(d.drop(columns="y"))
fit = sm.OLS(d["y"], X).fit()
infl = fit.get_influence()
frame = fit.get_prediction(X).summary_frame(alpha=0.05)
s = np.sqrt(fit.scale)
h = infl.hat_matrix_diag
# Leave-one-out quantities in closed form from the studentized residuals:
# OLSInfluence's resid_studentized_external, dffits and cov_ratio refit the
# model once per observation in this version.
n, k = X.shape
r = infl.resid_studentized_internal
rstudent = r * np.sqrt((n - k - 1) / (n - k - r * r))
s2i = fit.scale * (n - k - r * r) / (n - k - 1)
out = d.assign(pred=frame["mean"], stdp=frame["mean_se"], lclm=frame["mean_ci_lower"], uclm=frame["mean_ci_upper"],
               lcl=frame["obs_ci_lower"], ucl=frame["obs_ci_upper"], resid=fit.resid, stdr=s * np.sqrt(1 - h),
               student=r, cookd=infl.cooks_distance[0], h=h, press=fit.resid / (1 - h), rstudent=rstudent,
               dffits=rstudent * np.sqrt(h / (1 - h)), covratio=(s2i / fit.scale) ** k / (1 - h),
               stdi=np.sqrt(frame["mean_se"] ** 2 + fit.scale))
out.to_csv(sys.argv[2], index=False)
PY

# Seconds and peak resident kilobytes of a command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" > /dev/null 2> "$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/t"
}
read -r t_lfx m_lfx < <(measure "$lfx" --work "$work/w" "$work/lfx.lfx")
read -r t_r m_r < <(measure Rscript "$work/r.R" "$csv" "$work/r_out.csv")
read -r t_sm m_sm < <(measure /usr/bin/python3 "$work/sm.py" "$csv" "$work/sm_out.csv")

/usr/bin/python3 - "$size" "$t_lfx" "$m_lfx" "$t_r" "$m_r" "$t_sm" "$m_sm" << 'PY'
import sys
size, t_lfx, m_lfx, t_r, m_r, t_sm, m_sm = map(float, sys.argv[1:])
mb = size / 1e6
print(f"CSV: {mb:.0f} MB")
print(f"lfx fit + 16 statistics to CSV:            {t_lfx:7.2f} s  peak {m_lfx / 1024:7.0f} MB")
print(f"R lm + predict + influence + fwrite:       {t_r:7.2f} s  peak {m_r / 1024:7.0f} MB")
print(f"statsmodels OLS + get_influence + to_csv:  {t_sm:7.2f} s  peak {m_sm / 1024:7.0f} MB")
best = min(t_r, t_sm)
print(f"fastest peer / lfx: {best / t_lfx:.2f}x   (target 5x)")
print(f"lfx peak memory / CSV size: {m_lfx * 1024 / size:.3f}")
PY
