# Expected values of the central distribution routines from R's own
# mathematical library (pnorm, qnorm, lgamma, lbeta, pbeta, qbeta, pgamma,
# qgamma, pchisq, qchisq, pf, pt, qt).  Writes r_reference.txt:
#   routine arg1 arg2 arg3 arg4 expected tolerance kind
# kind: rel |got - exp| <= tol |exp|; abs |got - exp| <= tol;
#       log |got - exp| <= tol max(1, |exp|).
# Where a tolerance is wider than the routine's nominal accuracy, the comment
# beside it says why (each was checked against the algorithm's known error).
# Run: Rscript r_reference.R   (from this folder)
options(digits = 17)
rows <- list()
add <- function(routine, a1, a2, a3, expected, tol, kind) {
  rows[[length(rows) + 1]] <<- sprintf("%s %.17g %.17g %.17g 0 %.17g %s %s",
                                       routine, a1, a2, a3, expected, tol, kind)
}

# Normal distribution function, log tails and quantile.
add4 <- function(routine, a1, a2, a3, a4, expected, tol, kind) {
  rows[[length(rows) + 1]] <<- sprintf("%s %.17g %.17g %.17g %.17g %.17g %s %s",
                                       routine, a1, a2, a3, a4, expected, tol, kind)
}

for (x in c(-37.5, -30, -20, -10, -8, -5.66, -5.65, -5.001, -5, -4.999, -3, -2, -1, -0.6630, -0.6629,
            -0.3, -1e-3, 0, 1e-3, 0.3, 0.6629, 0.6630, 1, 2, 3, 4.999, 5, 5.001, 5.65, 5.66, 8))
  # exp(-u^2) is taken of the rounded u^2 = (x/sqrt 2)^2, whose rounding
  # error u^2 eps becomes the relative error of the tail: 1e-14 scaled by u^2.
  add("normal_cdf", x, 0, 0, pnorm(x), sprintf("%.3g", 1e-14 * max(1, x^2 / 2 / 25)), "rel")
for (x in c(-141, -100, -38, -37.7, -20, -8, -5.001, -5, -4.999, -3, -1, -0.6630, -0.6629, -0.1, 0,
            0.1, 0.6629, 0.6630, 1, 3, 4.999, 5, 5.001, 8, 20, 38, 100, 141)) {
  # A log tail near 0 is minus the other tail (same scaled error); below
  # 1e-300 the exponential of the tail underflows to 0 by design.
  tol <- sprintf("%.3g", 1e-14 * max(1, x^2 / 2 / 25))
  lo <- pnorm(x, log.p = TRUE); up <- pnorm(x, lower.tail = FALSE, log.p = TRUE)
  add("normal_log_lower", x, 0, 0, lo, if (abs(lo) < 1e-300) "1e-300" else tol, if (abs(lo) < 1e-300) "abs" else "rel")
  add("normal_log_upper", x, 0, 0, up, if (abs(up) < 1e-300) "1e-300" else tol, if (abs(up) < 1e-300) "abs" else "rel")
}
for (p in c(1e-300, 1e-100, 1e-20, 1e-17, 1e-16, 1e-10, 1e-5, 0.001, 0.01, 0.0100001, 0.02, 0.1, 0.25,
            0.4, 0.49, 0.51, 0.6, 0.75, 0.9, 0.98, 0.99, 0.999, 1 - 1e-10))
  add("normal_quantile", p, 0, 0, qnorm(p), "1e-14", "rel")

# log Gamma and log Beta.
for (x in c(1e-300, 1e-10, 0.001, 0.1, 0.5, 0.9, 1.2, 1.5, 1.7, 2.5, 3, 3.3, 7.5, 10, 14.999, 15,
            15.5, 30, 100, 1e4, 1e10, 1e300))
  add("log_gamma", x, 0, 0, lgamma(x), "2e-15", "log")
for (ab in list(c(1, 1), c(0.5, 0.5), c(2, 3), c(0.001, 1e6), c(10, 14), c(10, 20), c(1e-5, 30),
                c(300, 400), c(1e5, 2e5), c(3, 1e9)))
  add("log_beta", ab[1], ab[2], 0, lbeta(ab[1], ab[2]), "2e-15", "log")

# Incomplete beta on the plain scale and its log tails.
beta_cases <- list(c(0.3, 2, 3), c(0.5, 0.5, 0.5), c(0.9, 2, 2), c(0.01, 0.1, 5), c(0.999, 5, 0.1),
                   c(0.2, 1, 1), c(0.7, 50, 20), c(0.45, 100, 120), c(0.5, 1e3, 1e3),
                   c(0.499, 1e4, 1e4), c(0.51, 1e5, 1e5), c(0.3, 1e5, 2e5), c(0.1, 0.5, 1e5),
                   c(1e-5, 3, 40), c(0.99999, 40, 3), c(0.6, 1e-3, 1e-3), c(0.25, 7.5, 0.5))
