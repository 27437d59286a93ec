# Expected OUTEST= rows of fitted models, ridge regression and incomplete
# principal components, computed with R: lm, coef, summary, confint, vcov,
# extractAIC, MASS::lm.ridge (lambda = n * k) and the eigen decomposition of
# cor(X); the other fit statistics by their formulas below.  Rerun from the
# repository root:
#
#     Rscript tests/oracle/outest/outest_oracle.R
#
# It rewrites data/*.csv and cases.json (format in README).
suppressMessages(library(MASS))
source("tests/oracle/report/json_writer.R")
datadir <- "tests/oracle/outest/data"
dir.create(datadir, showWarnings = FALSE, recursive = TRUE)

set.seed(20251214)
n <- 23
x1 <- round(rnorm(n, 10, 3), 3)
x2 <- round(0.6 * x1 + rnorm(n, 0, 2), 3)
x3 <- round(runif(n, -5, 5), 3)
y <- round(3 + 1.5 * x1 - 0.8 * x2 + 0.4 * x3 + rnorm(n, 0, 1.5), 3)
y2 <- round(-1 + 0.3 * x1 + 0.9 * x3 + rnorm(n, 0, 2), 3)
w <- round(runif(n, 0.5, 2.5), 3)
x4 <- x1 + x2  # a linear combination: left out of the fit
d <- write_data("fit", data.frame(y = y, y2 = y2, x1 = x1, x2 = x2, x3 = x3, w = w, x4 = x4))

MISSING <- NA

# ---- fit statistics as the procedure defines them --------------------------
# n: observations used; p: parameters (rank); i: 1 with an intercept; SSE and
# SST (about the weighted mean, or uncorrected without an intercept).  With
# no selection method the error variance of Cp and Sawa's BIC is this
# model's MSE.
fit_statistics <- function(fit, i) {
    yv <- model.response(model.frame(fit))
    wt <- if (is.null(weights(fit))) rep(1, length(yv)) else weights(fit)
    nn <- length(yv)
    p <- fit$rank
    sse <- deviance(fit)
    sst <- if (i == 1) sum(wt * (yv - weighted.mean(yv, wt))^2) else sum(wt * yv^2)
    edf <- nn - p
    mse <- sse / edf
    ratio <- sse / sst
    s2ratio <- mse / sst
    L <- nn * log(sse / nn)
    q <- nn * s2ratio / ratio
    sp <- mse / (nn - p - 1)
    aic <- extractAIC(fit, k = 2)[2]
    sbc <- extractAIC(fit, k = log(nn))[2]
    stopifnot(abs(aic - (L + 2 * p)) < 1e-9 * abs(aic), abs(sbc - (L + p * log(nn))) < 1e-9 * abs(sbc))
    list(`_RMSE_` = sqrt(mse), `_IN_` = p - i, `_P_` = p, `_EDF_` = edf, `_SSE_` = sse, `_MSE_` = mse,
         `_RSQ_` = 1 - ratio, `_ADJRSQ_` = 1 - (nn - i) * ratio / edf, `_CP_` = ratio / s2ratio + 2 * p - nn,
         `_SP_` = sp, `_JP_` = mse * (nn + p) / nn, `_PC_` = (nn + p) * ratio / edf,
         `_GMSEP_` = sp * (nn + 1) * (nn - 2) / nn, `_AIC_` = aic, `_BIC_` = L + 2 * q * (p + 2 - q),
         `_SBC_` = sbc)
}

# PRESS: the sum of w * (residual / (1 - leverage))^2.  Kept for the test of
# _PRESS_, which waits for the observation-statistics pass.
press <- function(fit) {
    wt <- if (is.null(weights(fit))) rep(1, length(residuals(fit))) else weights(fit)
    sum(wt * (residuals(fit) / (1 - hatvalues(fit)))^2)
}

