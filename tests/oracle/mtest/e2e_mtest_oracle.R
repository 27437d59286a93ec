# MTEST end to end: writes tests/e2e/data/mtest.csv (three BY groups of 20
# seeded rows, the first the rows of mtest_data.csv), mtest1.csv (that
# first group), mtest_small.csv (its first five rows) and
# tests/e2e/mtest.expect with the values of car::linearHypothesis (SSPE,
# SSPH, the statistics of Wilks, Pillai and Roy with their F
# approximations) and stats::cancor for the statements of tests/e2e/mtest.lfx.
# The Hotelling-Lawley rows of s >= 2 use McKeon's form, checked against
# statsmodels in the unit tests (mtest_statsmodels.py); here the
# Hotelling-Lawley row is checked for s = 1 only, where every form is exact.
# Run: Rscript tests/oracle/mtest/e2e_mtest_oracle.R (from the repository root).
suppressMessages(library(car))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
root <- normalizePath(file.path(here, "..", "..", ".."))
first <- read.csv(file.path(here, "mtest_data.csv"))
set.seed(31)
more <- do.call(rbind, lapply(2:3, function(g) {
  n <- 20
  x1 <- round(rnorm(n, 10, 3), 2); x2 <- round(runif(n, 0, 8), 2); x3 <- round(rnorm(n, 0, 2), 2)
  y1 <- round(1 + 0.2 * x1 + 0.3 * x3 + rnorm(n), 3); y2 <- round(2 - 0.1 * x2 + 0.4 * x3 + rnorm(n), 3)
  y3 <- round(-1 + 0.1 * x1 + 0.1 * x2 + rnorm(n), 3)
  data.frame(g = g, y1, y2, y3, x1, x2, x3)
}))
d <- rbind(cbind(g = 1, first), more)
write.csv(d, file.path(root, "tests/e2e/data/mtest.csv"), row.names = FALSE, quote = FALSE)
write.csv(first, file.path(root, "tests/e2e/data/mtest1.csv"), row.names = FALSE, quote = FALSE)
write.csv(first[1:5, ], file.path(root, "tests/e2e/data/mtest_small.csv"), row.names = FALSE, quote = FALSE)

out <- file(file.path(root, "tests/e2e/mtest.expect"), "w")
w <- function(...) cat(..., "\n", sep = "", file = out)
w("# Written by tests/oracle/mtest/e2e_mtest_oracle.R from R (car, cancor); do not edit.")
w("exit 2")
# The tree walk of the JSON document: every node of step `s` named `name`.
nodes <- function(s, name) sprintf(paste0('[n for n in (lambda f: f(f, doc["steps"][%d]["output"]))(lambda f, ns: ',
  '[m for n in ns for m in [n] + f(f, n.get("children", []))]) if n.get("name") == "%s"]'), s, name)
near <- function(expr, value, tol = 1e-8)
  w(sprintf("json abs(%s - %.17g) <= %g * max(1, abs(%.17g))", expr, value, tol, value))
names4 <- c("Wilks", "Pillai", "HL", "Roy")
statrow <- function(step, k, lh, which = c(1, 2, 4)) {
  eig <- Re(eigen(qr.coef(qr(lh$SSPE), lh$SSPH), symmetric = FALSE)$values)
  st <- list(car:::Wilks(eig, lh$df, lh$df.residual), car:::Pillai(eig, lh$df, lh$df.residual),
             car:::HL(eig, lh$df, lh$df.residual), car:::Roy(eig, lh$df, lh$df.residual))
  for (i in which) {
    s <- st[[i]]; row <- sprintf('%s[%d]["rows"][%d]', nodes(step, "MultStat"), k, i - 1)
    near(sprintf('%s["Value"]', row), s[1]); near(sprintf('%s["FValue"]', row), s[2])
    near(sprintf('%s["NumDF"]', row), s[3]); near(sprintf('%s["DenDF"]', row), s[4])
    near(sprintf('%s["ProbF"]', row), pf(s[2], s[3], s[4], lower.tail = FALSE))
  }
}
# The lower triangle of a symmetric matrix node (column j of row i: the row's
# j-th value after its name).
matrix_check <- function(step, name, k, M) {
  p <- nrow(M)
  for (i in 1:p) for (j in 1:i)
    near(sprintf('list(%s[%d]["rows"][%d].values())[%d]', nodes(step, name), k, i - 1, j), M[i, j])
}

