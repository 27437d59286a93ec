#!/usr/bin/env python3
"""Mutates valid CSV data sets and runs a fitting program on each through lfx.

Usage: csv_fuzz.py LFX [--seed N] [--cases N] [--seconds S] [--out DIR]

Each case is a library directory with member m.csv (and sometimes a sidecar
m.csv-metadata.json).  A case is kept under --out when lfx crashes, reports a
sanitizer error, hangs, or fails (exit status 2) without an ERROR line in the
log.  Seeded and bounded, so a campaign can be rerun exactly.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import time

ODD_NUMBERS = ["1e400", "-1e400", "1e-400", "-0", "0x10", "1e", ".", ".Z", "._", ".a", "+", "-", "+-1",
               "1.7976931348623157e308", "4.9e-324", "nan", "inf", "-inf", "1,5", " 3 ", "1e+", "..", ".AB",
               "00000000000000000000000000001", "9" * 400, "0." + "0" * 500 + "1", "1d3", "1_000", "\t2",
               "", "\"\"", "\"3\"", "\"4", "5\"", "1e308", "-1e308", "1e-308", "2.2250738585072014e-308"]


def base_table(rng):
    n = rng.choice([1, 2, 3, 5, 12, 40, 200])
    names = ["y", "x1", "x2", "g"]
    rows = []
    for i in range(n):
        x1 = rng.uniform(-10, 10)
        x2 = rng.choice([rng.uniform(-5, 5), float(i % 3)])
        y = 1 + 2 * x1 - x2 + rng.gauss(0, 1)
        rows.append([repr(round(y, 6)), repr(round(x1, 4)), repr(round(x2, 4)), str(i % rng.choice([1, 2, 3]))])
    return names, rows


def render(names, rows, eol="\n"):
    return (",".join(names) + eol + "".join(",".join(r) + eol for r in rows)).encode("utf-8", "surrogatepass")


def mutate(rng, names, rows):
    """Returns (bytes of the CSV, description)."""
    kind = rng.randrange(14)
    names = list(names)
    rows = [list(r) for r in rows]
    eol = "\n"
    desc = []
    for _ in range(rng.randint(1, 3)):
        k = rng.randrange(14) if desc else kind
        if k == 0 and rows and all(rows):  # odd numbers
            for _ in range(rng.randint(1, 4)):
                r = rng.randrange(len(rows))
                c = rng.randrange(len(rows[r]))
                rows[r][c] = rng.choice(ODD_NUMBERS)
            desc.append("odd numbers")
        elif k == 1 and rows and all(rows):  # truncated / extended lines
            r = rng.randrange(len(rows))
            rows[r] = rows[r][: rng.randrange(len(rows[r]) + 1)] if rng.random() < 0.6 else rows[r] + ["7"] * rng.randint(1, 3)
            desc.append("ragged line")
        elif k == 2:  # header oddities
            choice = rng.randrange(7)
            i = rng.randrange(len(names))
            if choice == 0:
                names[i] = names[(i + 1) % len(names)]
            elif choice == 1:
                names[i] = ""
            elif choice == 2:
                names[i] = "v" * rng.choice([32, 33, 40, 300])
            elif choice == 3:
                names[i] = rng.choice(["x\u00e9", "\u00fcber", "\u4e2d", "a b", "1x", "_", "y-1", "\"q\"\"x\""])
            elif choice == 4:
                names = names[:-1]
            elif choice == 5:
                names[i] = names[i].upper()
            else:
                names.append("extra")
            desc.append("header %d" % choice)
        elif k == 3:
            eol = rng.choice(["\r", "\r\n", "\n\r"])
            desc.append("eol %r" % eol)
        elif k == 4 and rows and all(rows):  # very long field
            r = rng.randrange(len(rows))
            c = rng.randrange(len(rows[r]))
            rows[r][c] = rng.choice(["1" * rng.choice([100, 70000]), "a" * 2000000, "\"" + "b" * 1200000 + "\""])
            desc.append("long field")
        elif k == 5 and rows and all(rows):  # stray quotes
            r = rng.randrange(len(rows))
            c = rng.randrange(len(rows[r]))
            rows[r][c] = rng.choice(["\"", "\"1\"2", "1\"", "\"1,2\"", "\"a\nb\"", "\"\"\"\""])
            desc.append("quote")
        elif k == 6:
            rows = []
            desc.append("no rows")
        elif k == 7:
            desc.append("bytes")
            data = bytearray(render(names, rows, eol))
            for _ in range(rng.randint(1, 5)):
                if not data:
                    break
                op = rng.randrange(4)
                p = rng.randrange(len(data))
                if op == 0:
                    data[p:p] = b"\0"
                elif op == 1:
                    del data[p:p + rng.randint(1, 5)]
                elif op == 2:
                    data[p] = rng.randrange(256)
                else:
                    data = data[:p]
            return bytes(data), desc
        elif k == 8:
            desc.append("empty file")
            return rng.choice([b"", b"\n", b"\xef\xbb\xbf", b",,,\n", b"y\n"]), desc
        elif k == 9:  # size an exact multiple of 4096
            data = render(names, rows, eol)
            target = max(4096, (len(data) + 4095) // 4096 * 4096) * rng.choice([1, 256])
            pad = target - len(data)
            if pad > 0:
                data += ("" if data.endswith(b"\n") else "\n").encode() + b"1,2,3,0\n" * (pad // 8)
                data = data[:target] if rng.random() < 0.5 else data + b"1" * (target - len(data))
            desc.append("size %d" % len(data))
            return data, desc
        elif k == 10 and rows:  # whole column missing/constant/character
            c = rng.randrange(len(names))
            v = rng.choice([".", "", "0", "abc", "1e300", ".A"])
            for r in rows:
                if c < len(r):
                    r[c] = v
            desc.append("column %d = %r" % (c, v))
        elif k == 11 and rows:  # duplicate rows / collinear column
            for r in rows:
                if len(r) > 2:
                    r[2] = r[1]
            desc.append("collinear")
        elif k == 12:
            desc.append("no final eol")
            return render(names, rows, eol).rstrip(b"\r\n"), desc
        elif k == 13:
            desc.append("BOM")
            return b"\xef\xbb\xbf" + render(names, rows, eol), desc
    return render(names, rows, eol), desc


def sidecar(rng, names):
    k = rng.randrange(8)
    if k == 0:
        return rng.choice([b"", b"{", b"[]", b"null", b"{\"variables\": 3}", b"\xff\xfe", b"{\"type\": 5}"])
    variables = []
    for n in names:
        v = {"name": n, "type": rng.choice(["numeric", "numeric", "character", "date", 7, None]),
             "length": rng.choice([8, 8, 0, -1, 3, 100000, "8", 1.5, 40])}
        if rng.random() < 0.2:
            v["label"] = rng.choice(["", "x" * 500, 12, "\u00e9"])
        if rng.random() < 0.2:
            v["format"] = rng.choice(["BEST12.", "", 3, "F99999.99"])
        variables.append(v)
    if k == 1 and variables:
        variables.pop()
    if k == 2:
        variables.append({"name": "zz", "type": "numeric"})
    if k == 3 and variables:
        variables[0] = {"type": "numeric"}
    doc = {"variables": variables}
    if rng.random() < 0.5:
        doc["type"] = rng.choice(["SSCP", "CORR", "COV", "DATA", "", "EST", 3, "UCORR", "UCOV"])
    if rng.random() < 0.3:
        doc["label"] = rng.choice(["lab", "", 4, None])
    return json.dumps(doc).encode()


PROGRAMS = [
    "options {threads};\nlibname f 'lib';\nproc lfx data=f.m;\n  model y = x1 x2 / lackfit collin i covb corrb seqb ss1 ss2 clb;\nrun;\nquit;\n",
    "options {threads};\nlibname f 'lib';\nproc lfx data=f.m;\n  by g;\n  model y = x1 x2 / lackfit collin i covb corrb seqb ss1 ss2 clb;\nrun;\nquit;\n",
    "options {threads};\nlibname f 'lib';\nproc lfx data=f.m outsscp=work.s outest=work.e;\n  model y = x1 x2 / p r clm cli;\n  output out=work.o p=p r=r cookd=c;\nrun;\nquit;\nproc lfx data=work.s;\n  model y = x1;\nrun;\nquit;\n",
    "options {threads};\nlibname f 'lib';\nproc lfx data=f.m;\n  model y = x1 x2 g / selection=stepwise;\n  weight g;\nrun;\nquit;\n",
]


def classify(rc, err, log):
    if rc == 124:
        return "hang"
    if rc < 0 or rc >= 128:
        return "signal %d" % rc
    if "AddressSanitizer" in err or "runtime error:" in err or "LeakSanitizer" in err or "UndefinedBehavior" in err:
        return "sanitizer"
    if rc not in (0, 1, 2):
        return "exit %d" % rc
    if rc == 2 and "ERROR" not in log and "ERROR" not in err:
        return "silent failure"
    for bad in ("terminate called", "std::", "what():", "Assertion", "(null)", "Kernel message 0x"):
        if bad in log or bad in err:
            return "odd log text %r" % bad
    m = re.search(r"^(?:ERROR|WARNING|NOTE): \d+/\d+", log, re.M)
    if m:
        return "message missing from the catalogue: %s" % m.group(0)
    return None


def campaign_arguments(cases=300, timeout=30, more=None):
    """The options every campaign takes: the lfx to run, the seed and the
    bounds; `more(parser)` adds a campaign's own."""
    ap = argparse.ArgumentParser()
    ap.add_argument("lfx")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=cases)
    ap.add_argument("--seconds", type=float, default=240)
    ap.add_argument("--timeout", type=float, default=timeout)
    ap.add_argument("--out", default="fuzz-findings")
    if more is not None:
        more(ap)
    return ap.parse_args()


