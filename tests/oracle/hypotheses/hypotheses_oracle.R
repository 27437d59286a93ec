# Expected values of the TEST and RESTRICT statements, from R (car's
# linearHypothesis, anova, sandwich's vcovHC and closed-form restricted
# least squares).  Rerun from the repository root:
#     Rscript tests/oracle/hypotheses/hypotheses_oracle.R
# It writes the data sets under data/ and hypotheses.json beside this file.
suppressPackageStartupMessages({
    library(car)
    library(sandwich)
})
here <- "tests/oracle/hypotheses"
num <- function(x) if (is.na(x)) "null" else sprintf("%.17g", as.numeric(x))
obj <- function(...) {
    x <- list(...)
    paste0("{", paste0("\"", names(x), "\": ", unlist(x), collapse = ", "), "}")
}
vec <- function(x) paste0("[", paste(vapply(x, num, ""), collapse = ", "), "]")
mat <- function(m) paste0("[", paste(vapply(seq_len(nrow(m)), function(i) vec(m[i, ]), ""), collapse = ", "), "]")

# ---- data ----------------------------------------------------------------
set.seed(20261214)
n <- 40
d <- data.frame(x1 = round(runif(n, 0, 10), 2), x2 = round(runif(n, 0, 10), 2),
                x3 = round(rnorm(n, 5, 2), 2), x4 = round(rnorm(n, 0, 3), 2))
d$y <- round(3 + 0.8 * d$x1 + 0.7 * d$x2 - 0.5 * d$x3 + 0.4 * d$x4 + rnorm(n, 0, 1.5) * (1 + d$x1 / 5), 2)
d$w <- round(-1 + 0.3 * d$x1 + 0.9 * d$x2 + 0.6 * d$x3 + 0.2 * d$x4 + rnorm(n, 0, 2), 2)
d$xa <- d$x1 + d$x2                       # aliased with x1 and x2
d$xbig <- d$x2 * 1e8                      # x2 in large units
d$yperf <- 1 + 2 * d$x1 + 3 * d$x2        # a perfect fit
write.csv(d, file.path(here, "data/hyp.csv"), row.names = FALSE, quote = FALSE)

# Two BY groups: in group 1 y depends on x1 only, in group 2 on x1 and x2.
set.seed(7)
m <- 30
b <- data.frame(g = rep(1:2, each = m), x1 = round(runif(2 * m, 0, 10), 2), x2 = round(runif(2 * m, 0, 10), 2))
b$y <- round(ifelse(b$g == 1, 2 + 1.5 * b$x1, 2 + 1.5 * b$x1 + 1.2 * b$x2) + rnorm(2 * m, 0, 1), 2)
write.csv(b, file.path(here, "data/byg.csv"), row.names = FALSE, quote = FALSE)
d <- read.csv(file.path(here, "data/hyp.csv"))
b <- read.csv(file.path(here, "data/byg.csv"))

out <- character()
add <- function(key, value) out <<- c(out, paste0("\"", key, "\": ", value))
ftest <- function(h) obj(F = num(h$F[2]), NumDF = num(h$Df[2]), DenDF = num(h$Res.Df[2]), ProbF = num(h[["Pr(>F)"]][2]))

# ---- TEST ------------------------------------------------------------------
full <- lm(y ~ x1 + x2 + x3, data = d)
t1 <- coef(summary(full))["x1", "t value"]
add("test_x1", obj(F = num(t1^2), t = num(t1), lh = ftest(linearHypothesis(full, "x1 = 0"))))
add("test_chain", ftest(linearHypothesis(full, c("x1 - x2 = 0", "x2 = 0"))))
add("test_constant", ftest(linearHypothesis(full, "x1 = 3")))
add("test_chain3", ftest(linearHypothesis(full, c("x1 - x2 = 0", "x2 - x3 = 0", "x3 = 0.5"))))

# PRINT: L G L' and L b - c, (L G L')^-1 and (L G L')^-1 (L b - c), for
# TEST x1 - x2 = 0, x3 = 0.5 (columns Intercept x1 x2 x3).
X <- model.matrix(full)
G <- solve(crossprod(X))
L <- rbind(c(0, 1, -1, 0), c(0, 0, 0, 1))
cc <- c(0, 0.5)
LGL <- L %*% G %*% t(L)
Lb <- drop(L %*% coef(full)) - cc
add("print", obj(TestCov = mat(cbind(LGL, Lb)), InvTestCov = mat(cbind(solve(LGL), solve(LGL) %*% Lb)),
                 lh = ftest(linearHypothesis(full, L, cc))))

# Two dependents, labelled: TEST x1 = 0, x2 = 0.
two <- list()
for (dep in c("y", "w")) {
    f <- lm(as.formula(paste(dep, "~ x1 + x2 + x3")), data = d)
    h <- linearHypothesis(f, c("x1 = 0", "x2 = 0"))
    two[[dep]] <- obj(MS = num(h[["Sum of Sq"]][2] / 2), MSE = num(deviance(f) / df.residual(f)), F = num(h$F[2]),
                      ProbF = num(h[["Pr(>F)"]][2]))
}
add("two_dependents", obj(y = two$y, w = two$w))

