# Expected values of the all-subsets selection (SELECTION=RSQUARE, ADJRSQ,
# CP and PROC RSQUARE), from R alone:
#   - brute force: every one of the 4095 models of 12 candidates fitted with
#     lm; the best models of each size (RSQUARE) or overall (ADJRSQ, CP)
#     with their R-square, adjusted R-square, Cp and the statistics columns
#     by their textbook formulas; with B, coef(lm) of each listed model;
#   - leaps::regsubsets (method = "exhaustive", nbest = BEST, really.big =
#     TRUE) at 20 and 30 candidates: the residual sum of squares of every
#     (size, rank), with weights, with force.in for INCLUDE=, as size
#     filters for START= and STOP=, and Cp with a given sigma.
# Rerun from the repository root:  Rscript tests/oracle/subsets/subsets_oracle.R
# It rewrites data/*.csv and cases.json; nothing here comes from lfx.
suppressMessages(library(leaps))
here <- "tests/oracle/subsets"
datadir <- file.path(here, "data")
source("tests/oracle/report/json_writer.R")

make_data <- function(name, n, K, rho, effects, seed, weights = FALSE) {
    set.seed(seed)
    x <- matrix(0, n, K)
    prev <- rnorm(n)
    for (j in 1:K) {
        prev <- rho * prev + sqrt(1 - rho^2) * rnorm(n)
        x[, j] <- round(prev, 6)
    }
    colnames(x) <- paste0("x", 1:K)
    y <- rnorm(n)
    for (e in seq_along(effects)) y <- y + effects[e] * x[, (e * 3) %% K + 1]
    d <- data.frame(x, y = round(y, 6))
    if (weights) d$w <- round(runif(n, 0.5, 2), 4)
    write_data(name, d)
}

b12 <- make_data("b12", 60, 12, 0.6, c(0.8, -0.5, 0.3, 0.2), 20261214)
r20 <- make_data("r20", 120, 20, 0.5, c(0.6, -0.4, 0.3, 0.25, 0.2), 27, weights = TRUE)
r30 <- make_data("r30", 200, 30, 0.3, c(0.5, -0.4, 0.3, 0.2, 0.15, 0.1), 30)

xnames <- function(K) paste0("x", 1:K)
model_text <- function(K) paste(xnames(K), collapse = " ")

# Statistics of a model of k regressors (p = k + 1 parameters) by the
# textbook formulas (the same ones the OUTEST= statistics use).
statistics <- function(sse, sst, n, k, sigma2) {
    p <- k + 1
    mse <- sse / (n - p)
    q <- n * sigma2 / sse
    list(RSquare = 1 - sse / sst, Adjrsq = 1 - (n - 1) * (sse / sst) / (n - p), Cp = sse / sigma2 - n + 2 * p,
         SSE = sse, MSE = mse, RMSE = sqrt(mse), AIC = n * log(sse / n) + 2 * p, SBC = n * log(sse / n) + p * log(n),
         BIC = n * log(sse / n) + 2 * (p + 2) * q - 2 * q^2, Jp = (n + p) * mse / n, PC = (n + p) * (sse / sst) / (n - p),
         Sp = mse / (n - p - 1), GMSEP = mse * (n + 1) * (n - 2) / (n * (n - p - 1)))
}

