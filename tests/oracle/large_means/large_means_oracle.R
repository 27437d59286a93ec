# Writes the fixtures of the refit paths at large means: data/mean_1e5.csv ..
# data/mean_1e8.csv (the same rows; x3 = M + z with z a multiple of 1/256,
# so that x3 - M is exact in doubles) and expected.csv, each refit's
# estimates, standard errors and root mean squared error from R, fitted on
# centred columns (z - mean(z) rather than x3), with the intercept and its
# standard error taken back to the raw columns from the centred fit.
# Usage: Rscript tests/oracle/large_means/large_means_oracle.R  (from the repository root)
out <- "tests/oracle/large_means"
dir.create(file.path(out, "data"), showWarnings = FALSE)
set.seed(71)
n <- 120
grid <- function(v, step) round(v / step) * step
x1 <- grid(rnorm(n), 1 / 256)
x2 <- grid(rnorm(n), 1 / 256)
x4 <- grid(rnorm(n), 1 / 256)
z <- grid(rnorm(n), 1 / 256)
y <- grid(1 + 2 * x1 - x2 + 0.5 * x4 + rnorm(n, sd = 0.6), 1 / 1024)
# x3 must not matter (BACKWARD removes it, the others stay).
p <- summary(lm(y ~ x1 + x2 + z + x4))$coefficients[, 4]
stopifnot(p[["z"]] > 0.3, max(p[c("x1", "x2", "x4")]) < 1e-6)

means <- c(`1e5` = 1e5, `1e6` = 1e6, `1e7` = 1e7, `1e8` = 1e8)
v <- list()
put <- function(key, value) v[[key]] <<- value

# An ordinary fit on centred columns of the rows `rows`; `with_x3` puts x3
# (that is, z) in the model.  The raw intercept is ybar - sum(b xbar) with
# xbar of x3 = M + mean(z); its variance sigma^2 (1/n + xbar' V xbar), V the
# covariance per unit variance of the centred fit's slopes.
centred_fit <- function(rows, with_x3, M) {
    X <- cbind(x1 = x1, x2 = x2, x3 = z, x4 = x4)[rows, , drop = FALSE]
    if (!with_x3) X <- X[, c("x1", "x2", "x4")]
    yy <- y[rows]
    xbar <- colMeans(X)
    Xc <- sweep(X, 2, xbar)
    f <- lm(I(yy - mean(yy)) ~ 0 + Xc)
    b <- setNames(coef(f), colnames(X))
    df <- length(yy) - ncol(X) - 1
    rmse <- sqrt(sum(residuals(f)^2) / df)
    V <- solve(crossprod(Xc))
    raw_xbar <- xbar
    if (with_x3) raw_xbar[["x3"]] <- M + xbar[["x3"]]
    b0 <- mean(yy) - sum(b * raw_xbar)
    se <- rmse * sqrt(diag(V))
    se0 <- rmse * sqrt(1 / length(yy) + drop(t(raw_xbar) %*% V %*% raw_xbar))
    list(b = c(Intercept = b0, b), se = c(Intercept = se0, se), rmse = rmse, X = X, yy = yy, xbar = xbar)
}

record <- function(path, M, f) {
    for (k in names(f$b)) put(sprintf("%s.%s.%s", path, M, k), f$b[[k]])
    for (k in names(f$se)) put(sprintf("%s.%s.se.%s", path, M, k), f$se[[k]])
    put(sprintf("%s.%s._RMSE_", path, M), f$rmse)
}

for (m in names(means)) {
    M <- means[[m]]
    x3 <- M + z
    stopifnot(all(x3 - M == z))  # exact
    d <- data.frame(x1, x2, x3, x4, y)
    writeLines(c("x1,x2,x3,x4,y", sprintf("%.17g,%.17g,%.17g,%.17g,%.17g", x1, x2, x3, x4, y)),
               file.path(out, "data", sprintf("mean_%s.csv", m)))
    all_rows <- seq_len(n)
    without <- centred_fit(all_rows, FALSE, M)  # x3 restricted to 0, deleted or removed
    with <- centred_fit(all_rows, TRUE, M)
    record("restrict", m, without)
    record("delete", m, without)
    record("backward", m, without)
    record("add", m, with)
    record("reweight", m, centred_fit(11:n, TRUE, M))  # rows 1 to 10 weighted 0

    # Ridge (k = 0.05) and incomplete principal components (one omitted) on
    # the correlation matrix of the centred columns.
    Xc <- sweep(with$X, 2, with$xbar)
    ss <- colSums(Xc^2)
    yc <- y - mean(y)
    ssy <- sum(yc^2)
    R <- crossprod(Xc) / sqrt(outer(ss, ss))
    ry <- drop(crossprod(Xc, yc)) / sqrt(ss * ssy)
    raw_xbar <- with$xbar
    raw_xbar[["x3"]] <- M + with$xbar[["x3"]]
    back <- function(bstd) {
        b <- bstd * sqrt(ssy) / sqrt(ss)
        c(Intercept = mean(y) - sum(b * raw_xbar), b)
    }
    ridge <- back(drop(solve(R + 0.05 * diag(4), ry)))
    e <- eigen(R, symmetric = TRUE)
    Vk <- e$vectors[, 1:3]
    ipc <- back(drop(Vk %*% diag(1 / e$values[1:3]) %*% t(Vk) %*% ry))
    for (k in names(ridge)) put(sprintf("ridge.%s.%s", m, k), ridge[[k]])
    for (k in names(ipc)) put(sprintf("pcomit.%s.%s", m, k), ipc[[k]])
}
writeLines(c("key,value", sprintf("%s,%.17g", names(v), unlist(v))), file.path(out, "expected.csv"))
