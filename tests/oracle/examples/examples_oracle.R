# Expected values of the example programs (examples/*.lfx), from R's own
# data sets and fits.  Rerun from the repository's root folder with
#   Rscript tests/oracle/examples/examples_oracle.R
# which rewrites examples/*.expect.
options(digits = 17)
ex <- "examples"
w <- function(file, lines) writeLines(c(lines), file.path(ex, file))
num <- function(x) sprintf("%.17g", x)
node <- function(name) sprintf('[n for n in (lambda f: f(f, doc["steps"][%%d]["output"]))(lambda f, ns: [m for n in ns for m in [n] + f(f, n.get("children", []))]) if n.get("name") == "%s"]', name)
near <- function(expr, v, tol = 1e-8) sprintf("json abs(%s - %s) <= %g * max(1, abs(%s))", expr, num(v), tol, num(v))

# Model selection: the stepwise path and the R-squares of its steps.
m <- mtcars
steps <- list(c("wt"), c("wt", "cyl"), c("wt", "cyl", "hp"))
r2 <- sapply(steps, function(v) summary(lm(reformulate(v, "mpg"), m))$r.squared)
full <- lm(mpg ~ cyl + disp + hp + drat + wt + qsec, m)
s2 <- summary(full)$sigma^2
cp <- sapply(steps, function(v) deviance(lm(reformulate(v, "mpg"), m)) / s2 - (32 - 2 * (length(v) + 1)))
sel <- sprintf(node("SelectionSummary"), 0)
lines <- c("exit 0", "out Summary of Stepwise Selection")
for (i in 1:3) lines <- c(lines,
  sprintf('json %s[0]["rows"][%d]["VarEntered"] == "%s"', sel, i - 1, steps[[i]][i]),
  near(sprintf('%s[0]["rows"][%d]["ModelRsquare"]', sel, i - 1), r2[i]),
  near(sprintf('%s[0]["rows"][%d]["Cp"]', sel, i - 1), cp[i]))
best1 <- summary(lm(mpg ~ wt, m))$r.squared
lines <- c(lines, near(sprintf('%s[0]["rows"][0]["RSquare"]', sprintf(node("SubsetSelSummary"), 0)), best1))
w("model_selection.expect", lines)

# Observation statistics and the OUTPUT data set.
s <- stackloss
names(s) <- c("air_flow", "water_temp", "acid_conc", "stack_loss")
f <- lm(stack_loss ~ air_flow + water_temp + acid_conc, s)
lines <- c("exit 0", "out Output Statistics", "out   -2-1 0 1 2")
for (i in c(1, 4, 21)) lines <- c(lines, sprintf("near diag.csv 1e-7 %s",
  paste(sprintf("%.17g", c(unlist(s[i, ]), fitted(f)[i], resid(f)[i], cooks.distance(f)[i], hatvalues(f)[i],
          rstudent(f)[i], dffits(f)[i])), collapse = ",")))
w("observation_statistics.expect", lines)

# TEST, RESTRICT, MTEST.
f <- lm(mpg ~ wt + hp + qsec, m)
F1 <- anova(lm(mpg ~ qsec, m), f)$F[2]
F2 <- anova(lm(mpg ~ wt + I(hp + qsec), m), f)$F[2]
r <- lm(mpg ~ wt + hp + offset(qsec), m)
E <- crossprod(resid(lm(cbind(mpg, qsec) ~ wt + hp, m)))
H <- crossprod(resid(lm(cbind(mpg, qsec) ~ 1, m))) - E
wilks <- det(E) / det(E + H)
lines <- c("exit 0", "out Test weight_and_power Results for Dependent Variable mpg",
  near(sprintf('%s[0]["rows"][0]["FValue"]', sprintf(node("TestANOVA"), 0)), F1),
  near(sprintf('%s[1]["rows"][0]["FValue"]', sprintf(node("TestANOVA"), 0)), F2),
  near(sprintf('%s[1]["rows"][1]["Estimate"]', sprintf(node("ParameterEstimates"), 0)), coef(r)[["wt"]]),
  near(sprintf('%s[1]["rows"][2]["Estimate"]', sprintf(node("ParameterEstimates"), 0)), coef(r)[["hp"]]),
  near(sprintf('%s[0]["rows"][0]["Value"]', sprintf(node("MultStat"), 0)), wilks))
