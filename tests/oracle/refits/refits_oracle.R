# Expected values of refits in later RUN groups and of statistics taken
# after REWEIGHT, from R's lm, hatvalues, lmtest::dwtest and
# sandwich::vcovHC, with the exact Durbin-Watson probabilities again by
# Imhof's formula (integrate over the eigenvalues of the differencing
# matrix on the residual space).  Writes data/*.csv and data/expected.csv
# (key,value).  Run from anywhere: Rscript tests/oracle/refits/refits_oracle.R
# (needs lmtest and sandwich).
suppressMessages({ library(lmtest); library(sandwich) })
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
out <- file.path(here, "data")
dir.create(out, showWarnings = FALSE)
expected <- list()
put <- function(key, value) expected[[key]] <<- value

# P(D <= d) for residuals of the columns of X (rows already scaled),
# by Imhof's formula.
imhof_dw <- function(X, r) {
  n <- nrow(X)
  d <- sum(diff(r)^2) / sum(r^2)
  A <- diag(c(1, rep(2, n - 2), 1))
  for (i in 1:(n - 1)) A[i, i + 1] <- A[i + 1, i] <- -1
  Q <- qr.Q(qr(X), complete = TRUE)[, (ncol(X) + 1):n]
  lam <- eigen(t(Q) %*% A %*% Q, symmetric = TRUE, only.values = TRUE)$values - d
  g <- function(u) sapply(u, function(u) sin(0.5 * sum(atan(lam * u))) / (u * prod((1 + lam^2 * u^2)^0.25)))
  I <- integrate(g, 0, Inf, rel.tol = 1e-13, abs.tol = 1e-15, subdivisions = 5000L)
  c(d = d, p = 0.5 - I$value / pi)
}

# The statistic and P(D <= d) of a fit (design X) by Imhof's formula,
# checked against lmtest's exact p-value.
put_dw <- function(key, fit, X) {
  im <- imhof_dw(X, residuals(fit))
  stopifnot(abs(dwtest(fit, exact = TRUE, iterations = 1000)$p.value - im[["p"]]) < 1e-6)
  put(paste0(key, ".d"), im[["d"]])
  put(paste0(key, ".p"), im[["p"]])
}

# --- stackloss with R's names ---------------------------------------------
sl <- stackloss
names(sl) <- c("air_flow", "water_temp", "acid_conc", "stack_loss")
write.csv(sl, file.path(out, "stackloss.csv"), row.names = FALSE, quote = FALSE)
both <- lm(stack_loss ~ air_flow + water_temp, sl)
one <- lm(stack_loss ~ air_flow, sl)
for (v in names(coef(both))) put(paste0("both.", v), coef(both)[[v]])
for (v in names(coef(one))) put(paste0("air.", v), coef(one)[[v]])
# PRINT ACOV: the HC0 matrix of the two-regressor fit, row by row.
V <- vcovHC(both, type = "HC0")
for (i in rownames(V)) for (j in colnames(V)) put(paste0("acov.", i, ".", j), V[i, j])
# Forward selection at SLENTRY=0.1 stops with air_flow and water_temp
# (acid_conc's F test gives .344): the selected model is `both`.
stopifnot(anova(both, lm(stack_loss ~ air_flow + water_temp + acid_conc, sl))[2, "Pr(>F)"] > 0.1)

# Observations 1 to 6 with weight 30: the Durbin-Watson test of the
# weighted fit is that of the design and response scaled by sqrt(w).
w <- c(rep(30, 6), rep(1, 15))
wf <- lm(stack_loss ~ air_flow + water_temp + acid_conc, sl, weights = w)
Xs <- model.matrix(wf) * sqrt(w)
ys <- sl$stack_loss * sqrt(w)
put_dw("dw_weighted", lm(ys ~ Xs - 1), Xs)

# --- a nearly collinear design ----------------------------------------------
set.seed(11)
n <- 40
x1 <- round(rnorm(n, 20, 4), 3)
x2 <- round(rnorm(n, 5, 2), 3)
x3 <- x1 + x2 + round(rnorm(n, 0, 0.0007), 5)
e <- as.numeric(arima.sim(list(ar = 0.3), n))
y <- round(3 + x1 - 2 * x2 + 0.5 * x3 + e, 4)
col <- data.frame(x1, x2, x3, y)
write.csv(col, file.path(out, "collinear.csv"), row.names = FALSE, quote = FALSE)
cf <- lm(y ~ x1 + x2 + x3, col)
put("collinear.one_minus_r2", 1 - summary(lm(x3 ~ x1 + x2, col))$r.squared)
put_dw("dw_collinear", cf, model.matrix(cf))

# --- leverage conditions after REWEIGHT -------------------------------------
set.seed(7)
n <- 30
x1 <- round(rnorm(n, 10, 3), 2)
x2 <- round(runif(n, 0, 5), 2)
y1 <- round(1 + 2 * x1 - x2 + rnorm(n), 2)
hv <- data.frame(x1, x2, y1)
write.csv(hv, file.path(out, "leverage.csv"), row.names = FALSE, quote = FALSE)
sel <- function(h, cut) paste(names(which(h > cut)), collapse = " ")
full <- lm(y1 ~ x1 + x2, hv)
# Every observation with its own weight (all weights 2 give the same
# leverages: the hat matrix does not change when every weight is scaled).
stopifnot(all(abs(hatvalues(lm(y1 ~ x1 + x2, hv, weights = rep(2, n))) - hatvalues(full)) < 1e-12))
h_full <- hatvalues(full)
# Observations 1 to 5 out of the fit.
h_out <- hatvalues(lm(y1 ~ x1 + x2, hv, subset = 6:n))
sets <- c(reset = sel(h_full, 0.08), undo = sel(h_full, 0.12), paint = sel(h_out, 0.15))
writeLines(paste(names(sets), sets), file.path(out, "leverage_sets.txt"))

# tests/e2e/reweight_paint.lfx: after REWEIGHT OBS. = 5 (weight 0), the
# statement REWEIGHT R. > 0.32 selects on the residuals of the weighted fit
# without observation 5; it newly takes out every selected observation but 5.
rw <- read.csv(file.path(here, "..", "..", "e2e", "data", "reweight.csv"))
w5 <- rw$w
w5[5] <- 0
sel5 <- which(rw$y - predict(lm(y ~ x, rw, weights = w5), rw) > 0.32)
put("e2e_reweight.selected", as.numeric(paste(sel5, collapse = "")))
put("e2e_reweight.changed", length(setdiff(sel5, 5)))

keys <- names(expected)
write.csv(data.frame(key = keys, value = sprintf("%.17g", unlist(expected[keys]))),
          file.path(out, "expected.csv"), row.names = FALSE, quote = FALSE)
