#!/usr/bin/python3
"""Expected values of the distribution function of Roy's largest root theta
(largest eigenvalue of the s x s beta matrix, joint eigenvalue density
proportional to prod x_i^m (1 - x_i)^n prod_{i<j} |x_i - x_j|).

s = 1: the incomplete beta function I_theta(m + 1, n + 1) (mpmath).
s >= 2: the Pfaffian form of the distribution of the largest eigenvalue
(Chiani, "Distribution of the largest root of a matrix for Roy's test in
multivariate analysis", J. Multivariate Anal. 143, 2016): with
phi_i(x) = x^(m + i - 1) (1 - x)^n and F_i(x) = int_0^x phi_i,
a_ij(theta) = F_i F_j - 2 int_0^theta phi_i F_j, bordered by b_i = F_i(theta)
when s is odd, P(max <= theta) = Pf(A(theta)) / Pf(A(1)) = sqrt(det A(theta) /
det A(1)); evaluated in mpmath at 200 digits (the entries cancel heavily when m is large;
each value is checked against a second evaluation at 260 digits).
Writes roy_reference.txt: theta s m n expected method."""
import os

import mpmath as mp

mp.mp.dps = 200


def pfaffian_matrix(theta, s, m, n):
    theta, m, n = mp.mpf(theta), mp.mpf(m), mp.mpf(n)

    def F(i, x):  # int_0^x t^(m+i-1) (1-t)^n dt, i = 1 .. s
        return mp.betainc(m + i, n + 1, 0, x)

    size = s if s % 2 == 0 else s + 1
    A = mp.zeros(size, size)
    Fs = [F(i, theta) for i in range(1, s + 1)]
    for i in range(1, s + 1):
        for j in range(i + 1, s + 1):
            integral = mp.quad(lambda x: x ** (m + i - 1) * (1 - x) ** n * F(j, x), [0, theta])
            a = Fs[i - 1] * Fs[j - 1] - 2 * integral
            A[i - 1, j - 1] = a
            A[j - 1, i - 1] = -a
    if s % 2 == 1:
        for i in range(1, s + 1):
            A[i - 1, s] = Fs[i - 1]
            A[s, i - 1] = -Fs[i - 1]
    return A


def roy_cdf(theta, s, m, n):
    if s == 1:
        return mp.betainc(m + 1, n + 1, 0, theta, regularized=True)
    full = mp.det(pfaffian_matrix(1, s, m, n))
    part = mp.det(pfaffian_matrix(theta, s, m, n))
    return mp.sqrt(part / full)


cases = [
    # s = 1
    (0.3, 1, 0.5, 5), (0.9, 1, 2, 10), (0.05, 1, -0.5, 20),
    # s = 2 across the range, both sides of the switch to the closed series
    (0.1, 2, 0, 5), (0.3, 2, 0, 5), (0.5, 2, 1, 5), (0.7, 2, 1, 5), (0.8, 2, 1, 5), (0.9, 2, 1, 5),
    (0.2, 2, -0.5, 10), (0.45, 2, -0.5, 10), (0.6, 2, -0.5, 10),
    (0.05, 2, 0.5, 30), (0.15, 2, 0.5, 30), (0.25, 2, 0.5, 30), (0.35, 2, 0.5, 30),
    # s = 3, 4, 5
    (0.3, 3, 0, 8), (0.5, 3, 0, 8), (0.7, 3, 0, 8), (0.85, 3, 0, 8),
    (0.4, 3, 1.5, 12), (0.6, 3, 1.5, 12),
    (0.5, 4, 0.5, 10), (0.75, 4, 0.5, 10),
    (0.6, 5, 0, 15), (0.8, 5, 0, 15),
    # large m: the weight function starts far below the range of doubles
    (0.6, 2, 70, 30), (0.75, 2, 70, 30), (0.6, 3, 100, 100), (0.55, 3, 100, 100), (0.7, 3, 200, 100),
    # far upper tail, where the closed series answers
    (0.95, 2, 1, 5), (0.45, 2, 0.5, 30), (0.75, 2, -0.5, 10), (0.85, 3, 1.5, 12),
]

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "roy_reference.txt"), "w") as out:
        out.write("# theta s m n expected method\n")
        for theta, s, m, n in cases:
            v = roy_cdf(theta, s, m, n)
            with mp.workdps(260):
                check = roy_cdf(theta, s, m, n)
            assert abs(v - check) < 1e-15, (theta, s, m, n, v, check)
            out.write(f"{theta!r} {s} {m!r} {n!r} {float(v)!r} {'beta' if s == 1 else 'pfaffian'}\n")
