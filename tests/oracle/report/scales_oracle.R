# Writes tests/e2e/data/scales.csv and the expectations of
# tests/e2e/report_scales.expect from R's lm: a dependent with a mean of 1e8
# and a spread of a few thousand (whose sums, taken about a centre near the
# mean, keep their digits: no small-range note), regressors on scales of
# 1e12 and 1e-12, and a constant regressor for the collinearity table.
# Usage (from the repository root): Rscript tests/oracle/report/scales_oracle.R
set.seed(20261214)
n <- 20
x <- 1:n
y <- round(1e8 + 250 * x + rnorm(n, 0, 300), 2)
u <- round(rnorm(n), 4)
v <- round(rnorm(n), 4)
w <- round(3 + 2 * u - v + rnorm(n), 4)
d <- data.frame(x, y, xbig = u * 1e12, xtiny = v * 1e-12, w, c = 5)
cells <- lapply(d, function(col) sprintf("%.17g", col))
writeLines(c(paste(names(d), collapse = ","), do.call(paste, c(cells, sep = ","))), "tests/e2e/data/scales.csv")
d <- read.csv("tests/e2e/data/scales.csv")

table_of <- function(model, name, step = 0) sprintf(
  '[t for m in doc["steps"][%d]["output"] if m["name"] == "%s" for f in m["children"] if f["name"] == "Fit" for g in f["children"] for t in g["children"] if t["name"] == "%s"][0]["rows"]',
  step, model, name)
close_to <- function(model, name, row, column, value, rel = 1e-9)
  sprintf('json abs(%s[%d]["%s"] - %.17g) <= %g * abs(%.17g)', table_of(model, name), row, column, value, rel, value)

lines <- c("# Written by tests/oracle/report/scales_oracle.R from R's lm; do not edit.", "exit 1",
           "nolog NOTE: The variable y has a very small range relative to its mean",
           "log WARNING: The lack-of-fit test needs raw observations; it is not computed for a TYPE=CORR input data set.")

# MODEL1: y = x with a mean of 1e8.  lm on the raw values would be accurate
# only to about 1e-16 times mean over spread, so R fits y - 1e8 (an exact
# subtraction: every y lies within a factor of two of 1e8) and the intercept,
# its limits and the mean are shifted back; the sums of squares, F and the
# slope do not move.  Everything is checked at 1e-9 (the mean and intercept
# closer).
yc <- d$y - 1e8
stopifnot(all(yc + 1e8 == d$y))
f <- lm(yc ~ x, d); s <- summary(f); a <- anova(f); ci <- confint(f) + c(1e8, 0)
b <- coef(f) + c(1e8, 0)
ybar <- 1e8 + mean(yc)
rmse <- s$sigma; cv <- 100 * rmse / ybar
shown <- function(x) sub("\\.$", "", sub("0+$", "", sprintf("%.2f", x)))
lines <- c(lines,
  close_to("MODEL1", "ANOVA", 0, "SS", a[1, 2]),
  close_to("MODEL1", "ANOVA", 1, "SS", a[2, 2]),
  close_to("MODEL1", "ANOVA", 0, "FValue", a[1, 4]),
  close_to("MODEL1", "FitStatistics", 0, "Value", rmse),
  close_to("MODEL1", "FitStatistics", 0, "Value2", s$r.squared),
  close_to("MODEL1", "FitStatistics", 1, "Value", ybar, 1e-15),
  close_to("MODEL1", "FitStatistics", 1, "Value2", s$adj.r.squared),
  close_to("MODEL1", "FitStatistics", 2, "Value", cv),
  close_to("MODEL1", "ParameterEstimates", 0, "Estimate", b[1], 1e-14),
  close_to("MODEL1", "ParameterEstimates", 1, "Estimate", b[2]),
  close_to("MODEL1", "ParameterEstimates", 0, "tValue", b[1] / coef(s)[1, 2]),
  close_to("MODEL1", "ParameterEstimates", 1, "tValue", coef(s)[2, 3]),
  close_to("MODEL1", "ParameterEstimates", 0, "LowerCL", ci[1, 1], 1e-10),
  # Large values print with their integer digits, never as 1e+08; a
  # column of estimates shares one format, here two decimals.
  sprintf("out Dependent Mean   %s  Adj R-Sq", shown(ybar)),
  sprintf("out Intercept   1        %s", sprintf("%.2f", b[1])),
  sprintf("out x           1              %s", sprintf("%.2f", b[2])),
  "nolog e+08",
  # The dependent has no label: its title line ends with its name.
  'json [t["titles"][-1] for m in doc["steps"][0]["output"] if m["name"] == "MODEL1" for f in m["children"] if f["name"] == "Fit" for g in f["children"] for t in g["children"] if t["name"] == "ANOVA"] == ["Dependent Variable: y"]')

# MODEL2: regressors on scales of 1e12 and 1e-12.
f <- lm(w ~ xbig + xtiny, d); s <- summary(f)
tss <- sum((d$w - mean(d$w))^2)
stb <- coef(f)[2:3] * sqrt(c(sum((d$xbig - mean(d$xbig))^2), sum((d$xtiny - mean(d$xtiny))^2)) / tss)
vifs <- diag(solve(cor(d[, c("xbig", "xtiny")])))
lines <- c(lines,
  close_to("MODEL2", "FitStatistics", 0, "Value2", s$r.squared),
  close_to("MODEL2", "ParameterEstimates", 1, "Estimate", coef(f)[2]),
  close_to("MODEL2", "ParameterEstimates", 2, "Estimate", coef(f)[3]),
  close_to("MODEL2", "ParameterEstimates", 1, "StdErr", coef(s)[2, 2]),
  close_to("MODEL2", "ParameterEstimates", 2, "StdErr", coef(s)[3, 2]),
  close_to("MODEL2", "ParameterEstimates", 2, "tValue", coef(s)[3, 3]),
  close_to("MODEL2", "ParameterEstimates", 1, "StandardizedEst", stb[1]),
  close_to("MODEL2", "ParameterEstimates", 2, "StandardizedEst", stb[2]),
  close_to("MODEL2", "ParameterEstimates", 2, "VarianceInflation", vifs[2]))

# MODEL3: a lone constant regressor; about the mean it is all zero, its one
# eigenvalue is floored and, being also the largest, its condition index is 1.
lines <- c(lines,
  sprintf('json [r["ConditionIndex"] for r in %s] == [1]',
          sub('t\\["name"\\] == "CollinDiag"', 't["name"] == "CollinDiagNoInt"', table_of("MODEL3", "CollinDiag"))))
# Third step: LACKFIT on an intercept-only model of stackloss.  Every
# observation is its own replicate group of the one (empty) setting, so the
# pure error is the error: lack of fit has 0 df and a sum of squares of 0
# (not rounding noise with an infinite mean square).
sl <- read.csv("tests/e2e/data/stackloss.csv")
f <- lm(y ~ 1, sl)
anova_rows <- table_of("MODEL1", "ANOVA", 2)
lines <- c(lines,
  sprintf('json [(r["DF"], r["SS"], r["MS"], r["FValue"], r["ProbF"]) for r in %s][2] == (0, 0, None, None, None)', anova_rows),
  sprintf('json abs(%s[3]["SS"] - %.17g) <= 1e-12 * %.17g and %s[3]["DF"] == %d', anova_rows, deviance(f), deviance(f), anova_rows, df.residual(f)))
writeLines(lines, "tests/e2e/report_scales.expect")
