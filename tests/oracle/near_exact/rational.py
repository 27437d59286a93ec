"""Linear algebra over the rationals for the near-exact oracles."""


def solve(A, B):
    """A^-1 B over the rationals (Gauss-Jordan); B a list of columns."""
    p = len(A)
    M = [list(A[i]) + [col[i] for col in B] for i in range(p)]
    for k in range(p):
        piv = next(i for i in range(k, p) if M[i][k] != 0)
        M[k], M[piv] = M[piv], M[k]
        d = M[k][k]
        M[k] = [v / d for v in M[k]]
        for i in range(p):
            if i != k and M[i][k] != 0:
                f = M[i][k]
                M[i] = [x - f * y for x, y in zip(M[i], M[k])]
    return [[M[i][p + j] for i in range(p)] for j in range(len(B))]
