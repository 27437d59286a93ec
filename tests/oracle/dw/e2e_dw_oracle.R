# Expectations of tests/e2e/dw_statistic.lfx from R: writes the data set
# tests/e2e/data/dw_series.csv and tests/e2e/dw_statistic.expect.
#   D                lmtest::dwtest statistic (= car::durbinWatsonTest dw)
#   Pr < DW, Pr > DW dwtest(exact = TRUE) alternative "greater" and "less"
#   autocorrelation  sum(e_t e_{t-1}) / sum(e^2) of the residuals
# Weighted fits are the unweighted fit of the square-root-weight transformed
# design (the intercept column becomes sqrt(w)); observations with a missing
# value or zero weight are left out and their neighbours become adjacent.
# Run from the repository root: Rscript tests/oracle/dw/e2e_dw_oracle.R
suppressMessages({library(lmtest); library(car)})
set.seed(29)
n <- 40
x1 <- round(rnorm(n), 3); x2 <- round(runif(n), 3)
y <- round(1 + x1 - 2 * x2 + as.numeric(arima.sim(list(ar = 0.4), n)), 3)
w <- round(runif(n, 0.5, 2), 2); w[c(5, 22)] <- 0
ymiss <- y; ymiss[c(9, 30)] <- NA
d <- data.frame(x1, x2, y = ymiss, w, exact = 3 + 2 * x1)
write.csv(d, "tests/e2e/data/dw_series.csv", row.names = FALSE, na = "")
stack <- read.csv("tests/e2e/data/stackloss.csv")

summ <- function(fit) {
  e <- residuals(fit); k <- length(e)
  c(D = unname(dwtest(fit, exact = TRUE, alternative = "greater", iterations = 500, tol = 1e-12)$statistic),
    plo = dwtest(fit, exact = TRUE, alternative = "greater", iterations = 500, tol = 1e-12)$p.value,
    phi = dwtest(fit, exact = TRUE, alternative = "less", iterations = 500, tol = 1e-12)$p.value,
    n = k, rho = sum(e[-1] * e[-k]) / sum(e^2), car = durbinWatsonTest(fit, simulate = FALSE)$dw)
}
ok <- !is.na(d$y)
r1 <- summ(lm(y ~ x1 + x2 + x3, data = stack))
r2 <- summ(lm(y ~ x1 + x2, data = d[ok, ]))
r3 <- summ(lm(y ~ x1 + x2 - 1, data = d[ok, ]))
dw <- d[ok & d$w > 0, ]; s <- sqrt(dw$w)
r4 <- summ(lm(I(s * y) ~ 0 + s + I(s * x1) + I(s * x2), data = dw))
stopifnot(abs(r1["D"] - r1["car"]) < 1e-12)

sel <- function(step, model) sprintf(paste0(
  '[t for g in doc["steps"][%d]["output"][%d]["children"] for dep in g.get("children", []) ',
  'for t in dep.get("children", []) if t.get("name") == "DWStatistic"][0]["rows"]'), step, model)
out <- c("# Written by tests/oracle/dw/e2e_dw_oracle.R from R (lmtest, car); do not edit.", "exit 0",
         "out Durbin-Watson Statistics", "out Note: Pr<DW is the p-value for testing positive autocorrelation",
         "nolog ERROR", "nolog WARNING")
add <- function(step, model, r) {
  rows <- sel(step, model)
  c(sprintf('json abs(%s[0]["Value"] - %.17g) <= 1e-9', rows, r["D"]),
    sprintf('json abs(%s[1]["Value"] - %.17g) <= 2e-4', rows, r["plo"]),
    sprintf('json abs(%s[2]["Value"] - %.17g) <= 2e-4', rows, r["phi"]),
    sprintf('json %s[3]["Value"] == %d', rows, as.integer(r["n"])),
    sprintf('json abs(%s[4]["Value"] - %.17g) <= 1e-9', rows, r["rho"]))
}
# The exact fit: D, its p-values and the autocorrelation are missing.
exact <- sel(3, 0)
out <- c(out, add(0, 0, r1), add(1, 0, r2), add(1, 1, r3), add(2, 0, r4),
         sprintf('json [r["Value"] for r in %s] == [None, None, None, 40, None]', exact))
# A dropped regressor: the note, then D, the count and the autocorrelation
# of the fit without it.
r5 <- summ(lm(y ~ x1, data = d[ok, ]))
dropped <- sel(4, 0)
out <- c(out, "log NOTE: Exact p-values of the Durbin-Watson statistic are not computed because a regressor is not in the fit.",
         sprintf('json [r["Label"] for r in %s] == ["Durbin-Watson D", "Number of Observations", "1st Order Autocorrelation"]', dropped),
         sprintf('json abs(%s[0]["Value"] - %.17g) <= 1e-9', dropped, r5["D"]),
         sprintf('json abs(%s[2]["Value"] - %.17g) <= 1e-9', dropped, r5["rho"]))
writeLines(out, "tests/e2e/dw_statistic.expect")
