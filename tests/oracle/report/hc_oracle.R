# Heteroscedasticity-consistent columns of the estimates table, from the
# sandwich package.  Rerun from the repository root:
#     Rscript tests/oracle/report/hc_oracle.R
# Data: tests/oracle/report/data/collinear.csv, two dependents y and x3 on
# x1 x2 with x2 = 2 x1, so x2 is left out of the fit and the fit is that of
# lm(dep ~ x1).  For each dependent the HC3 covariance of that fit is
# written as the packed lower triangle over the swept columns (Intercept,
# x1), the form in which the observation-statistics pass leaves it, and
# beside it the expected table: standard errors, t values, two-sided
# p-values on the error df, and 95% limits with the t quantile.
library(sandwich)
d <- read.csv("tests/oracle/report/data/collinear.csv")
num <- function(x) sprintf("%.17g", x)
dependent <- function(name) {
  m <- lm(as.formula(paste(name, "~ x1")), data = d)
  V <- vcovHC(m, type = "HC3")
  packed <- c()
  for (g in 1:2) for (k in 1:g) packed <- c(packed, V[g, k])
  edf <- df.residual(m)
  b <- coef(m)
  se <- sqrt(diag(V))
  t <- b / se
  p <- 2 * pt(-abs(t), edf)
  q <- qt(0.975, edf)
  row <- function(variable, k) sprintf(
    '{"Variable": "%s", "HCStdErr": %s, "HCTValue": %s, "HCProbt": %s, "HCLowerCL": %s, "HCUpperCL": %s}',
    variable, num(se[k]), num(t[k]), num(p[k]), num(b[k] - q * se[k]), num(b[k] + q * se[k]))
  rows <- c(row("Intercept", 1), row("x1", 2),
            '{"Variable": "x2", "HCStdErr": null, "HCTValue": null, "HCProbt": null, "HCLowerCL": null, "HCUpperCL": null}')
  sprintf('"%s": {"hcc": [%s],\n  "ParameterEstimates": [\n   %s]}', name,
          paste(num(packed), collapse = ", "), paste(rows, collapse = ",\n   "))
}
out <- paste0("{\n ", dependent("y"), ",\n ", dependent("x3"), "\n}\n")
writeLines(out, "tests/oracle/report/hc.json", sep = "")
