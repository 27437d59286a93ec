"""Expected values of the near-exact table (tests/module/indb/near_exact_table_pgtest.cpp).

Every fit is least squares solved over the rationals (fractions.Fraction)
on the doubles the CSV text of data/ parses to; square roots, quantiles and
p-values are taken from the exact values with mpmath at 50 digits.  Writes
expected.json: for each case of the table, a list of checks

    {"table": NAME, "k": occurrence, "row": ROW, "col": COLUMN, "v": value, "abs": floor}
    {"data": MEMBER, "k": occurrence, "row": {COLUMN: TEXT, ...}, "col": COLUMN, "v": value, "abs": floor}

A table is the k-th output object of that name in the step; ROW is a row
number or [COLUMN, TEXT] (the row whose COLUMN reads TEXT).  A data set row
is the k-th row whose fields read as given.  The value is compared to
1e-9 of its size (or "rel" of it, for p-values) or to "abs", whichever is
larger ("abs" is given where the exact value is 0 or small beside the
numbers it comes from).  A check marked "local" is not made on the
database's read; one marked "missing" (and without "v") asks for a
missing value.

Usage (from the repository root):
    /usr/bin/python3 tests/oracle/near_exact_table/make_data.py
    /usr/bin/python3 tests/oracle/near_exact_table/near_exact_table_oracle.py
"""
import csv
import itertools
import json
from fractions import Fraction as Q

import mpmath as mp

mp.mp.dps = 50
base = "tests/oracle/near_exact_table/"
# p-values are compared to 1e-8 of their size ("rel") or 1e-15, whichever
# is larger: a p-value of .01 moves by about 7 times the relative change of
# its t (a statistic right to 1e-9 gives a p-value right to about 7e-9),
# and a tail of 1e-100 is printed "<.0001" and known to the t and F tails'
# own accuracy only.
P_FLOOR = 1e-15
P_REL = 1e-8


def read(member):
    rows = list(csv.reader(open(base + "data/" + member + ".csv")))
    head = rows[0]
    # float() then Fraction: the double the text parses to, exactly.
    return [{h: Q(float(v)) for h, v in zip(head, r)} for r in rows[1:]]


def inverse(m):
    n = len(m)
    a = [list(r) + [Q(int(i == j)) for j in range(n)] for i, r in enumerate(m)]
    for k in range(n):
        piv = next(i for i in range(k, n) if a[i][k] != 0)
        a[k], a[piv] = a[piv], a[k]
        p = a[k][k]
        a[k] = [x / p for x in a[k]]
        for i in range(n):
            if i != k and a[i][k] != 0:
                f = a[i][k]
                a[i] = [x - f * y for x, y in zip(a[i], a[k])]
    return [r[n:] for r in a]


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def tr(a):
    return [list(r) for r in zip(*a)]


def sqrt(x):
    return mp.sqrt(mp.mpf(x.numerator) / x.denominator) if isinstance(x, Q) else mp.sqrt(x)


def mpf(x):
    return mp.mpf(x.numerator) / x.denominator if isinstance(x, Q) else mp.mpf(x)


def t_prob(t, df):
    """Two-sided p-value of t on df degrees of freedom."""
    t, df = mpf(t), mpf(df)
    return mp.betainc(df / 2, mp.mpf(1) / 2, 0, df / (df + t * t), regularized=True)


def f_prob(f, d1, d2):
    f, d1, d2 = mpf(f), mpf(d1), mpf(d2)
    return mp.betainc(d2 / 2, d1 / 2, 0, d2 / (d2 + d1 * f), regularized=True)


def chi_prob(x, df):
    return mp.gammainc(mpf(df) / 2, mpf(x) / 2, mp.inf, regularized=True)


def t_quantile(p, df):
    """The t quantile of probability p (> 0.5) on df degrees of freedom."""
    return mp.findroot(lambda t: t_prob(t, df) / 2 - (1 - p), mp.mpf(2))


