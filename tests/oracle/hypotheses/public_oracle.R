# Expected values of TEST and RESTRICT on R's mtcars, with a WEIGHT, a FREQ
# variable, missing values, BY groups, NOINT and two dependents.  Rerun from
# the repository root:
#     Rscript tests/oracle/hypotheses/public_oracle.R
# It writes data/mt.csv and public.json beside this file.  Every value comes
# from R: lm, car::linearHypothesis, sandwich::vcovHC, and restricted least
# squares in closed form checked against a reparametrised lm.
suppressPackageStartupMessages({
    library(car)
    library(sandwich)
    library(jsonlite)
})
here <- "tests/oracle/hypotheses"

# ---- data ----------------------------------------------------------------
# mtcars sorted by am (the BY variable), a positive weight w, a frequency f,
# and missing values: one regressor (hp), one dependent (qsec), one weight.
mt <- mtcars[order(mtcars$am, seq_len(nrow(mtcars))), c("mpg", "qsec", "disp", "hp", "wt", "drat", "am", "carb", "gear")]
mt$w <- round(0.5 + mt$carb / 4, 2)
mt$f <- mt$gear - 2
mt$carb <- NULL
mt$gear <- NULL
mt$hp[5] <- NA
mt$qsec[12] <- NA
mt$w[25] <- NA
rownames(mt) <- NULL
write.csv(mt, file.path(here, "data/mt.csv"), row.names = FALSE, quote = FALSE, na = ".")
mt <- read.csv(file.path(here, "data/mt.csv"), na.strings = ".")

vars <- c("mpg", "qsec", "disp", "hp", "wt", "drat")
# The rows a model uses: every analysis variable present (both dependents),
# and, when named, a positive weight and frequency.
used <- function(d, weight = FALSE, freq = FALSE) {
    keep <- complete.cases(d[, vars])
    if (weight) keep <- keep & !is.na(d$w) & d$w > 0
    if (freq) keep <- keep & !is.na(d$f) & d$f > 0
    d[keep, ]
}
expand <- function(d) d[rep(seq_len(nrow(d)), d$f), ]

ftest <- function(h) list(F = h$F[2], NumDF = h$Df[2], DenDF = h$Res.Df[2], ProbF = h[["Pr(>F)"]][2],
                          MS = h[["Sum of Sq"]][2] / h$Df[2], MSE = h$RSS[2] / h$Res.Df[2])
out <- list()

# ---- TEST with a WEIGHT, two dependents ------------------------------------
# model mpg qsec = disp hp wt drat; weight w;
# test hp = 0; test disp = hp = 0; lab: test wt + 2*drat = 1, hp - disp = 0 / print;
dw <- used(mt, weight = TRUE)
hyps <- list(c("hp = 0"), c("disp - hp = 0", "hp = 0"), c("wt + 2*drat = 1", "hp - disp = 0"))
weighted <- list()
for (dep in c("mpg", "qsec")) {
    fit <- lm(as.formula(paste(dep, "~ disp + hp + wt + drat")), data = dw, weights = w)
    weighted[[dep]] <- lapply(hyps, function(h) ftest(linearHypothesis(fit, h)))
}
out$weighted <- weighted
# The PRINT matrices of the labelled test: [L G L' | L b - c (one column per
# dependent)] and after the sweep [(L G L')^-1 | (L G L')^-1 (L b - c)].
X <- model.matrix(~ disp + hp + wt + drat, data = dw)
G <- solve(crossprod(X, dw$w * X))
L <- rbind(c(0, 0, 0, 1, 2), c(0, -1, 1, 0, 0))
cc <- c(1, 0)
LGL <- L %*% G %*% t(L)
Lb <- sapply(c("mpg", "qsec"), function(dep) drop(L %*% coef(lm(dw[[dep]] ~ X - 1, weights = dw$w))) - cc)
out$weighted_print <- list(n = nrow(dw), TestCov = cbind(LGL, Lb), InvTestCov = cbind(solve(LGL), solve(LGL) %*% Lb))

