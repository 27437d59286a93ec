# Writes the collinearity fixtures of tests/oracle/collinearity/data: the
# Belsley-Kuh-Welsch diagnostics from the singular value decomposition of the
# design scaled to unit column length: with the intercept column for the
# table with the intercept (COLLIN), the regressors centred without it for
# the intercept-adjusted one (COLLINOINT).  Eigenvalues are the squared
# singular values, condition indices d[1] / d[k], and the variance
# proportions pi[k, j] = (v[j, k]^2 / d[k]^2) / sum over k of the same.
# Eigenvalues below 1e-12 are raised to 1e-12 before the indices and
# proportions, as the procedure does for exactly collinear regressors.
#
# Data: Longley (NIST StRD, tests/oracle/model/data/Longley.csv), whose scaled
# design with the intercept has condition index about 4e4: its smallest
# eigenvalues carry about 1e-7 relative error from forming X'X, so the tests
# compare at 1e-6 there and at 1e-9 for the well-conditioned sets; the
# collinear set (tests/oracle/model/data/collinear.csv, x3 = x1 + x2); and a
# set with a constant regressor written here.
# Usage: Rscript tests/oracle/collinearity/collin_oracle.R  (from the repository root)
out <- "tests/oracle/collinearity/data"
model_data <- "tests/oracle/model/data"
set.seed(27)
n <- 15
k <- data.frame(x1 = round(rnorm(n, 10, 3), 2), x2 = round(runif(n, 0, 5), 2), c = 4)
k$x3 <- round(k$x1 * 0.5 + rnorm(n), 2)
k$y <- round(1 + k$x1 - k$x2 + rnorm(n), 2)
write.csv(k, file.path(out, "constant.csv"), row.names = FALSE, quote = FALSE)

bkw <- function(X) {
  X <- sweep(X, 2, sqrt(colSums(X^2)), "/")
  X[!is.finite(X)] <- 0  # a zero column stays zero
  s <- svd(X)
  ev <- s$d^2
  ev <- pmax(ev, 1e-12)
  phi <- sweep(s$v^2, 2, ev, "/")  # phi[j, k]
  pi <- t(sweep(phi, 1, rowSums(phi), "/"))  # pi[k, j]
  list(eigen = ev, ci = sqrt(ev[1] / ev), prop = pi, names = colnames(X))
}
with_intercept <- function(d, vars) cbind(Intercept = 1, as.matrix(d[vars]))
centred <- function(d, vars) {
  X <- as.matrix(d[vars])
  X <- sweep(X, 2, colMeans(X))
  X[abs(X) < 1e-12] <- 0  # a constant column is exactly zero about its mean
  X
}

rows <- list()
add <- function(case, r) {
  for (k in seq_along(r$eigen)) {
    rows[[length(rows) + 1]] <<- data.frame(case = case, row = k, column = "Eigenvalue", value = r$eigen[k])
    rows[[length(rows) + 1]] <<- data.frame(case = case, row = k, column = "ConditionIndex", value = r$ci[k])
    for (j in seq_along(r$names))
      rows[[length(rows) + 1]] <<- data.frame(case = case, row = k, column = r$names[j], value = r$prop[k, j])
  }
}
longley <- read.csv(file.path(model_data, "Longley.csv"))
lv <- paste0("x", 1:6)
add("longley.collin", bkw(with_intercept(longley, lv)))
add("longley.collinoint", bkw(centred(longley, lv)))
collinear <- read.csv(file.path(model_data, "collinear.csv"))
cv <- c("x1", "x2", "x3", "x4")
add("collinear.collin", bkw(with_intercept(collinear, cv)))
constant <- read.csv(file.path(out, "constant.csv"))
kv <- c("x1", "x2", "c", "x3")
add("constant.collin", bkw(with_intercept(constant, kv)))
add("constant.collinoint", bkw(centred(constant, kv)))
r <- do.call(rbind, rows)
r$value <- sprintf("%.17g", r$value)
write.csv(r, file.path(out, "collin_expected.csv"), row.names = FALSE, quote = FALSE)