class Fit:
    """Weighted least squares of y on the columns xs (None: an intercept)."""

    def __init__(self, rows, y, xs, weight=None, freq=None, intercept=True, offset=None, wmap=None):
        self.names = (["Intercept"] if intercept else []) + list(xs)
        self.rows = rows
        self.X = [([Q(1)] if intercept else []) + [r[x] for x in xs] for r in rows]
        self.y = [r[y] - (offset(r) if offset else 0) for r in rows]
        self.w = [(r[weight] if weight else Q(1)) for r in rows]
        if wmap:
            self.w = [wmap(i, w) for i, w in enumerate(self.w)]
        self.f = [(r[freq] if freq else Q(1)) for r in rows]
        self.wf = [w * f for w, f in zip(self.w, self.f)]
        p = len(self.names)
        self.p = p
        self.n = sum(f for f, w in zip(self.f, self.w) if w > 0)
        self.xtx = [[sum(c * x[i] * x[j] for c, x in zip(self.wf, self.X)) for j in range(p)] for i in range(p)]
        self.xty = [sum(c * x[i] * yy for c, x, yy in zip(self.wf, self.X, self.y)) for i in range(p)]
        self.inv = inverse(self.xtx)
        self.b = [sum(self.inv[i][j] * self.xty[j] for j in range(p)) for i in range(p)]
        self.pred = [sum(bi * xi for bi, xi in zip(self.b, x)) for x in self.X]
        self.res = [yy - pp for yy, pp in zip(self.y, self.pred)]
        self.sse = sum(c * e * e for c, e in zip(self.wf, self.res))
        self.dfe = self.n - p
        self.mse = self.sse / self.dfe
        ybar = sum(c * yy for c, yy in zip(self.wf, self.y)) / sum(self.wf)
        self.sst = sum(c * (yy - ybar) ** 2 for c, yy in zip(self.wf, self.y)) if intercept else \
            sum(c * yy * yy for c, yy in zip(self.wf, self.y))
        self.ssm = self.sst - self.sse
        self.se = [sqrt(self.mse * self.inv[i][i]) for i in range(p)]
        # h_i = w_i x_i' (X'WX)^-1 x_i
        self.xax = [sum(x[i] * self.inv[i][j] * x[j] for i in range(p) for j in range(p)) for x in self.X]
        self.h = [w * q for w, q in zip(self.w, self.xax)]


def estimate_checks(fit, table="ParameterEstimates", k=0, est="Estimate", se="StdErr", t="tValue", prob="Probt"):
    out = []
    for i, name in enumerate(fit.names):
        row = ["Variable", name]
        # An estimate is known to its standard error: it is checked to 1e-9
        # of the larger of the two (and its t to 1e-9 absolute).
        out.append(dict(table=table, k=k, row=row, col=est, v=float(fit.b[i]), abs=1e-9 * float(fit.se[i])))
        if se:
            out.append(dict(table=table, k=k, row=row, col=se, v=float(fit.se[i])))
        if t:
            tv = mpf(fit.b[i]) / fit.se[i]
            out.append(dict(table=table, k=k, row=row, col=t, v=float(tv), abs=1e-9))
            if prob:
                out.append(dict(table=table, k=k, row=row, col=prob, v=float(t_prob(tv, fit.dfe)), abs=P_FLOOR, rel=P_REL))
    return out


def anova_checks(fit, k=0, table="ANOVA"):
    return [dict(table=table, k=k, row=0, col="SS", v=float(fit.ssm)),
            dict(table=table, k=k, row=1, col="SS", v=float(fit.sse)),
            dict(table=table, k=k, row=1, col="MS", v=float(fit.mse)),
            dict(table=table, k=k, row=0, col="FValue", v=float(fit.ssm / (fit.p - 1) / fit.mse))]


def fit_checks(fit, k=0):
    return anova_checks(fit, k) + estimate_checks(fit, k=k) + [
        dict(table="FitStatistics", k=k, row=0, col="Value", v=float(sqrt(fit.mse)))]


def outest_checks(fit, k=0, model=None, extra=None):
    sel = {"_TYPE_": "PARMS"}
    if model:
        sel["_MODEL_"] = model
    out = [dict(data="est", k=k, row=sel, col="_RMSE_", v=float(sqrt(fit.mse)))]
    for i, name in enumerate(fit.names):
        out.append(dict(data="est", k=k, row=sel, col=name, v=float(fit.b[i]), abs=1e-9 * float(fit.se[i])))
        out.append(dict(data="est", k=k, row=dict(sel, _TYPE_="SEB"), col=name, v=float(fit.se[i])))
    return out


def sequential(rows, y, xs, k=0, ss1_only=False, **kw):
    """Type I SS, partial and semipartial Type I correlations, sequential
    estimates (the Type I SS alone with ss1_only)."""
    full = Fit(rows, y, xs, **kw)
    fits = [Fit(rows, y, xs[:j], **kw) for j in range(len(xs) + 1)]
    out = []
    for j, x in enumerate(xs):
        ss1 = fits[j].sse - fits[j + 1].sse
        row = ["Variable", x]
        out.append(dict(table="ParameterEstimates", row=row, k=k, col="TypeISS", v=float(ss1)))
        if ss1_only:
            continue
        out.append(dict(table="ParameterEstimates", row=row, k=k, col="SqPartCorrTypeI",
                        v=float(ss1 / (ss1 + fits[j + 1].sse))))
        out.append(dict(table="ParameterEstimates", row=row, k=k, col="SemiCorrTypeI", v=float(ss1 / full.sst)))
    for j, f in enumerate([] if ss1_only else fits):
        for i, name in enumerate(f.names):
            # Each sequential estimate to 1e-9 of its standard error at least.
            out.append(dict(table="SeqParmEst", k=0, row=j, col=name, v=float(f.b[i]), abs=1e-9 * float(f.se[i])))
    return out


