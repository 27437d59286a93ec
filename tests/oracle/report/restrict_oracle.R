# Expected estimates table of y ~ x1 x2 x3 on R's stackloss data under the
# restriction x1 - x2 = 0.  Rerun from the repository root:
#     Rscript tests/oracle/report/restrict_oracle.R
# The restricted fit is lm(y ~ I(x1 + x2) + x3).  The RESTRICT row holds the
# Lagrange multiplier lambda = [R (X'X)^-1 R']^-1 (R b - 0) of the
# unrestricted estimates b, its standard error sqrt(MSE_r [R (X'X)^-1 R']^-1)
# with the restricted fit's MSE; lambda^2 / (MSE_r u) / edf = SS_r / SSE_r
# follows Beta(1/2, (edf - 1)/2), so its p-value is that of the F test of
# the restriction (anova of the two fits), and its limits use the beta
# quantile: lambda +- se * sqrt(edf * qbeta(1 - alpha, 1/2, (edf - 1)/2)).
d <- stackloss
names(d) <- c("x1", "x2", "x3", "y")
full <- lm(y ~ x1 + x2 + x3, data = d)
restricted <- lm(y ~ I(x1 + x2) + x3, data = d)
X <- model.matrix(full)
A <- solve(crossprod(X))
R <- matrix(c(0, 1, -1, 0), nrow = 1)
u <- 1 / drop(R %*% A %*% t(R))
lambda <- u * drop(R %*% coef(full))
edf <- df.residual(restricted)
mse <- deviance(restricted) / edf
se <- sqrt(mse * u)
q <- sqrt(edf * qbeta(0.95, 0.5, 0.5 * (edf - 1)))
p_restriction <- anova(restricted, full)[["Pr(>F)"]][2]
cr <- coef(summary(restricted))
ci <- confint(restricted)
row <- function(name, k) sprintf('{"Variable": "%s", "DF": 1, "Estimate": %.17g, "StdErr": %.17g, "tValue": %.17g, "Probt": %.17g, "LowerCL": %.17g, "UpperCL": %.17g}',
                                 name, cr[k, 1], cr[k, 2], cr[k, 3], cr[k, 4], ci[k, 1], ci[k, 2])
rows <- c(row("Intercept", 1), row("x1", 2), row("x2", 2), row("x3", 3),
          sprintf('{"Variable": "RESTRICT", "DF": -1, "Estimate": %.17g, "StdErr": %.17g, "tValue": %.17g, "Probt": %.17g, "LowerCL": %.17g, "UpperCL": %.17g}',
                  lambda, se, lambda / se, p_restriction, lambda - se * q, lambda + se * q))
a <- anova(lm(y ~ 1, data = d), restricted)
out <- paste0('{"ANOVA": {"model": {"DF": ', a$Df[2], ', "SS": ', sprintf("%.17g", a[["Sum of Sq"]][2]),
              ', "FValue": ', sprintf("%.17g", a$F[2]), '}, "error": {"DF": ', edf, ', "SS": ',
              sprintf("%.17g", deviance(restricted)), '}},\n "ParameterEstimates": [\n  ',
              paste(rows, collapse = ",\n  "), "]}\n")
writeLines(out, "tests/oracle/report/restrict.json", sep = "")