# The log density (a - 1) log x + (b - 1) log(1 - x) - log B(a, b) is a
# difference of terms of size about a + b, each rounded: its absolute error,
# and so the relative error of both tails, grows as (a + b) eps.
beta_tol <- function(a, b) sprintf("%.3g", max(1e-13, 1e-15 * (a + b)))
for (cs in beta_cases) {
  x <- cs[1]; a <- cs[2]; b <- cs[3]
  add("incomplete_beta", x, a, b, pbeta(x, a, b), beta_tol(a, b), "rel")
  add("beta_log_cdf", x, a, b, pbeta(x, a, b, log.p = TRUE), beta_tol(a, b), "log")
  add("beta_log_sdf", x, a, b, pbeta(x, a, b, lower.tail = FALSE, log.p = TRUE), beta_tol(a, b), "log")
  add("beta_log_density", x, a, b, dbeta(x, a, b, log = TRUE), beta_tol(a, b), "log")
}
# Far tails, down to log p of about -1e4.
for (cs in list(c(1e-50, 200, 3), c(1e-3, 1500, 2), c(0.999, 2, 5000), c(0.05, 3000, 3000),
                c(0.95, 3000, 3000))) {
  x <- cs[1]; a <- cs[2]; b <- cs[3]
  add("beta_log_cdf", x, a, b, pbeta(x, a, b, log.p = TRUE), beta_tol(a, b), "log")
  add("beta_log_sdf", x, a, b, pbeta(x, a, b, lower.tail = FALSE, log.p = TRUE), beta_tol(a, b), "log")
}
# Both shapes about 1e6: the continued fraction does not settle in 399
# steps and the cube-root normal approximation answers (its own error).
for (cs in list(c(0.4999, 1e6, 1e6), c(0.501, 1e6, 1e6), c(0.3, 2e6, 5e6))) {
  x <- cs[1]; a <- cs[2]; b <- cs[3]
  add("incomplete_beta", x, a, b, pbeta(x, a, b), "1e-6", "rel")
  add("beta_log_cdf", x, a, b, pbeta(x, a, b, log.p = TRUE), "1e-6", "log")
  add("beta_log_sdf", x, a, b, pbeta(x, a, b, lower.tail = FALSE, log.p = TRUE), "1e-6", "log")
}
for (cs in list(c(0.05, 2, 3), c(0.5, 2, 3), c(0.95, 2, 3), c(0.7, 2, 3), c(0.001, 0.5, 0.5),
                c(0.3, 10, 0.5), c(0.9, 200, 50), c(1e-6, 3, 4), c(0.999999, 3, 4), c(0.2, 1e4, 1e4)))
  add("beta_quantile", cs[1], cs[2], cs[3], qbeta(cs[1], cs[2], cs[3]), "1e-10", "rel")
for (cs in list(c(0.05, 2, 3), c(0.7, 2, 3), c(1e-20, 3, 4), c(0.5, 0.5, 0.5), c(0.01, 50, 60)))
  add("beta_request_lower_quantile", cs[1], cs[2], cs[3], qbeta(cs[1], cs[2], cs[3]), "1e-8", "rel")
# The secant search on -log(-log x), started from a poor point (0.5).
for (cs in list(c(0.05, 2, 3), c(0.7, 2, 3), c(1e-8, 0.5, 4), c(0.999, 30, 2)))
  add("beta_quantile_fallback", cs[1], cs[2], cs[3], qbeta(cs[1], cs[2], cs[3]), "1e-8", "rel")
for (cs in list(c(0.05, 2, 3), c(0.7, 2, 3), c(0.5, 0.5, 0.5), c(0.01, 50, 60), c(1e-20, 2, 3)))
  add("beta_request_upper_quantile", cs[1], cs[2], cs[3],
      qbeta(cs[1], cs[2], cs[3], lower.tail = FALSE), "1e-8", "rel")