statistic_names <- c("_IN_", "_P_", "_EDF_", "_SSE_", "_MSE_", "_RSQ_", "_ADJRSQ_", "_CP_", "_SP_", "_JP_",
                     "_PC_", "_GMSEP_", "_AIC_", "_BIC_", "_SBC_")

# A row: _TYPE_, _DEPVAR_ and values by variable name (NA: missing).
row <- function(type, depvar, values, extra = list()) c(list(`_TYPE_` = type, `_DEPVAR_` = depvar), extra, values)

# Values of the model columns, missing for the analysis variables outside
# the model; only the variables of the data set (no Intercept variable when
# every model is NOINT).
values_of <- function(all, named, fill = NA) {
    out <- setNames(as.list(rep(fill, length(all))), all)
    for (k in intersect(names(named), all)) out[[k]] <- named[[k]]
    out
}

# The rows of one dependent of an ordinary fit.  `vars`: every analysis
# variable of the data set; `model`: the model's columns ("Intercept" first
# unless NOINT); options: seb, tableout, covout, stats, alpha.
ordinary_rows <- function(fit, dep, vars, model, opts) {
    i <- as.integer(model[1] == "Intercept")
    b <- coef(fit)
    names(b)[names(b) == "(Intercept)"] <- "Intercept"
    swept <- !is.na(b)
    b[!swept] <- 0
    st <- fit_statistics(fit, i)
    se <- rep(NA, length(b)); names(se) <- names(b)
    sm <- coef(summary(fit))
    rownames(sm)[rownames(sm) == "(Intercept)"] <- "Intercept"
    se[rownames(sm)] <- sm[, "Std. Error"]
    tv <- se * NA; tv[rownames(sm)] <- sm[, "t value"]
    pv <- se * NA; pv[rownames(sm)] <- sm[, "Pr(>|t|)"]
    ci <- confint(fit, level = 1 - opts$alpha)
    rownames(ci)[rownames(ci) == "(Intercept)"] <- "Intercept"
    V <- vcov(fit, complete = TRUE)
    dimnames(V) <- list(names(b), names(b))
    V[is.na(V)] <- 0
    rows <- list()
    parms <- values_of(vars, c(as.list(b[model]), setNames(list(-1), dep)))
    extra <- list(`_RMSE_` = st$`_RMSE_`)
    stats <- list()
    if (opts$stats) {
        stats <- st[statistic_names]
    }
    rows[[length(rows) + 1]] <- row("PARMS", dep, c(parms, stats), extra)
    blank_stats <- if (opts$stats) setNames(as.list(rep(NA, length(statistic_names))), statistic_names) else list()
    if (opts$seb) {
        v <- values_of(vars, c(as.list(ifelse(swept[model], se[model], NA)), setNames(list(-1), dep)))
        rows[[length(rows) + 1]] <- row("SEB", dep, c(v, blank_stats), extra)
    }
    if (opts$tableout) {
        pct <- round(100 * (1 - opts$alpha))
        for (what in list(list("STDERR", se), list("T", tv), list("PVALUE", pv),
                          list(sprintf("L%d", pct), ci[, 1]), list(sprintf("U%d", pct), ci[, 2]))) {
            x <- what[[2]][model]
            x[!swept[model]] <- NA
            rows[[length(rows) + 1]] <- row(what[[1]], dep, c(values_of(vars, as.list(x)), blank_stats), extra)
        }
    }
    if (opts$covout) {
        for (j in model) {
            x <- as.list(V[j, model])
            rows[[length(rows) + 1]] <- row("COV", dep, c(values_of(vars, x), blank_stats),
                                            c(list(`_NAME_` = j), extra))
        }
    }
    list(rows = rows, press = press(fit))
}

