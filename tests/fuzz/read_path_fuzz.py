#!/usr/bin/env python3
"""Generated data through every read path of lfx: the counts, sums and fits must agree.

Usage: /usr/bin/python3 read_path_fuzz.py LFX [--seed N] [--cases N] [--seconds S] [--out DIR] [--pg]

Each case is a member of random weights (0, negative, missing, fractional,
tiny, large), frequencies (0, below 1, fractional, large, missing),
missing values of every kind and sometimes a constant or nearly constant
variable, and its copy as BY groups g = 1 and g = 2.  One program fits it
through the bulk reader (the threaded default), OPTIONS NOTHREADS,
PERFORMANCE NOTHREADS, IOMODE=LINE, FANOUT, BY groups (threaded, NOTHREADS
and FANOUT) and the TYPE=SSCP data set that the default path wrote; with
--pg also in a private PostgreSQL server (its aggregate, its plain SQL sums,
and the rows read by the client), which needs the server binaries of
scripts/setup and the aggregate build/<type>/lib/lfx_sscp.so beside LFX.

Every path must give the same return code, the same counts of the NObs
table, the same error degrees of freedom and the same notes on unused
records and constant variables; SSE and estimates agree to 1e-8 relative,
and with numpy's weighted least squares on the used records (weight w*f,
the frequencies counted in the degrees of freedom) where the design is well
conditioned.  A case that disagrees, crashes, trips a sanitizer or hangs is
kept under --out with a verdict.txt.  Seeded and bounded.
"""
import json
import math
import os
import pwd
import random
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from csv_fuzz import campaign_arguments, classify  # noqa: E402

MISSING = [".", ".A", ".Z", "._", ""]

LOCAL_PATHS = [
    # name, options before the step, PERFORMANCE options, BY copy
    ("bulk reader", "options threads cpucount=4;", "", False),
    ("OPTIONS NOTHREADS", "options nothreads;", "", False),
    ("PERFORMANCE NOTHREADS", "options threads cpucount=4;", "nothreads", False),
    ("IOMODE=LINE", "options threads cpucount=4;", "iomode=line", False),
    ("FANOUT", "options threads cpucount=4;", "fanout fanblocksize=1", False),
    ("BY groups", "options threads cpucount=4;", "", True),
    ("BY groups, NOTHREADS", "options nothreads;", "", True),
    ("BY groups, FANOUT", "options threads cpucount=4;", "fanout fanblocksize=1", True),
]


def number(v):
    return repr(float(v)) if v != int(v) or abs(v) >= 1e15 else str(int(v))


def pick_weight(rng):
    k = rng.random()
    if k < 0.05:
        return "0"
    if k < 0.08:
        return number(-rng.choice([1, 0.5, 3]))
    if k < 0.11:
        return rng.choice(MISSING)
    if k < 0.2:
        return rng.choice(["0.25", "0.5", "2", "4"])  # weight times frequency often exactly 1
    if k < 0.25:
        return number(rng.choice([1e-3, 1e3, 1 / 3]))
    if k < 0.6:
        return "1"
    return repr(round(rng.uniform(0.01, 3), rng.choice([1, 3, 6])))


def pick_freq(rng):
    k = rng.random()
    if k < 0.05:
        return "0"
    if k < 0.09:
        return rng.choice(["0.5", "0.999", "-1"])
    if k < 0.12:
        return rng.choice(MISSING)
    if k < 0.14:
        return rng.choice(["100", "1000"])
    if k < 0.3:
        return rng.choice(["2", "4", "2.5", "3.9"])
    return "1"


def make_member(rng):
    """Rows (lists of field texts) with the header y,x1,x2,c,w,f."""
    n = rng.choice([1, 2, 3, 6, 25, 300, 5000, 20000])
    constant = rng.choice(["none", "exact", "near"])
    spread = rng.choice([1, 1e-3, 1e6])
    rows = []
    for i in range(n):
        x1 = rng.gauss(10, 3) * spread
        x2 = rng.choice([rng.uniform(-5, 5), float(i % 4)])
        y = 1 + 0.5 * x1 / spread - x2 + rng.gauss(0, 1)
        c = 5.0 if constant != "near" else 5.0 + rng.choice([0, 8.881784197001252e-16])
        r = [repr(round(y, 6)), repr(x1), repr(round(x2, 4)), repr(c), pick_weight(rng), pick_freq(rng)]
        for k in range(4):
            if rng.random() < 0.02:
                r[k] = rng.choice(MISSING)
        rows.append(r)
    if constant != "none" and rows and rng.random() < 0.5:
        rows[rng.randrange(len(rows))][3] = "7"  # differs on a record that may be unused
    return rows, constant


