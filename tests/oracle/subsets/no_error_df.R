# R-square of every model of y on x1 and x2 over three observations, where
# the model with both regressors leaves no error degrees of freedom (read by
# SubsetErrors.CpWithoutErrorDegreesOfFreedom in
# tests/module/selection/subsets_errors_in_host_test.cpp).
# Rscript tests/oracle/subsets/no_error_df.R
d <- data.frame(y = c(1, 2, 4), x1 = c(1, 3, 2), x2 = c(5, 1, 2))
for (f in c("y ~ x1", "y ~ x2", "y ~ x1 + x2")) {
    m <- lm(as.formula(f), data = d)
    cat(sprintf("%-12s R2 = %.17g  SSE = %.17g\n", f, summary(m)$r.squared, sum(residuals(m)^2)))
}