# x2 in units of 1e8: a valid test, not singular.
big <- lm(y ~ x1 + xbig, data = d)
add("large_units", obj(F = num(coef(summary(big))["xbig", "t value"]^2)))

# Aliased model y = x1 x2 xa (xa = x1 + x2, left out): x1 + xa = 0 is
# estimable (orthogonal to the null vector (0, 1, 1, -1)), and every
# solution gives it the value of x1 in the fit without xa.
ali <- lm(y ~ x1 + x2, data = d)
add("aliased_estimable", ftest(linearHypothesis(ali, "x1 = 0")))

# Perfect fit: yperf = 1 + 2 x1 + 3 x2 exactly; TEST x1 = 0 has F = .I.

# ---- heteroscedasticity-consistent tests --------------------------------------
for (k in 0:3) {
    type <- paste0("HC", k)
    h <- linearHypothesis(full, c("x1 = 0", "x2 - x3 = 1"), vcov. = vcovHC(full, type = type), test = "Chisq")
    add(paste0("hcc_", k), obj(ChiSq = num(h$Chisq[2]), DF = num(h$Df[2]), ProbChiSq = num(h[["Pr(>Chisq)"]][2])))
}
hw <- lm(w ~ x1 + x2 + x3, data = d)
h <- linearHypothesis(hw, c("x1 = 0", "x2 - x3 = 1"), vcov. = vcovHC(hw, type = "HC0"), test = "Chisq")
add("hcc_0_w", obj(ChiSq = num(h$Chisq[2]), ProbChiSq = num(h[["Pr(>Chisq)"]][2])))

# ---- RESTRICT ---------------------------------------------------------------
# model y w = x1 x2 x3 x4; restrict x1 = x2, x3 + x4 = 1; restrict x1 + x2 = 1;
# Closed form: b_r = b - A R' (R A R')^-1 (R b - r), A = (X'X)^-1;
# Var(b_r) = MSE_r (A - A R' (R A R')^-1 R A); error df n - p + q.  The
# Lagrange multipliers lambda = (R A R')^-1 (R b - r) with standard errors
# sqrt(MSE_r diag((R A R')^-1)); their p-values 1 - I(min(1, t^2 / edf);
# 1/2, (edf - 1)/2) and limits lambda +- se sqrt(edf qbeta(0.95, 1/2, (edf - 1)/2)).
R <- rbind(c(0, 1, -1, 0, 0), c(0, 0, 0, 1, 1), c(0, 1, 1, 0, 0))
r <- c(0, 1, 1)
restricted <- function(dep, R, r) {
    f <- lm(as.formula(paste(dep, "~ x1 + x2 + x3 + x4")), data = d)
    X <- model.matrix(f)
    A <- solve(crossprod(X))
    b <- coef(f)
    M <- solve(R %*% A %*% t(R))
    br <- drop(b - A %*% t(R) %*% M %*% (R %*% b - r))
    yv <- d[[dep]]
    sse <- sum((yv - X %*% br)^2)
    edf <- nrow(X) - ncol(X) + nrow(R)
    mse <- sse / edf
    V <- mse * (A - A %*% t(R) %*% M %*% R %*% A)
    se <- sqrt(pmax(diag(V), 0))
    lambda <- drop(M %*% (R %*% b - r))
    lse <- sqrt(mse * diag(M))
    tl <- lambda / lse
    pl <- 1 - pbeta(pmin(1, tl^2 / edf), 0.5, (edf - 1) / 2)
    qq <- sqrt(edf * qbeta(0.95, 0.5, (edf - 1) / 2))
    list(estimate = br, stderr = se, sse = sse, edf = edf, lambda = lambda, lse = lse, lp = pl,
         lower = lambda - lse * qq, upper = lambda + lse * qq, unrestricted = f,
         f = ((sse - deviance(f)) / nrow(R)) / (deviance(f) / df.residual(f)))
}
res <- list()
for (dep in c("y", "w")) {
    x <- restricted(dep, R, r)
    # The reparametrised fit: x1 = x2 = 1/2, x4 = 1 - x3.
    d$dep <- d[[dep]]
    z <- lm(dep ~ offset(0.5 * x1 + 0.5 * x2 + x4) + I(x3 - x4), data = d)
    res[[dep]] <- obj(Estimate = vec(x$estimate), StdErr = vec(x$stderr), SSE = num(x$sse), EDF = num(x$edf),
                      lm_intercept = num(coef(z)[1]), lm_x3 = num(coef(z)[2]), lm_sse = num(deviance(z)),
                      lm_edf = num(df.residual(z)),
                      Lambda = vec(x$lambda), LambdaStdErr = vec(x$lse), LambdaProb = vec(x$lp),
                      LambdaLower = vec(x$lower), LambdaUpper = vec(x$upper),
                      TestF = num(x$f), TestF_anova = num(anova(z, lm(dep ~ x1 + x2 + x3 + x4, data = d))$F[2]))
}
add("restrict", obj(y = res$y, w = res$w))
# A second model with one restriction: x1 = x2.
x <- restricted("y", rbind(c(0, 1, -1, 0, 0)), 0)
add("restrict_second", obj(Estimate = vec(x$estimate), StdErr = vec(x$stderr), SSE = num(x$sse), EDF = num(x$edf)))