# Incomplete gamma: plain P and Q, log tails on every method path.
gamma_cases <- list(c(1, 1), c(3, 1), c(0.5, 0.5), c(0.01, 0.2), c(2, 0.2), c(30, 0.2), c(10, 10),
                    c(9, 10), c(12, 10), c(500, 2), c(60, 0.5), c(1e-5, 1e-5), c(1e-3, 3),
                    c(1e3, 1e3), c(1.1e4, 1e4), c(9e8, 1e9), c(1.9e9, 2e9), c(2e9 + 1000, 2e9),
                    c(2.2e9, 2e9), c(1e4, 20), c(15000, 3), c(3.5, 2e-9 + 1), c(1e-100, 100),
                    c(3e5, 1e5), c(50, 1e-3))
# Plain scale: the smaller tail of a shape below 1 is the difference of the
# shifted tail and a density (relative error up to about x/s eps), and the
# other tail is a complement: 1e-11 relative, or 1e-15 absolute.
# Shapes of 1e9 and more near the mean use the Wilson-Hilferty normal form,
# whose own error at shape 2e9 is about 5e-12 in log p: 2e-11 there.
for (cs in gamma_cases) {
  x <- cs[1]; s <- cs[2]
  wh <- s >= 1e9 && abs(x - s) <= 0.7 * sqrt(s) + 0.02 * s
  lt <- if (wh) "2e-11" else "1e-12"
  p <- pgamma(x, s); q <- pgamma(x, s, lower.tail = FALSE)
  add("incomplete_gamma_p", x, s, 0, p, if (p > 1e-4) "1e-11" else "1e-15", if (p > 1e-4) "rel" else "abs")
  add("incomplete_gamma_q", x, s, 0, q, if (q > 1e-4) "1e-11" else "1e-15", if (q > 1e-4) "rel" else "abs")
  add("gamma_log_cdf", x, s, 0, pgamma(x, s, log.p = TRUE), lt, "log")
  add("gamma_log_sdf", x, s, 0, pgamma(x, s, lower.tail = FALSE, log.p = TRUE), lt, "log")
  add("gamma_log_density", x, s, 0, dgamma(x, s, log = TRUE), "1e-12", "log")
}
# Shape 5e5 near the mean: the series and fractions need more than their
# step limits and the integral of the density answers; the integral is also
# called directly at ordinary points.  Its log tail is the integral's log
# (of size log Gamma(s)) minus log Gamma(s): an absolute error of about
# eps s log s, so max(1e-10, 2e-16 s log s).
for (cs in list(c(500100, 5e5), c(499300, 5e5), c(3, 2.5), c(0.2, 0.3), c(40, 7))) {
  x <- cs[1]; s <- cs[2]
  tol <- sprintf("%.3g", max(1e-10, 2e-16 * s * log(s)))
  add("gamma_integral_log_sdf", x, s, 0, pgamma(x, s, lower.tail = FALSE, log.p = TRUE), tol, "log")
  add("gamma_integral_log_cdf", x, s, 0, pgamma(x, s, log.p = TRUE), tol, "log")
  if (s > 1000) {
    add("gamma_log_cdf", x, s, 0, pgamma(x, s, log.p = TRUE), tol, "log")
    add("gamma_log_sdf", x, s, 0, pgamma(x, s, lower.tail = FALSE, log.p = TRUE), tol, "log")
  }
}
for (cs in list(c(0.05, 2), c(0.5, 2), c(0.95, 2), c(1e-10, 5), c(0.999, 0.5), c(0.3, 100), c(0.7, 1e4)))
  add("gamma_lower_quantile", cs[1], cs[2], 0, qgamma(cs[1], cs[2]), "2e-8", "rel")
for (cs in list(c(0.05, 2), c(0.5, 2), c(0.95, 2), c(1e-10, 5), c(0.3, 100), c(1e-100, 3)))
  add("gamma_upper_quantile", cs[1], cs[2], 0, qgamma(cs[1], cs[2], lower.tail = FALSE), "2e-8", "rel")

# Chi-square upper tail and quantile.
for (cs in list(c(3.84, 1), c(0.1, 1), c(10, 2), c(50, 10), c(200, 30), c(1e-3, 5), c(1500, 1000)))
  add("chisq_upper_tail", cs[1], cs[2], 0, pchisq(cs[1], cs[2], lower.tail = FALSE), "1e-13", "rel")
for (cs in list(c(0.95, 1), c(0.05, 1), c(0.5, 3), c(0.999, 10), c(0.1, 0.5), c(0.85, 120),
                c(0.01, 2), c(0.3, 1e4)))
  add("chisq_quantile", cs[1], cs[2], 0, qchisq(cs[1], cs[2]), "1e-10", "rel")

