# Writes the pure-error fixtures of tests/oracle/pure_error/data: a replicated design
# (x1 in 1..4, x2 in 0..1, two to four runs per setting) with two responses,
# a weight, a frequency and a regressor u whose values are all distinct, and
# the pure error that R gives for it: the residual sum of squares and
# degrees of freedom of the cell-means model lm(y ~ factor(x1):factor(x2)),
# as in anova(lm(y ~ x1 + x2), lm(y ~ factor(interaction(x1, x2)))).
# Rows are used as the procedure uses them: every variable the step reads
# present;
# with WEIGHT a positive weight; with FREQ a frequency of at least 1, whose
# integer part repeats the row.
# Usage: Rscript tests/oracle/pure_error/pure_error_oracle.R  (from the repository root)
out <- "tests/oracle/pure_error/data"
set.seed(314)
settings <- expand.grid(x1 = 1:4, x2 = 0:1)
reps <- c(2, 3, 4, 2, 3, 2, 4, 3)
d <- settings[rep(seq_len(nrow(settings)), reps), ]
n <- nrow(d)
d$y <- round(1 + 0.7 * d$x1 + 0.3 * d$x1^2 - 1.2 * d$x2 + rnorm(n), 2)
d$y2 <- round(5 - 0.4 * d$x1 + 2 * d$x2 + rnorm(n, sd = 2), 2)
d$u <- round(runif(n, 0, 100), 3)
d$w <- round(runif(n, 0.5, 3), 2)
d$f <- sample(1:3, n, replace = TRUE)
# Rows the procedure leaves out of some fits.
d$y2[5] <- NA      # a missing analysis variable: out of every fit
d$w[7] <- 0        # out of weighted fits
d$w[11] <- -1.5    # out of weighted fits
d$w[13] <- NA      # out of weighted fits
d$f[9] <- 0        # out of FREQ fits
d$f[15] <- NA      # out of FREQ fits
d$f[17] <- 2.7     # counts twice
d$yfar <- d$y + 1e6  # the same spread about a mean of a million
write.csv(d, file.path(out, "replicated.csv"), row.names = FALSE, quote = FALSE, na = "")
d <- read.csv(file.path(out, "replicated.csv"))  # the values the tests read

v <- list()
pure <- function(key, data, response, regressors, weights = NULL) {
  data$resp <- data[[response]]
  data$cells <- interaction(data[regressors], drop = TRUE)
  data$wt <- if (is.null(weights)) 1 else weights
  full <- lm(reformulate(regressors, "resp"), data, weights = wt)
  cell_means <- lm(resp ~ cells, data, weights = wt)
  a <- anova(full, cell_means)  # row 2: the cell-means model
  v[[paste0(key, ".ss")]] <<- a[2, "RSS"]
  v[[paste0(key, ".df")]] <<- a[2, "Res.Df"]
  v[[paste0(key, ".lof_ss")]] <<- a[2, "Sum of Sq"]
  v[[paste0(key, ".lof_df")]] <<- a[2, "Df"]
}
complete <- d[!is.na(d$y) & !is.na(d$y2) & !is.na(d$x1) & !is.na(d$x2) & !is.na(d$u), ]
pure("plain.y", complete, "y", c("x1", "x2"))
pure("plain.y2", complete, "y2", c("x1", "x2"))
# y = x1 reads only x1 and y: the row missing y2 is used.
pure("x1only.y", d[!is.na(d$y) & !is.na(d$x1), ], "y", "x1")
weighted <- complete[!is.na(complete$w) & complete$w > 0, ]
pure("weight.y", weighted, "y", c("x1", "x2"), weighted$w)
pure("weight.y2", weighted, "y2", c("x1", "x2"), weighted$w)
counted <- complete[!is.na(complete$f) & complete$f >= 1, ]
repeated <- counted[rep(seq_len(nrow(counted)), floor(counted$f)), ]
pure("freq.y", repeated, "y", c("x1", "x2"))
pure("freq.y2", repeated, "y2", c("x1", "x2"))
# BY x2 (the data are sorted by it): each group is reread on its own.
for (g in 0:1) {
  part <- d[d$x2 == g & !is.na(d$y) & !is.na(d$x1), ]
  pure(paste0("by", g, ".y"), part, "y", "x1")
}
# No regressor in the model: one group, the weighted sum of squares about
# the weighted mean with used - 1 degrees of freedom.
# (The step reads x1, x2, y and w only.)
one <- d[!is.na(d$y) & !is.na(d$x1) & !is.na(d$x2) & !is.na(d$w) & d$w > 0, ]
v[["intercept_only.ss"]] <- sum(one$w * (one$y - weighted.mean(one$y, one$w))^2)
v[["intercept_only.df"]] <- nrow(one) - 1
# All settings distinct: the cell-means model fits exactly.
v[["distinct.ss"]] <- 0
used <- d[!is.na(d$y) & !is.na(d$u), ]
v[["distinct.df"]] <- nrow(used) - length(unique(used$u))
# Pure error is unchanged by a shift of y; summed naively about zero, a
# mean of a million would leave no correct digit of it.
# R works on yfar - 1e6, which the subtraction gives exactly (the result
# is representable), so its sums keep all their digits too.
far <- d[!is.na(d$yfar) & !is.na(d$x1) & !is.na(d$x2) & !is.na(d$w) & d$w > 0, ]
far$ycentred <- far$yfar - 1e6
pure("far.y", far, "ycentred", c("x1", "x2"), far$w)
# All settings distinct with weights: exactly 0, whatever the weights.
wused <- d[!is.na(d$y) & !is.na(d$u) & !is.na(d$w) & d$w > 0, ]
v[["distinct_weighted.ss"]] <- 0
v[["distinct_weighted.df"]] <- nrow(wused) - length(unique(wused$u))
lines <- sprintf("%s,%.17g", names(v), unlist(v))
writeLines(c("key,value", lines), file.path(out, "lackfit_expected.csv"))
