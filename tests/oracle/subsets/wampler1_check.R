# Cross-checks wampler1.json (exact rational least squares, written by
# wampler1_oracle.py) against R: lm on every subset of x .. x5 with an
# intercept.  Wampler1 is ill-conditioned; lm's QR in doubles agrees with
# the exact values to about 1e-9 (5e-10 when this was written), and its
# full model leaves rounding (1e-19) where the exact SSE is 0.  The check
# prints every subset and the largest relative difference.
#
#   Rscript tests/oracle/subsets/wampler1_check.R
library(jsonlite)
d <- read.csv("tests/oracle/subsets/data/wampler1.csv")
want <- fromJSON("tests/oracle/subsets/wampler1.json", simplifyVector = FALSE)$subsets
worst <- 0
for (s in want) {
  vars <- unlist(s$vars)
  fit <- lm(reformulate(vars, "y"), data = d)
  sse <- sum(residuals(fit)^2)
  if (s$SSE > 0) worst <- max(worst, abs(sse - s$SSE) / s$SSE)
  cat(sprintf("%-16s exact %.10g  lm %.10g\n", paste(vars, collapse = " "), s$SSE, sse))
}
cat(sprintf("largest relative difference: %.3g\n", worst))
