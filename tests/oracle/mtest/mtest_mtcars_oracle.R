# MTEST end to end on R's mtcars: three dependents (mpg, qsec, drat) on four
# regressors (wt, hp, disp, carb), unweighted, with WEIGHT gear and BY cyl.
# Writes tests/e2e/data/mtcars_mv.csv (mtcars sorted by cyl, with a missing
# dependent and a missing regressor, and y4 = wt + carb, a dependent that
# the regressors fit exactly), tests/e2e/mtest_mtcars.expect for
# tests/e2e/mtest_mtcars.lfx and mtest_mtcars_groups.expect for
# tests/e2e/mtest_mtcars_groups.lfx.  Expected values:
# - Wilks, Pillai and Roy (value, F, df, p), the SSPE and SSPH, the
#   transformed responses (P = t(M)): car::linearHypothesis on the
#   multivariate lm; the weighted model as the unweighted lm of the rows
#   scaled by sqrt(weight) (the intercept a column of sqrt(weight));
# - the Hotelling-Lawley row: statsmodels' multivariate_stats (McKeon's
#   approximation, hl_statsmodels.py) where our form is McKeon's, car's
#   (Pillai-Samson) row where it is not (s = 1, or error df - p = 0);
# - squared canonical correlations: stats::cancor, over all regressors and,
#   for MTEST wt, hp, partial given disp and carb (on the residuals);
# - the CanCorr rows: their formulas below, the likelihood ratio of the
#   later roots with car's Wilks form;
# - MSTAT=EXACT with s = 2: Wilks' exact p-value is Rao's F p-value (exact
#   when q = 2), Pillai's with its degrees of freedom scaled as written
#   below, the Hotelling-Lawley trace and Roy's root against a seeded Monte
#   Carlo of the null (Wishart draws) within 4 standard errors;
# - DETAILS: L (X'X)^-1 L' and L B - c, their inverse, M, and eigenvectors
#   that solve H v = theta (E + H) v with car's E and H.
# Run: Rscript tests/oracle/mtest/mtest_mtcars_oracle.R (from the repository
# root; it calls /usr/bin/python3 with statsmodels).
suppressMessages(library(car))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
root <- normalizePath(file.path(here, "..", "..", ".."))

d <- mtcars[order(mtcars$cyl), c("cyl", "gear", "mpg", "qsec", "drat", "wt", "hp", "disp", "carb")]
d$y4 <- d$wt + d$carb
d["Fiat 128", "qsec"] <- NA
d["Camaro Z28", "wt"] <- NA
write.csv(d, file.path(root, "tests/e2e/data/mtcars_mv.csv"), row.names = FALSE, quote = FALSE, na = "")
cc <- d[complete.cases(d[, c("mpg", "qsec", "drat", "wt", "hp", "disp", "carb")]), ]

# Two programs, so that each stays quick to sweep for faults: the steps
# below are numbered across both; `local` is each step's number in its own
# program and the expectations go to that program's file.
outs <- list(a = file(file.path(root, "tests/e2e/mtest_mtcars.expect"), "w"),
             b = file(file.path(root, "tests/e2e/mtest_mtcars_groups.expect"), "w"))
out <- outs$a
w <- function(...) cat(..., "\n", sep = "", file = out)
for (o in outs) {
  out <- o
  w("# Written by tests/oracle/mtest/mtest_mtcars_oracle.R from R (car, cancor) and statsmodels; do not edit.")
}
out <- outs$a; w("exit 0")
out <- outs$b; w("exit 2")  # the BY group with too few error df logs an error
program <- c("a", "a", "b", "a", "b", "b", "b")
local <- c(0, 1, 0, 2, 1, 2, 3)
section <- function(step) out <<- outs[[program[step + 1]]]
nodes <- function(s, name) sprintf(paste0('[n for n in (lambda f: f(f, doc["steps"][%d]["output"]))(lambda f, ns: ',
  '[m for n in ns for m in [n] + f(f, n.get("children", []))]) if n.get("name") == "%s"]'), local[s + 1], name)
