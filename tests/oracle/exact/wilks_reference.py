#!/usr/bin/python3
"""Expected values of the distribution function P(Lambda <= lambda) of Wilks'
lambda with p variables, q hypothesis and nu error degrees of freedom.

Lambda is distributed as a product of s = min(p, q) independent beta
variables Beta((n' - i + 1)/2, t/2), i = 1 .. s, with t = max(p, q) and
n' = nu - (p - q) when q < p (Anderson, section 8.4).  s = 1: the incomplete
beta function (scipy); s = 2: the exact F form
(1 - sqrt L)/sqrt L * (n' - 1)/t ~ F(2t, 2(n' - 1)) (scipy); s = 3: the
product of three betas integrated by nested quadrature in mpmath.
Writes wilks_reference.txt: p q nu lambda expected method."""
import os

import mpmath as mp
from scipy import stats

mp.mp.dps = 30


def adjusted(p, q, nu):
    s, t = min(p, q), max(p, q)
    n = nu - (p - q) if q < p else nu
    return s, t, n


def beta_pdf(x, a, b):
    return mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x) - mp.log(mp.beta(a, b)))


def beta_cdf(x, a, b):
    if x >= 1:
        return mp.mpf(1)
    return mp.betainc(a, b, 0, x, regularized=True)


def wilks_s3(lam, t, n):
    lam = mp.mpf(lam)
    a1, a2, a3, b = mp.mpf(n) / 2, mp.mpf(n - 1) / 2, mp.mpf(n - 2) / 2, mp.mpf(t) / 2

    def inner(b1):
        z = lam / b1
        g = beta_cdf(z, a2, b)
        g += mp.quad(lambda b2: beta_pdf(b2, a2, b) * beta_cdf(z / b2, a3, b), [z, 1])
        return beta_pdf(b1, a1, b) * g

    return beta_cdf(lam, a1, b) + mp.quad(inner, [lam, 1])


cases = [
    # s = 1
    (1, 3, 20, 0.5), (4, 1, 12, 0.3), (1, 7, 150, 0.9), (6, 1, 300, 0.95),
    # s = 2, integration region
    (2, 3, 20, 0.5), (2, 3, 20, 0.05), (2, 3, 20, 0.95), (3, 2, 10, 0.2), (5, 2, 40, 0.7),
    (2, 2, 5, 0.01), (2, 8, 30, 0.4),
    # s = 2, series region (|n' - t| > 49, n' > 99)
    (2, 3, 200, 0.9), (2, 3, 200, 0.97), (4, 2, 500, 0.985), (2, 5, 120, 0.85),
    # s = 3, integration and series regions
    (3, 3, 20, 0.4), (3, 5, 30, 0.3), (5, 3, 10, 0.05), (3, 4, 12, 0.8), (3, 3, 200, 0.93), (3, 6, 150, 0.8),
]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "wilks_reference.txt"), "w") as out:
    out.write("# p q nu lambda expected method\n")
    for p, q, nu, lam in cases:
        s, t, n = adjusted(p, q, nu)
        if s == 1:
            v, how = stats.beta.cdf(lam, n / 2, t / 2), "beta"
        elif s == 2:
            f = (1 - lam ** 0.5) / lam ** 0.5 * (n - 1) / t
            v, how = stats.f.sf(f, 2 * t, 2 * (n - 1)), "F"
        else:
            v, how = float(wilks_s3(lam, t, n)), "quad3"
        out.write(f"{p} {q} {nu} {lam!r} {v!r} {how}\n")
