# R's least squares beside the exact values of expected.json, for the cases
# whose test is that of one transformed response (s = 1): the F of the
# regressors in lm(I(y1 - y2) ~ x1 + x2) (anova against the intercept
# alone, summary's F), the F of x1 in the same fit (t squared), and the F of x3 in
# lm(I(y - y2) ~ x1 + x2 + x3) on sums.csv; per BY group of big.csv the
# first.  Writes r_check.txt (case, R's F and p, the exact F and p).
# Run: Rscript tests/oracle/mtest_exact/r_check.R (from the repository root;
# needs the jsonlite package only for reading expected.json, or falls back
# to printing R's values alone).
base <- "tests/oracle/mtest_exact/"
two <- read.csv(paste0(base, "data/two.csv"))
big <- read.csv(paste0(base, "data/big.csv"))
sums <- read.csv(paste0(base, "data/sums.csv"))
regressors <- function(fit) {
  f <- summary(fit)$fstatistic
  c(f[["value"]], pf(f[["value"]], f[["numdf"]], f[["dendf"]], lower.tail = FALSE))
}
term <- function(fit, name) {
  t <- summary(fit)$coefficients[name, "t value"]
  c(t^2, 2 * pt(-abs(t), fit$df.residual))
}
r <- list(
  difference = regressors(lm(I(y1 - y2) ~ x1 + x2, data = two)),
  x1_difference = term(lm(I(y1 - y2) ~ x1 + x2, data = two), "x1"),
  sums_difference = term(lm(I(y - y2) ~ x1 + x2 + x3, data = sums), "x3"))
for (g in 1:3) r[[paste0("big_difference_g", g)]] <- regressors(lm(I(y1 - y2) ~ x1 + x2, data = big[big$g == g, ]))
have_json <- requireNamespace("jsonlite", quietly = TRUE)
e <- if (have_json) jsonlite::fromJSON(paste0(base, "expected.json")) else NULL
lines <- "case R_F R_p exact_F exact_p"
for (name in names(r)) {
  exact <- if (have_json) e[[name]]$f[c(1, 4)] else c(NA, NA)
  lines <- c(lines, sprintf("%s %.12g %.12g %s %s", name, r[[name]][1], r[[name]][2], exact[1], exact[2]))
}
writeLines(lines, paste0(base, "r_check.txt"))
