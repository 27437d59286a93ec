# Writes data/mid.csv and mid_expected.csv: 30 rows, x1 and x2 in 0 .. 100
# with two decimals, y = 2 x1 + 3 x2 + noise of spread about 0.02 (four
# decimals), so that the error sum of squares of y on (x1, x2) is about
# 4e-8 of its total: the fit of exact rational least squares over the
# doubles read (the error sum of squares and the ratio, each rounded once
# to a double).
import random
from fractions import Fraction as F

random.seed(20261217)
rows = []
for i in range(30):
    x1 = round(random.uniform(0, 100), 2)
    x2 = round(random.uniform(0, 100), 2)
    y = round(2 * x1 + 3 * x2 + random.gauss(0, 0.02), 4)
    rows.append((x1, x2, y))
with open("tests/oracle/near_exact/data/mid.csv", "w") as f:
    f.write("x1,x2,y\n")
    for r in rows:
        f.write("%r,%r,%r\n" % r)

# Read back as the doubles a reader gives, then exact least squares.
X = [[F(1), F(float(r[0])), F(float(r[1]))] for r in rows]
y = [F(float(r[2])) for r in rows]
p = 3
A = [[sum(X[k][i] * X[k][j] for k in range(len(X))) for j in range(p)] for i in range(p)]
c = [sum(X[k][i] * y[k] for k in range(len(X))) for i in range(p)]
M = [A[i][:] + [c[i]] for i in range(p)]
for i in range(p):
    piv = M[i][i]
    M[i] = [v / piv for v in M[i]]
    for j in range(p):
        if j != i:
            m = M[j][i]
            M[j] = [a - m * b for a, b in zip(M[j], M[i])]
b = [M[i][p] for i in range(p)]
sse = sum((y[k] - sum(X[k][i] * b[i] for i in range(p))) ** 2 for k in range(len(X)))
ybar = sum(y) / len(y)
sst = sum((v - ybar) ** 2 for v in y)
with open("tests/oracle/near_exact/mid_expected.csv", "w") as f:
    f.write("name,value\n")
    f.write("sse,%r\n" % float(sse))
    f.write("ratio,%r\n" % float(sse / sst))
    for i, name in enumerate(["Intercept", "x1", "x2"]):
        f.write("%s,%r\n" % (name, float(b[i])))
print(open("tests/oracle/near_exact/mid_expected.csv").read())
