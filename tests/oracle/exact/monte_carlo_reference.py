#!/usr/bin/python3
"""Monte Carlo estimates (numpy, fixed seed) of the distribution functions of
the Hotelling-Lawley trace U = tr(H E^-1) and of Roy's largest root theta
(largest eigenvalue of (H + E)^-1 H), with H ~ W_p(q, I) and E ~ W_p(nu, I)
simulated from standard normal matrices.  Each estimate is the fraction of
replicates at or below the point, with its binomial standard error.
Writes monte_carlo_reference.txt:
  hl p q nu u estimate se      (the routine is given u * nu / q)
  roy s m n theta estimate se  (s = min(p, q), m = (|p - q| - 1)/2, n = (nu - p - 1)/2)
The last cases have hundreds of millions of error degrees of freedom; their E
is drawn by Bartlett's decomposition (chi-square diagonal, normal below it),
from a second generator."""
import os

import numpy as np

REPLICATES = 200000
rng = np.random.default_rng(20261214)


def wishart(df, p, count):
    z = rng.standard_normal((count, df, p))
    return np.einsum("kij,kil->kjl", z, z)


def simulate(p, q, nu):
    h = wishart(q, p, REPLICATES)
    e = wishart(nu, p, REPLICATES)
    trace = np.trace(np.linalg.solve(e, h), axis1=1, axis2=2)
    # Eigenvalues of (H + E)^-1 H through the symmetric form L^-1 H L^-T.
    chol = np.linalg.cholesky(h + e)
    a = np.linalg.solve(chol, h)
    sym = np.linalg.solve(chol, np.transpose(a, (0, 2, 1)))
    largest = np.linalg.eigvalsh((sym + np.transpose(sym, (0, 2, 1))) / 2)[:, -1]
    return trace, largest


def wishart_bartlett(generator, df, p, count):
    lower = np.zeros((count, p, p))
    for i in range(p):
        lower[:, i, i] = np.sqrt(generator.chisquare(df - i, count))
        for j in range(i):
            lower[:, i, j] = generator.standard_normal(count)
    return np.einsum("kij,klj->kil", lower, lower)


def estimate(sample, point):
    f = np.mean(sample <= point)
    return f, np.sqrt(f * (1 - f) / len(sample))


hl_cases = {(3, 3, 20): [0.3, 0.6, 1.2], (4, 5, 30): [0.5, 1.0], (5, 3, 25): [0.7, 1.3], (3, 6, 12): [1.5, 3.0]}
roy_cases = {(3, 3, 20): [0.3, 0.45, 0.6], (3, 5, 15): [0.5, 0.7], (4, 3, 30): [0.25, 0.4]}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "monte_carlo_reference.txt"), "w") as out:
    out.write(f"# {REPLICATES} replicates per (p, q, nu); seed 20261214\n")
    for (p, q, nu), points in hl_cases.items():
        trace, _ = simulate(p, q, nu)
        for u in points:
            f, se = estimate(trace, u)
            out.write(f"hl {p} {q} {nu} {u!r} {f!r} {se!r}\n")
    for (p, q, nu), points in roy_cases.items():
        _, largest = simulate(p, q, nu)
        s, m, n = min(p, q), (abs(p - q) - 1) / 2, (nu - p - 1) / 2
        for t in points:
            f, se = estimate(largest, t)
            out.write(f"roy {s} {m!r} {n!r} {t!r} {f!r} {se!r}\n")

    large = np.random.default_rng(20261215)
    for p, q, nu, hl_points, roy_points in [(3, 4, 10**9, [1.0e-8, 1.6e-8], []),
                                            (2, 5, 2 * 10**8 + 3, [], [5e-8, 8e-8])]:
        z = large.standard_normal((REPLICATES, q, p))
        h = np.einsum("kij,kil->kjl", z, z)
        e = wishart_bartlett(large, nu, p, REPLICATES)
        if hl_points:
            trace = np.trace(np.linalg.solve(e, h), axis1=1, axis2=2)
            for u in hl_points:
                f, se = estimate(trace, u)
                out.write(f"hl {p} {q} {nu} {u!r} {f!r} {se!r}\n")
        if roy_points:
            s, m, n = min(p, q), (abs(p - q) - 1) / 2, (nu - p - 1) / 2
            top = np.max(np.linalg.eigvals(np.linalg.solve(e + h, h)).real, axis=1)
            for t in roy_points:
                f, se = estimate(top, t)
                out.write(f"roy {s} {m!r} {n!r} {t!r} {f!r} {se!r}\n")
