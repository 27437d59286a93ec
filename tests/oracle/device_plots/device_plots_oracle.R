# Expected values of the device-plot tests (tests/module/plots/
# device_plot_in_host_test.cpp), from R's lm on tests/e2e/data/plot_points.csv:
# the estimates of y on x, the fit statistics of the statistics box, the
# 95% confidence and prediction limits at each x, the residuals with their
# normal quantiles qnorm((i - 0.375) / (n + 0.25)) for the ranks i = 1..n
# and their normal probabilities (rank / n against pnorm of the
# standardized residual),
# the criteria of the optional box entries, and Mallows' C(p) of every
# subset of x1 x2 x3 for y in tests/e2e/data/stackloss.csv (with its
# number of parameters); the ridge estimates of y and y2 on x1 x2 x3 in
# tests/oracle/outest/data/fit.csv from MASS::lm.ridge with lambda = n * k
# (lm.ridge scales the regressors to crossproducts of n times their
# correlation matrix, the procedure to the correlation matrix itself).
#   Rscript tests/oracle/device_plots/device_plots_oracle.R   (from the repository's root)
d <- read.csv("tests/e2e/data/plot_points.csv")
f <- lm(y ~ x, data = d)
s <- summary(f)
n <- nrow(d)
p <- 2
sse <- sum(residuals(f)^2)
conf <- predict(f, interval = "confidence", level = 0.95)
pred <- suppressWarnings(predict(f, interval = "prediction", level = 0.95))
r <- unname(residuals(f))
q <- qnorm((rank(r, ties.method = "first") - 0.375) / (n + 0.25))
out <- list(
  x = d$x,
  y = d$y,
  intercept = unname(coef(f)[1]),
  slope = unname(coef(f)[2]),
  n = n,
  rsquare = s$r.squared,
  adjrsq = s$adj.r.squared,
  rmse = s$sigma,
  aic = n * log(sse / n) + 2 * p,
  sbc = n * log(sse / n) + p * log(n),
  sse = sse,
  lclm = unname(conf[, "lwr"]), uclm = unname(conf[, "upr"]),
  lcl = unname(pred[, "lwr"]), ucl = unname(pred[, "upr"]),
  residual = r,
  nqq = q,
  # Normal probability plot: the residual's rank over n (ties sharing the
  # largest rank) against the normal distribution function of the
  # standardized residual.
  npp_rank = rank(r, ties.method = "max") / n,
  npp = pnorm((r - mean(r)) / sd(r)))
k <- read.csv("tests/e2e/data/stackloss.csv")
full <- lm(y ~ x1 + x2 + x3, data = k)
mse <- sum(residuals(full)^2) / df.residual(full)
cp <- c(); np <- c()
for (m in 1:3) for (v in combn(c("x1", "x2", "x3"), m, simplify = FALSE)) {
  g <- lm(reformulate(v, "y"), data = k)
  cp <- c(cp, sum(residuals(g)^2) / mse - nrow(k) + 2 * (m + 1))
  np <- c(np, m + 1)
}
out$stackloss_cp <- cp
out$stackloss_np <- np
suppressMessages(library(MASS))
fit <- read.csv("tests/oracle/outest/data/fit.csv")
ks <- c(0, 0.02, 0.05, 0.1, 0.2)
out$ridge_k <- ks
for (dep in c("y", "y2")) {
  est <- sapply(ks, function(k) coef(lm.ridge(reformulate(c("x1", "x2", "x3"), dep), data = fit,
                                              lambda = nrow(fit) * k)))
  for (v in c("x1", "x2", "x3")) out[[paste0("ridge_", dep, "_", v)]] <- unname(est[v, ])
}
# One line a quantity: its name, then its values.
lines <- vapply(names(out), function(k) paste(k, paste(format(out[[k]], digits = 17), collapse = " ")), "")
writeLines(lines, "tests/oracle/device_plots/device_plots.txt")
