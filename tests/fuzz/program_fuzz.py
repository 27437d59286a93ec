#!/usr/bin/env python3
"""Mutates the end-to-end programs (tests/e2e/*.lfx) and runs each through lfx.

Usage: program_fuzz.py LFX [--seed N] [--cases N] [--seconds S] [--out DIR]

Mutations: token deletion, duplication and swap, random option values,
unterminated comments and quotes, very long statements, deep nesting.  Each
mutant runs in a copy of tests/e2e (so LIBNAME 'data' works), once with
--dump-statements and once without.  A mutant is kept under --out when lfx
crashes, reports a sanitizer error, hangs, or fails without an ERROR line.
"""
import glob
import os
import random
import re
import shutil
import subprocess
import tempfile
import time

from csv_fuzz import campaign_arguments, classify

TOKEN = re.compile(r"\s+|/\*.*?\*/|'[^']*'|\"[^\"]*\"|[A-Za-z_&%.][A-Za-z0-9_.]*|\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|.", re.S)
VALUES = ["0", "-1", "1e308", "-0", "2147483648", "99999999999999999999", ".", "''", "x", "(", ")", "=", ";", "/", "*",
          "1e-320", "nan", "0.5", "1", "100", "'a'", "_all_", "_numeric_", "y--x1", "x1-x3", "x1:", "@", "|", "&undefined."]


def mutate(rng, text):
    toks = [t for t in TOKEN.findall(text)]
    for _ in range(rng.randint(1, 4)):
        k = rng.randrange(10)
        if not toks:
            break
        i = rng.randrange(len(toks))
        if k == 0:
            del toks[i]
        elif k == 1:
            toks.insert(i, toks[i])
        elif k == 2:
            j = rng.randrange(len(toks))
            toks[i], toks[j] = toks[j], toks[i]
        elif k == 3:
            toks.insert(i, " " + rng.choice(VALUES) + " ")
        elif k == 4:
            # random option value after an '='
            eqs = [n for n, t in enumerate(toks) if t == "="]
            if eqs:
                n = rng.choice(eqs)
                if n + 1 < len(toks):
                    toks[n + 1] = rng.choice(VALUES)
        elif k == 5:
            toks.insert(i, rng.choice(["/*", "'", "\"", "%let x = ", "*", "(", "{"]))
        elif k == 6:
            toks.insert(i, " " + " ".join(rng.choice(["x1", "x2", "y", "(", ")", "x1*x2", "/", "a=1"])
                                        for _ in range(rng.choice([100, 5000, 40000]))) + " ")
        elif k == 7:
            depth = rng.choice([50, 1000, 20000])
            toks.insert(i, "(" * depth + "x1" + ")" * rng.choice([depth, depth - 1, 0]))
        elif k == 8:
            toks = toks[:i]
        else:
            toks.insert(i, rng.choice([" run; ", " quit; ", " proc lfx data=e2e.tiny; ", " model y = x1; ",
                                       " by x1; ", " output out=work.o p=p; ", " test x1; ", " restrict x1=0; ",
                                       " options threads cpucount=0; ", " ; ", " &plot. "]))
    return "".join(toks)


def main():
    args = campaign_arguments()
    lfx = os.path.abspath(args.lfx)
    here = os.path.dirname(os.path.abspath(__file__))
    e2e = os.path.join(here, "..", "e2e")
    programs = sorted(p for p in glob.glob(os.path.join(e2e, "*.lfx")) if "performance" not in p)
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1")
    start = time.time()
    found = 0
    work = tempfile.mkdtemp(prefix="lfxpfuzz")
    shutil.copytree(os.path.join(e2e, "data"), os.path.join(work, "data"))
    case = 0
    try:
        for case in range(args.cases):
            if time.time() - start > args.seconds:
                break
            if case % 50 == 0:
                print("case %d at %.0f s" % (case, time.time() - start), flush=True)
            source = rng.choice(programs)
            text = mutate(rng, open(source).read())
            with open(os.path.join(work, "p.lfx"), "w") as f:
                f.write(text)
            for extra in (["--dump-statements"], []):
                shutil.rmtree(os.path.join(work, "w"), ignore_errors=True)
                if os.path.exists(os.path.join(work, "log.txt")):
                    os.remove(os.path.join(work, "log.txt"))
                p = subprocess.run(["timeout", str(args.timeout), lfx] + extra + ["--log", "log.txt", "--work", "w", "p.lfx"],
                                   cwd=work, capture_output=True, env=env)
                err = p.stderr.decode("utf-8", "replace")
                try:
                    log = open(os.path.join(work, "log.txt"), encoding="utf-8", errors="replace").read()
                except OSError:
                    log = ""
                verdict = classify(p.returncode, err, log)
                if verdict:
                    found += 1
                    keep = os.path.join(args.out, "prog-%d-%d" % (args.seed, case))
                    os.makedirs(keep, exist_ok=True)
                    shutil.copy(os.path.join(work, "p.lfx"), keep)
                    with open(os.path.join(keep, "verdict.txt"), "w") as f:
                        f.write("%s\nrc=%d\nfrom %s %s\n--- stderr\n%s\n--- log\n%s\n" % (
                            verdict, p.returncode, os.path.basename(source), " ".join(extra), err[-4000:], log[-4000:]))
                    print("case %d: %s (from %s %s)" % (case, verdict, os.path.basename(source), " ".join(extra)),
                          flush=True)
                    break
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d cases in %.0f s, %d kept under %s" % (case + 1, time.time() - start, found, args.out))


if __name__ == "__main__":
    main()