d1 <- d[d$g == 1, ]
fit <- lm(cbind(y1, y2, y3) ~ x1 + x2 + x3, data = d1)
# Step 0, statement 1: MTEST x1, x2 / PRINT CANPRINT.
lh <- linearHypothesis(fit, c("x1 = 0", "x2 = 0"))
statrow(0, 0, lh)
matrix_check(0, "ErrorSSCP", 0, lh$SSPE)
matrix_check(0, "HypothesisSSCP", 0, lh$SSPH)
rx <- residuals(lm(cbind(x1, x2) ~ x3, data = d1)); ry <- residuals(lm(cbind(y1, y2, y3) ~ x3, data = d1))
cc <- cancor(rx, ry)$cor^2
for (i in seq_along(cc)) near(sprintf('%s[0]["rows"][%d]["SquCanCorr"]', nodes(0, "CanCorr"), i - 1), cc[i])
# Statement 2: all: MTEST / CANPRINT (every regressor).
lh <- linearHypothesis(fit, c("x1 = 0", "x2 = 0", "x3 = 0"))
statrow(0, 1, lh)
cc <- cancor(d1[, c("x1", "x2", "x3")], d1[, c("y1", "y2", "y3")])$cor^2
for (i in seq_along(cc)) near(sprintf('%s[1]["rows"][%d]["SquCanCorr"]', nodes(0, "CanCorr"), i - 1), cc[i])
# Statement 3: MTEST y1 - y2, y2 - y3, x1 / PRINT (P = t(M)); s = 1, so the
# Hotelling-Lawley row is exact too.
P <- t(rbind(c(1, -1, 0), c(0, 1, -1)))
lh <- linearHypothesis(fit, "x1 = 0", P = P)
statrow(0, 2, lh, 1:4)
matrix_check(0, "ErrorSSCP", 1, lh$SSPE)
matrix_check(0, "HypothesisSSCP", 1, lh$SSPH)
# Statement 4: MTEST x1 - x2 = 0.1 / MSTAT=EXACT: s = 1, the exact
# p-values equal the F p-values.
lh <- linearHypothesis(fit, matrix(c(0, 1, -1, 0), 1), rhs = matrix(0.1, 1, 3))  # the constant of every response
statrow(0, 3, lh, 1:4)
for (i in c(0, 2, 3))
  w(sprintf('json abs(%s[3]["rows"][%d]["PValue"] - %s[3]["rows"][%d]["ProbF"]) <= 1e-8',
            nodes(0, "MultStat"), i, nodes(0, "MultStat"), i))
# Statement 5: an equation mixing a dependent and a regressor.
w("log ERROR: An equation of MTEST 5 (line 12) mixes dependent variables and regressors; the statements after it are not run for this model.")
# Step 1: an intercept-only model: no hypothesis rows, every F missing.
w(sprintf('json %s[0]["rows"][0]["Value"] == 1 and %s[0]["rows"][0]["FValue"] is None', nodes(1, "MultStat"),
          nodes(1, "MultStat")))
# Step 2: three BY groups, two statements: each group's own tests, each
# statement with its own equations in every group.
for (g in 1:3) {
  fg <- lm(cbind(y1, y2, y3) ~ x1 + x2 + x3, data = d[d$g == g, ])
  statrow(2, 2 * (g - 1), linearHypothesis(fg, c("x1 = 0", "x2 = 0")))
  statrow(2, 2 * (g - 1) + 1, linearHypothesis(fg, "x3 = 0", P = P), 1:4)
}
# Step 3: more responses than error degrees of freedom (5 rows, 3
# regressors: 1 error df, 3 responses).
w("log ERROR: The error degrees of freedom are fewer than the number of dependent variables")
w(sprintf('json len(%s) == 0', nodes(3, "MultStat")))
close(out)