# ---- TEST with WEIGHT and FREQ, F and heteroscedasticity-consistent ----------
# model mpg qsec = disp hp wt drat / acov hccmethod=k; weight w; freq f;
# test hp = 0, wt + 2*drat = 1;
dwf <- expand(used(mt, weight = TRUE, freq = TRUE))
both <- c("hp = 0", "wt + 2*drat = 1")
hcc <- list()
for (dep in c("mpg", "qsec")) {
    fit <- lm(as.formula(paste(dep, "~ disp + hp + wt + drat")), data = dwf, weights = w)
    x <- list(F = ftest(linearHypothesis(fit, both)))
    for (k in 0:3) {
        h <- linearHypothesis(fit, both, vcov. = vcovHC(fit, type = paste0("HC", k)), test = "Chisq")
        x[[paste0("HC", k)]] <- list(ChiSq = h$Chisq[2], ProbChiSq = h[["Pr(>Chisq)"]][2])
    }
    hcc[[dep]] <- x
}
# With PRINT under HC3: per dependent m, [L H_m L' | L b - c of every
# dependent] and after the sweep [(L H_m L')^-1 | (L H_m L')^-1 (L b - c)].
L <- rbind(c(0, 0, 1, 0, 0), c(0, 0, 0, 1, 2))
cc <- c(0, 1)
fits <- lapply(c(mpg = "mpg", qsec = "qsec"),
               function(dep) lm(as.formula(paste(dep, "~ disp + hp + wt + drat")), data = dwf, weights = w))
Lb <- sapply(fits, function(f) drop(L %*% coef(f)) - cc)
for (dep in names(fits)) {
    LHL <- L %*% vcovHC(fits[[dep]], type = "HC3") %*% t(L)
    hcc[[dep]]$HC3$TestCov <- cbind(LHL, Lb)
    hcc[[dep]]$HC3$InvTestCov <- cbind(solve(LHL), solve(LHL) %*% Lb)
}
out$weighted_freq <- hcc

# ---- TEST in BY groups, without an intercept --------------------------------
# by am; model mpg = hp wt / noint; test hp = 0, wt = 3;
# Only mpg, hp and wt are analysis variables here: the row missing qsec stays.
dn <- mt[complete.cases(mt[, c("mpg", "hp", "wt")]), ]
out$by_noint <- lapply(split(dn, dn$am), function(s) {
    fit <- lm(mpg ~ 0 + hp + wt, data = s)
    ftest(linearHypothesis(fit, c("hp = 0", "wt = 3")))
})
names(out$by_noint) <- c("am0", "am1")

# ---- RESTRICT ---------------------------------------------------------------
# Restricted least squares: b_r = b - A R' M (R b - r), M = (R A R')^-1,
# A = (X'WX)^-1; SSE_r the weighted residual sum of squares; error df
# n - p + q; Var(b_r) = MSE_r (A - A R' M R A).  The multipliers
# lambda = M (R b - r), their standard errors sqrt(MSE_r diag(M)), p-values
# 1 - I(min(1, t^2/edf); 1/2, (edf - 1)/2) and limits
# lambda +- se sqrt(edf qbeta(0.95, 1/2, (edf - 1)/2)).
restricted <- function(X, y, wt, R, r) {
    A <- solve(crossprod(X, wt * X))
    b <- drop(A %*% crossprod(X, wt * y))
    M <- solve(R %*% A %*% t(R))
    br <- drop(b - A %*% t(R) %*% M %*% (R %*% b - r))
    sse <- sum(wt * (y - X %*% br)^2)
    edf <- nrow(X) - ncol(X) + nrow(R)
    mse <- sse / edf
    V <- mse * (A - A %*% t(R) %*% M %*% R %*% A)
    lambda <- drop(M %*% (R %*% b - r))
    lse <- sqrt(mse * diag(M))
    tl <- lambda / lse
    qq <- sqrt(edf * qbeta(0.95, 0.5, (edf - 1) / 2))
    list(Estimate = br, StdErr = sqrt(pmax(diag(V), 0)), SSE = sse, EDF = edf, Lambda = lambda, LambdaStdErr = lse,
         LambdaProb = 1 - pbeta(pmin(1, tl^2 / edf), 0.5, (edf - 1) / 2), LambdaLower = lambda - lse * qq,
         LambdaUpper = lambda + lse * qq, V = V, MSE = mse)
}

