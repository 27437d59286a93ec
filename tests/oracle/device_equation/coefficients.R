# The coefficients of tests/e2e/device_equation_numbers.lfx, by lm, and the
# texts they take in a field of 6 characters (7 for a negative number): as
# many significant digits as fit, in E notation where fixed notation does
# not fit or keeps fewer.
d <- read.csv("tests/e2e/data/equation_scale.csv")
b <- coef(lm(y ~ x, d))
g <- coef(lm(z ~ 0 + x, d))
print(b, digits = 12)  # (Intercept) -51493404.89, x 2.99714286
print(g, digits = 12)  # x 1.10573077e-07
# -5.149e7 in 7 characters: "-5.15E7"; 2.9971 in 6: "2.9971"; 1.1057e-7 in 6: "1.1E-7".
field <- function(v, width) {
  for (digits in 8:1) {
    fixed <- formatC(v, digits = digits, format = "fg")
    e <- sub("e([+-])0*", "E\\1", formatC(v, digits = digits - 1, format = "e"))
    e <- sub("E\\+", "E", e)
    if (nchar(fixed) <= width && abs(as.numeric(fixed) - v) <= abs(as.numeric(e) - v)) return(fixed)
    if (nchar(e) <= width) return(e)
  }
}
cat(field(b[[1]], 7), field(b[[2]], 6), field(g[[1]], 6), "\n")