near <- function(expr, value, tol = 1e-8)
  w(sprintf("json abs(%s - %.17g) <= %g * max(1, abs(%.17g))", expr, value, tol, value))
py <- function(x) paste0("[", paste(sprintf("%.17g", x), collapse = ", "), "]")

# Eigenvalues of E^-1 H (car's) and of (E + H)^-1 H.
lambdas <- function(lh) sort(pmax(Re(eigen(qr.coef(qr(lh$SSPE), lh$SSPH), symmetric = FALSE)$values), 0),
                             decreasing = TRUE)
hl_mckeon <- function(theta, p, q, ve) {
  line <- system2("/usr/bin/python3", c(file.path(here, "hl_statsmodels.py"), p, q, ve, sprintf("%.17g", theta)),
                  stdout = TRUE)
  as.numeric(strsplit(line, " ")[[1]])
}
# The MultStat rows of table k of step `step`: car's statistics, the
# Hotelling-Lawley row from statsmodels when `mckeon`.
statrows <- function(step, k, lh, mckeon) {
  eig <- lambdas(lh); p <- length(eig); q <- lh$df; ve <- lh$df.residual
  st <- list(car:::Wilks(eig, q, ve), car:::Pillai(eig, q, ve), car:::HL(eig, q, ve), car:::Roy(eig, q, ve))
  st <- lapply(st, function(s) c(s, pf(s[2], s[3], s[4], lower.tail = FALSE)))
  if (mckeon) st[[3]] <- hl_mckeon(eig / (1 + eig), p, q, ve)
  for (i in 1:4) {
    row <- sprintf('%s[%d]["rows"][%d]', nodes(step, "MultStat"), k, i - 1)
    for (j in 1:5) near(sprintf('%s["%s"]', row, c("Value", "FValue", "NumDF", "DenDF", "ProbF")[j]), st[[i]][j])
  }
  invisible(st)
}
matrix_check <- function(step, name, k, M, symmetric = TRUE) {
  for (i in 1:nrow(M)) for (j in if (symmetric) 1:i else 1:ncol(M))
    near(sprintf('list(%s[%d]["rows"][%d].values())[%d]', nodes(step, name), k, i - 1, j), M[i, j])
}
# The CanCorr rows of roots theta (descending, min(p, q) of them).
canrows <- function(step, k, lh, cancor2) {
  eig <- lambdas(lh); p <- length(eig); q <- lh$df; ve <- lh$df.residual
  t <- min(p, q); th <- eig[1:t] / (1 + eig[1:t]); l <- ve + q + 1; bound <- 1
  stopifnot(length(cancor2) == t, max(abs(cancor2 - th)) < 1e-10)
  for (i in 1:t) {
    row <- sprintf('%s[%d]["rows"][%d]', nodes(step, "CanCorr"), k, i - 1)
    rho <- sqrt(th[i])
    adj <- NA
    others <- th[-i]
    if (th[i] >= 1e-4 && all(abs(th[i] - others) >= 0.02)) {
      T <- sum(others / (th[i] - others))
      delta <- 0.5 * (1 - th[i]) / (rho * (l - 1)) * (q - 2 + p - th[i] + 2 * (1 - th[i]) * T)
      if (delta >= 0 && rho - delta <= bound) { adj <- rho - delta; bound <- adj }
    }
    wl <- car:::Wilks(eig[i:p], q - i + 1, ve)
    vals <- c(CanCorr = rho, StdErr = (1 - th[i]) / sqrt(l - 1), SquCanCorr = cancor2[i],
              Eigenvalue = eig[i], Proportion = eig[i] / sum(eig[1:t]), Cumulative = sum(eig[1:i]) / sum(eig[1:t]),
              LikelihoodRatio = prod(1 - th[i:t]), FValue = wl[2], NumDF = wl[3], DenDF = wl[4],
              ProbF = pf(wl[2], wl[3], wl[4], lower.tail = FALSE))
    if (i < t) vals <- c(vals, Difference = eig[i] - eig[i + 1])
    for (n in names(vals)) near(sprintf('%s["%s"]', row, n), vals[[n]])
    if (is.na(adj)) w(sprintf('json %s["AdjCanCorr"] is None', row)) else near(sprintf('%s["AdjCanCorr"]', row), adj)
  }
  w(sprintf('json len(%s[%d]["rows"]) == %d', nodes(step, "CanCorr"), k, t))
}
partial_cancor <- function(data, xs, ys, given, weights = NULL) {
  f <- function(v) residuals(lm(as.formula(paste0("cbind(", paste(v, collapse = ","), ") ~ ",
                                                   paste(given, collapse = "+"))), data = data, weights = weights))
  sw <- if (is.null(weights)) 1 else sqrt(weights)
  cancor(sw * f(xs), sw * f(ys), xcenter = FALSE, ycenter = FALSE)$cor^2
}
P <- t(rbind(c(1, -1, 0), c(0, 1, -1)))