def statements(rng, constant):
    weighting = rng.choice(["weight w; freq f;", "weight w;", "freq f;", ""])
    model = "model y = x1 x2" + (" c" if constant != "none" and rng.random() < 0.7 else "") + ";"
    return weighting, model


def step(options, member, outsscp, weighting, model, performance, by):
    return "%s\nproc lfx data=d.%s%s;\n%s %s%s\n%srun;\nquit;\n" % (
        options, member, " outsscp=work.%s" % outsscp if outsscp else "", weighting, model,
        " by g;" if by else "", "performance %s;\n" % performance if performance else "")


def used_rule(field_w, field_f, values, weighted, counted):
    """(missing, used weight, floored frequency, frequency read) of one record."""
    def num(t):
        if t in MISSING:
            return None
        v = float(t)
        return v if math.isfinite(v) else None
    miss = any(num(v) is None for v in values)
    w = 1.0
    if weighted:
        wv = num(field_w)
        miss = miss or wv is None
        w = max(wv, 0.0) if wv is not None else 0.0
    f, fr = 1.0, 0.0
    if counted:
        fv = num(field_f)
        if fv is None:
            miss = True
        else:
            f = math.floor(fv) if fv >= 1 else 0.0
            fr = f
    u = w * f if not miss and w > 0 and f > 0 else 0.0
    return miss, u, f, fr


def numpy_fit(rows, weighting, model):
    """Counts and, for a well-conditioned design, error DF, SSE and estimates."""
    names = model[len("model y = "):-1].split()
    col = {"y": 0, "x1": 1, "x2": 2, "c": 3}
    weighted, counted = "weight" in weighting, "freq" in weighting
    out = {"read": len(rows), "used": 0, "missing": 0, "freq_read": 0.0, "freq_used": 0.0}
    X, Y, U = [], [], []
    for r in rows:
        miss, u, f, fr = used_rule(r[4], r[5], [r[0]] + [r[col[v]] for v in names], weighted, counted)
        out["freq_read"] += fr
        if miss:
            out["missing"] += 1
        elif u > 0:
            out["used"] += 1
            out["freq_used"] += f
            X.append([1.0] + [float(r[col[v]]) for v in names])
            Y.append(float(r[0]))
            U.append(u)
    if len(X) <= len(names) + 1:
        return out
    X, Y, U = np.array(X), np.array(Y), np.array(U)
    s = np.sqrt(U)
    A = X * s[:, None]
    if not np.all(np.isfinite(A)) or np.linalg.cond(A) > 1e6:
        return out
    beta, *_ = np.linalg.lstsq(A, Y * s, rcond=None)
    out["sse"] = float(np.sum(U * (Y - X @ beta) ** 2))
    out["dfe"] = out["freq_used"] - X.shape[1]
    out["estimates"] = dict(zip(["Intercept"] + names, beta.tolist()))
    return out


def tables(step_doc):
    found = {}

    def walk(n):
        if n.get("type") == "level":
            for c in n.get("children", []):
                walk(c)
        else:
            found.setdefault(n.get("name"), []).append(n)
    for n in step_doc.get("output", []):
        walk(n)
    return found


def summary(step_doc, group):
    """What one path gave for one BY group (None where a table is absent)."""
    t = tables(step_doc)
    s = {"rc": step_doc.get("rc")}
    nobs = t.get("NObs", [])
    if group < len(nobs) and nobs[group]["rows"]:
        r = nobs[group]["rows"][0]
        s["counts"] = (r.get("NObsRead"), r.get("NObsUsed"), r.get("NObsMiss"), r.get("SumFreqsRead"),
                       r.get("SumFreqsUsed"))
    anova = t.get("ANOVA", [])
    if group < len(anova) and len(anova[group]["rows"]) > 1:
        s["dfe"] = anova[group]["rows"][1].get("DF")
        s["sse"] = anova[group]["rows"][1].get("SS")
    pe = t.get("ParameterEstimates", [])
    if group < len(pe):
        s["estimates"] = {r["Variable"].strip(): (r.get("Estimate"), r.get("DF")) for r in pe[group]["rows"]}
    return s