# ---- brute force over every subset of 12 -----------------------------------
K <- 12
n <- nrow(b12)
X <- xnames(K)
sst <- sum((b12$y - mean(b12$y))^2)
full <- lm(reformulate(X, "y"), data = b12)
sigma2 <- sum(resid(full)^2) / full$df.residual
models <- list()
for (mask in 1:(2^K - 1)) {
    vars <- X[bitwAnd(mask, 2^(0:(K - 1))) > 0]
    fit <- lm(reformulate(vars, "y"), data = b12)
    models[[mask]] <- list(vars = vars, k = length(vars), sse = sum(resid(fit)^2), coef = coef(fit))
}
k_of <- sapply(models, `[[`, "k")
sse_of <- sapply(models, `[[`, "sse")
row_of <- function(m, with_coef = FALSE) {
    r <- c(list(NumInModel = m$k, vars = arr(m$vars)), statistics(m$sse, sst, n, m$k, sigma2))
    # With B the table shows R-square and the estimates only.
    if (with_coef) r <- list(NumInModel = m$k, vars = arr(m$vars), RSquare = r$RSquare, estimates = as.list(m$coef))
    r
}
brute_rows <- function(criterion, best, with_coef = FALSE) {
    if (criterion == "rsquare") {
        picked <- unlist(lapply(1:K, function(k) {
            idx <- which(k_of == k)
            idx[order(sse_of[idx])][seq_len(min(best, length(idx)))]
        }))
    } else {
        value <- if (criterion == "adjrsq") sse_of / (n - 1 - k_of) else sse_of / sigma2 + 2 * (k_of + 1)
        picked <- order(value)[1:best]
    }
    arr(lapply(picked, function(i) row_of(models[[i]], with_coef)))
}
stats_options <- "adjrsq cp sse mse rmse aic bic sbc jp pc sp gmsep"
cases <- list(
    list(name = "brute_rsquare", kind = "rows",
         program = sprintf("proc lfx data=sub.b12; model y = %s / selection=rsquare best=3 %s; run;", model_text(K), stats_options),
         rows = brute_rows("rsquare", 3)),
    list(name = "brute_adjrsq", kind = "rows",
         program = sprintf("proc lfx data=sub.b12; model y = %s / selection=adjrsq best=10 %s; run;", model_text(K), stats_options),
         rows = brute_rows("adjrsq", 10)),
    list(name = "brute_cp", kind = "rows",
         program = sprintf("proc lfx data=sub.b12; model y = %s / selection=cp best=10 %s; run;", model_text(K), stats_options),
         rows = brute_rows("cp", 10)),
    list(name = "brute_estimates", kind = "rows",
         program = sprintf("proc rsquare data=sub.b12; model y = %s / select=2 b; run;", model_text(K)),
         rows = brute_rows("rsquare", 2, with_coef = TRUE))
)

# Without an intercept (NOINT): R-square about zero (the uncorrected total),
# p = k, n - k error degrees of freedom, sigma^2 from the full model.
uss <- sum(b12$y^2)
full0 <- lm(reformulate(c("0", X), "y"), data = b12)
sigma2_0 <- sum(resid(full0)^2) / full0$df.residual
sse0_of <- sapply(1:(2^K - 1), function(mask) {
    vars <- X[bitwAnd(mask, 2^(0:(K - 1))) > 0]
    sum(resid(lm(reformulate(c("0", vars), "y"), data = b12))^2)
})
noint_row <- function(i) {
    m <- models[[i]]
    sse <- sse0_of[i]
    p <- m$k
    mse <- sse / (n - p)
    q <- n * sigma2_0 / sse
    list(NumInModel = m$k, vars = arr(m$vars), RSquare = 1 - sse / uss, Adjrsq = 1 - n * (sse / uss) / (n - p),
         Cp = sse / sigma2_0 - n + 2 * p, SSE = sse, MSE = mse, RMSE = sqrt(mse), AIC = n * log(sse / n) + 2 * p,
         SBC = n * log(sse / n) + p * log(n), BIC = n * log(sse / n) + 2 * (p + 2) * q - 2 * q^2,
         Jp = (n + p) * mse / n, PC = (n + p) * (sse / uss) / (n - p), Sp = mse / (n - p - 1),
         GMSEP = mse * (n + 1) * (n - 2) / (n * (n - p - 1)))
}
noint_picked <- unlist(lapply(1:K, function(k) {
    idx <- which(k_of == k)
    idx[order(sse0_of[idx])][seq_len(min(2, length(idx)))]
}))
cases <- c(cases, list(
    list(name = "brute_noint", kind = "rows",
         program = sprintf("proc lfx data=sub.b12; model y = %s / noint selection=rsquare best=2 %s; run;", model_text(K), stats_options),
         rows = arr(lapply(noint_picked, noint_row)))
))