def hc(fit, method):
    def omega(i):
        e2 = fit.wf[i] * fit.w[i] * fit.res[i] ** 2
        if method == 2:
            return e2 / (1 - fit.h[i])
        if method == 3:
            return e2 / (1 - fit.h[i]) ** 2
        return e2
    p = fit.p
    meat = [[sum(omega(r) * fit.X[r][i] * fit.X[r][j] for r in range(len(fit.X))) for j in range(p)] for i in range(p)]
    v = mul(mul(fit.inv, meat), fit.inv)
    if method == 1:
        v = [[x * fit.n / fit.dfe for x in r] for r in v]
    return v


def hcc_checks(fit, method, k=0, acov=True):
    v = hc(fit, method)
    out = []
    for i, name in enumerate(fit.names):
        out.append(dict(table="ParameterEstimates", k=k, row=["Variable", name], col="HCStdErr", v=float(sqrt(v[i][i]))))
        for j, other in enumerate(fit.names if acov else []):
            out.append(dict(table="ACovEst", k=k, row=i, col=other, v=float(v[i][j]),
                            abs=1e-9 * float(sqrt(v[i][i] * v[j][j]))))
    return out


def spec_check(fit, xs):
    """White's test that the errors are homoscedastic and the mean is right:
    with z the products x_i x_j of the model's columns (the intercept's
    square left out, its deviation being 0), lambda = w e^2 - SSE/n,
    D = sum(w f lambda z) and B = sum(f lambda^2 (w z - mean z)(w z - mean z)'),
    the statistic D' B^-1 D on as many degrees of freedom as products."""
    cols = list(range(len(fit.names)))
    pairs = list(itertools.combinations_with_replacement(cols, 2))[1:]
    zs = [[x[i] * x[j] for i, j in pairs] for x in fit.X]
    s0 = fit.sse / fit.n
    M = [sum(a * z[k] for a, z in zip(fit.wf, zs)) / fit.n for k in range(len(pairs))]
    P = len(pairs)
    D = [Q(0)] * P
    B = [[Q(0)] * P for _ in range(P)]
    for z, w, f, e in zip(zs, fit.w, fit.f, fit.res):
        lam = w * e * e - s0
        psi = [w * z[k] - M[k] for k in range(P)]
        for k in range(P):
            D[k] += lam * w * f * z[k]
            for l in range(P):
                B[k][l] += lam * lam * f * psi[k] * psi[l]
    Bi = inverse(B)
    chi = sum(D[k] * Bi[k][l] * D[l] for k in range(P) for l in range(P))
    return [dict(table="SpecTest", k=0, row=0, col="ChiSq", v=float(chi)),
            dict(table="SpecTest", k=0, row=0, col="DF", v=P),
            dict(table="SpecTest", k=0, row=0, col="ProbChiSq", v=float(chi_prob(chi, P)), abs=P_FLOOR, rel=P_REL)]