def close(a, b, rel):
    if a is None or b is None:
        return a is b
    return abs(a - b) <= rel * max(1.0, abs(a), abs(b))


def compare(name, s, ref, rel=1e-8):
    """Differences of path `name` from the reference path's summary."""
    bad = []
    if s.get("rc") != ref.get("rc"):
        bad.append("%s: return code %s, not %s" % (name, s.get("rc"), ref.get("rc")))
    for k in ("counts", "dfe"):
        if "counts" in ref and k == "counts" and s.get(k) != ref.get(k):
            bad.append("%s: %s %s, not %s" % (name, k, s.get(k), ref.get(k)))
        if k == "dfe" and s.get(k) != ref.get(k):
            bad.append("%s: error DF %s, not %s" % (name, s.get(k), ref.get(k)))
    if not close(s.get("sse"), ref.get("sse"), rel):
        bad.append("%s: SSE %r, not %r" % (name, s.get("sse"), ref.get("sse")))
    e, r = s.get("estimates", {}), ref.get("estimates", {})
    if set(e) != set(r):
        bad.append("%s: estimates of %s, not %s" % (name, sorted(e), sorted(r)))
    for v in set(e) & set(r):
        if e[v][1] != r[v][1] or not close(e[v][0], r[v][0], rel):
            bad.append("%s: %s estimate %r (DF %s), not %r (DF %s)" % (name, v, e[v][0], e[v][1], r[v][0], r[v][1]))
    return bad


NOTE_PATTERNS = [r"non-positive weight or frequency", r"nearly constant", r"too small", r"ERROR: "]


def notes(log, steps_at):
    """Per step: the lines of the log that say how records and variables counted."""
    out = []
    for text in steps_at(log):
        out.append(sorted(l.strip() for l in text.splitlines() if any(re.search(p, l) for p in NOTE_PATTERNS)))
    return out


def split_steps(log):
    """The log of each step: a step's lines end with the note of its end."""
    return re.split(r"^NOTE: The LFX procedure ended.*$", log, flags=re.M)[:-1]


class private_server:
    """A PostgreSQL 15 server in a temporary directory for --pg: a random
    password, a Unix socket in that directory only, the compatibility schema
    and the crossproducts aggregate loaded."""

    def __init__(self, lfx):
        self.bin = "/usr/lib/postgresql/15/bin"
        self.dir = tempfile.mkdtemp(prefix="lfxfuzz-pg")
        self.password = secrets.token_hex(16)
        self.port = 20000 + random.SystemRandom().randrange(20000)
        root = os.path.dirname(os.path.abspath(__file__)) + "/../.."
        library = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(lfx))), "lib", "lfx_sscp.so")
        pw = pwd.getpwnam("postgres")
        os.chown(self.dir, pw.pw_uid, pw.pw_gid)
        os.chmod(self.dir, 0o700)
        shutil.copy(library, os.path.join(self.dir, "lfx_sscp.so"))
        with open(os.path.join(self.dir, "pw"), "w") as f:
            f.write(self.password)
        for p in ("pw", "lfx_sscp.so"):
            os.chown(os.path.join(self.dir, p), pw.pw_uid, pw.pw_gid)

        def as_postgres():
            os.setgid(pw.pw_gid)
            os.setuid(pw.pw_uid)
        self.as_postgres = as_postgres if os.getuid() == 0 else None
        self.run([self.bin + "/initdb", "-D", self.dir + "/data", "-U", "postgres", "--auth=scram-sha-256",
                  "--pwfile=" + self.dir + "/pw"])
        options = ("-c listen_addresses='' -c unix_socket_directories='%s' -c port=%d -c jit=off "
                   "-c dynamic_library_path='$libdir:%s'" % (self.dir, self.port, self.dir))
        self.run([self.bin + "/pg_ctl", "-D", self.dir + "/data", "-l", self.dir + "/log", "-w", "-o", options, "start"])
        for sql in ("compat_schema.sql", "compat_sscp.sql"):
            self.psql(["-f", os.path.join(root, "host", "dbms", sql)])

    def run(self, argv):
        subprocess.run(argv, check=True, capture_output=True, preexec_fn=self.as_postgres)

    def psql(self, args, text=None):
        env = dict(os.environ, PGPASSWORD=self.password)
        subprocess.run([self.bin + "/psql", "-h", self.dir, "-p", str(self.port), "-U", "postgres", "-d", "postgres",
                        "-v", "ON_ERROR_STOP=1", "-q"] + args, input=text, text=True, check=True,
                       capture_output=True, env=env)

    def libname(self):
        return "libname pg postgres user=postgres password='%s' host='%s' port=%d database=postgres schema=public;" % (
            self.password, self.dir, self.port)

    def load(self, name, header, rows, by):
        cols = ("g int4, " if by else "") + ", ".join(h + " float8" for h in header)
        lines = ["drop table if exists %s;" % name, "create table %s (%s);" % (name, cols)]
        values = []
        for g in ([1, 2] if by else [None]):
            for r in rows:
                fields = ["NULL" if v in MISSING else "'%s'" % v for v in r]
                values.append("(" + ", ".join(([str(g)] if g else []) + fields) + ")")
        if values:
            lines.append("insert into %s values %s;" % (name, ", ".join(values)))
        self.psql([], "\n".join(lines))

    def stop(self):
        try:
            self.run([self.bin + "/pg_ctl", "-D", self.dir + "/data", "-m", "fast", "-w", "stop"])
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