def main():
    args = campaign_arguments()
    lfx = os.path.abspath(args.lfx)
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    start = time.time()
    found = 0
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    for case in range(args.cases):
        if time.time() - start > args.seconds:
            break
        if case % 50 == 0:
            print("case %d at %.0f s" % (case, time.time() - start), flush=True)
        names, rows = base_table(rng)
        data, desc = mutate(rng, names, rows)
        meta = sidecar(rng, names) if rng.random() < 0.3 else None
        program = rng.choice(PROGRAMS).replace("{threads}", rng.choice(["threads", "nothreads", "threads cpucount=3"]))
        d = tempfile.mkdtemp(prefix="lfxfuzz")
        try:
            os.makedirs(os.path.join(d, "lib"))
            with open(os.path.join(d, "lib", "m.csv"), "wb") as f:
                f.write(data)
            if meta is not None:
                with open(os.path.join(d, "lib", "m.csv-metadata.json"), "wb") as f:
                    f.write(meta)
            with open(os.path.join(d, "p.lfx"), "w") as f:
                f.write(program)
            try:
                p = subprocess.run(["timeout", str(args.timeout), lfx, "--log", "log.txt", "--work", "w", "p.lfx"],
                                   cwd=d, capture_output=True, env=env)
                rc, err = p.returncode, p.stderr.decode("utf-8", "replace")
            except Exception as e:  # noqa: BLE001 - report and go on
                rc, err = -1, str(e)
            try:
                log = open(os.path.join(d, "log.txt"), encoding="utf-8", errors="replace").read()
            except OSError:
                log = ""
            verdict = classify(rc, err, log)
            if verdict:
                found += 1
                keep = os.path.join(args.out, "csv-%d-%d" % (args.seed, case))
                shutil.rmtree(keep, ignore_errors=True)
                shutil.copytree(d, keep)
                with open(os.path.join(keep, "verdict.txt"), "w") as f:
                    f.write("%s\nrc=%d\n%s\n--- stderr\n%s\n" % (verdict, rc, "; ".join(desc), err[-4000:]))
                print("case %d: %s (%s)" % (case, verdict, "; ".join(desc)), flush=True)
        finally:
            shutil.rmtree(d, ignore_errors=True)
    print("%d cases in %.0f s, %d kept under %s" % (case + 1, time.time() - start, found, args.out))


if __name__ == "__main__":
    main()
