# Expected report of y ~ x1 x2 x3 on R's stackloss data under the
# restriction intercept = 0.  Rerun from the repository root:
#     Rscript tests/oracle/report/restrict_intercept_oracle.R
# The restricted fit is lm(y ~ 0 + x1 + x2 + x3): its analysis of variance
# is about zero (uncorrected total, model DF 3, total DF n), and so are
# R-square and the adjusted R-square.  The intercept row holds the
# restricted estimate 0 with standard error 0 (t and p not computable).  The
# RESTRICT row holds the Lagrange multiplier lambda = u (R b) with
# u = 1 / [R (X'X)^-1 R'] and b the unrestricted estimates, its standard
# error sqrt(MSE_r u), the p-value of the F test of the restriction, and
# limits lambda +- se * sqrt(edf * qbeta(0.95, 1/2, (edf - 1)/2)); the
# X'X inverse shows lambda in the dependent's column of the RESTRICT row.
d <- stackloss
names(d) <- c("x1", "x2", "x3", "y")
full <- lm(y ~ x1 + x2 + x3, data = d)
restricted <- lm(y ~ 0 + x1 + x2 + x3, data = d)
X <- model.matrix(full)
A <- solve(crossprod(X))
R <- matrix(c(1, 0, 0, 0), nrow = 1)
u <- 1 / drop(R %*% A %*% t(R))
lambda <- u * drop(R %*% coef(full))
edf <- df.residual(restricted)
sse <- deviance(restricted)
mse <- sse / edf
se <- sqrt(mse * u)
q <- sqrt(edf * qbeta(0.95, 0.5, 0.5 * (edf - 1)))
p_restriction <- anova(restricted, full)[["Pr(>F)"]][2]
tss <- sum(d$y^2)
mdf <- 3
f <- ((tss - sse) / mdf) / mse
s <- summary(restricted)
cr <- coef(s)
ci <- confint(restricted)
num <- function(x) sprintf("%.17g", x)
row <- function(name) sprintf(
  '{"Variable": "%s", "DF": 1, "Estimate": %s, "StdErr": %s, "tValue": %s, "Probt": %s, "LowerCL": %s, "UpperCL": %s}',
  name, num(cr[name, 1]), num(cr[name, 2]), num(cr[name, 3]), num(cr[name, 4]), num(ci[name, 1]), num(ci[name, 2]))
rows <- c('{"Variable": "Intercept", "DF": 1, "Estimate": 0, "StdErr": 0, "tValue": null, "Probt": null, "LowerCL": 0, "UpperCL": 0}',
          row("x1"), row("x2"), row("x3"),
          sprintf('{"Variable": "RESTRICT", "DF": -1, "Estimate": %s, "StdErr": %s, "tValue": %s, "Probt": %s, "LowerCL": %s, "UpperCL": %s}',
                  num(lambda), num(se), num(lambda / se), num(p_restriction), num(lambda - se * q), num(lambda + se * q)))
out <- paste0(
  '{"ANOVA": {"model": {"DF": ', mdf, ', "SS": ', num(tss - sse), ', "MS": ', num((tss - sse) / mdf),
  ', "FValue": ', num(f), ', "ProbF": ', num(pf(f, mdf, edf, lower.tail = FALSE)), '},\n',
  '  "error": {"DF": ', edf, ', "SS": ', num(sse), ', "MS": ', num(mse), '},\n',
  '  "total": {"DF": ', nrow(d), ', "SS": ', num(tss), '}, "total_label": "uncorrected"},\n',
  ' "FitStatistics": {"RSquare": ', num(s$r.squared), ', "AdjRSq": ', num(s$adj.r.squared), '},\n',
  ' "InvXPX_restrict_y": ', num(lambda), ',\n',
  ' "ParameterEstimates": [\n  ', paste(rows, collapse = ",\n  "), "]}\n")
writeLines(out, "tests/oracle/report/restrict_intercept.json", sep = "")