section(0)
# Step 0: unweighted.
fit <- lm(cbind(mpg, qsec, drat) ~ wt + hp + disp + carb, data = cc)
# MTEST wt, hp / PRINT CANPRINT DETAILS (p = 3, q = 2, s = 2).
lh <- linearHypothesis(fit, c("wt = 0", "hp = 0"))
statrows(0, 0, lh, TRUE)
matrix_check(0, "ErrorSSCP", 0, lh$SSPE)
matrix_check(0, "HypothesisSSCP", 0, lh$SSPH)
canrows(0, 0, lh, partial_cancor(cc, c("wt", "hp"), c("mpg", "qsec", "drat"), c("disp", "carb")))
X <- model.matrix(fit); B <- coef(fit)
L <- rbind(c(0, 1, 0, 0, 0), c(0, 0, 1, 0, 0))
LGL <- L %*% solve(crossprod(X)) %*% t(L); LB <- L %*% B
matrix_check(0, "MTestCov", 0, cbind(LGL, LB), FALSE)
matrix_check(0, "InvMTestCov", 0, cbind(solve(LGL), solve(LGL) %*% LB), FALSE)
E <- lh$SSPE; H <- lh$SSPH; theta <- lambdas(lh) / (1 + lambdas(lh))
for (i in 1:3) near(sprintf('list(%s[0]["rows"][%d].values())[1]', nodes(0, "Eigenvalues"), i - 1), theta[i])
# Each row of the Eigenvectors table is a vector v with H v = theta (E + H) v.
for (i in 1:2)
  w(sprintf(paste0('json (lambda v, E, H, t: max(abs(sum(H[a][b] * v[b] - t * (E[a][b] + H[a][b]) * v[b] ',
                   'for b in range(3))) for a in range(3)) <= 1e-8 * max(abs(x) for x in v) * %.17g)',
                   '([list(%s[0]["rows"][%d].values())[j + 1] for j in range(3)], %s, %s, %.17g)'),
            max(abs(E + H)), nodes(0, "Eigenvectors"), i - 1,
            paste0("[", paste(apply(E, 1, py), collapse = ", "), "]"),
            paste0("[", paste(apply(H, 1, py), collapse = ", "), "]"), theta[i]))
