# Writes tests/e2e/graphs_over_limit.expect: when the diagnostic graphs have
# more points than even heat maps take, the statements that follow the fit
# still get every observation statistic.  The OUTPUT data sets are checked
# against lm with fitted, residuals, cooks.distance, hatvalues and rstudent
# (the order of the data set's columns):
# an OUTPUT statement after RUN, and one in the MODEL statement's RUN group.
#   Rscript tests/oracle/graphs/over_limit_oracle.R   (from the root)
mt <- read.csv("tests/e2e/data/mtcars.csv")
g17 <- function(x) sprintf("%.17g", x)
lines <- c("# Written by tests/oracle/graphs/over_limit_oracle.R from R; do not edit.", "exit 0",
           "log There are more than MAXPOINTS=20 points to plot and too many for heat maps; no diagnostic graphs are produced.",
           "nolog ERROR")
near <- function(file, fit, rows, data) {
  for (i in rows)
    lines <<- c(lines, sprintf("near %s 1e-9 %s,%s,%s,%s,%s,%s", file, paste(data[i, ], collapse = ","),
                               g17(fitted(fit)[i]), g17(residuals(fit)[i]), g17(cooks.distance(fit)[i]),
                               g17(hatvalues(fit)[i]), g17(rstudent(fit)[i])))
}
fit <- lm(mpg ~ wt + hp, mt)
near("o.csv", fit, seq_len(nrow(mt)), mt)
# The second program: three regressors, OUTPUT in the same RUN group.
fit3 <- lm(mpg ~ wt + hp + qsec, mt)
near("o3.csv", fit3, seq_len(nrow(mt)), mt)
writeLines(lines, "tests/e2e/graphs_over_limit.expect")