# F: upper tail p-values and log tails; t^2 = F(1, v); large denominators.
f_cases <- list(c(1, 1, 1), c(3.5, 3, 10), c(0.2, 5, 7), c(2.5, 10, 3), c(4, 1, 20), c(100, 2, 50),
                c(0.01, 30, 30), c(1.5, 1, 1e6), c(1.2, 4, 2.1e9), c(1.2, 4, 3e9), c(0.8, 4, 3e9),
                c(1.0001, 3e9, 5), c(5, 2, 1.5), c(1e4, 20, 40), c(0.5, 0.5, 3), c(2, 500, 600),
                c(30, 3, 200), c(1.01, 1e5, 1e5), c(400, 5, 1000), c(1e-30, 1000, 10),
                c(1e30, 10, 1000))
for (cs in f_cases) {
  f <- cs[1]; d1 <- cs[2]; d2 <- cs[3]
  add("prob_f_upper", f, d1, d2, pf(f, d1, d2, lower.tail = FALSE), "2e-8", "rel")
  add("f_log_lower", f, d1, d2, pf(f, d1, d2, log.p = TRUE), "2e-8", "log")
  add("f_log_upper", f, d1, d2, pf(f, d1, d2, lower.tail = FALSE, log.p = TRUE), "2e-8", "log")
  if (d1 <= 2147483647 && d2 <= 2147483647)
    add("f_upper_tail_value", f, d1, d2, pf(f, d1, d2, lower.tail = FALSE), beta_tol(d1 / 2, d2 / 2), "rel")
}
for (cs in list(c(2.0, 10), c(-1.5, 3), c(4.5, 25), c(0.1, 1), c(12, 100), c(-30, 8)))
  add("t_squared_upper", cs[1], cs[2], 0, 2 * pt(-abs(cs[1]), cs[2]), "2e-8", "rel")

# Studentized two-sided p-value: 1 - pbeta(x^2/n, 1/2, (n - 1)/2).
for (cs in list(c(1, 10), c(2.5, 10), c(-3.9, 16), c(0.3, 2), c(1.7, 100)))
  add("studentized_pvalue", cs[1], cs[2], 0,
      pbeta(cs[1]^2 / cs[2], 0.5, (cs[2] - 1) / 2, lower.tail = FALSE), "1e-13", "rel")

# t quantiles.
for (cs in list(c(0.975, 10), c(0.5005, 10), c(0.4996, 3), c(0.5005, 0.5), c(0.025, 1), c(0.995, 2.5),
                c(0.9, 1000), c(1e-8, 5), c(0.975, 1e6), c(0.3, 0.2)))
  add("t_quantile", cs[1], cs[2], 0, qt(cs[1], cs[2]), "1e-10", "rel")
# Error degrees of freedom in the billions (frequencies that large): the
# quantile tends to the normal one and must not fail.
for (cs in list(c(0.975, 1e8), c(0.975, 2e9), c(0.025, 1e10), c(0.995, 4e10), c(0.9, 1e12), c(0.975, 1e15),
                c(0.5005, 1e9), c(0.4999, 1e11), c(1e-12, 3e9)))
  add("t_quantile", cs[1], cs[2], 0, qt(cs[1], cs[2]), "1e-10", "rel")

# Noncentral chi-square: central case and quantiles (arg3 the noncentrality).
for (cs in list(c(3, 2), c(0.5, 7), c(40, 10), c(1e-3, 1), c(2000, 30)))
  add("nchisq_log_cdf", cs[1], cs[2], 0, pchisq(cs[1], cs[2], log.p = TRUE), "1e-12", "log")
for (cs in list(c(0.05, 5, 3), c(0.5, 10, 20), c(0.95, 4, 100), c(0.99, 2, 300), c(0.3, 6, 0),
                c(0.9, 1, 0.5)))
  add("nchisq_lower_quantile", cs[1], cs[2], cs[3], qchisq(cs[1], cs[2], cs[3]), "1e-7", "rel")
for (cs in list(c(0.05, 5, 3), c(0.5, 10, 20), c(1e-6, 4, 100), c(0.3, 6, 0), c(0.01, 3, 0)))
  add("nchisq_upper_quantile", cs[1], cs[2], cs[3], qchisq(cs[1], cs[2], cs[3], lower.tail = FALSE),
      "1e-7", "rel")

# Noncentral F log density (arg4 the noncentrality; df's series).
for (cs in list(c(2, 3, 10, 1), c(0.5, 5, 20, 4), c(5, 4, 30, 25), c(1.5, 1, 12, 0), c(3, 10, 10, 200)))
  add4("ncf_log_density", cs[1], cs[2], cs[3], cs[4], df(cs[1], cs[2], cs[3], cs[4], log = TRUE), "1e-9", "log")

writeLines(unlist(rows), "r_reference.txt")
