# Expected values of the device plots of a model with two dependents
# (tests/module/plots/device_plot_in_host_test.cpp): forward selection, entry
# at 0.05 by the F test of add1, of each of Fertility and Infant in
# tests/oracle/selection/data/swiss.csv on Education, Agriculture, Catholic
# and Examination; each dependent's number of selected regressors, its
# estimates by name, R-square and root MSE.
#   Rscript tests/oracle/device_plots/dependents_oracle.R   (from the repository's root)
sw <- read.csv("tests/oracle/selection/data/swiss.csv")
out <- list()
for (dep in c("Fertility", "Infant")) {
  chosen <- c()
  repeat {
    rest <- setdiff(c("Education", "Agriculture", "Catholic", "Examination"), chosen)
    if (length(rest) == 0) break
    cur <- lm(reformulate(if (length(chosen)) chosen else "1", dep), data = sw)
    a <- add1(cur, scope = reformulate(c(chosen, rest)), test = "F")[-1, ]
    best <- rownames(a)[which.max(a$"F value")]
    if (a[best, "Pr(>F)"] >= 0.05) break
    chosen <- c(chosen, best)
  }
  g <- lm(reformulate(if (length(chosen)) chosen else "1", dep), data = sw)
  sg <- summary(g)
  out[[paste0(dep, "_regressors")]] <- length(chosen)
  out[[paste0(dep, "_Intercept")]] <- unname(coef(g)[1])
  for (v in chosen) out[[paste0(dep, "_", v)]] <- unname(coef(g)[v])
  out[[paste0(dep, "_rsq")]] <- sg$r.squared
  out[[paste0(dep, "_rmse")]] <- sg$sigma
}
# One line a quantity: its name, then its values.
lines <- vapply(names(out), function(k) paste(k, paste(format(out[[k]], digits = 17), collapse = " ")), "")
writeLines(lines, "tests/oracle/device_plots/dependents.txt")
