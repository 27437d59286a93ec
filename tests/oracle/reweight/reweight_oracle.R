# Expected fits after REWEIGHT statements, read by
# tests/module/plots/reweight_in_host_test.cpp.  Each scenario is the
# weighted least-squares fit of y on x (R's lm with weights) with the
# weights that the statements leave in force; a weight of 0 takes an
# observation out of the fit and of the observation count.
# Usage: Rscript tests/oracle/reweight/reweight_oracle.R  (from the repository root)
dir <- "tests/oracle/reweight/data"
d <- read.csv(file.path(dir, "rw.csv"), na.strings = ".")
n <- nrow(d)
out <- character()
put <- function(key, value) out <<- c(out, sprintf("%s,%.17g", key, value))
fit <- function(key, weights, data = d) {
  data$weight_in_force <- weights
  m <- lm(y ~ x, data = data, weights = weight_in_force)
  put(paste0(key, ".b0"), coef(m)[[1]])
  put(paste0(key, ".b1"), coef(m)[[2]])
  put(paste0(key, ".sse"), sum(weights * residuals(m)^2))
  put(paste0(key, ".nobs"), sum(weights > 0))
  invisible(m)
}
resid_all <- function(m, data = d) data$y - (coef(m)[[1]] + coef(m)[[2]] * data$x)

# WEIGHT w; MODEL y = x.
base <- fit("base", d$w)
# REWEIGHT OBS. = 5: observation 5 at weight 0.
w1 <- d$w; w1[5] <- 0
m1 <- fit("obs5", w1)
# REWEIGHT R. > 0.32 on that fit (every observation has a residual, observation
# 5 too): the selected observations at weight 0.
r1 <- resid_all(m1)
sel <- which(r1 > 0.32)
cat("residuals of the obs5 fit:", format(r1, digits = 4), "\n")
cat("selected by r. > 0.32:", sel, "\n")
stopifnot(all(abs(r1 - 0.32) > 0.03))
put("r_gt.count", length(sel))
for (k in seq_along(sel)) put(sprintf("r_gt.obs%d", k), sel[k])
w2 <- w1; w2[sel] <- 0
fit("r_gt", w2)
# REWEIGHT / WEIGHT=0.5: the observations the previous statement selected.
w3 <- w1; w3[sel] <- 0.5
fit("half", w3)
# REWEIGHT UNDO goes back to the r_gt fit.
# REWEIGHT ALLOBS / WEIGHT=0; REWEIGHT OBS. <= 3 / WEIGHT=1.
w5 <- rep(0, n); w5[1:3] <- 1
fit("first3", w5)
# REWEIGHT ALLOBS / RESET: every observation has its own weight again (base).
# REWEIGHT OBS. = 5 then REWEIGHT / RESET: observation 5 back at its own weight.

# Without WEIGHT: REWEIGHT OBS. = 5 / WEIGHT=3 and OBS. = 7 (weight 0).
w6 <- rep(1, n); w6[5] <- 3; w6[7] <- 0
fit("unweighted", w6)

# BY g: the second group with its observation 2 out of the fit.
g2 <- d[d$g == 2, ]
wg <- g2$w; wg[2] <- 0
fit("by2", wg, g2)
fit("by1", d$w[d$g == 1], d[d$g == 1, ])

# LACKFIT after REWEIGHT OBS. = 5 / WEIGHT=3: the pure error is the
# residual of the cell-means model with the new weights, as in
# anova(lm(y ~ x, weights = w), lm(y ~ factor(x), weights = w)).
w7 <- d$w; w7[5] <- 3
a <- anova(lm(y ~ x, data = d, weights = w7), lm(y ~ factor(x), data = d, weights = w7))
put("lackfit.pure_ss", a$RSS[2])
put("lackfit.pure_df", a$Res.Df[2])
put("lackfit.lack_ss", a$`Sum of Sq`[2])
# And with observation 6 taken out (weight 0): its setting keeps observation 5.
w8 <- d$w; w8[6] <- 0
keep <- w8 > 0
a <- anova(lm(y ~ x, data = d[keep, ], weights = w8[keep]), lm(y ~ factor(x), data = d[keep, ], weights = w8[keep]))
put("lackfit_out.pure_ss", a$RSS[2])
put("lackfit_out.pure_df", a$Res.Df[2])

# Observation statistics after REWEIGHT OBS. = 5 (the obs5 fit): leverage
# and predicted values as OUTPUT writes them.
h <- rep(NA, n)
X <- cbind(1, d$x)
C <- solve(t(X) %*% (w1 * X))
for (i in 1:n) h[i] <- w1[i] * (X[i, ] %*% C %*% X[i, ])
for (i in 1:n) {
  put(sprintf("obs5.p%d", i), sum(X[i, ] * coef(m1)))
  put(sprintf("obs5.h%d", i), h[i])
}
writeLines(c("key,value", out), file.path(dir, "expected.csv"))