# ---- BY groups --------------------------------------------------------------
# model y = x1 x2 / selection=forward slentry=0.05: group 1 selects x1
# only (x2's entry p-value is above 0.05), group 2 both.
by <- list()
for (g in 1:2) {
    s <- b[b$g == g, ]
    one <- lm(y ~ x1, data = s)
    entry <- anova(one, lm(y ~ x1 + x2, data = s))[["Pr(>F)"]][2]
    f <- if (g == 1) one else lm(y ~ x1 + x2, data = s)
    cf <- coef(summary(f))
    by[[g]] <- obj(x2_entry_p = num(entry), F_x1 = num(cf["x1", "t value"]^2),
                   F_x2 = if (g == 2) num(cf["x2", "t value"]^2) else "null")
}
add("by_groups", obj(g1 = by[[1]], g2 = by[[2]]))

# RESTRICT x1 = x2 in each BY group of byg: the fit y ~ I(x1 + x2).
rb <- list()
for (g in 1:2) {
    f <- lm(y ~ I(x1 + x2), data = b[b$g == g, ])
    rb[[g]] <- obj(Intercept = num(coef(f)[1]), x = num(coef(f)[2]), SSE = num(deviance(f)), EDF = num(df.residual(f)))
}
add("restrict_by_groups", obj(g1 = rb[[1]], g2 = rb[[2]]))

# RESTRICT intercept = 0 on stackloss (tests/oracle/report/data): the fit
# without an intercept.
s <- stackloss
names(s) <- c("x1", "x2", "x3", "y")
f <- lm(y ~ 0 + x1 + x2 + x3, data = s)
add("restrict_intercept", obj(Estimate = vec(coef(f)), SSE = num(deviance(f)), EDF = num(df.residual(f))))

writeLines(paste0("{\n  ", paste(out, collapse = ",\n  "), "\n}"), file.path(here, "hypotheses.json"))

# ---- the end-to-end program tests/e2e/hypotheses.lfx ---------------------------
invisible(file.copy(file.path(here, "data/hyp.csv"), "tests/e2e/data/hyp.csv", overwrite = TRUE))
flat <- '(lambda f: f(f, doc["steps"][0]["output"]))(lambda f, ns: [m for n in ns for m in [n] + f(f, n.get("children", []))])'
pick <- function(name, k, row, column) sprintf('[n for n in %s if n.get("name") == "%s"][%d]["rows"][%d]["%s"]', flat, name, k, row, column)
close_to <- function(expr, value, tol) sprintf("json abs(%s - %.17g) <= %g * abs(%.17g)", expr, value, tol, value)
x_chain <- linearHypothesis(full, c("x1 - x2 = 0", "x2 = 0"))
hc2 <- linearHypothesis(full, c("x1 = 0", "x2 - x3 = 1"), vcov. = vcovHC(full, type = "HC2"), test = "Chisq")
ry <- restricted("y", R, r)
rw <- restricted("w", R, r)
r2 <- restricted("y", rbind(c(0, 1, -1, 0, 0)), 0)
e2e <- c("# Written by tests/oracle/hypotheses/hypotheses_oracle.R from R (car, sandwich); do not edit.",
         "exit 0",
         "out Test 1 Results for the Dependent Variables",
         "out Test both Results Using Heteroscedasticity Consistent Covariance Estimates",
         "out The rows named RESTRICT hold the Lagrange multipliers",
         "nolog ERROR",
         "nolog WARNING",
         "log NOTE: Sequential parameter estimates are not available with linear restrictions; SEQB is ignored.",
         close_to(pick("TestANOVA", 0, 0, "FValue"), x_chain$F[2], 1e-9),
         close_to(pick("TestANOVA", 0, 0, "ProbF"), x_chain[["Pr(>F)"]][2], 1e-8),
         close_to(pick("ACovTestANOVA", 2, 0, "ChiSq"), hc2$Chisq[2], 1e-8),
         close_to(pick("ACovTestANOVA", 2, 0, "ProbChiSq"), hc2[["Pr(>Chisq)"]][2], 1e-8),
         close_to(pick("ParameterEstimates", 2, 3, "Estimate"), ry$estimate[4], 1e-9),
         close_to(pick("ParameterEstimates", 2, 5, "Estimate"), ry$lambda[1], 1e-8),
         close_to(pick("ParameterEstimates", 3, 3, "Estimate"), rw$estimate[4], 1e-9),
         close_to(pick("ParameterEstimates", 4, 3, "Estimate"), r2$estimate[4], 1e-9),
         sprintf('json [r["Variable"] for r in [n for n in %s if n.get("name") == "ParameterEstimates"][4]["rows"]][5:] == ["RESTRICT"]', flat))
writeLines(e2e, "tests/e2e/hypotheses.expect")