# model mpg qsec = disp hp wt drat / clb; weight w;
# restrict hp = disp, wt + drat = -2; restrict intercept = 30;
# test wt = 0;  (on the restricted fit)
X <- model.matrix(~ disp + hp + wt + drat, data = dw)
R <- rbind(c(0, -1, 1, 0, 0), c(0, 0, 0, 1, 1), c(1, 0, 0, 0, 0))  # hp - disp, wt + drat, intercept
r <- c(0, -2, 30)
rw <- list()
for (dep in c("mpg", "qsec")) {
    x <- restricted(X, dw[[dep]], dw$w, R, r)
    # The same fit reparametrised: intercept 30, disp = hp = a, drat = -2 - wt.
    z <- lm(I(dw[[dep]] - 30 + 2 * dw$drat) ~ 0 + I(disp + hp) + I(wt - drat), data = dw, weights = w)
    x$lm_estimate <- unname(coef(z))
    x$lm_sse <- deviance(z)
    x$lm_edf <- df.residual(z)
    # TEST wt = 0 on the restricted fit: closed form, and the F of adding
    # the restriction wt = 0 to the three.
    l <- c(0, 0, 0, 1, 0)
    x$TestF <- (x$Estimate[4])^2 / drop(l %*% x$V %*% l)
    xr <- restricted(X, dw[[dep]], dw$w, rbind(R, l), c(r, 0))
    x$TestF_nested <- (xr$SSE - x$SSE) / x$MSE
    x$TestProbF <- pf(x$TestF, 1, x$EDF, lower.tail = FALSE)
    x$V <- NULL
    rw[[dep]] <- x
}
out$restrict_weighted <- rw

# model mpg = disp hp wt drat / acov; restrict hp = disp; test wt = 0;
# The heteroscedasticity-consistent covariance of the restricted estimates
# in closed form, C X' diag(e^2) X C with C = A - A R' M R A and e the
# restricted residuals; the Wald chi-square of wt = 0 under it.
d <- mt[complete.cases(mt[, vars[-2]]), ]
X <- model.matrix(~ disp + hp + wt + drat, data = d)
A <- solve(crossprod(X))
b <- drop(A %*% crossprod(X, d$mpg))
R <- rbind(c(0, -1, 1, 0, 0))
M <- solve(R %*% A %*% t(R))
br <- drop(b - A %*% t(R) %*% M %*% (R %*% b))
C <- A - A %*% t(R) %*% M %*% R %*% A
V <- C %*% crossprod(X * drop(d$mpg - X %*% br)) %*% C
out$restrict_hcc <- list(HCStdErr = sqrt(diag(V)), ChiSq = br[4]^2 / V[4, 4],
                         ProbChiSq = pchisq(br[4]^2 / V[4, 4], 1, lower.tail = FALSE))

# by am; model mpg = hp wt drat / noint clb; freq f;
# restrict wt + drat = 5, hp = 0.01;   (missing values: hp, qsec are not in
# this model, so only the rows missing hp, wt, drat or mpg drop out)
df <- mt[complete.cases(mt[, c("mpg", "hp", "wt", "drat")]) & mt$f > 0, ]
R <- rbind(c(0, 1, 1), c(1, 0, 0))
r <- c(5, 0.01)
out$restrict_noint_by <- lapply(split(df, df$am), function(s) {
    e <- expand(s)
    X <- model.matrix(~ 0 + hp + wt + drat, data = e)
    x <- restricted(X, e$mpg, rep(1, nrow(e)), R, r)
    z <- lm(I(mpg - 0.01 * hp - 5 * drat) ~ 0 + I(wt - drat), data = e)
    x$lm_estimate <- unname(coef(z))
    x$lm_sse <- deviance(z)
    x$V <- NULL
    x
})
names(out$restrict_noint_by) <- c("am0", "am1")

# model mpg = disp hp wt drat; run; reweight obs. = 3; run; restrict hp = disp;
# run;  (after an earlier model with three restrictions): observation 3 out,
# then the fit under hp = disp, that is mpg ~ I(disp + hp) + wt + drat.
d <- mt[complete.cases(mt[, c("mpg", "disp", "hp", "wt", "drat")]) & seq_len(nrow(mt)) != 3, ]
z <- lm(mpg ~ I(disp + hp) + wt + drat, data = d)
out$restrict_after_reweight <- list(Estimate = unname(coef(z)[c(1, 2, 2, 3, 4)]), SSE = deviance(z),
                                    EDF = df.residual(z))

writeLines(toJSON(out, digits = NA, auto_unbox = TRUE, pretty = TRUE), file.path(here, "public.json"))
