"""Writes the wide model of the allocation-failure sweep into a folder:
wide.lfx (y on x1-x2000, 30 rows) and data/wide.csv, seeded, so that every
run sweeps the same program.  Usage: make_wide.py FOLDER"""
import os
import random
import sys

folder = sys.argv[1]
os.makedirs(os.path.join(folder, "data"), exist_ok=True)
rng = random.Random(52)
p, rows = 2000, 30
with open(os.path.join(folder, "data", "wide.csv"), "w") as f:
    f.write(",".join(["y"] + ["x%d" % i for i in range(1, p + 1)]) + "\n")
    for _ in range(rows):
        f.write(",".join("%.3f" % rng.random() for _ in range(p + 1)) + "\n")
with open(os.path.join(folder, "wide.lfx"), "w") as f:
    f.write("libname d 'data';\n"
            "proc lfx data=d.wide outest=work.est plots=none;\n"
            "  model y = x1-x2000;\n"
            "run;\nquit;\n")