def obs_checks(fit, member="o", table=True, first=0):
    """OUTPUT statistics and the CLM/CLI limits of each row."""
    out = []
    t = t_quantile(mp.mpf("0.975"), fit.dfe)
    for i in range(len(fit.X)):
        w, h, e = fit.w[i], fit.h[i], fit.res[i]
        stdp2 = fit.mse * fit.xax[i]
        stdp = sqrt(stdp2)
        stdr2 = fit.mse * (1 - h) / w
        stdr = sqrt(stdr2)
        student = mpf(e) / stdr
        s2i = (fit.sse - w * e * e / (1 - h)) / (fit.dfe - 1)
        rstudent = mpf(e) / sqrt(s2i * (1 - h) / w)
        cookd = student ** 2 * mpf(h) / mpf(1 - h) / fit.p
        dffits = rstudent * sqrt(h / (1 - h))
        stdi = sqrt(fit.mse / w + stdp2)
        pred = mpf(fit.pred[i])
        small = 1e-9 * float(stdr)  # the residual's own scale
        values = dict(p=(pred, 0), sp=(stdp, 0), sr=(stdr, 0), st=(student, 1e-9), rs=(rstudent, 1e-9),
                      cd=(cookd, 0), df=(dffits, 1e-9 * float(sqrt(h / (1 - h)))), h=(h, 0),
                      l1=(pred - t * stdp, 0), u1=(pred + t * stdp, 0), l2=(pred - t * stdi, 0),
                      u2=(pred + t * stdi, 0), res=(e, small), pr=(mpf(e) / mpf(1 - h), small))
        for col, (v, floor) in values.items():
            out.append(dict(data=member, k=first + i, row={}, col=col, v=float(mpf(v)), abs=floor))
    if table:
        for i in range(len(fit.X)):
            stdp = sqrt(fit.mse * fit.xax[i])
            out.append(dict(table="OutputStatistics", k=0, row=i, col="StdErrMeanPredict", v=float(stdp)))
            stdr = sqrt(fit.mse * (1 - fit.h[i]) / fit.w[i])
            out.append(dict(table="OutputStatistics", k=0, row=i, col="StudentResidual", v=float(mpf(fit.res[i]) / stdr),
                            abs=1e-9))
            out.append(dict(table="OutputStatistics", k=0, row=i, col="LowerCLMean",
                            v=float(mpf(fit.pred[i]) - t * stdp)))
    return out


def dw_checks(fit, k=0):
    # The rows of weight 0 are not in the fit.
    e = [r for r, w in zip(fit.res, fit.w) if w > 0]
    d = sum((e[i] - e[i - 1]) ** 2 for i in range(1, len(e))) / sum(x * x for x in e)
    r1 = sum(e[i] * e[i - 1] for i in range(1, len(e))) / sum(x * x for x in e)
    # The rows of a database table have no order: the statistic is not
    # computed there ("local").
    return [dict(table="DWStatistic", k=k, row=0, col="Value", v=float(d), local=True),
            dict(table="DWStatistic", k=k, row=2, col="Value", v=float(r1), abs=1e-9, local=True)]


def test_check(fit, L, c, k=0, table="TestANOVA"):
    """F of L b = c (rows of L)."""
    q = len(L)
    d = [sum(l * b for l, b in zip(row, fit.b)) - cc for row, cc in zip(L, c)]
    m = inverse(mul(mul(L, fit.inv), tr(L)))
    ssh = sum(d[i] * m[i][j] * d[j] for i in range(q) for j in range(q))
    f = ssh / q / fit.mse
    return [dict(table=table, k=k, row=0, col="FValue", v=float(f)),
            dict(table=table, k=k, row=0, col="ProbF", v=float(f_prob(f, q, fit.dfe)), abs=P_FLOOR, rel=P_REL)]


def mtest_checks(rows, ys, xs, L, M, k):
    """E and H of the multivariate test L B M = 0 and the four statistics."""
    fits = [Fit(rows, y, xs) for y in ys]
    X = fits[0].X
    B = tr([f.b for f in fits])  # p x m
    R = [[f.res[i] for f in fits] for i in range(len(X))]
    E = mul(tr(R), R)
    LB = mul(L, B)
    H = mul(mul(tr(LB), inverse(mul(mul(L, fits[0].inv), tr(L)))), LB)
    E = mul(mul(tr(M), E), M)
    H = mul(mul(tr(M), H), M)
    out = []
    m = len(E)
    for i in range(m):
        for j in range(m):
            out.append(dict(table="ErrorSSCP", k=k, row=i, col="#%d" % (j + 1), v=float(E[i][j]),
                            abs=1e-9 * float(sqrt(E[i][i] * E[j][j]))))
            out.append(dict(table="HypothesisSSCP", k=k, row=i, col="#%d" % (j + 1), v=float(H[i][j]),
                            abs=1e-9 * float(sqrt(H[i][i] * H[j][j]))))
    EH = [[E[i][j] + H[i][j] for j in range(m)] for i in range(m)]

    def det(a):
        return a[0][0] if len(a) == 1 else a[0][0] * a[1][1] - a[0][1] * a[1][0]
    wilks = det(E) / det(EH)
    pillai = sum(mul(H, inverse(EH))[i][i] for i in range(m))
    eh = mul(inverse(E), H)
    hl = sum(eh[i][i] for i in range(m))
    if m == 1:
        roy = mpf(eh[0][0])
    else:
        tr2, dt = mpf(eh[0][0] + eh[1][1]), mpf(det(eh))
        roy = (tr2 + mp.sqrt(tr2 * tr2 - 4 * dt)) / 2
    for r, v in enumerate([wilks, pillai, hl, roy]):
        out.append(dict(table="MultStat", k=k, row=r, col="Value", v=float(mpf(v))))
    return out


