# Expected values of TEST and MTEST on restricted fits, with runs of signs in
# their equations, and under SINGULAR=, from base R: each TEST is the F test
# of nested fits (anova of the fit under the hypothesis, written as a
# reparametrisation with an offset, against the reparametrised restricted
# fit), each MTEST the last term of summary(manova) on a reparametrisation
# whose last term's coefficients are the hypothesis.  Rerun from the
# repository root:
#     Rscript tests/oracle/hypotheses/restricted_oracle.R
# It reads data/hyp.csv and ../report/data/stackloss.csv and writes
# restricted.json beside this file.
here <- "tests/oracle/hypotheses"
num <- function(x) if (is.na(x)) "null" else sprintf("%.17g", as.numeric(x))
obj <- function(...) {
    x <- list(...)
    paste0("{", paste0("\"", names(x), "\": ", unlist(x), collapse = ", "), "}")
}
out <- character()
add <- function(key, value) out <<- c(out, paste0("\"", key, "\": ", value))
# The F test of `null` (the fit under the hypothesis) against `fit`.
ftest <- function(null, fit) {
    a <- anova(null, fit)
    obj(F = num(a$F[2]), NumDF = num(a$Df[2]), DenDF = num(a$Res.Df[2]), ProbF = num(a[["Pr(>F)"]][2]))
}
# Wilks, Pillai and Roy of the last term of a manova fit: value, F,
# numerator and denominator DF and p.
manova_last <- function(fit) {
    one <- function(test) {
        t <- summary(fit, test = test)$stats
        r <- t[nrow(t) - 1, ]
        obj(Value = num(r[2]), F = num(r[3]), NumDF = num(r[4]), DenDF = num(r[5]), ProbF = num(r[6]))
    }
    obj(Wilks = one("Wilks"), Pillai = one("Pillai"), Roy = one("Roy"))
}

# ---- stackloss (y on x1 x2 x3) ---------------------------------------------
s <- read.csv("tests/oracle/report/data/stackloss.csv")
n <- nrow(s)
# RESTRICT x1 = x2, x3 = 0; RESTRICT x1 + x2 = 2 fix every slope (x1 = x2 =
# 1, x3 = 0): only the intercept is free, y - x1 - x2 = b0.  TEST intercept
# = -60.
fixed <- lm(I(y - x1 - x2) ~ 1, data = s)
add("stack_fixed", obj(intercept = ftest(lm(I(y - x1 - x2) ~ 0 + offset(rep(-60, n)), data = s), fixed),
                       estimate = num(coef(fixed)[1])))
# RESTRICT x1 = x2: y = b0 + b (x1 + x2) + b3 x3.
tied <- lm(y ~ I(x1 + x2) + x3, data = s)
add("stack_tied", obj(
    x1 = ftest(lm(y ~ x3, data = s), tied),                                        # TEST x1 = 0
    x1_x2_one = ftest(lm(y ~ x3 + offset(0.5 * (x1 + x2)), data = s), tied),       # TEST x1 + x2 = 1
    two = ftest(lm(y ~ 1 + offset(-0.1 * x3), data = s), tied)))                   # TEST x1 = 0, x3 = -0.1

# ---- hyp.csv ----------------------------------------------------------------
d <- read.csv(file.path(here, "data/hyp.csv"))
full <- lm(y ~ x1 + x2 + x3, data = d)
# Runs of signs: x1 - - x2 = 0 is x1 + x2 = 0 (b2 = -b1), x1 + - x2 = 0 is
# x1 - x2 = 0 (b2 = b1), x1 - - x2 = 1 is x1 + x2 = 1 (b2 = 1 - b1).
add("signs", obj(plus = ftest(lm(y ~ I(x1 - x2) + x3, data = d), full),
                 minus = ftest(lm(y ~ I(x1 + x2) + x3, data = d), full),
                 constant = ftest(lm(y ~ I(x1 - x2) + x3 + offset(x2), data = d), full)))
# RESTRICT x1 - - x2 = 1: x2 = 1 - x1, so y - x2 = b0 + b1 (x1 - x2) + b3 x3.
r <- lm(I(y - x2) ~ I(x1 - x2) + x3, data = d)
add("restrict_signs", obj(x1 = num(coef(r)[2]), x2 = num(1 - coef(r)[2]), x3 = num(coef(r)[3]),
                          intercept = num(coef(r)[1]), SSE = num(deviance(r)), EDF = num(df.residual(r))))

# Multivariate: y and w on x1 x2 x3.
# MTEST x1 - - x2 (x1 + x2 = 0): b1 x1 + b2 x2 = (b1 + b2) x1 + b2 (x2 - x1).
add("mtest_signs", manova_last(manova(cbind(y, w) ~ x3 + I(x2 - x1) + x1, data = d)))
# MTEST x1, x1 + 0.001*x2: the joint test of x1 and x2.
add("mtest_near", manova_last(manova(cbind(y, w) ~ x3 + cbind(x1, x2), data = d)))
# RESTRICT x1 = x2 on the multivariate fit, MTEST x1: the common slope.
add("mtest_restricted", manova_last(manova(cbind(y, w) ~ x3 + I(x1 + x2), data = d)))

writeLines(c("{", paste0("  ", out, c(rep(",", length(out) - 1), "")), "}"), file.path(here, "restricted.json"))
