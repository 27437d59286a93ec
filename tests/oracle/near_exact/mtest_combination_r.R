# R's fits of the transformed responses of mtest_combination_oracle.py's
# cases, written to mtest_combination_r.csv (name, value):
#   two_difference_E, _F, _p: anova(lm(I(y1 - y2) ~ x1 + x2)) on
#     data/mtest_two.csv: the error sum of squares of the difference, and
#     the F of x1 and x2 together with its p-value (the test of MTEST y1 -
#     y2 with one root);
#   mtcars_sum_F, _p: the F of wt = -3 in lm(I(mpg + qsec) ~ wt + hp) on
#     R's own mtcars (MTEST mpg + qsec, wt = -1.5).
# Rerun from the repository root: Rscript tests/oracle/near_exact/mtest_combination_r.R
base <- "tests/oracle/near_exact/"
d <- read.csv(paste0(base, "data/mtest_two.csv"))
fit <- lm(I(y1 - y2) ~ x1 + x2, data = d)
a <- anova(fit)
sse <- a["Residuals", "Sum Sq"]
null <- lm(I(y1 - y2) ~ 1, data = d)
f <- anova(null, fit)
out <- data.frame(name = c("two_difference_E", "two_difference_F", "two_difference_p"),
                  value = c(sse, f$F[2], f$`Pr(>F)`[2]))
m <- lm(I(mpg + qsec) ~ wt + hp, data = mtcars)
t <- (coef(m)[["wt"]] + 3) / sqrt(vcov(m)["wt", "wt"])
out <- rbind(out, data.frame(name = c("mtcars_sum_F", "mtcars_sum_p"),
                             value = c(t^2, 2 * pt(-abs(t), df.residual(m)))))
write.csv(transform(out, value = sprintf("%.17g", value)), paste0(base, "mtest_combination_r.csv"),
          row.names = FALSE, quote = FALSE)
