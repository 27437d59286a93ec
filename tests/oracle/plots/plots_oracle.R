# Expected values of the plots tests (tests/module/plots/*_in_host_test.cpp),
# computed with R's lm.  Rerun from the repository root:
#     Rscript tests/oracle/plots/plots_oracle.R
# Writes cases.json beside this script; data/points.csv is committed input.
library(jsonlite)
here <- "tests/oracle/plots"
d <- read.csv(file.path(here, "data", "points.csv"))

# Ranges of the observation statistics of y = x (the range scan).
f <- lm(y ~ x, data = d)
h <- hatvalues(f)
s <- summary(f)$sigma
ranges <- list(
  y = range(d$y), x = range(d$x), x2 = range(d$x2),
  p = range(fitted(f)), r = range(residuals(f)),
  stdp = range(s * sqrt(h)),
  h = range(h), cookd = range(cooks.distance(f)),
  rstudent = range(rstudent(f)), student = range(rstandard(f))
)

# Partial regression (added-variable) coordinates of y = x x2: for every
# column (the intercept too) the residual of the column and of y on the
# other columns.
X <- cbind(Intercept = 1, x = d$x, x2 = d$x2)
partial <- list()
for (j in colnames(X)) {
  others <- X[, colnames(X) != j, drop = FALSE]
  u <- residuals(lm(X[, j] ~ others - 1))
  v <- residuals(lm(d$y ~ others - 1))
  partial[[j]] <- list(u = unname(u), v = unname(v))
}
out <- list(ranges = ranges, partial = partial)
writeLines(toJSON(out, digits = NA, auto_unbox = FALSE, pretty = TRUE), file.path(here, "cases.json"))