def selection_steps(rows, y, xs, method, sle, sls):
    """The models of each step of FORWARD, BACKWARD or STEPWISE selection."""
    n_full = Fit(rows, y, xs)

    def fit(vs):
        return Fit(rows, y, [x for x in xs if x in vs])

    def p_of(small, big):
        f = (small.sse - big.sse) / (big.sse / big.dfe)
        return f_prob(f, 1, big.dfe)
    steps = []
    model = list(xs) if method == "backward" else []
    if method == "backward":
        steps.append(list(model))
    while True:
        changed = False
        if method in ("backward", "stepwise") and model:
            big = fit(model)
            worst = max(model, key=lambda v: p_of(fit([m for m in model if m != v]), big))
            if p_of(fit([m for m in model if m != worst]), big) > sls:
                model.remove(worst)
                steps.append(list(model))
                changed = True
                if method == "backward":
                    continue
        if method in ("forward", "stepwise") and not changed:
            out = [x for x in xs if x not in model]
            if out:
                small = fit(model)
                best = min(out, key=lambda v: p_of(small, fit(model + [v])))
                if p_of(small, fit(model + [best])) < sle:
                    model.append(best)
                    steps.append(list(model))
                    changed = True
        if not changed:
            break
    return steps


def exchange_steps(rows, y, xs, method):
    """The models of each step of MAXR or MINR: per size, the column whose
    entry lowers the error SS most (MAXR) or least (MINR), then exchanges of
    one column in the model for one out of it while one lowers the error
    SS, taking the largest (MAXR) or smallest (MINR) such gain."""
    pick = max if method == "maxr" else min

    def sse(vs):
        return Fit(rows, y, [x for x in xs if x in vs]).sse
    steps, model = [], []
    while len(model) < len(xs):
        out = [x for x in xs if x not in model]
        now = sse(model)
        # The first column of equal gains wins.
        gains = [(now - sse(model + [j]), -xs.index(j), j) for j in out]
        model = model + [pick(gains)[2]]
        steps.append(list(model))
        while True:
            now = sse(model)
            pairs = [(now - sse([m for m in model if m != i] + [j]), i, j)
                     for i in model for j in xs if j not in model]
            pairs = [q for q in pairs if q[0] > 0]
            if not pairs:
                break
            best = pairs[0]
            for q in pairs[1:]:
                if (q[0] > best[0]) if method == "maxr" else (q[0] < best[0]):
                    best = q
            model = [m for m in model if m != best[1]] + [best[2]]
            steps.append(list(model))
    return steps


def step_checks(rows, y, xs, steps, first=0):
    out = []
    for k, model in enumerate(steps, first):
        vs = [x for x in xs if x in model]
        f = Fit(rows, y, vs)
        out += anova_checks(f, k)
        for i, name in enumerate(f.names):
            row = ["Variable", name]
            out.append(dict(table="SelParmEst", k=k, row=row, col="Estimate", v=float(f.b[i]),
                            abs=1e-9 * float(f.se[i])))
            out.append(dict(table="SelParmEst", k=k, row=row, col="StdErr", v=float(f.se[i])))
            fv = mpf(f.b[i]) ** 2 / f.se[i] ** 2
            out.append(dict(table="SelParmEst", k=k, row=row, col="FValue", v=float(fv)))
            out.append(dict(table="SelParmEst", k=k, row=row, col="ProbF", v=float(f_prob(fv, 1, f.dfe)), abs=P_FLOOR, rel=P_REL))
    return out


def subset_checks(rows, y, xs, columns):
    full = Fit(rows, y, xs)
    out = []
    for size in range(1, len(xs) + 1):
        for vs in itertools.combinations(xs, size):
            f = Fit(rows, y, list(vs))
            p = size + 1
            values = dict(RSquare=f.ssm / f.sst, Adjrsq=1 - (1 - f.ssm / f.sst) * (f.n - 1) / f.dfe,
                          Cp=f.sse / full.mse - (f.n - 2 * p), SSE=f.sse, MSE=f.mse, RMSE=sqrt(f.mse))
            for col in columns:
                # Cp of the full model is p exactly; R-square to 1e-9 of 1 - R2.
                floor = 1e-9 * float(1 - f.ssm / f.sst) if col in ("RSquare", "Adjrsq") else 0
                out.append(dict(table="SubsetSelSummary", k=0, row=["VarsInModel", " ".join(vs)], col=col,
                                v=float(mpf(values[col])), abs=floor))
    return out