# MTEST / CANPRINT: every regressor (q = 4, s = 3).
lh <- linearHypothesis(fit, c("wt = 0", "hp = 0", "disp = 0", "carb = 0"))
statrows(0, 1, lh, TRUE)
canrows(0, 1, lh, cancor(cc[, c("wt", "hp", "disp", "carb")], cc[, c("mpg", "qsec", "drat")])$cor^2)
# MTEST mpg - qsec, qsec - drat, wt / PRINT DETAILS (P = t(M); s = 1).
lh <- linearHypothesis(fit, "wt = 0", P = P)
statrows(0, 2, lh, FALSE)
matrix_check(0, "ErrorSSCP", 1, lh$SSPE)
matrix_check(0, "HypothesisSSCP", 1, lh$SSPH)
M <- t(P); colnames(M) <- c("mpg", "qsec", "drat")
for (i in 1:2) for (j in 1:3) near(sprintf('%s[0]["rows"][%d]["%s"]', nodes(0, "MTransform"), i - 1, colnames(M)[j]), M[i, j])
# MTEST disp, carb = 0.2 / MSTAT=EXACT (s = 2; the constant goes to car as
# a right-hand-side matrix, one column per response).
lh <- linearHypothesis(fit, rbind(c(0, 0, 0, 1, 0), c(0, 0, 0, 0, 1)), rhs = rbind(rep(0, 3), rep(0.2, 3)))
st <- statrows(0, 3, lh, TRUE)
ms <- sprintf('%s[3]["rows"]', nodes(0, "MultStat"))
near(sprintf('%s[0]["PValue"]', ms), st[[1]][5])
p <- 3; q <- 2; ve <- lh$df.residual; s <- 2
k <- ((s - p + ve) * s * (q + 2 + ve) * (ve + q - 1) / ((q - p + ve) * ve) - 2) / (s * (q + ve))
near(sprintf('%s[1]["PValue"]', ms), pf(st[[2]][2], st[[2]][3] * k, st[[2]][4] * k, lower.tail = FALSE))
set.seed(20261215)
draws <- 200000
null <- t(replicate(draws, {
  Ze <- matrix(rnorm(ve * p), ve); Zh <- matrix(rnorm(q * p), q)
  Ri <- backsolve(chol(crossprod(Ze)), diag(p))  # E^-1 H has the roots of Ri' H Ri
  ev <- eigen(crossprod(Ri, crossprod(Zh) %*% Ri), symmetric = TRUE, only.values = TRUE)$values
  c(sum(ev), max(ev))
}))
eig <- lambdas(lh)
for (j in 1:2) {
  x <- c(sum(eig), max(eig))[j]
  P_mc <- mean(null[, j] >= x); se <- sqrt(P_mc * (1 - P_mc) / draws)
  w(sprintf('json abs(%s[%d]["PValue"] - %.17g) <= 4 * %.17g', ms, j + 1, P_mc, se))
}
w(sprintf('json all(r["DenDF"] is not None for r in %s[:2])', ms))

section(1)
# Step 1: WEIGHT gear, as the unweighted fit of the rows scaled by sqrt(gear).
sw <- sqrt(cc$gear)
Xw <- sw * cbind(Int = 1, as.matrix(cc[, c("wt", "hp", "disp", "carb")]))
Yw <- sw * as.matrix(cc[, c("mpg", "qsec", "drat")])
fw <- lm(Yw ~ 0 + Xw)
lh <- linearHypothesis(fw, c("Xwwt = 0", "Xwhp = 0"))
statrows(1, 0, lh, TRUE)
matrix_check(1, "ErrorSSCP", 0, lh$SSPE)
matrix_check(1, "HypothesisSSCP", 0, lh$SSPH)
canrows(1, 0, lh, partial_cancor(cc, c("wt", "hp"), c("mpg", "qsec", "drat"), c("disp", "carb"), cc$gear))
statrows(1, 1, linearHypothesis(fw, "Xwwt = 0", P = P), FALSE)

section(2)
# Step 2: BY cyl, each group with its own fit and the first two statements
# with their own equations.  In the group of cyl 6 (7 rows, 2 error df) the
# first statement has more responses than error df (no MultStat table) and
# the second as many.  The last statement mixes a dependent and a regressor:
# an error in every group (it ends the group's statements), and never a
# table, since it has no equations of its own to take.
k <- 0
for (g in c(4, 6, 8)) {
  fg <- lm(cbind(mpg, qsec, drat) ~ wt + hp + disp + carb, data = cc[cc$cyl == g, ])
  if (fg$df.residual >= 3) { statrows(2, k, linearHypothesis(fg, c("wt = 0", "hp = 0")), TRUE); k <- k + 1 }
  lh <- linearHypothesis(fg, "carb = 0", P = P)
  statrows(2, k, lh, FALSE); k <- k + 1
}
w(sprintf('json len(%s) == %d', nodes(2, "MultStat"), k))
w("log ERROR: The error degrees of freedom are fewer than the number of dependent variables")
w("log ERROR: An equation of MTEST 3 (line 11) mixes dependent variables and regressors; the statements after it are not run for this model.")

