# The numbers of the end-to-end programs on messages and formats
# (tests/e2e/special_values, seqb_rows, column_formats, dependence_intercept,
# json_cells), computed by R from the programs' data: each .expect cites the
# values this script prints into messages_oracle.txt.
#
# Usage (from the repository root):
#   Rscript tests/oracle/messages/messages_oracle.R > tests/oracle/messages/messages_oracle.txt
data <- "tests/e2e/data"
show <- function(label, x) cat(sprintf("%-40s %s\n", label, paste(sprintf("%.10g", x), collapse = " ")))

# special_values: NaN, inf, -Infinity and 1e400 read as missing, so the fit
# uses the five rows whose values are finite.
sv <- read.csv(file.path(data, "special_values.csv"), colClasses = "character")
num <- function(v) suppressWarnings(as.numeric(v))
x <- num(sv$x); y <- num(sv$y)
keep <- is.finite(x) & is.finite(y)
f <- lm(y ~ x, data.frame(x = x[keep], y = y[keep]))
show("special_values rows used", sum(keep))
show("special_values non-finite x, y", c(sum(!is.finite(x)), sum(!is.finite(y))))
show("special_values first non-finite line x, y", c(which(!is.finite(x))[1], which(!is.finite(y))[1]) + 1)
show("special_values estimates", coef(f))

# seqb_rows: the estimates after each regressor entered, in model order.
st <- read.csv(file.path(data, "stackloss.csv"))
show("seqb after Intercept", coef(lm(y ~ 1, st)))
show("seqb after x1", coef(lm(y ~ x1, st)))
show("seqb after x2", coef(lm(y ~ x1 + x2, st)))
show("seqb after x3", coef(lm(y ~ x1 + x2 + x3, st)))

# column_formats: the collinearity diagnostics of the stackloss model
# (Belsley, Kuh and Welsch: the scaled columns' singular values).
X <- cbind(1, as.matrix(st[c("x1", "x2", "x3")]))
Z <- sweep(X, 2, sqrt(colSums(X^2)), "/")
s <- svd(Z)
lambda <- s$d^2
phi <- sweep(s$v^2, 2, lambda, "/")
prop <- phi / rowSums(phi)
show("collin eigenvalues", lambda)
show("collin condition indices", sqrt(lambda[1] / lambda))
for (k in seq_along(lambda)) show(sprintf("collin proportions %d", k), prop[, k])

# dependence_intercept: c is constant, so c = 1 * Intercept and the fit
# is that of y on x alone.
cr <- read.csv(file.path(data, "const_regressor.csv"))
show("dependence c over intercept", unique(cr$c))
show("dependence estimates", coef(lm(y ~ x, cr)))

# json_cells: y symmetric in x, so the slope and the covariance of the
# estimates are 0 in theory (R's QR leaves a rounding error of 1e-16).
sy <- read.csv(file.path(data, "symmetric.csv"))
f <- lm(y ~ x, sy)
show("symmetric estimates", coef(f))
show("symmetric covariance of estimates", vcov(f)[lower.tri(vcov(f), diag = TRUE)])

# r_csv: a file written by R's write.csv(row.names = FALSE) from the first
# 24 rows of airquality; NA is missing, so lm drops the rows that hold one.
aq <- read.csv(file.path(data, "r_airquality.csv"))
f <- lm(Ozone ~ Solar.R + Wind, aq)
show("r_csv rows used", nobs(f))
show("r_csv NA count Ozone, Solar.R", c(sum(is.na(aq$Ozone)), sum(is.na(aq$Solar.R))))
show("r_csv first NA line Ozone, Solar.R", c(which(is.na(aq$Ozone))[1], which(is.na(aq$Solar.R))[1]) + 1)
show("r_csv estimates", coef(f))

# messages_what_happened: DELETE of every regressor leaves the
# intercept-only fit, whose R-square is 0 and whose root MSE is the
# standard deviation of y.
sl <- read.csv(file.path(data, "stackloss.csv"))
f0 <- lm(y ~ 1, sl)
show("what_happened intercept-only R-square", summary(f0)$r.squared)
show("what_happened intercept-only root MSE", summary(f0)$sigma)
