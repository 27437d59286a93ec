#!/usr/bin/python3
"""Expected values of the distribution function of the Hotelling-Lawley trace
U = tr(H E^-1), H ~ W_p(m, I), E ~ W_p(n, I), at U = u (the routine is given
u * n / m).

s = min(p, m) = 1: exact F (scipy): p = 1 gives U n / m ~ F(m, n); m = 1
gives U (n - p + 1) / p ~ F(p, n - p + 1).
s = 2: the joint density of the two nonzero eigenvalues l1, l2 of H E^-1,
proportional to (l1 l2)^((P - 3)/2) ((1 + l1)(1 + l2))^(-(N + P)/2) |l1 - l2|
with P = max(p, m), N = n (or n + m - p when p > m) (Muirhead, Aspects of
Multivariate Statistical Theory, Theorem 3.3.4), integrated over
l1 + l2 <= u in mpmath (in the variables l1 = r w, l2 = r (1 - w)), with
the normalising constant pi^(s^2/2) Gamma_s((N + P)/2) / (Gamma_s(s/2)
Gamma_s(P/2) Gamma_s(N/2)) of the ordered eigenvalues (Gamma_s the
multivariate gamma function), halved because both orders are integrated.
Writes hotelling_lawley_reference.txt: p m n u expected method."""
import os

import mpmath as mp
from scipy import stats

mp.mp.dps = 30


def hl_s2(u, p, m, n):
    P, N = (p, n + m - p) if p > m else (m, n)
    P, N = mp.mpf(P), mp.mpf(N)

    # Density in r = l1 + l2 after integrating w over [0, 1]:
    # g(r) = r^(P - 2) * r * int_0^1 (w (1-w))^((P-3)/2) |2w - 1|
    #        ((1 + r w)(1 + r (1 - w)))^(-(N + P)/2) dw
    def g(r):
        f = lambda w: (w * (1 - w)) ** ((P - 3) / 2) * abs(2 * w - 1) * \
            ((1 + r * w) * (1 + r * (1 - w))) ** (-(N + P) / 2)
        return r ** (P - 1) * 2 * mp.quad(f, [0, mp.mpf(1) / 2])

    def log_multivariate_gamma(a, k):
        return k * (k - 1) / mp.mpf(4) * mp.log(mp.pi) + sum(mp.loggamma(a - mp.mpf(i) / 2) for i in range(k))

    log_c = (2 * mp.log(mp.pi) + log_multivariate_gamma((N + P) / 2, 2) - log_multivariate_gamma(mp.mpf(1), 2)
             - log_multivariate_gamma(P / 2, 2) - log_multivariate_gamma(N / 2, 2))
    part = mp.quad(g, [0, u] if u <= 1 else [0, 1, u])
    return part * mp.exp(log_c) / 2


cases = [
    # s = 1
    (1, 3, 20, 0.15), (1, 6, 40, 0.4), (4, 1, 25, 0.3), (3, 1, 8, 2.0),
    # s = 2
    (2, 3, 20, 0.5), (2, 3, 20, 0.05), (2, 3, 20, 1.5), (3, 2, 15, 0.8), (2, 2, 10, 0.3),
    (2, 6, 60, 0.25), (5, 2, 30, 0.6), (2, 4, 8, 3.0),
    # as few error degrees of freedom as responses: a heavy upper tail
    (2, 3, 2, 5.0), (3, 2, 3, 20.0),
]

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "hotelling_lawley_reference.txt"), "w") as out:
        out.write("# p m n u expected method\n")
        for p, m, n, u in cases:
            if p == 1:
                v, how = stats.f.cdf(u * n / m, m, n), "F"
            elif m == 1:
                v, how = stats.f.cdf(u * (n - p + 1) / p, p, n - p + 1), "F"
            else:
                v, how = float(hl_s2(u, p, m, n)), "quad2"
            out.write(f"{p} {m} {n} {u!r} {v!r} {how}\n")
