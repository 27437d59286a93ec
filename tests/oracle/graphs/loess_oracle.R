# Loess smooths of residual plots: fitted values at the data points of
# loess(y ~ x, weights, degree = 1, span = 0.75, family = "gaussian",
# surface = "direct") on residuals of fits to R's data sets (ties in x,
# weights) and on generated series.  Writes loess.json beside this script,
# read by tests/host/output/loess_test.cpp.
# Run: Rscript tests/oracle/graphs/loess_oracle.R (from the repository root).
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
cases <- list()
add <- function(name, x, y, w = NULL) {
  fit <- if (is.null(w)) loess(y ~ x, degree = 1, span = 0.75, family = "gaussian", surface = "direct")
         else loess(y ~ x, weights = w, degree = 1, span = 0.75, family = "gaussian", surface = "direct")
  cases[[length(cases) + 1]] <<- list(name = name, x = x, y = y, w = w, fitted = unname(fitted(fit)))
}
f <- lm(mpg ~ wt + hp, mtcars)
add("mtcars_wt", mtcars$wt, unname(residuals(f)))          # ties in wt
add("mtcars_hp", mtcars$hp, unname(residuals(f)))          # ties in hp
g <- lm(Volume ~ Girth + Height, trees)
add("trees_height", trees$Height, unname(residuals(g)))
fw <- lm(mpg ~ wt, mtcars, weights = 1 / mtcars$cyl)
add("mtcars_weighted", mtcars$wt, unname(residuals(fw)), 1 / mtcars$cyl)
set.seed(11)
x <- runif(200, 0, 10); y <- sin(x) + rnorm(200, sd = 0.3)
add("sine_200", x, y)
x <- 1:20; y <- (x - 10)^2 / 10 + rnorm(20)
add("even_20", x, y)                                       # n * span a whole number
x <- runif(57, -3, 3); w <- runif(57, 0.2, 5); y <- x^3 + rnorm(57)
add("weighted_57", x, y, w)
writeLines({
  num <- function(v) paste0("[", paste(sprintf("%.17g", v), collapse = ", "), "]")
  parts <- sapply(cases, function(k) sprintf('{"name": "%s", "x": %s, "y": %s, "w": %s, "fitted": %s}', k$name,
                  num(k$x), num(k$y), if (is.null(k$w)) "null" else num(k$w), num(k$fitted)))
  paste0('{"cases": [\n', paste(parts, collapse = ",\n"), "\n]}")
}, file.path(here, "loess.json"))
