#!/usr/bin/python3
"""Measures every speed target of the read path, the accumulation kernel and
the threaded sweep in one run and prints each with its target and ratio.

    bench/peers/targets.py [--build build/release] [--runs 3] [--core 7]
                           [--only csv,scan,kernel,sweep] [--shapes p10,...]
                           [--peers R,statsmodels] [--peer-times FILE]

A manual benchmark: it is not part of ctest.  The CSV files are generated
once by make_csv.c into /tmp/lfx-targets (outside every timing) and kept
there for later runs.  Every timed figure is the best of --runs runs (the
Google Benchmarks: --runs repetitions); single-thread figures run under
taskset on one core.  The machine's load (uptime) is printed before and
after, since other work on the machine slows every figure.

CSV to fitted model: lfx (options threads) against R (data.table::fread +
lm, anova and the coefficient table) and statsmodels (pandas.read_csv +
OLS/WLS and its summary), each a fresh process reading the same file, with
its peak resident memory.  BY groups: each peer fits the 100 groups one by
one.  Raw scanning: the three ways a member's rows are read (the record
stream's read-ahead, the bulk reader's row scan, the crossproducts
overlay's sums) on 1 and 8 threads.  Kernel: the blocked update against
OpenBLAS dsyrk on one core.  Sweep: every pivot of an SPD matrix on 8
threads against 1.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CACHE = "/tmp/lfx-targets"

# name: rows, regressors, BY groups, weighted
SHAPES = {
    "p10": (1000000, 10, 0, False),
    "p20": (1000000, 20, 0, False),
    "p50": (1000000, 50, 0, False),
    "p200": (1000000, 200, 0, False),
    "by20": (1000000, 20, 100, False),
    "w50": (200000, 50, 0, True),
}

rows_out = []  # (target, measured, goal, met)


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def record(target, measured, goal, met):
    rows_out.append((target, measured, goal, "met" if met else "NOT met"))
    print(f"  {target:<44} {measured:<28} {goal:<14} {'met' if met else 'NOT met'}", flush=True)


def csv_file(name):
    os.makedirs(CACHE, exist_ok=True)
    path = os.path.join(CACHE, name + ".csv")
    if os.path.exists(path):
        return path
    maker = os.path.join(CACHE, "make_csv")
    if not os.path.exists(maker):
        subprocess.run(["cc", "-O2", "-o", maker, os.path.join(HERE, "make_csv.c"), "-lm"], check=True)
    rows, p, groups, weighted = SHAPES[name]
    print(f"  generating {path} (not timed)", flush=True)
    subprocess.run([maker, path + ".tmp", str(rows), str(p), str(groups), "1" if weighted else "0"], check=True)
    os.rename(path + ".tmp", path)
    return path


def measure(cmd, runs):
    """Best elapsed seconds and the peak resident MB of that run."""
    best = None
    with tempfile.NamedTemporaryFile() as t:
        for _ in range(runs):
            r = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", t.name] + cmd, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
            if r.returncode != 0:
                sys.exit(f"failed: {' '.join(cmd)}\n{r.stderr[-2000:]}")
            with open(t.name) as f:
                sec, kb = f.read().split()[-2:]
            if best is None or float(sec) < best[0]:
                best = (float(sec), int(kb) / 1024)
    return best


LFX_PROGRAM = """options threads;
libname b '{dir}';
proc lfx data=b.{member};
  {by}{weight}model y = {regs};
run;
quit;
"""

R_SCRIPT = r"""
library(data.table)
a <- commandArgs(TRUE)
d <- fread(a[1])
fit <- function(s) {
  f <- if ("w" %in% names(s)) lm(y ~ . - w, data = s, weights = w) else lm(y ~ ., data = s)
  invisible(anova(f)); invisible(coef(summary(f)))
}
if ("g" %in% names(d)) {
  for (s in split(d, by = "g", keep.by = FALSE)) fit(s)
} else fit(d)
"""

SM_SCRIPT = r"""
import sys
import pandas as pd
import statsmodels.api as sm
d = pd.read_csv(sys.argv[1])
def fit(s):
    X = sm.add_constant(s.drop(columns=[c for c in ("y", "w") if c in s.columns]))
    m = sm.WLS(s["y"], X, weights=s["w"]) if "w" in s.columns else sm.OLS(s["y"], X)
    m.fit().summary()
if "g" in d.columns:
    for _, s in d.groupby("g"):
        fit(s.drop(columns="g"))
else:
    fit(d)
