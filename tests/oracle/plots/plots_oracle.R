# Expected values of the plots tests (tests/module/plots/*_in_host_test.cpp),
# computed with R's lm.  Rerun from the repository root:
#     Rscript tests/oracle/plots/plots_oracle.R
# Writes cases.json beside this script; data/points.csv is committed input.
library(jsonlite)
here <- "tests/oracle/plots"
d <- read.csv(file.path(here, "data", "points.csv"))

# Ranges of the observation statistics of y = x (the range scan).
f <- lm(y ~ x, data = d)
h <- hatvalues(f)
s <- summary(f)$sigma
ranges <- list(
  y = range(d$y), x = range(d$x), x2 = range(d$x2),
  p = range(fitted(f)), r = range(residuals(f)),
  stdp = range(s * sqrt(h)),
  h = range(h), cookd = range(cooks.distance(f)),
  rstudent = range(rstudent(f)), student = range(rstandard(f))
)

# Partial regression (added-variable) coordinates of y = x x2: for every
# column (the intercept too) the residual of the column and of y on the
# other columns.
X <- cbind(Intercept = 1, x = d$x, x2 = d$x2)
partial <- list()
for (j in colnames(X)) {
  others <- X[, colnames(X) != j, drop = FALSE]
  u <- residuals(lm(X[, j] ~ others - 1))
  v <- residuals(lm(d$y ~ others - 1))
  partial[[j]] <- list(u = unname(u), v = unname(v))
}
# The same with WEIGHT on other data (data/cars.csv, R's mtcars with the
# carburettor count as the weight, observation 5 at weight 0 and mpg missing
# for observation 3): two dependents, mpg and qsec, on wt and hp, and mpg
# without the intercept.  Weighted least squares throughout; the rows kept
# are those in the fit (mpg present, weight above 0).
cars <- read.csv(file.path(here, "data", "cars.csv"), na.strings = ".")
kept <- !is.na(cars$mpg) & cars$w > 0
cars <- cars[kept, ]
added_variable <- function(y, X, w) {
  out <- list()
  for (j in colnames(X)) {
    others <- X[, colnames(X) != j, drop = FALSE]
    out[[j]] <- list(u = unname(residuals(lm(X[, j] ~ others - 1, weights = w))),
                     v = unname(residuals(lm(y ~ others - 1, weights = w))))
  }
  out
}
Xc <- cbind(Intercept = 1, wt = cars$wt, hp = cars$hp)
weighted <- list(
  mpg = added_variable(cars$mpg, Xc, cars$w),
  qsec = added_variable(cars$qsec, Xc, cars$w),
  mpg_noint = added_variable(cars$mpg, Xc[, c("wt", "hp")], cars$w)
)
# The fit and prediction graphs of the weighted fit mpg = wt draw their
# prediction limits for an observation of weight 1: R's prediction interval
# with weights = 1 at each kept observation, and the error mean square.
wf <- lm(mpg ~ wt, data = cars, weights = w)
unit <- predict(wf, newdata = data.frame(wt = cars$wt), interval = "prediction", weights = 1)
weight_one <- list(mse = summary(wf)$sigma^2, lower = unname(unit[, "lwr"]), upper = unname(unit[, "upr"]))
out <- list(ranges = ranges, partial = partial, partial_weighted = weighted, weight_one_limits = weight_one)
writeLines(toJSON(out, digits = NA, auto_unbox = FALSE, pretty = TRUE), file.path(here, "cases.json"))
