# Durbin-Watson statistics, first-order autocorrelations and exact p-values
# of seeded fits, from lmtest::dwtest (exact = TRUE, its "pan" algorithm) and
# car::durbinWatsonTest.  Writes dw_cases.txt beside this script:
#   case <name> <n> <k> <intercept>
#   <n rows: x_1 .. x_k y>
#   result <D> <P(D <= d)> <P(D >= d)> <rho1> <D2> <D3> <D4>
# rho1 is the lag-1 autocorrelation sum(e_t e_{t-1}) / sum(e_t^2) of the
# residuals (car::durbinWatsonTest's r); D2..D4 are the higher-lag
# statistics of car::durbinWatsonTest(max.lag = 4).
# Run: Rscript tests/oracle/dw/dw_oracle.R (from the repository root).
suppressMessages({library(lmtest); library(car)})
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
out <- file(file.path(here, "dw_cases.txt"), "w")
set.seed(20261214)
emit <- function(name, X, y, intercept = TRUE) {
  n <- length(y); k <- ncol(X)
  fit <- if (intercept) lm(y ~ X) else lm(y ~ X - 1)
  g <- dwtest(fit, alternative = "greater", exact = TRUE, iterations = 500, tol = 1e-12)
  l <- dwtest(fit, alternative = "less", exact = TRUE, iterations = 500, tol = 1e-12)
  dw <- durbinWatsonTest(fit, max.lag = 4, simulate = FALSE)
  e <- residuals(fit)
  rho <- sum(e[-1] * e[-n]) / sum(e^2)
  cat(sprintf("case %s %d %d %d\n", name, n, k, as.integer(intercept)), file = out)
  write.table(format(cbind(X, y), digits = 17), out, row.names = FALSE, col.names = FALSE, quote = FALSE)
  cat(sprintf("result %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", unname(g$statistic), g$p.value,
              l$p.value, rho, dw$dw[2], dw$dw[3], dw$dw[4]), file = out)
}
for (n in c(10, 30, 100, 500)) {
  for (k in c(1, 3, 6)) {
    if (k + 2 > n) next
    X <- matrix(rnorm(n * k), n, k)
    X[, 1] <- seq_len(n) / n + X[, 1] / 4           # a trend-like regressor
    u <- as.numeric(arima.sim(list(ar = 0.3), n))     # mildly autocorrelated errors
    y <- drop(X %*% seq_len(k) / k) + u
    emit(sprintf("n%d_k%d", n, k), X, y)
  }
}
# No intercept, and a negatively autocorrelated series (upper tail).
n <- 40; X <- matrix(rnorm(n * 2), n, 2); y <- X[, 1] + as.numeric(arima.sim(list(ar = -0.5), n))
emit("noint_n40_k2", X, y, intercept = FALSE)
n <- 60; X <- matrix(rnorm(n * 2), n, 2); y <- X[, 2] + as.numeric(arima.sim(list(ar = -0.6), n))
emit("neg_n60_k2", X, y)
close(out)

# Higher orders: P(D(L) <= d(L)), L = 1..4, by a seeded Monte Carlo under
# uncorrelated errors, for the n = 30 fits; dw_mc.txt holds per case
#   <name> <p1> .. <p4> <se1> .. <se4>
set.seed(4)
mc <- file(file.path(here, "dw_mc.txt"), "w")
lines <- readLines(file.path(here, "dw_cases.txt"))
starts <- grep("^case n30_", lines)
for (s in starts) {
  h <- strsplit(lines[s], " ")[[1]]; n <- as.integer(h[3]); k <- as.integer(h[4])
  m <- as.matrix(read.table(text = lines[(s + 1):(s + n)]))
  X <- cbind(1, m[, 1:k, drop = FALSE]); y <- m[, k + 1]
  d <- durbinWatsonTest(lm(y ~ X - 1), max.lag = 4, simulate = FALSE)$dw
  Q <- qr.Q(qr(X)); sims <- 40000
  Z <- matrix(rnorm(n * sims), n, sims); R <- Z - Q %*% crossprod(Q, Z)
  ss <- colSums(R^2)
  p <- sapply(1:4, function(L) mean(colSums((R[-(1:L), ] - R[1:(n - L), ])^2) / ss <= d[L]))
  cat(h[2], sprintf("%.10g", p), sprintf("%.10g", sqrt(p * (1 - p) / sims)), "\n", file = mc)
}
close(mc)