"""


def install_peers():
    """Installs the peers (R with data.table, pandas and statsmodels) when
    they are missing, as the other peer scripts do."""
    need = []
    if subprocess.run(["Rscript", "-e", "library(data.table)"], capture_output=True).returncode != 0:
        need.append("r-cran-data.table")
    if subprocess.run(["/usr/bin/python3", "-c", "import statsmodels, pandas"], capture_output=True).returncode != 0:
        need += ["python3-statsmodels", "python3-pandas"]
    if need:
        print(f"  installing {' '.join(need)}", flush=True)
        sudo = ["sudo"] if os.geteuid() != 0 else []
        subprocess.run(sudo + ["apt-get", "install", "-y"] + need, check=True)


def load_peer_times(path):
    if path and os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    return {}


def csv_targets(build, runs, shapes, peers, peer_times_path=None):
    """With peer_times_path, a peer's figures for a shape already in that
    file are taken from it (they do not depend on lfx, so they can be
    measured once on an idle machine) and new ones are added to it."""
    saved = load_peer_times(peer_times_path)
    if peers:
        install_peers()
    lfx = os.path.join(build, "bin", "lfx")
    work = tempfile.mkdtemp(prefix="lfx-targets-run-")
    r_script = os.path.join(work, "fit.R")
    sm_script = os.path.join(work, "fit.py")
    with open(r_script, "w") as f:
        f.write(R_SCRIPT)
    with open(sm_script, "w") as f:
        f.write(SM_SCRIPT)
    print(f"\nCSV to fitted model (best of {runs}; peers: {', '.join(peers) or 'none'})", flush=True)
    for name in shapes:
        rows, p, groups, weighted = SHAPES[name]
        path = csv_file(name)
        size_mb = os.path.getsize(path) / 1e6
        program = os.path.join(work, name + ".lfx")
        with open(program, "w") as f:
            f.write(LFX_PROGRAM.format(dir=CACHE, member=name, by="by g;\n  " if groups else "",
                                       weight="weight w;\n  " if weighted else "",
                                       regs=" ".join(f"x{j}" for j in range(1, p + 1))))
        t_lfx, m_lfx = measure([lfx, "--work", os.path.join(work, "w"), program], runs)
        times = {}
        for peer in peers:
            known = saved.get(name, {}).get(peer)
            if known is not None:
                times[peer] = (known["seconds"], known["mb"])
                print(f"  ({peer} on {name}: {known['seconds']:.2f} s from {peer_times_path}, measured {known['when']})",
                      flush=True)
                continue
            cmd = ["Rscript", r_script, path] if peer == "R" else ["/usr/bin/python3", sm_script, path]
            times[peer] = measure(cmd, runs)
            if peer_times_path:
                saved.setdefault(name, {})[peer] = {"seconds": times[peer][0], "mb": times[peer][1],
                                                    "when": time.strftime("%Y-%m-%d %H:%M") + ", " + uptime()}
                with open(peer_times_path, "w") as f:
                    json.dump(saved, f, indent=1)
        label = f"{rows:.0e} x {p}" + (f", {groups} BY groups" if groups else "") + (", WEIGHT" if weighted else "")
        label = label.replace("e+0", "e")
        peer_text = "  ".join(f"{k} {v[0]:.2f} s ({v[1]:.0f} MB)" for k, v in times.items())
        print(f"  {label}: CSV {size_mb:.0f} MB; lfx {t_lfx:.2f} s ({m_lfx:.0f} MB)  {peer_text}", flush=True)
        if times:
            fastest = min(times, key=lambda k: times[k][0])
            ratio = times[fastest][0] / t_lfx
            record(f"CSV to model {label} vs fastest peer ({fastest})", f"{ratio:.1f}x ({t_lfx:.2f} s)", ">= 5x",
                   ratio >= 5)
        record(f"peak memory / CSV size, {label}", f"{m_lfx / size_mb:.3f} ({m_lfx:.0f} MB)", "< 0.1",
               m_lfx / size_mb < 0.1)


def google_bench(binary, pattern, runs, core=None, extra=()):
    """The benchmark runs matching pattern: name -> list of result dicts."""
    cmd = [binary, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={runs}",
           "--benchmark_format=json", "--benchmark_report_aggregates_only=false"] + list(extra)
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{out.stderr[-2000:]}")
    results = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        results.setdefault(b["run_name"], []).append(b)
    return results


def best_rate(results, name, cpu=False):
    """MB per second; with `cpu` of the calling thread's CPU time (a figure
    of one thread that other work on its core does not slow)."""
    def rate(b):
        # bytes_per_second is of the elapsed time for a benchmark timed by
        # it (a name ending in /real_time), else of the CPU time.
        elapsed = b["run_name"].endswith("/real_time")
        if cpu and elapsed:
            return b["bytes_per_second"] * b["real_time"] / b["cpu_time"]
        if not cpu and not elapsed:
            return b["bytes_per_second"] * b["cpu_time"] / b["real_time"]
        return b["bytes_per_second"]
    return max(rate(b) for b in results[name]) / 1e6


def best_time(results, name, cpu=False):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    key = "cpu_time" if cpu else "real_time"
    return min(b[key] * unit[b["time_unit"]] for b in results[name])


def scan_targets(build, runs, core):
    print(f"\nRaw CSV scanning (MB of CSV per second, best of {runs}; one thread on core {core}, by its CPU time;"
          " 8 threads by elapsed time)", flush=True)
    data = os.path.join(build, "bin", "lfx_data_bench")
    overlay = os.path.join(build, "bin", "lfx_overlay_bench")
    paths = [
        ("record stream", data, "BM_parallel_scanner/threads:{t}/real_time"),
        ("bulk reader rows", data, "BM_row_scanner/threads:{t}/real_time"),
        ("overlay sums", overlay, "BM_overlay_sums/columns:10/threads:{t}/real_time"),
        ("overlay sums, 100 BY groups", overlay, "BM_overlay_group_sums/columns:10/threads:{t}/real_time"),
    ]
    for label, binary, name in paths:
        for threads, goal, pin in ((1, 650, core), (8, 2500, None)):
            n = name.format(t=threads)
            res = google_bench(binary, "^" + n.replace("/real_time", "") + "/", runs, pin)
            rate = best_rate(res, n, cpu=threads == 1)
            record(f"scan, {label}, {threads} thread{'s' if threads > 1 else ''}", f"{rate:.0f} MB/s",
                   f">= {goal} MB/s", rate >= goal)
    ref = google_bench(data, "^BM_split_from_chars_baseline$", runs, core)
    rate = best_rate(ref, "BM_split_from_chars_baseline", True)
    rows_out.append(("(reference: split + from_chars of the same file in memory, 1 thread)", f"{rate:.0f} MB/s", "", ""))
    print(f"  (reference: split + from_chars of the same file in memory, one core: {rate:.0f} MB/s)")


def kernel_targets(build, runs, core):
    print(f"\nAccumulation kernel against OpenBLAS dsyrk on core {core} (1e6 rows, CPU time, best of {runs})", flush=True)
    binary = os.path.join(build, "bin", "lfx_crossproducts_bench")
    res = google_bench(binary, "^(blocked|dsyrk)/p:(50|100|200)/threads:1/", runs, core)
    for p in (50, 100, 200):
        ours = best_time(res, f"blocked/p:{p}/threads:1/min_time:0.500/real_time", cpu=True)
        blas = best_time(res, f"dsyrk/p:{p}/threads:1/min_time:0.500/real_time", cpu=True)
        ratio = ours / blas
        record(f"kernel p = {p}: blocked / dsyrk", f"{ratio:.2f} ({ours * 1e3:.0f} / {blas * 1e3:.0f} ms)", "<= 1.5",
               ratio <= 1.5)


def sweep_targets(build, runs, core):
    print(f"\nThreaded sweep, every pivot (best of {runs}; 8 threads against 1)", flush=True)
    binary = os.path.join(build, "bin", "lfx_matrix_bench")
    # Below the order where threads may pay (250) both run the same code on
    # the calling thread: those orders, a few microseconds each, are timed
    # on one core, their repetitions interleaved, so that where the process
    # happens to run does not decide the comparison.
    interleave = ("--benchmark_enable_random_interleaving=true",)
    res = google_bench(binary, "^BM_sweep_all_pivots/(50|100)/(1|8)/", max(runs, 5), core, interleave)
    res.update(google_bench(binary, "^BM_sweep_all_pivots/([2-9][0-9][0-9]|[0-9]{4,})/(1|8)/", runs))
    orders = sorted({int(k.split("/")[1]) for k in res})
    for n in orders:
        one = best_time(res, f"BM_sweep_all_pivots/{n}/1/real_time")
        eight = best_time(res, f"BM_sweep_all_pivots/{n}/8/real_time")
        speedup = one / eight
        if n == 2000:
            record(f"sweep order {n}: 1 thread / 8 threads", f"{speedup:.2f}x ({one * 1e3:.0f} / {eight * 1e3:.0f} ms)",
                   ">= 3x", speedup >= 3)
        # Never slower, within the 5% the repetitions differ by on a shared machine.
        record(f"sweep order {n}: 8 threads not slower", f"{speedup:.2f}x ({one * 1e3:.1f} / {eight * 1e3:.1f} ms)",
               ">= 1x (5%)", speedup >= 0.95)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--only", default="csv,scan,kernel,sweep")
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--peers", default="R,statsmodels")
    ap.add_argument("--peer-times", default=None,
                    help="JSON file of peer figures per shape: reused when present, written when measured")
    a = ap.parse_args()
    only = a.only.split(",")
    print(time.strftime("%Y-%m-%d %H:%M %Z"), "-", os.cpu_count(), "cores")
    print("load before:", uptime(), flush=True)
    if "csv" in only:
        csv_targets(a.build, a.runs, [s for s in a.shapes.split(",") if s], [p for p in a.peers.split(",") if p],
                    a.peer_times)
    if "scan" in only:
        scan_targets(a.build, a.runs, a.core)
    if "kernel" in only:
        kernel_targets(a.build, a.runs, a.core)
    if "sweep" in only:
        sweep_targets(a.build, a.runs, a.core)
    print("load after:", uptime())
    print("\n| target | measured | goal | |\n|---|---|---|---|")
    for r in rows_out:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