w("hypotheses.expect", lines)

# Ridge: the estimates at each constant k from the correlation form,
# (R_xx + k I) b* = r_xy, scaled back to the data's units.
X <- as.matrix(m[, c("cyl", "disp", "hp", "wt")])
y <- m$mpg
Xc <- scale(X, scale = FALSE); yc <- y - mean(y)
d <- sqrt(colSums(Xc^2)); dy <- sqrt(sum(yc^2))
R <- crossprod(Xc) / outer(d, d); rxy <- crossprod(Xc, yc) / (d * dy)
lines <- c("exit 0")
for (k in c(0.02, 0.1)) {
  b <- solve(R + diag(k, 4), rxy) * dy / d
  b0 <- mean(y) - sum(colMeans(X) * b)
  rmse <- sqrt(sum((y - b0 - X %*% b)^2) / (32 - 5))
  lines <- c(lines, sprintf("near ridge.csv 1e-8 MODEL1,RIDGE,mpg,%s,.,%s", as.character(k),
                            paste(sprintf("%.17g", c(rmse, b0, b, -1)), collapse = ",")))
}
w("ridge.expect", lines)

# Plots: the fitted line of volume on girth.
t <- trees
names(t) <- tolower(names(t))
f <- lm(volume ~ girth, t)
# The printer plot in the listing, the device graph with its equation in
# the report.
lines <- c("exit 0", "out Predicted Value of volume",
  sprintf('json len([n for n in (lambda f: f(f, doc["steps"][1]["output"]))(lambda f, ns: [m for n in ns for m in [n] + f(f, n.get("children", []))]) if n.get("type") == "graph"]) >= 1'),
  near(sprintf('%s[0]["rows"][1]["Estimate"]', sprintf(node("ParameterEstimates"), 0)), coef(f)[["girth"]]))
w("plots.expect", lines)

# REWEIGHT: the fit without the cars whose residual exceeds 4.
f <- lm(mpg ~ wt + hp, m)
out <- which(resid(f) > 4)
g <- lm(mpg ~ wt + hp, m[-out, ])
lines <- c("exit 0", sprintf("log Observation %d (%s) has weight 0.", out, rownames(m)[out]),
  sprintf("log %d observations were given weight 0 and taken out of the fit.", length(out)),
  # Tables in order: the first fit; the refit's report, owed before the
  # PRINT that follows, then PRINT's; the refit after UNDO, then PRINT's.
  near(sprintf('%s[1]["rows"][1]["Estimate"]', sprintf(node("ParameterEstimates"), 0)), coef(g)[["wt"]]),
  near(sprintf('%s[2]["rows"][1]["Estimate"]', sprintf(node("ParameterEstimates"), 0)), coef(g)[["wt"]]),
  near(sprintf('%s[3]["rows"][1]["Estimate"]', sprintf(node("ParameterEstimates"), 0)), coef(f)[["wt"]]))
w("reweight.expect", lines)

# The crossproducts computed in the database (examples/in_database.sh loads
# stackloss into a private server): the same fit as lm's.
s <- stackloss
names(s) <- c("air_flow", "water_temp", "acid_conc", "stack_loss")
f <- lm(stack_loss ~ air_flow + water_temp + acid_conc, s)
lines <- c("exit 0", "log NOTE: The crossproducts of DATA=DB.stackloss.DATA were computed in the database.",
  "log NOTE: The data set WORK.EST has 1 observation and 9 variables.",
  sprintf("near est.csv 1e-9 MODEL1,PARMS,stack_loss,%s", paste(num(c(summary(f)$sigma, coef(f), -1)), collapse = ",")))
w("in_database.expect", lines)
