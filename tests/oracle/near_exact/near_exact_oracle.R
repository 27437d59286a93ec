# Writes the near-exact fit of tests/oracle/near_exact: data/near.csv, 80
# rows with x1 near 1e6 in half the rows and near 1e8 in the other half, x2
# in +-10 and y = 3 x1 - 2 x2 + noise in +-12.5 (every value a multiple of
# 1/64, so the file holds the numbers exactly), and expected.csv, R's lm
# (QR on the rows): the error sum of squares, the root mean squared error,
# each estimate with its standard error and p-value.  exact_check.py
# computes the same error sum of squares in exact rational arithmetic.
# Usage: Rscript tests/oracle/near_exact/near_exact_oracle.R  (from the repository root)
out <- "tests/oracle/near_exact"
set.seed(3110)
n <- 80
grid <- function(v) round(v * 64) / 64
x1 <- grid(ifelse(seq_len(n) <= n / 2, 1e6, 1e8) + runif(n, -50, 50))
x2 <- grid(runif(n, -10, 10))
y <- grid(3 * x1 - 2 * x2 + runif(n, -12.5, 12.5))
writeLines(c("x1,x2,y", sprintf("%.17g,%.17g,%.17g", x1, x2, y)), file.path(out, "data", "near.csv"))
d <- read.csv(file.path(out, "data", "near.csv"))
stopifnot(all(d$x1 == x1), all(d$y == y))
f <- lm(y ~ x1 + x2, data = d)
s <- summary(f)$coefficients
v <- c(sse = sum(residuals(f)^2), rmse = summary(f)$sigma, df = f$df.residual,
       b0 = s[1, 1], b1 = s[2, 1], b2 = s[3, 1],
       se0 = s[1, 2], se1 = s[2, 2], se2 = s[3, 2],
       p0 = s[1, 4], p1 = s[2, 4], p2 = s[3, 4])
writeLines(c("key,value", sprintf("%s,%.17g", names(v), v)), file.path(out, "expected.csv"))

# The same data as a TYPE=SSCP data set (crossprod of 1, x1, x2, y): sums
# with no observations behind them.
M <- crossprod(cbind(Intercept = 1, x1 = d$x1, x2 = d$x2, y = d$y))
rows <- sprintf("SSCP,%s,%s", colnames(M), apply(M, 1, function(r) paste(sprintf("%.17g", r), collapse = ",")))
writeLines(c("_TYPE_,_NAME_,Intercept,x1,x2,y", rows, sprintf("N,,%d,%d,%d,%d", n, n, n, n)),
           file.path(out, "data", "near_sscp.csv"))
writeLines('{"type": "SSCP"}', file.path(out, "data", "near_sscp.csv-metadata.json"))
# y = 2 x exactly in small integers: a true exact fit, as rows and as sums.
x <- 1:10
writeLines(c("x,y", sprintf("%d,%d", x, 2 * x)), file.path(out, "data", "exact.csv"))
M <- crossprod(cbind(Intercept = 1, x = x, y = 2 * x))
rows <- sprintf("SSCP,%s,%s", colnames(M), apply(M, 1, function(r) paste(sprintf("%.17g", r), collapse = ",")))
writeLines(c("_TYPE_,_NAME_,Intercept,x,y", rows, "N,,10,10,10"), file.path(out, "data", "exact_sscp.csv"))
writeLines('{"type": "SSCP"}', file.path(out, "data", "exact_sscp.csv-metadata.json"))
