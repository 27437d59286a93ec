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

# --- ADD and DELETE after a selection -------------------------------------
# R's swiss with short names.  Each method selects a model (found here by
# its own rule: F-test loops over add1/drop1, the MAXR/MINR exchange
# search, all subsets by R-square, adjusted R-square or Cp); the edit then
# deletes a regressor of that model or adds one it left out, and the
# refitted model's estimates, standard errors, error sum of squares and
# degrees of freedom, R-square and Cp (error variance of the full model)
# are stored as sel.METHOD.EDIT.*.
sw <- setNames(swiss, c("Fertility", "Agriculture", "Examination", "Education", "Catholic", "Infant"))
write.csv(sw, file.path(out, "swiss.csv"), row.names = FALSE, quote = FALSE)
cands <- names(sw)[-1]
sw_fit <- function(v) lm(reformulate(if (length(v)) v else "1", "Fertility"), sw)
sw_full <- sw_fit(cands)
sw_s2 <- deviance(sw_full) / df.residual(sw_full)
sw_n <- nrow(sw)
sw_sst <- sum((sw$Fertility - mean(sw$Fertility))^2)
# FORWARD, BACKWARD and STEPWISE: enter the largest sum of squares while
# its p-value is at most sle, remove the smallest while above sls.
f_test_select <- function(method, sle = 1, sls = 0) {
  cur <- if (method == "backward") cands else character(0)
  last <- ""
  repeat {
    f0 <- sw_fit(cur)
    if (method != "forward" && length(cur)) {
      dr <- drop1(f0, test = "F")
      v <- cur[which.min(dr[cur, "Sum of Sq"])]
      if (dr[v, "Pr(>F)"] > sls) { cur <- setdiff(cur, v); last <- v; next }
    }
    if (method == "backward") break
    rest <- setdiff(cands, cur)
    if (!length(rest)) break
    ad <- add1(f0, scope = reformulate(cands), test = "F")
    v <- rest[which.max(ad[rest, "Sum of Sq"])]
    if (ad[v, "Pr(>F)"] > sle || v == last) break
    cur <- c(cur, v)
    last <- ""
  }
  cands[cands %in% cur]
}
# MAXR (MINR): add the regressor that lowers the residual sum of squares
# most (least), then swap one in for one out while a swap lowers it, taking
# the largest (smallest) reduction; up to `stop` regressors.
exchange_select <- function(minr, stop) {
  cur <- character(0)
  r_of <- function(v) deviance(sw_fit(v))
  swap <- function() repeat {
    r0 <- r_of(cur); best <- if (minr) sw_sst else 0; pick <- NULL
    for (i in cur) for (j in setdiff(cands, cur)) {
      g <- r0 - r_of(c(setdiff(cur, i), j))
      if (g <= 1e-9 * sw_sst) next
      if ((!minr && g > best) || (minr && g < best)) { best <- g; pick <- c(i, j) }
    }
    if (is.null(pick)) break
    cur[cur == pick[1]] <<- pick[2]
  }
  while (length(cur) < stop) {
    rest <- setdiff(cands, cur)
    r0 <- r_of(cur)
    gains <- sapply(rest, function(j) r0 - r_of(c(cur, j)))
    cur <- c(cur, if (minr) rest[which.min(gains)] else rest[which.max(gains)])
    swap()
  }
  cands[cands %in% cur]
}
sw_cp <- function(f) deviance(f) / sw_s2 - sw_n + 2 * length(coef(f))
# All subsets: the best model of `size` regressors by R-square, or of at
# most `stop` regressors by adjusted R-square or Cp.
subset_select <- function(criterion, size = NULL, stop = length(cands)) {
  all <- unlist(lapply(seq_along(cands), function(k) combn(cands, k, simplify = FALSE)), recursive = FALSE)
  ok <- Filter(function(v) length(v) <= stop && (is.null(size) || length(v) == size), all)
  value <- sapply(ok, function(v) {
    f <- sw_fit(v)
    switch(criterion, rsquare = summary(f)$r.squared, adjrsq = summary(f)$adj.r.squared, cp = -sw_cp(f))
  })
  cands[cands %in% ok[[which.max(value)]]]
}
# The methods of the test's table with the regressor each case deletes and
# the one it adds (the first must be in the selected model, the second not).
selections <- list(
  forward = list(f_test_select("forward", sle = 0.01), "Catholic", "Agriculture"),
  backward = list(f_test_select("backward", sls = 0.1), "Agriculture", "Examination"),
  stepwise = list(f_test_select("stepwise", sle = 0.15, sls = 0.15), "Infant", "Examination"),
  maxr = list(exchange_select(FALSE, 3), "Education", "Examination"),
  minr = list(exchange_select(TRUE, 2), "Catholic", "Infant"),
  rsquare = list(subset_select("rsquare", size = 3), "Infant", "Agriculture"),
  adjrsq = list(subset_select("adjrsq", stop = 4), "Education", "Examination"),
  cp = list(subset_select("cp"), "Catholic", "Examination"))
