# Writes tests/oracle/graphs/geometry.json: the geometry of the residual
# histogram, its normal and kernel density curves and the Q-Q plot, for
# residual vectors of lm fits on R's data sets and a few made-up edge cases,
# as R computes them:
#   - bin edges: hist(x, breaks = "Sturges"), i.e. pretty(range(x),
#     nclass.Sturges(x), min.n = 1); bins closed on the right, the first
#     one closed on both sides (hist's defaults);
#   - bar heights: 100 * counts / n (percent);
#   - normal curve: dnorm(x, mean(r), sd(r));
#   - kernel curve: the Gaussian kernel estimate with bandwidth bw.nrd0(r),
#     summed exactly (density() agrees within its binning approximation,
#     checked below);
#   - Q-Q plot: sorted residuals against qnorm(ppoints(n, a = 3/8)), Blom's
#     plotting positions (i - 3/8) / (n + 1/4).
# Run from the repository's root:  Rscript tests/oracle/graphs/geometry_oracle.R
library(jsonlite)
res <- function(f) unname(residuals(f))
cases <- list(
  trees = res(lm(Volume ~ Girth + Height, data = trees)),
  mtcars = res(lm(mpg ~ wt + hp, data = mtcars)),
  stackloss = res(lm(stack.loss ~ ., data = stackloss)),
  swiss = res(lm(Fertility ~ ., data = swiss)),
  lifecycle = res(lm(sr ~ pop15 + pop75 + dpi + ddpi, data = LifeCycleSavings)),
  longley = res(lm(Employed ~ ., data = longley)),
  on_breaks = as.numeric(0:10),
  negative_on_breaks = c(-4, -2, -2, 0, 1, 2, 6),
  constant = c(3, 3, 3),
  zeros = c(0, 0),
  one = 0.5,
  five = c(-1.2, 0.3, 0.3, 0.8, -0.2)
)
out <- list()
for (name in names(cases)) {
  r <- cases[[name]]
  n <- length(r)
  h <- hist(r, breaks = "Sturges", plot = FALSE)
  # One value has no bandwidth (bw.nrd0 needs two) and no kernel curve.
  bw <- if (n > 1) bw.nrd0(r) else NA
  at <- sort(c(h$mids, h$breaks, mean(r) + c(-1.5, 0.25, 2) * max(if (n > 1) sd(r) else 0, 1)))
  kernel <- if (n > 1) sapply(at, function(x) mean(dnorm(x, r, bw))) else rep(NA, length(at))
  if (n > 1) {
    d <- density(r, bw = bw, kernel = "gaussian", n = 2048, from = min(at), to = max(at))
    stopifnot(max(abs(approx(d$x, d$y, at)$y - kernel)) < 0.01 * max(kernel))
  }
  normal <- if (n > 1 && sd(r) > 0) dnorm(at, mean(r), sd(r)) else rep(NA, length(at))
  out[[name]] <- list(
    values = r, breaks = h$breaks, percent = 100 * h$counts / n,
    mean = mean(r), sd = if (n > 1) sd(r) else 0, bandwidth = bw,
    at = at, normal = normal, kernel = kernel,
    qq_x = qnorm(ppoints(n, a = 3 / 8)), qq_y = sort(r))
}
writeLines(toJSON(out, digits = I(17), auto_unbox = FALSE, na = "null"), "tests/oracle/graphs/geometry.json")