# OUTEST= PARMS rows of the listed models: estimates (coef(lm); the
# dependent -1) and every statistics variable.
outest_rows <- function(best) {
    picked <- unlist(lapply(1:K, function(k) {
        idx <- which(k_of == k)
        idx[order(sse_of[idx])][seq_len(min(best, length(idx)))]
    }))
    arr(lapply(picked, function(i) {
        m <- models[[i]]
        st <- statistics(m$sse, sst, n, m$k, sigma2)
        est <- setNames(as.list(rep(NA, K + 1)), c("Intercept", X))
        est[["Intercept"]] <- m$coef[["(Intercept)"]]
        for (v in m$vars) est[[v]] <- m$coef[[v]]
        c(list(`_TYPE_` = "PARMS", `_DEPVAR_` = "y", `_RMSE_` = st$RMSE), est,
          list(y = -1, `_IN_` = m$k, `_P_` = m$k + 1, `_EDF_` = n - m$k - 1, `_SSE_` = st$SSE, `_MSE_` = st$MSE,
               `_RSQ_` = st$RSquare, `_ADJRSQ_` = st$Adjrsq, `_CP_` = st$Cp, `_SP_` = st$Sp, `_JP_` = st$Jp,
               `_PC_` = st$PC, `_GMSEP_` = st$GMSEP, `_AIC_` = st$AIC, `_BIC_` = st$BIC, `_SBC_` = st$SBC))
    }))
}
cases <- c(cases, list(
    list(name = "outest_rows", kind = "outest",
         program = sprintf("proc lfx data=sub.b12 outest=est sse mse adjrsq cp aic bic sbc jp pc sp gmsep; model y = %s / selection=rsquare best=2; run;", model_text(K)),
         rows = outest_rows(2))
))

# ---- leaps::regsubsets ------------------------------------------------------
# Every (size, rank) of the exhaustive search: size, rank, rss and the
# variables, filtered to START..STOP.
regsubsets_rows <- function(d, K, best, weights = NULL, force = 0, start = 1, stop = K, sigma2 = NA) {
    X <- xnames(K)
    if (is.null(weights)) weights <- rep(1, nrow(d))
    fit <- regsubsets(x = as.matrix(d[, X]), y = d$y, weights = weights, nbest = best, nvmax = K,
                      force.in = if (force > 0) 1:force else NULL, method = "exhaustive", really.big = TRUE)
    s <- summary(fit)
    size <- rowSums(s$which) - 1
    rank <- ave(seq_along(size), size, FUN = seq_along)
    keep <- size >= start & size <= stop
    rows <- lapply(which(keep), function(i) {
        r <- list(NumInModel = size[i], rank = rank[i], vars = arr(X[s$which[i, -1]]), SSE = s$rss[i])
        if (!is.na(sigma2)) r$Cp <- s$rss[i] / sigma2 - nrow(d) + 2 * (size[i] + 1)
        r
    })
    arr(rows)
}
cases <- c(cases, list(
    list(name = "regsubsets_20", kind = "ranks",
         program = sprintf("proc lfx data=sub.r20; model y = %s / selection=rsquare best=5 sse; run;", model_text(20)),
         rows = regsubsets_rows(r20, 20, 5)),
    list(name = "regsubsets_20_weighted", kind = "ranks",
         program = sprintf("proc lfx data=sub.r20; weight w; model y = %s / selection=rsquare best=4 sse; run;", model_text(20)),
         rows = regsubsets_rows(r20, 20, 4, weights = r20$w)),
    list(name = "regsubsets_20_include", kind = "ranks", include = 3,
         program = sprintf("proc lfx data=sub.r20; model y = %s / selection=rsquare include=3 best=3 sse; run;", model_text(20)),
         rows = regsubsets_rows(r20, 20, 3, force = 3, start = 4)),
    list(name = "regsubsets_20_start_stop", kind = "ranks",
         program = sprintf("proc rsquare data=sub.r20; model y = %s / start=4 stop=9 select=3 sse; run;", model_text(20)),
         rows = regsubsets_rows(r20, 20, 3, start = 4, stop = 9)),
    list(name = "regsubsets_30", kind = "ranks",
         program = sprintf("proc lfx data=sub.r30; model y = %s / selection=rsquare best=3 sse; run;", model_text(30)),
         rows = regsubsets_rows(r30, 30, 3))
))
# Cp with SIGMA=1.5: the ten best models of any size lie among the ten best
# of each size.
cp_rows <- regsubsets_rows(r20, 20, 10, sigma2 = 1.5^2)
cp_value <- sapply(cp_rows, function(r) r$Cp)
cases <- c(cases, list(
    list(name = "regsubsets_20_cp_sigma", kind = "rows",
         program = sprintf("proc lfx data=sub.r20; model y = %s / selection=cp sigma=1.5 best=10 sse; run;", model_text(20)),
         rows = arr(lapply(unclass(cp_rows)[order(cp_value)[1:10]], function(r) { r$rank <- NULL; r })))
))

writeLines(to_json(list(cases = arr(cases))), file.path(here, "cases.json"))