# ---- ridge and incomplete principal components ------------------------------
# X: the regressors (columns named), yv: the dependent; p_model: parameters
# of the least-squares fit (for RIDGE=0 and the PCOMIT= counts); i: 1 with
# an intercept in the model (the ridge fit has one always).
ridge_rows <- function(X, yv, dep, vars, ks, us, opts, p_model, i) {
    nn <- nrow(X)
    N <- ncol(X)
    xbar <- colMeans(X)
    Xc <- sweep(X, 2, xbar)
    ss <- colSums(Xc^2)
    ssy <- sum((yv - mean(yv))^2)
    R <- cor(X)
    S1 <- diag(1 / sqrt(ss), N)
    rows <- list()
    one_value <- function(type, b, b0, Vstd, params, kcol) {
        vif <- diag(Vstd)
        res <- yv - b0 - X %*% b
        df <- nn - 1 - params + i
        rmse <- sqrt(sum(res^2) / df)
        out <- list()
        if (opts$outvif)
            out[[length(out) + 1]] <- row(paste0(type, "VIF"), dep,
                                          values_of(vars, c(setNames(as.list(vif), colnames(X)), setNames(list(-1), dep))),
                                          c(kcol, list(`_RMSE_` = NA)))
        est <- values_of(vars, c(list(Intercept = b0), setNames(as.list(b), colnames(X)), setNames(list(-1), dep)))
        out[[length(out) + 1]] <- row(type, dep, est, c(kcol, list(`_RMSE_` = rmse)))
        if (opts$outstb) {
            stb <- b * sqrt(ss / ssy)
            out[[length(out) + 1]] <- row(paste0(type, "STB"), dep,
                                          values_of(vars, c(list(Intercept = 0), setNames(as.list(stb), colnames(X)),
                                                            setNames(list(-1), dep))),
                                          c(kcol, list(`_RMSE_` = rmse)))
        }
        if (opts$outseb) {
            # Covariance of the estimates per unit error variance, and of
            # the intercept ybar - xbar' b.
            Vb <- S1 %*% Vstd %*% S1
            se <- rmse * sqrt(diag(Vb))
            se0 <- rmse * sqrt(1 / nn + drop(t(xbar) %*% Vb %*% xbar))
            out[[length(out) + 1]] <- row(paste0(type, "SEB"), dep,
                                          values_of(vars, c(list(Intercept = se0), setNames(as.list(se), colnames(X)),
                                                            setNames(list(-1), dep))),
                                          c(kcol, list(`_RMSE_` = rmse)))
        }
        out
    }
    for (k in sort(ks)) {
        fit <- lm.ridge(yv ~ X, lambda = nn * k)
        cf <- coef(fit)
        b0 <- unname(cf[1]); b <- setNames(unname(cf[-1]), colnames(X))
        A <- solve(R + k * diag(N))
        Vstd <- A %*% R %*% A
        params <- if (k > 0) N + i else p_model
        rows <- c(rows, one_value("RIDGE", b, b0, Vstd, params, list(`_RIDGE_` = k, `_PCOMIT_` = NA)))
    }
    e <- eigen(R, symmetric = TRUE)
    ry <- cor(X, yv)
    for (u in us) {
        keep <- seq_len(N - u)
        Vk <- e$vectors[, keep, drop = FALSE]
        G <- Vk %*% diag(1 / e$values[keep], length(keep)) %*% t(Vk)
        bstd <- drop(G %*% ry)
        b <- setNames(bstd * sqrt(ssy) / sqrt(ss), colnames(X))
        b0 <- mean(yv) - sum(b * xbar)
        params <- min(p_model, N + i - u)
        rows <- c(rows, one_value("IPC", b, b0, G, params, list(`_RIDGE_` = NA, `_PCOMIT_` = u)))
    }
    rows
}

cases <- list()
vars_all <- c("Intercept", "x1", "x2", "x3", "y", "y2", "w", "x4")
used <- function(...) c(...)

# 1. Two regressors, every statistic, OUTSEB, TABLEOUT and COVOUT.
fit <- lm(y ~ x1 + x2, data = d)
r <- ordinary_rows(fit, "y", used("Intercept", "x1", "x2", "y"), c("Intercept", "x1", "x2"),
                   list(seb = TRUE, tableout = TRUE, covout = TRUE, stats = TRUE, alpha = 0.05))
