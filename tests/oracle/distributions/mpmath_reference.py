#!/usr/bin/python3
"""Expected values at high precision with mpmath: the normal Mills ratio,
log I_nu(x), and the
noncentral chi-square and noncentral F log tails as Poisson mixtures of
regularized incomplete gamma and beta functions.  Writes mpmath_reference.txt
in the format of r_reference.txt:
    routine arg1 arg2 arg3 arg4 expected tolerance kind
Run: /usr/bin/python3 mpmath_reference.py   (from this folder)
"""
from mpmath import mp, mpf, besseli, log, exp, gammainc, betainc, loggamma, erfc, sqrt, pi, log1p

mp.dps = 60
rows = []


def add(routine, a1, a2, a3, expected, tol, kind, a4=0):
    rows.append("%s %.17g %.17g %.17g %.17g %s %s %s" % (routine, a1, a2, a3, a4, mp.nstr(expected, 17), tol, kind))


# Mills ratio (1 - Phi(x)) / phi(x) on both sides of its switch at 5.  Below
# 5 it is e^(x^2/2 + ...) times the normal tail, and the rounding of x^2
# carries into the result: 2e-16 x^2 relative there.
for x in [-3, 0, 2, 4.999, 5, 9, 40, 300]:
    xm = mpf(x)
    tol = "2e-15" if x >= 5 else "%.3g" % (2e-16 * max(8, x * x))
    add("mills_ratio", x, 0, 0, erfc(xm / sqrt(2)) / 2 * sqrt(2 * pi) * exp(xm * xm / 2), tol, "rel")

# log I_nu(x) across the regions: series, large argument, recurrence with
# series or Debye seeds, Debye expansion.
for x, nu in [(0.5, 0), (1.99, 0), (2, 0), (2, 0.5), (5, 3), (5, 7), (10, 2), (12, 1.5), (12, 0),
              (12.5, 1), (16, 0), (17, 5), (17, 6), (17, 35), (17, 35.5), (30, 10), (100, 5), (100, 40),
              (800, 0), (1000, 100), (50, 36), (1e4, 0.5), (0.001, 100), (300, 200), (3, 0.25),
              (20, 6.5), (16.9, 5)]:
    add("bessel_log", x, nu, 0, log(besseli(mpf(nu), mpf(x))), "1e-13", "log")


def poisson_log_weights(lam, jmax):
    c = mpf(lam) / 2
    return [j * log(c) - c - loggamma(j + 1) for j in range(jmax)]


def mixture(lam, term, tol=mpf(10) ** -40):
    """sum_j Poisson(j; lam/2) term(j), summed from the mode outward."""
    c = mpf(lam) / 2
    mode = int(c)
    total = mpf(0)
    j = mode
    while j >= 0:
        t = exp(j * log(c) - c - loggamma(j + 1)) * term(j) if c > 0 else term(j)
        total += t
        if t < tol * total and j < mode - 5:
            break
        j -= 1
    j = mode + 1
    while True:
        t = exp(j * log(c) - c - loggamma(j + 1)) * term(j)
        total += t
        if t < tol * total and j > mode + 5:
            break
        j += 1
    return total


def both_logs(lower, upper):
    """The log tails, the larger one as log1p of minus the smaller (the
    mixture of the larger tail is not resolved at the working precision)."""
    if lower < upper:
        return log(lower), log1p(-lower)
    return log1p(-upper), log(upper)


def nchisq_tails(x, df, lam):
    a = mpf(x) / 2
    lower = mixture(lam, lambda j: gammainc(mpf(df) / 2 + j, 0, a, regularized=True))
    upper = mixture(lam, lambda j: gammainc(mpf(df) / 2 + j, a, mp.inf, regularized=True))
    return both_logs(lower, upper)


# Noncentral chi-square: series paths (lambda <= 500) and integral paths.
for x, df, lam in [(3, 2, 1), (10, 5, 3), (0.5, 4, 10), (60, 10, 20), (400, 3, 100), (1, 1, 0.5),
                   (150, 20, 200), (600, 10, 499), (300, 10, 500), (3, 20, 250), (0.01, 2, 5),
                   (1500, 10, 500.5), (700, 10, 700), (300, 1, 500.5), (2000, 5, 1000), (1200, 50, 1000),
                   (600, 4, 800), (5000, 10, 100), (0.01, 20, 250), (3000, 3, 700), (20, 6, 900)]:
    lo, up = nchisq_tails(x, df, lam)
    tol = "1e-10" if lam <= 500 else "1e-7"
    add("nchisq_log_cdf", x, df, lam, lo, tol, "log")
    add("nchisq_log_sdf", x, df, lam, up, tol, "log")


def ncf_tails(f, d1, d2, lam):
    f, d1, d2 = mpf(f), mpf(d1), mpf(d2)
    x = d1 * f / (d1 * f + d2)
    lower = mixture(lam, lambda j: betainc(d1 / 2 + j, d2 / 2, 0, x, regularized=True))
    upper = mixture(lam, lambda j: betainc(d1 / 2 + j, d2 / 2, x, 1, regularized=True))
    return both_logs(lower, upper)


# Noncentral F at (f, df1, df2, noncentrality).
for f, d1, d2, lam in [(2, 3, 10, 1), (1, 5, 20, 4), (0.5, 2, 8, 0.3), (5, 4, 30, 25), (10, 1, 12, 60),
                       (0.2, 6, 50, 10), (3, 10, 10, 200), (40, 3, 100, 450), (1.5, 2, 40, 100),
                       (12, 5, 60, 600), (4, 8, 30, 800), (0.02, 10, 20, 50), (500, 3, 40, 30),
                       (0.3, 5, 60, 600), (60, 4, 25, 700), (2000, 4, 30, 600), (30, 1, 20, 600),
                       (400, 6, 200, 520)]:
    lo, up = ncf_tails(f, d1, d2, lam)
    tol = "1e-10" if lam <= 500 else "1e-7"
    add("ncf_log_cdf", f, d1, d2, lo, tol, "log", lam)
    add("ncf_log_sdf", f, d1, d2, up, tol, "log", lam)

with open("mpmath_reference.txt", "w") as out:
    out.write("\n".join(rows) + "\n")
