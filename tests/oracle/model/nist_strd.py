#!/usr/bin/env python3
"""Converts the NIST StRD linear-regression data sets into CSV fixtures.

For each data set it writes tests/oracle/model/data/<name>.csv (y, then the
regressors x1 ... xk; for the polynomial models xj is x**j) and
<name>.certified.csv (parameter, certified estimate; then the certified
residual sum of squares).  The certified values are copied from the .dat
files, which NIST computed in 500-digit arithmetic: they are the oracle.
Usage: nist_strd.py [NIST_DIR] [OUT_DIR]
"""
import pathlib
import re
import sys

# name -> (polynomial degree or None for the columns as given, intercept)
MODELS = {
    "Norris": (1, True), "Pontius": (2, True), "NoInt1": (1, False), "NoInt2": (1, False),
    "Longley": (None, True), "Filip": (10, True),
    "Wampler1": (5, True), "Wampler2": (5, True), "Wampler3": (5, True), "Wampler4": (5, True),
    "Wampler5": (5, True),
}


def convert(src, out, name):
    degree, _ = MODELS[name]
    lines = (src / f"{name}.dat").read_text().splitlines()
    params, residual_ss, start = [], None, None
    for i, line in enumerate(lines):
        m = re.match(r"\s+(B\d+)\s+(\S+)\s+(\S+)", line)
        if m and start is None:
            params.append((m.group(1), m.group(2)))
        m = re.match(r"Residual\s+\d+\s+(\S+)", line)
        if m:
            residual_ss = m.group(1)
        if line.startswith("Data:") and re.search(r"\by\b", line) and "Response" not in line:
            start = i + 1
    rows = [l.split() for l in lines[start:] if l.strip()]
    with open(out / f"{name}.csv", "w") as f:
        if degree is None:
            k = len(rows[0]) - 1
            f.write(",".join(["y"] + [f"x{j}" for j in range(1, k + 1)]) + "\n")
            for r in rows:
                f.write(",".join(r) + "\n")
        else:
            f.write(",".join(["y"] + [f"x{j}" for j in range(1, degree + 1)]) + "\n")
            for r in rows:
                x = float(r[1])
                f.write(",".join([r[0]] + [repr(x ** j) for j in range(1, degree + 1)]) + "\n")
    with open(out / f"{name}.certified.csv", "w") as f:
        f.write("parameter,value\n")
        for p, v in params:
            f.write(f"{p},{v}\n")
        f.write(f"SSE,{residual_ss}\n")


def main():
    here = pathlib.Path(__file__).resolve().parents[2]
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/work/shared/nist-strd")
    out = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else here / "oracle/model/data")
    out.mkdir(parents=True, exist_ok=True)
    for name in MODELS:
        convert(src, out, name)


if __name__ == "__main__":
    main()