cases[[length(cases) + 1]] <- list(
    name = "plain",
    program = paste("proc lfx data=o.fit outest=work.est outseb tableout covout",
                    "sse mse adjrsq cp sp jp pc gmsep aic bic sbc edf rsquare;",
                    "model y = x1 x2; run; quit;"),
    rows = arr(r$rows), press = arr(list(r$press)))

# 2. Weighted, ALPHA=0.1, with a regressor that is a linear combination of
# two others (x4 = x1 + x2: 0 in PARMS, missing standard errors, 0
# covariances).
fit <- lm(y ~ x1 + x2 + x3 + x4, data = d, weights = w)
r <- ordinary_rows(fit, "y", used("Intercept", "x1", "x2", "x3", "x4", "y"), c("Intercept", "x1", "x2", "x3", "x4"),
                   list(seb = TRUE, tableout = TRUE, covout = TRUE, stats = TRUE, alpha = 0.1))
cases[[length(cases) + 1]] <- list(
    name = "weighted_collinear",
    program = paste("proc lfx data=o.fit outest=work.est outseb tableout covout alpha=0.1;",
                    "weight w; model y = x1 x2 x3 x4 / sse mse adjrsq cp sp jp pc gmsep aic bic sbc edf rsquare;",
                    "run; quit;"),
    rows = arr(r$rows), press = arr(list(r$press)))

# 3. NOINT.
fit <- lm(y ~ 0 + x1 + x3, data = d)
r <- ordinary_rows(fit, "y", used("x1", "x3", "y"), c("x1", "x3"),
                   list(seb = FALSE, tableout = TRUE, covout = TRUE, stats = TRUE, alpha = 0.05))
cases[[length(cases) + 1]] <- list(
    name = "noint",
    program = paste("proc lfx data=o.fit outest=work.est tableout covout",
                    "sse mse adjrsq cp sp jp pc gmsep aic bic sbc edf rsquare;",
                    "model y = x1 x3 / noint; run; quit;"),
    rows = arr(r$rows), press = arr(list(r$press)))

# 4. Two dependents: each dependent's rows in turn.
rows <- list(); presses <- list()
for (dep in c("y", "y2")) {
    fit <- lm(as.formula(paste(dep, "~ x1 + x2 + x3")), data = d)
    r <- ordinary_rows(fit, dep, used("Intercept", "x1", "x2", "x3", "y", "y2"), c("Intercept", "x1", "x2", "x3"),
                       list(seb = TRUE, tableout = TRUE, covout = TRUE, stats = TRUE, alpha = 0.05))
    rows <- c(rows, r$rows); presses[[length(presses) + 1]] <- r$press
}
cases[[length(cases) + 1]] <- list(
    name = "two_dependents",
    program = paste("proc lfx data=o.fit outest=work.est outseb tableout covout",
                    "sse mse adjrsq cp sp jp pc gmsep aic bic sbc edf rsquare;",
                    "model y y2 = x1 x2 x3; run; quit;"),
    rows = arr(rows), press = arr(presses))

# 5. Ridge (RIDGE= given out of order) and PCOMIT=, with OUTVIF, OUTSTB and
# OUTSEB.
X <- as.matrix(d[, c("x1", "x2", "x3")])
fit <- lm(y ~ x1 + x2 + x3, data = d)
fit5 <- fit
r <- ordinary_rows(fit, "y", used("Intercept", "x1", "x2", "x3", "y"), c("Intercept", "x1", "x2", "x3"),
                   list(seb = TRUE, tableout = FALSE, covout = FALSE, stats = FALSE, alpha = 0.05))
ridge_opts <- list(outvif = TRUE, outstb = TRUE, outseb = TRUE)
rr <- ridge_rows(X, d$y, "y", used("Intercept", "x1", "x2", "x3", "y"), c(0.1, 0, 0.02), c(1, 2), ridge_opts,
                 fit$rank, 1)
