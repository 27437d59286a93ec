# Fits on data at the edges of double, from R.  Rerun from the repository
# root:
#     Rscript tests/oracle/edges/edges_oracle.R
# It writes data/edges.csv and edges.json.  Nothing here comes from lfx.
#
# The data set holds y, x1 and x2 and the same regressor x1 times 2^500
# (big, about 1e150: its squares are near 1e300 and the fourth powers that
# White's test forms would overflow) and times 2^-500 (small, about 1e-150:
# its squares lose their digits to underflow).  A power of two scales
# exactly, so R fits y ~ x1 + x2 and the expected values for big follow:
# the estimate and standard error of big are those of x1 times 2^-500;
# t, p, R-square, the error sums and White's statistic do not change.
dir.create("tests/oracle/edges/data", showWarnings = FALSE)
set.seed(52)
n <- 12
d <- data.frame(x1 = round(runif(n, 1, 9), 2), x2 = round(runif(n, 0, 5), 2))
d$y <- round(2 + 0.7 * d$x1 - 0.4 * d$x2 + rnorm(n, sd = 0.2 + 0.1 * d$x1), 3)
d$big <- d$x1 * 2^500
d$small <- d$x1 * 2^-500
d$w <- 1e-310
write.csv(data.frame(y = d$y, x1 = d$x1, x2 = d$x2,
                     big = sprintf("%.17g", d$big), small = sprintf("%.17g", d$small),
                     w = sprintf("%.17g", d$w)),
          "tests/oracle/edges/data/edges.csv", row.names = FALSE, quote = FALSE)
stopifnot(all(as.numeric(sprintf("%.17g", d$big)) == d$big))

# White's direct test as tests/oracle/obsstats/obsstats_oracle.R computes it
# (the generalised inverse written out as MASS::ginv has it).
ginv <- function(A) {
  s <- svd(A)
  keep <- s$d > sqrt(.Machine$double.eps) * s$d[1]
  s$v[, keep, drop = FALSE] %*% (t(s$u[, keep, drop = FALSE]) / s$d[keep])
}
white <- function(X, e) {
  n <- nrow(X); p <- ncol(X)
  prods <- c(); for (i in 1:p) for (j in 1:i) prods <- cbind(prods, X[, i] * X[, j])
  psi <- sweep(prods, 2, colMeans(prods))
  spread <- sqrt(colSums(psi^2))
  psi <- sweep(psi, 2, ifelse(spread > 0, spread, 1), "/")
  lambda <- e^2 - sum(e^2) / n
  u <- colSums(lambda * psi)
  D <- crossprod(psi * lambda)
  stat <- drop(t(u) %*% ginv(D) %*% u)
  df <- qr(D, tol = 1e-9)$rank
  list(ChiSq = stat, DF = df, ProbChiSq = pchisq(stat, df, lower.tail = FALSE))
}
m <- lm(y ~ x1 + x2, data = d)
s <- summary(m)
co <- coef(s)
scale <- 2^-500
out <- list(
  model = "y = big x2",
  estimate = c(co[1, 1], co[2, 1] * scale, co[3, 1]),
  stderr = c(co[1, 2], co[2, 2] * scale, co[3, 2]),
  t = unname(co[, 3]),
  sse = sum(residuals(m)^2),
  rsquare = s$r.squared,
  white = white(model.matrix(m), residuals(m)))
num <- function(v) paste0("[", paste(sprintf("%.17g", v), collapse = ", "), "]")
json <- c("{",
  sprintf('  "model": "%s",', out$model),
  sprintf('  "estimate": %s,', num(out$estimate)),
  sprintf('  "stderr": %s,', num(out$stderr)),
  sprintf('  "t": %s,', num(out$t)),
  sprintf('  "sse": %.17g,', out$sse),
  sprintf('  "rsquare": %.17g,', out$rsquare),
  sprintf('  "white": {"ChiSq": %.17g, "DF": %d, "ProbChiSq": %.17g}', out$white$ChiSq, out$white$DF,
          out$white$ProbChiSq),
  "}")
writeLines(json, "tests/oracle/edges/edges.json")
