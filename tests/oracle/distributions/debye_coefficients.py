#!/usr/bin/python3
"""The coefficients of the Debye polynomials u_1(t) .. u_11(t) used by the
uniform expansion of the modified Bessel function (module/distributions/
bessel.cpp), from the recurrence u_0 = 1,
    u_(k+1)(t) = 1/2 t^2 (1 - t^2) u_k'(t) + 1/8 int_0^t (1 - 5 s^2) u_k(s) ds,
in exact rational arithmetic, rounded to double.  u_k(t) = t^k (c0 + c1 t^2
+ ... + ck t^(2k)); printed polynomial after polynomial, 77 values.
Run: /usr/bin/python3 debye_coefficients.py
"""
from fractions import Fraction as F

u = [{0: F(1)}]
for k in range(11):
    new = {}
    for p, c in u[-1].items():
        if p:
            for q, cc in ((p + 1, F(1, 2) * c * p), (p + 3, -F(1, 2) * c * p)):
                new[q] = new.get(q, 0) + cc
        for q, cc in ((p + 1, F(1, 8) * c / (p + 1)), (p + 3, -F(5, 8) * c / (p + 3))):
            new[q] = new.get(q, 0) + cc
    u.append(new)
values = [float(u[k].get(k + 2 * j, 0)) for k in range(1, 12) for j in range(k + 1)]
assert len(values) == 77
print(",\n".join(repr(v) for v in values))
