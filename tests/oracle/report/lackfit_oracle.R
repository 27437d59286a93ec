# Expected lack-of-fit rows of the analysis of variance of y ~ x1 on R's
# stackloss data (x1 = Air.Flow has replicated values), with the pure error
# of the cell-means fit.  Rerun from the repository root:
#     Rscript tests/oracle/report/lackfit_oracle.R
d <- stackloss
fit <- lm(stack.loss ~ Air.Flow, data = d)
cells <- lm(stack.loss ~ factor(Air.Flow), data = d)
a <- anova(fit, cells)
pe_ss <- deviance(cells); pe_df <- df.residual(cells)
lof_df <- a$Df[2]; lof_ss <- a[["Sum of Sq"]][2]
out <- sprintf(paste0('{"pure_error": {"SS": %.17g, "DF": %d},\n',
                      ' "lack_of_fit": {"DF": %d, "SS": %.17g, "MS": %.17g, "FValue": %.17g, "ProbF": %.17g},\n',
                      ' "error": {"DF": %d, "SS": %.17g}}\n'),
               pe_ss, pe_df, lof_df, lof_ss, lof_ss / lof_df, a$F[2], a[["Pr(>F)"]][2],
               df.residual(fit), deviance(fit))
writeLines(out, "tests/oracle/report/lackfit.json", sep = "")
