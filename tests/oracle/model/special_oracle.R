# Writes the special data sets of tests/oracle/model/data from collinear.csv:
# correlations, covariances and crossproducts in the layouts the reader
# accepts, and the coefficients R's lm gives on the raw observations, which a
# fit from each summary must reproduce.
# Usage: Rscript tests/oracle/model/special_oracle.R  (from the repository root)
out <- "tests/oracle/model/data"
d <- read.csv(file.path(out, "collinear.csv"))[, c("x1", "x2", "x4", "y")]
vars <- names(d)
n <- nrow(d)
fmt <- function(x) ifelse(is.na(x), ".", sprintf("%.17g", x))
write_special <- function(name, type, rows, intercept = NULL) {
  header <- c("_TYPE_", "_NAME_", intercept, vars)
  lines <- c(paste(header, collapse = ","),
             vapply(rows, function(r) paste(c(r$type, r$name, fmt(r$values)), collapse = ","), ""))
  writeLines(lines, file.path(out, paste0(name, ".csv")))
  writeLines(sprintf('{"type": "%s"}', type), file.path(out, paste0(name, ".csv-metadata.json")))
}
row <- function(type, name, values) list(type = type, name = name, values = values)
R <- cor(d); S <- cov(d)
matrix_rows <- function(type, m) lapply(vars, function(v) row(type, v, m[v, ]))
vector_rows <- list(row("MEAN", "", colMeans(d)), row("STD", "", apply(d, 2, sd)), row("N", "", rep(n, 4)))

write_special("corr_full", "CORR", c(vector_rows, matrix_rows("CORR", R)))
write_special("corr_bare", "CORR", matrix_rows("CORR", R))
write_special("corr_cov_rows", "CORR", c(vector_rows, matrix_rows("COV", S)))
bad <- matrix_rows("CORR", R)
bad[[2]]$values[1] <- bad[[2]]$values[1] + 0.01  # x2's row disagrees with x1's
write_special("corr_disagree", "CORR", c(vector_rows, bad))
X <- cbind(Intercept = 1, as.matrix(d))
P <- crossprod(X)
sscp_rows <- c(list(row("SSCP", "Intercept", P["Intercept", ])),
               lapply(vars, function(v) row("SSCP", v, P[v, ])), list(row("N", "", rep(n, 5))))
for (k in seq_along(sscp_rows)) if (sscp_rows[[k]]$type == "N") sscp_rows[[k]]$values <- c(n, rep(n, 4))
write_special("sscp_intercept", "SSCP", sscp_rows, intercept = "Intercept")

b <- coef(lm(y ~ x1 + x2 + x4, d))
writeLines(c("key,value", sprintf("%s,%.17g", c("b0", "b1", "b2", "b4"), b)), file.path(out, "special_expected.csv"))