def ridge_rows(rows, y, xs, ks, pcomit):
    full = Fit(rows, y, xs)
    n = len(rows)
    means = {x: sum(r[x] for r in rows) / n for x in xs + [y]}
    Xc = [[r[x] - means[x] for x in xs] for r in rows]
    yc = [r[y] - means[y] for r in rows]
    p = len(xs)
    S = [[sum(row[i] * row[j] for row in Xc) for j in range(p)] for i in range(p)]
    sy = [sum(row[i] * v for row, v in zip(Xc, yc)) for i in range(p)]
    out = []
    for k in ks:
        A = [[S[i][j] + (k * S[i][i] if i == j else 0) for j in range(p)] for i in range(p)]
        Ai = inverse(A)
        b = [sum(Ai[i][j] * sy[j] for j in range(p)) for i in range(p)]
        b0 = means[y] - sum(bi * means[x] for bi, x in zip(b, xs))
        sel = {"_TYPE_": "RIDGE", "_RIDGE_": "%g" % k}
        for name, v, se in zip(["Intercept"] + xs, [b0] + b, full.se):
            out.append(dict(data="est", k=0, row=sel, col=name, v=float(v), abs=1e-9 * float(se)))
        # The standard errors of ridge estimates: s^2 A^-1 S A^-1, with s^2
        # the mean square of the ridge fit's own residuals.
        V = mul(mul(Ai, S), Ai)
        sse = sum((r[y] - b0 - sum(bi * r[x] for bi, x in zip(b, xs))) ** 2 for r in rows)
        mse = sse / full.dfe
        for i, name in enumerate(xs):
            out.append(dict(data="est", k=0, row=dict(sel, _TYPE_="RIDGESEB"), col=name,
                            v=float(sqrt(mse * V[i][i]))))
    # Incomplete principal components on the correlation matrix.
    d = [sqrt(S[i][i]) for i in range(p)]
    R = mp.matrix(p, p)
    for i in range(p):
        for j in range(p):
            R[i, j] = mpf(S[i][j]) / (d[i] * d[j])
    ev, V = mp.eigsy(R)
    order = sorted(range(p), key=lambda i: -ev[i])[: p - pcomit]
    ry = [mpf(sy[i]) / d[i] for i in range(p)]
    bstd = [sum(V[i, m] * V[j, m] / ev[m] * ry[j] for m in order for j in range(p)) for i in range(p)]
    b = [bstd[i] / d[i] for i in range(p)]
    b0 = mpf(means[y]) - sum(bi * mpf(means[x]) for bi, x in zip(b, xs))
    sel = {"_TYPE_": "IPC"}
    for name, v, se in zip(["Intercept"] + xs, [b0] + b, full.se):
        out.append(dict(data="est", k=0, row=sel, col=name, v=float(v), abs=1e-9 * float(se)))
    return out


