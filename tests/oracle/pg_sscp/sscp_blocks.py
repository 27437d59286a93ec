#!/usr/bin/env python3
"""Exact sums of the table blk of tests/module/indb/indb_steps_pgtest.cpp
(AggregateBlocksAgreeWithExactSums), under the aggregate's record rules,
for its first 97 values and for all 100; written to sscp_blocks.txt.

The table (rows i = 1..1000):
  w   = -1 when i % 13 = 0, NULL when i % 29 = 0, else 1 + (i % 4) * 0.25
  f   = 0.5 when i % 11 = 0, Infinity when i % 31 = 0, else 1 + i % 3 + 0.5 * (i % 2)
  x_k = NULL when i % 37 = 0 and k = i % 100 + 1,
        NaN when i % 41 = 0 and k = (7 i) % 100 + 1,
        else ((i * (2k + 1)) % 23) / 8 + 1e6 * (k % 4)          (k = 1..100)
Record rules: a weight or frequency that is NULL, NaN or infinite, or a
value that is, makes the row missing; the frequency is floored, 0 below 1
(a finite frequency is read); u = w * f for w > 0, else 0; a row is used
when u > 0.

Each block of sscp_blocks.txt: "p P", the 6 counts (rows read, rows used,
frequencies read, frequencies of the rows used, sum of u, rows missing),
then for k = 1..P a line "mean low high" of the used rows (weighted by u),
then the corrected crossproducts sum u (x_k - mean_k)(x_j - mean_j) of the
lower triangle by rows (k = 1..P, j = 1..k), one a line.  Exact rational
arithmetic (fractions), each number printed with 17 significant digits.

Rerun from the repository root:  python3 tests/oracle/pg_sscp/sscp_blocks.py
"""
import math
import os
from fractions import Fraction as F

ROWS, VALUES = 1000, 100


def row(i):
    w = None if i % 29 == 0 and i % 13 != 0 else (F(-1) if i % 13 == 0 else 1 + F(i % 4) / 4)
    f = F(1, 2) if i % 11 == 0 else (math.inf if i % 31 == 0 else 1 + i % 3 + F(i % 2) / 2)
    xs = []
    for k in range(1, VALUES + 1):
        if i % 37 == 0 and k == i % 100 + 1:
            xs.append(None)
        elif i % 41 == 0 and k == (7 * i) % 100 + 1:
            xs.append(math.nan)
        else:
            xs.append(F((i * (2 * k + 1)) % 23, 8) + 1000000 * (k % 4))
    return w, f, xs


def finite(v):
    return v is not None and not (isinstance(v, float) and not math.isfinite(v))


def sums(p):
    counts = [0, 0, F(0), F(0), F(0), 0]
    used = []
    for i in range(1, ROWS + 1):
        w, f, xs = row(i)
        xs = xs[:p]
        counts[0] += 1
        fv = 0
        if finite(f):
            fv = F(math.floor(f)) if f >= 1 else F(0)
            counts[2] += fv
        if not (finite(w) and finite(f) and all(finite(x) for x in xs)):
            counts[5] += 1
            continue
        u = w * fv if w > 0 else F(0)
        if u > 0:
            counts[1] += 1
            counts[3] += fv
            counts[4] += u
            used.append((u, xs))
    total = counts[4]
    means = [sum(u * xs[k] for u, xs in used) / total for k in range(p)]
    lows = [min(xs[k] for _, xs in used) for k in range(p)]
    highs = [max(xs[k] for _, xs in used) for k in range(p)]
    cross = []
    for k in range(p):
        for j in range(k + 1):
            cross.append(sum(u * (xs[k] - means[k]) * (xs[j] - means[j]) for u, xs in used))
    return counts, means, lows, highs, cross


def text(v):
    return "%.17g" % float(v)


def main():
    out = []
    for p in (97, 100):
        counts, means, lows, highs, cross = sums(p)
        out.append("p %d" % p)
        out.append(" ".join(text(c) for c in counts))
        out += ["%s %s %s" % (text(m), text(lo), text(hi)) for m, lo, hi in zip(means, lows, highs)]
        out += [text(c) for c in cross]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sscp_blocks.txt")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