with_ridge_columns <- function(rows) lapply(rows, function(x) {
    if (is.null(x$`_RIDGE_`)) x$`_RIDGE_` <- NA
    if (is.null(x$`_PCOMIT_`)) x$`_PCOMIT_` <- NA
    x
})
cases[[length(cases) + 1]] <- list(
    name = "ridge_pcomit",
    program = paste("proc lfx data=o.fit outest=work.est ridge=0.1 0 0.02 pcomit=1 2 outvif outstb outseb;",
                    "model y = x1 x2 x3; run; quit;"),
    tolerance = 1e-8,
    rows = arr(with_ridge_columns(c(r$rows, rr))))

# 6. Ridge of a NOINT model: the note, and the ridge fit with an intercept.
fit <- lm(y ~ 0 + x1 + x2 + x3, data = d)
r <- ordinary_rows(fit, "y", used("x1", "x2", "x3", "y"), c("x1", "x2", "x3"),
                   list(seb = FALSE, tableout = FALSE, covout = FALSE, stats = FALSE, alpha = 0.05))
rr <- ridge_rows(X, d$y, "y", used("x1", "x2", "x3", "y"), c(0, 0.05), integer(0),
                 list(outvif = FALSE, outstb = FALSE, outseb = FALSE), fit$rank, 0)
cases[[length(cases) + 1]] <- list(
    name = "ridge_noint",
    program = "proc lfx data=o.fit outest=work.est ridge=0 0.05; model y = x1 x2 x3 / noint; run; quit;",
    tolerance = 1e-8,
    log = "NOTE: The model has no intercept; the ridge and principal component estimates are computed with an intercept.",
    rows = arr(with_ridge_columns(c(r$rows, rr))))

# 7. PCOMIT= values at or above the number of regressors, or not whole: the
# message, after the rows of the earlier values.  The step ends with an
# error, but the rows written before the refused value stay: the ordinary
# row and that of PCOMIT=1.
plain <- list(seb = FALSE, tableout = FALSE, covout = FALSE, stats = FALSE, alpha = 0.05)
none <- list(outvif = FALSE, outstb = FALSE, outseb = FALSE)
r <- ordinary_rows(fit5, "y", used("Intercept", "x1", "x2", "x3", "y"), c("Intercept", "x1", "x2", "x3"), plain)
rr <- ridge_rows(X, d$y, "y", used("Intercept", "x1", "x2", "x3", "y"), numeric(0), c(1), none, fit5$rank, 1)
for (bad in c("3", "1.5", "-1")) {
    cases[[length(cases) + 1]] <- list(
        name = paste0("pcomit_invalid_", sub("-", "minus_", sub(".", "_", bad, fixed = TRUE), fixed = TRUE)),
        program = paste0("proc lfx data=o.fit outest=work.est pcomit=1 ", bad, " 2; model y = x1 x2 x3; run; quit;"),
        tolerance = 1e-8,
        log = "ERROR: A PCOMIT= value must be a whole number",
        rows = arr(with_ridge_columns(c(r$rows, rr))))
}

# 8. A negative ridge constant: the message, after the rows of the values
# listed before it (here 0.1); the ordinary row stays.
rr <- ridge_rows(X, d$y, "y", used("Intercept", "x1", "x2", "x3", "y"), c(0.1), integer(0), none, fit5$rank, 1)
cases[[length(cases) + 1]] <- list(
    name = "ridge_negative",
    program = "proc lfx data=o.fit outest=work.est ridge=0.1 -0.5; model y = x1 x2 x3; run; quit;",
    tolerance = 1e-8,
    log = "ERROR: RIDGE= values must not be negative",
    rows = arr(with_ridge_columns(c(r$rows, rr))))

writeLines(to_json(arr(cases)), "tests/oracle/outest/cases.json")