def build():
    cents = read("cents")
    big = read("big")
    X = ["a", "b", "c"]
    cases = {}
    full = Fit(cents, "total", X)
    cases["plain"] = fit_checks(full) + sequential(cents, "total", X) + outest_checks(full)
    for m in range(4):
        cases["hcc%d" % m] = hcc_checks(full, m) + (spec_check(full, X) if m == 0 else [])
    cases["obs"] = obs_checks(full) + dw_checks(full)
    rest = Fit(cents, "total", ["a", "b"])
    # RESTRICT c = 0: the fit without c; the error DF gains the restriction.
    cases["restrict"] = fit_checks(rest) + outest_checks(rest)
    # The constant as the program holds it: the double nearest 1.0725.
    cases["test"] = test_check(full, [[0, 1, 0, 0]], [Q(1.0725)]) + test_check(full, [[0, 0, 0, 1]], [0], k=1)
    # MTEST on a near-exact and an ordinary dependent: E's elements of
    # total are below the precision of the sums; c holds for both, so the
    # statistics are of moderate size.
    Lc = [[0, 0, 0, 1]]
    cases["mtest"] = (fit_checks(Fit(cents, "noisy", X), k=1) +
                      mtest_checks(cents, ["total", "noisy"], X, Lc, [[1, 0], [0, 1]], 0) +
                      mtest_checks(cents, ["total", "noisy"], X, Lc, [[1], [-1]], 1))
    cases["delete_add"] = fit_checks(full, 0) + fit_checks(rest, 1) + fit_checks(full, 2)
    w3 = Fit(cents, "total", X, wmap=lambda i, w: Q(0) if i == 2 else w)
    w5 = Fit(cents, "total", X, wmap=lambda i, w: Q(5, 2) if i == 4 else w)
    # REWEIGHT obs. = 3, UNDO, then obs. 5 weight 2.5.
    cases["reweight"] = (fit_checks(full, 0) + fit_checks(w3, 1) + dw_checks(w3, 1) + fit_checks(full, 2)
                         + fit_checks(w5, 3))
    wf = Fit(cents, "total", X, weight="w", freq="f")
    wf3 = Fit(cents, "total", X, weight="w", freq="f", wmap=lambda i, w: Q(0) if i == 2 else w)
    cases["weight_freq"] = fit_checks(wf, 0) + obs_checks(wf, table=False) + fit_checks(wf3, 1)
    g1 = Fit([r for r in cents if r["g"] == 1], "mixed", X)
    g2 = Fit([r for r in cents if r["g"] == 2], "mixed", X)
    cases["by"] = fit_checks(g1, 0) + fit_checks(g2, 1)
    for k, (g, fit) in enumerate(((1, g1), (2, g2))):
        part = [r for r in cents if r["g"] == g]
        cases["by"] += sequential(part, "mixed", X, k=k, ss1_only=True) + hcc_checks(fit, 3, k=k, acov=False)
        cases["by"] += obs_checks(fit, table=False, first=24 * k)
    two = Fit(cents, "total2", X)
    cases["two_dependents"] = fit_checks(full, 0) + fit_checks(two, 1)
    for method, sle, sls in (("forward", 0.5, None), ("backward", None, 0.2), ("stepwise", 0.15, 0.15)):
        steps = selection_steps(cents, "total", X, method, sle, sls)
        cases[method] = step_checks(cents, "total", X, steps)
    for method in ("maxr", "minr"):
        cases[method] = step_checks(cents, "total", X, exchange_steps(cents, "total", X, method))
    # Two dependents under BACKWARD: noisy's steps, then total's.
    first = selection_steps(cents, "noisy", X, "backward", None, 0.2)
    cases["two_selection"] = (step_checks(cents, "noisy", X, first) +
                              step_checks(cents, "total", X, selection_steps(cents, "total", X, "backward", None, 0.2),
                                          len(first)))
    # Lack of fit: 16 rows of cents twice, the copy's total a cent higher
    # in every other row.
    reps = read("reps")
    rf = Fit(reps, "total", X)
    groups = {}
    for r in reps:
        groups.setdefault((r["a"], r["b"], r["c"]), []).append(r["total"])
    pe = sum(sum((v - sum(g) / len(g)) ** 2 for v in g) for g in groups.values())
    dfpe = len(reps) - len(groups)
    dflof = rf.dfe - dfpe
    flof = (rf.sse - pe) / dflof / (pe / dfpe)
    cases["lackfit"] = fit_checks(rf) + [
        dict(table="ANOVA", k=0, row=2, col="SS", v=float(rf.sse - pe)),
        dict(table="ANOVA", k=0, row=3, col="SS", v=float(pe)),
        dict(table="ANOVA", k=0, row=2, col="FValue", v=float(flof)),
        dict(table="ANOVA", k=0, row=2, col="ProbF", v=float(f_prob(flof, dflof, dfpe)), abs=P_FLOOR, rel=P_REL)]
    # From the sums alone (TYPE=SSCP) the error SS of the near-exact model
    # is below their precision: "." for it and all that rests on it.
    cases["sscp_backward"] = [
        dict(table="ANOVA", k=0, row=1, col="SS", missing=True),
        dict(table="ANOVA", k=0, row=1, col="MS", missing=True)] + [
        dict(table="SelParmEst", k=0, row=["Variable", name], col=col, missing=True)
        for name in ["Intercept"] + X for col in ("StdErr", "FValue", "ProbF")]
    cases["rsquare"] = subset_checks(cents, "total", X, ["RSquare", "Adjrsq", "Cp", "SSE", "MSE", "RMSE"])
    cases["cp"] = subset_checks(cents, "total", X, ["Cp", "RSquare"])
    cases["ridge"] = ridge_rows(cents, "total", X, [Q(0), Q(1, 20)], 1)
    # At mean 1e7: y on x1 with the intercept restricted to 0 (the fit
    # without an intercept); yx on x1 and x2, then x2 deleted (the
    # large-mean regressor first and alone).
    noint = Fit(big, "y", ["x1"], intercept=False)
    cases["big_restrict_intercept"] = estimate_checks(noint, t=None) + [
        dict(table="ANOVA", k=0, row=1, col="SS", v=float(noint.sse))]
    bx = Fit(big, "yx", ["x1", "x2"])
    b1 = Fit(big, "yx", ["x1"])
    cases["big_delete"] = fit_checks(bx, 0) + fit_checks(b1, 1)
    # Checks on the ordinary dependent noisy (the same programs): the
    # oracle's formulas against a fit that is not near-exact.
    nz = Fit(cents, "noisy", X)
    cases["noisy"] = (fit_checks(nz) + sequential(cents, "noisy", X) + hcc_checks(nz, 2) + spec_check(nz, X)
                      + obs_checks(nz) + dw_checks(nz))
    # ADD of a VAR column into a near-exact fit (var.csv): y on x1, then
    # y on x1 and x2 after ADD, TEST and OUTPUT on it, REWEIGHT and UNDO;
    # the same with WEIGHT w.
    var = read("var")
    v1, v12 = Fit(var, "y", ["x1"]), Fit(var, "y", ["x1", "x2"])
    v12w3 = Fit(var, "y", ["x1", "x2"], wmap=lambda i, w: Q(0) if i == 2 else w)
    cases["var_add"] = (fit_checks(v1, 0) + fit_checks(v12, 1) + outest_checks(v12, 1)
                        + test_check(v12, [[0, 0, 1]], [3]) + obs_checks(v12, table=False)
                        + fit_checks(v12w3, 2) + fit_checks(v12, 3))
    w1, w12 = Fit(var, "y", ["x1"], weight="w"), Fit(var, "y", ["x1", "x2"], weight="w")
    w12w3 = Fit(var, "y", ["x1", "x2"], weight="w", wmap=lambda i, w: Q(0) if i == 2 else w)
    cases["var_add_weight"] = fit_checks(w1, 0) + fit_checks(w12, 1) + fit_checks(w12w3, 2) + fit_checks(w12, 3)
    # From TYPE=SSCP sums: y on x1 and x2 is near-exact ("."), then x2
    # deleted (y on x1) and x3 added (y on x1 and x3), both ordinary fits.
    cases["sscp_delete"] = [dict(table="ANOVA", k=0, row=1, col="SS", missing=True)] + fit_checks(v1, 1) + \
        fit_checks(Fit(var, "y", ["x1", "x3"]), 2)
    # deep.csv: yu on u and v without an intercept at mean 1e6 (the
    # raw sums from those about the centres and the first moments).
    deep = read("deep")
    for r in deep:
        # FREQ takes the frequency's integer part; v - 1 for the
        # reparametrised restriction below.
        r["ff"] = Q(int(r["f"]))
        r["v1"] = r["v"] - 1
    nu = Fit(deep, "yu", ["u", "v"], intercept=False)
    cases["deep_noint"] = estimate_checks(nu) + [
        dict(table="ANOVA", k=0, row=1, col="SS", v=float(nu.sse)),
        dict(table="ANOVA", k=0, row=1, col="MS", v=float(nu.mse)),
        dict(table="FitStatistics", k=0, row=0, col="Value", v=float(sqrt(nu.mse)))]
    # yz on z and v at mean 1e8 with FREQ f (1.5 counts 1, 3.5 counts 3).
    cases["deep_freq"] = fit_checks(Fit(deep, "yz", ["z", "v"], freq="ff"))
    # RESTRICT INTERCEPT + v = 0.5: with b0 = 0.5 - bv the model is yr -
    # 0.5 = bu u + bv (v - 1) without an intercept; the intercept's
    # standard error is v's.
    rr = Fit(deep, "yr", ["u", "v1"], intercept=False, offset=lambda r: Q(1, 2))
    b0 = Q(1, 2) - rr.b[1]
    cases["deep_restrict"] = [
        dict(table="ParameterEstimates", k=0, row=["Variable", "Intercept"], col="Estimate", v=float(b0),
             abs=1e-9 * float(rr.se[1])),
        dict(table="ParameterEstimates", k=0, row=["Variable", "Intercept"], col="StdErr", v=float(rr.se[1])),
        dict(table="ANOVA", k=0, row=1, col="SS", v=float(rr.sse)),
        dict(table="ANOVA", k=0, row=1, col="MS", v=float(rr.mse)),
        dict(table="FitStatistics", k=0, row=0, col="Value", v=float(sqrt(rr.mse)))]
    for i, name in enumerate(["u", "v"]):
        cases["deep_restrict"] += [
            dict(table="ParameterEstimates", k=0, row=["Variable", name], col="Estimate", v=float(rr.b[i]),
                 abs=1e-9 * float(rr.se[i])),
            dict(table="ParameterEstimates", k=0, row=["Variable", name], col="StdErr", v=float(rr.se[i]))]
    return cases


if __name__ == "__main__":
    cases = build()
    with open(base + "expected.json", "w") as out:
        json.dump(cases, out, indent=0, sort_keys=True)
        out.write("\n")
    print({k: len(v) for k, v in cases.items()})