put_refit <- function(key, v) {
  f <- sw_fit(v)
  co <- summary(f)$coefficients
  for (name in rownames(co)) {
    put(paste0(key, ".coef.", name), co[name, "Estimate"])
    put(paste0(key, ".se.", name), co[name, "Std. Error"])
  }
  put(paste0(key, ".sse"), deviance(f))
  put(paste0(key, ".df"), df.residual(f))
  put(paste0(key, ".rsq"), summary(f)$r.squared)
  put(paste0(key, ".cp"), sw_cp(f))
  f
}
for (m in names(selections)) {
  s <- selections[[m]]
  stopifnot(s[[2]] %in% s[[1]], !(s[[3]] %in% s[[1]]), length(s[[1]]) < length(cands))
  put_refit(paste0("sel.", m, ".delete"), setdiff(s[[1]], s[[2]]))
  put_refit(paste0("sel.", m, ".add"), c(s[[1]], s[[3]]))
}
# OUTPUT after DELETE following the backward elimination and the Cp search:
# the refit's predicted values.
for (m in c("backward", "cp")) {
  s <- selections[[m]]
  p <- fitted(sw_fit(setdiff(s[[1]], s[[2]])))
  for (i in seq_along(p)) put(paste0("sel.", m, ".delete.pred.", i), p[[i]])
}

# REWEIGHT after each selection: observations 1 to 10 at weight 3 and
# observation 20 taken out (weight 0), the selected model refitted by a
# weighted lm.  Cp and BIC take the error variance of the search (the
# unweighted five-regressor model's), n the observations that keep a
# positive weight: sel.METHOD.reweight.*.
sw_w <- rep(1, sw_n)
sw_w[1:10] <- 3
sw_w[20] <- 0
for (m in c("stepwise", "rsquare", "adjrsq", "cp")) {
  v <- selections[[m]][[1]]
  f <- lm(reformulate(v, "Fertility"), sw, weights = sw_w)
  key <- paste0("sel.", m, ".reweight")
  co <- coef(f)
  for (name in names(co)) put(paste0(key, ".coef.", name), co[[name]])
  n <- sum(sw_w > 0)
  sse <- deviance(f)
  q <- n * sw_s2 / sse
  put(paste0(key, ".sse"), sse)
  put(paste0(key, ".df"), df.residual(f))
  put(paste0(key, ".rsq"), summary(f)$r.squared)
  put(paste0(key, ".cp"), sse / sw_s2 + 2 * length(co) - n)
  put(paste0(key, ".bic"), n * log(sse / n) + 2 * q * (length(co) + 2 - q))
}

keys <- names(expected)
write.csv(data.frame(key = keys, value = sprintf("%.17g", unlist(expected[keys]))),
          file.path(out, "expected.csv"), row.names = FALSE, quote = FALSE)