section(3)
# Step 3: y4 = wt + carb is fitted exactly, so MTEST wt, carb has a root of
# 1: Wilks' lambda 0 with F ".I" and p-value 0; the Hotelling-Lawley trace
# and Roy's root infinite (".I"), with F ".I" and p-value 0; in CanCorr the root's eigenvalue
# ".I", its proportions missing and every likelihood ratio up to it 0.
ms <- sprintf('%s[0]["rows"]', nodes(3, "MultStat"))
w(sprintf('json %s[0]["Value"] == 0 and %s[0]["FValue"] == ".I" and %s[0]["ProbF"] == 0', ms, ms, ms))
w(sprintf('json all(%s[i]["Value"] == ".I" and %s[i]["FValue"] == ".I" and %s[i]["ProbF"] == 0 for i in (2, 3))',
          ms, ms, ms))
cr <- sprintf('%s[0]["rows"]', nodes(3, "CanCorr"))
w(sprintf('json %s[0]["Eigenvalue"] == ".I" and %s[0]["Proportion"] is None and %s[0]["LikelihoodRatio"] == 0', cr, cr, cr))
w(sprintf('json %s[0]["SquCanCorr"] == 1 and %s[0]["FValue"] == ".I" and %s[0]["ProbF"] == 0', cr, cr, cr))

section(4)
# Step 4: y4 = wt + carb as a regressor is aliased (not swept).  wt + y4 and
# carb + y4 are estimable and, with the aliased estimate 0, test wt and carb
# of the model without y4; y4 alone is not estimable (equation 2 of the
# second statement), which draws an error and no table.
fr <- lm(cbind(mpg, qsec, drat) ~ wt + carb, data = cc)
statrows(4, 0, linearHypothesis(fr, c("wt = 0", "carb = 0")), TRUE)
w(sprintf('json len(%s) == 1', nodes(4, "MultStat")))
w("log ERROR: Equation 2 of MTEST 2 (line 17) names no parameter or is not estimable; the test is not computed.")

section(5)
# Step 5: FREQ carb, as the rows repeated carb times; MTEST INTERCEPT.
ex <- cc[rep(seq_len(nrow(cc)), cc$carb), ]
ff <- lm(cbind(mpg, qsec, drat) ~ wt + hp + disp, data = ex)
lh <- linearHypothesis(ff, c("wt = 0", "hp = 0"))
statrows(5, 0, lh, TRUE)
matrix_check(5, "ErrorSSCP", 0, lh$SSPE)
matrix_check(5, "HypothesisSSCP", 0, lh$SSPH)
statrows(5, 1, linearHypothesis(ff, "(Intercept) = 0"), FALSE)

section(6)
# Step 6: NOINT; MTEST alone tests every regressor, and wt = hp.
f0 <- lm(cbind(mpg, qsec, drat) ~ 0 + wt + hp + disp, data = cc)
statrows(6, 0, linearHypothesis(f0, c("wt = 0", "hp = 0", "disp = 0")), TRUE)
statrows(6, 1, linearHypothesis(f0, "wt = hp"), FALSE)
# Two singular hypotheses: the warning names the statement by its number or
# its label, and its line; no statistics, and DETAILS shows L Ginv(X'X) L' first.
w("log WARNING: The hypothesis of MTEST 3 (line 31) is singular; the test is not computed.")
w("log WARNING: The hypothesis of MTEST twice (line 32) is singular; the test is not computed.")
w(sprintf('json len(%s) == 2 and len(%s) == 1', nodes(6, "MultStat"), nodes(6, "MTestCov")))
for (o in outs) close(o)