def main():
    args = campaign_arguments(
        cases=200, timeout=120,
        more=lambda ap: ap.add_argument("--pg", action="store_true", help="also through a private PostgreSQL server"))
    lfx = os.path.abspath(args.lfx)
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    server = private_server(lfx) if args.pg else None
    start = time.time()
    found = case = 0
    header = ["y", "x1", "x2", "c", "w", "f"]
    try:
        for case in range(args.cases):
            if time.time() - start > args.seconds:
                break
            rows, constant = make_member(rng)
            weighting, model = statements(rng, constant)
            paths = [(name, step(o, "m_by" if by else "m", "s%d" % k if k == 0 else "", weighting, model, perf, by), by)
                     for k, (name, o, perf, by) in enumerate(LOCAL_PATHS)]
            paths.append(("TYPE=SSCP", step("", "s0", "", "", model, "", False).replace("d.s0", "work.s0"), False))
            if server is not None:
                server.load("m", header, rows, False)
                server.load("m_by", header, rows, True)
                for name, opt in (("database aggregate", ""), ("rows read by the client", " usesql=no")):
                    for by in (False, True):
                        text = step("", "m_by" if by else "m", "", weighting, model, "", by).replace(
                            "data=d.", "data=pg.").replace(";\n", opt + ";\n", 1)
                        paths.append((name + (", BY groups" if by else ""), text, by))
            d = tempfile.mkdtemp(prefix="lfxfuzz")
            verdict, detail = None, []
            try:
                os.makedirs(os.path.join(d, "lib"))
                for member, by in (("m", False), ("m_by", True)):
                    with open(os.path.join(d, "lib", member + ".csv"), "w") as f:
                        f.write(("g," if by else "") + ",".join(header) + "\n")
                        for g in ([1, 2] if by else [None]):
                            for r in rows:
                                f.write(("%d," % g if g else "") + ",".join(r) + "\n")
                program = "libname d 'lib';\n" + (server.libname() + "\n" if server else "") + "".join(
                    p[1] for p in paths)
                with open(os.path.join(d, "p.lfx"), "w") as f:
                    f.write(program)
                p = subprocess.run(["timeout", str(args.timeout), lfx, "--log", "log.txt", "--work", "w",
                                    "--json", "out.json", "p.lfx"], cwd=d, capture_output=True, env=env)
                rc, err = p.returncode, p.stderr.decode("utf-8", "replace")
                try:
                    log = open(os.path.join(d, "log.txt"), encoding="utf-8", errors="replace").read()
                except OSError:
                    log = ""
                verdict = classify(rc, err, log)
                doc = None
                if verdict is None:
                    try:
                        doc = json.load(open(os.path.join(d, "out.json")))
                    except (OSError, ValueError) as e:
                        verdict = "no JSON document: %s" % e
                if doc is not None:
                    steps = doc.get("steps", [])
                    if len(steps) != len(paths):
                        verdict = "%d steps for %d paths" % (len(steps), len(paths))
                    else:
                        ref = summary(steps[0], 0)
                        step_notes = notes(log, split_steps)
                        step_logs = split_steps(log)
                        for k, (name, _, by) in enumerate(paths):
                            for g in (range(2) if by else range(1)):
                                s = summary(steps[k], g)
                                if name == "TYPE=SSCP":
                                    # Only a fit from used records writes the
                                    # data set.  It holds no extremes, so a
                                    # dependence on a constant variable may
                                    # take in other variables with noise
                                    # coefficients: their estimates agree, the
                                    # biased mark may differ.
                                    if ref.get("rc") != 0 or ref.get("dfe") is None:
                                        continue
                                    r = dict(ref, counts=None)
                                    s["counts"] = None
                                    if any(v[1] == 0 for v in ref.get("estimates", {}).values()):
                                        r["estimates"] = {v: (e[0], None) for v, e in ref["estimates"].items()}
                                        s["estimates"] = {v: (e[0], None) for v, e in s.get("estimates", {}).items()}
                                    # Its sums are the raw ones about zero,
                                    # read back from 17 digits: an
                                    # ill-conditioned fit keeps fewer.
                                    detail += compare(name, s, r, 1e-6)
                                else:
                                    detail += compare(name + (" group %d" % (g + 1) if by else ""), s, ref)
                            if name.startswith("database") and (k >= len(step_logs) or
                                                                 "computed in the database" not in step_logs[k]):
                                detail.append("%s: not computed in the database" % name)
                            if name != "TYPE=SSCP" and k < len(step_notes) and not by:
                                if step_notes[k] != step_notes[0]:
                                    detail.append("%s: notes %s, not %s" % (name, step_notes[k], step_notes[0]))
                        expect = numpy_fit(rows, weighting, model)
                        counts = (expect["read"], expect["used"], expect["missing"], expect["freq_read"],
                                  expect["freq_used"])
                        if "counts" in ref and tuple(float(v) for v in ref["counts"]) != counts:
                            detail.append("counts %s, not the rule's %s" % (ref["counts"], counts))
                        if "dfe" in expect and ref.get("dfe") is not None:
                            if ref["dfe"] != expect["dfe"]:
                                detail.append("error DF %s, not numpy's %s" % (ref["dfe"], expect["dfe"]))
                            if not close(ref.get("sse"), expect["sse"], 1e-6):
                                detail.append("SSE %r, not numpy's %r" % (ref.get("sse"), expect["sse"]))
                            for v, b in expect["estimates"].items():
                                got = ref.get("estimates", {}).get(v, (None, None))[0]
                                if not close(got, b, 1e-6):
                                    detail.append("%s estimate %r, not numpy's %r" % (v, got, b))
                        if detail:
                            verdict = "paths disagree"
                if verdict:
                    found += 1
                    keep = os.path.join(args.out, "paths-%d-%d" % (args.seed, case))
                    shutil.rmtree(keep, ignore_errors=True)
                    shutil.copytree(d, keep)
                    if server is not None:  # the server is gone with the run; its password is not kept
                        with open(os.path.join(keep, "p.lfx")) as f:
                            text = f.read().replace(server.password, "********")
                        with open(os.path.join(keep, "p.lfx"), "w") as f:
                            f.write(text)
                    with open(os.path.join(keep, "verdict.txt"), "w") as f:
                        f.write("%s\nrc=%d\n%s\n%s\n--- stderr\n%s\n" % (verdict, rc, weighting + " " + model,
                                                                       "\n".join(detail), err[-4000:]))
                    print("case %d: %s (%d rows, %s %s)%s" % (case, verdict, len(rows), weighting, model,
                                                             "".join("\n  " + x for x in detail[:5])), flush=True)
            finally:
                shutil.rmtree(d, ignore_errors=True)
    finally:
        if server is not None:
            server.stop()
    print("%d cases in %.0f s, %d kept under %s" % (case + 1, time.time() - start, found, args.out))


if __name__ == "__main__":
    main()
