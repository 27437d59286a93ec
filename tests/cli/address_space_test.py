#!/usr/bin/env python3
"""The address space a small run on eight threads holds follows its work.

A 2.2 MB member (35,000 rows) fitted with the observation statistics in
the listing, the HTML report, the JSON document and an OUT= data set, on
the default threads and with THREADS CPUCOUNT=8: run again and again under
a limit on address space of 200 MB, every run ends cleanly (the allocator's
arenas and the workers' stacks once reserved from 0.5 to 1.2 GB, and such a
run passed or failed by its threads' timing; it needs about 145 MB), and
without the limit the most address space the run held (LFX_ADDRESS_PEAK,
about 180 MB) stays below 256 MB.

usage: address_space_test.py LFX
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

LIMIT_MB = 200
PEAK_BOUND_MB = 256
REPETITIONS = 10


def main():
    lfx = sys.argv[1]
    if shutil.which("prlimit") is None:
        print("prlimit is missing (util-linux)")
        return 1
    # At most eight processors, the default thread count the figures are for.
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, allowed[:8])
    tmp = tempfile.mkdtemp()
    try:
        return check(lfx, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def check(lfx, tmp):
    lib = os.path.join(tmp, "lib")
    os.mkdir(lib)
    with open(os.path.join(lib, "small.csv"), "w") as f:
        f.write("y,x1,x2,x3,x4,x5\n")
        for i in range(1, 35001):
            x = [(i * (7 + 6 * j)) % 1009 / 97.0 for j in range(5)]
            f.write("%.6f,%s\n" % (1 + sum((j + 1) * v for j, v in enumerate(x)) + (i * 31 % 101) / 50.0,
                                     ",".join("%.6f" % v for v in x)))
    programs = {
        "default": "",
        "cpucount8": "options threads cpucount=8;\n",
    }
    failures = []
    for name, options in programs.items():
        program = os.path.join(tmp, name + ".lfx")
        with open(program, "w") as f:
            f.write(options + "libname lib '%s';\nproc lfx data=lib.small;\n"
                    "  model y = x1-x5 / p r;\n  output out=lib.o p=p;\nrun;\n" % lib)
        outputs = {k: os.path.join(tmp, "%s.%s" % (name, k)) for k in ("lst", "html", "json", "log")}
        command = [lfx, "--listing", outputs["lst"], "--html", outputs["html"], "--json", outputs["json"],
                   "--log", outputs["log"], program]
        for repetition in range(REPETITIONS):
            run = subprocess.run(["prlimit", "--as=%d" % (LIMIT_MB << 20)] + command,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            problem = judge(run, outputs)
            if problem:
                failures.append("%s, run %d under %d MB: %s" % (name, repetition + 1, LIMIT_MB, problem))
                break
        peak_file = os.path.join(tmp, name + ".peak")
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, LFX_ADDRESS_PEAK=peak_file))
        problem = judge(run, outputs)
        if problem:
            failures.append("%s without a limit: %s" % (name, problem))
        elif not os.path.exists(peak_file):
            failures.append("%s: LFX_ADDRESS_PEAK wrote nothing" % name)
        else:
            peak_mb = int(open(peak_file).read()) / 1024
            if peak_mb >= PEAK_BOUND_MB:
                failures.append("%s held %.0f MB of address space, not below %d MB" % (name, peak_mb, PEAK_BOUND_MB))
    for f in failures:
        print(f)
    return 1 if failures else 0


def judge(run, outputs):
    log = open(outputs["log"], errors="replace").read() if os.path.exists(outputs["log"]) else ""
    if run.returncode != 0:
        return "exit status %d: %s%s" % (run.returncode, log[-1500:], run.stderr[-500:])
    if "ERROR" in log:
        return "an ERROR in the log: " + log[-1500:]
    with open(outputs["html"], errors="replace") as f:
        if not f.read().rstrip().endswith("</html>"):
            return "the HTML report does not end its page"
    steps = json.load(open(outputs["json"]))["steps"]
    if [s["rc"] for s in steps] != [0]:
        return "step return codes %s" % [s["rc"] for s in steps]
    return None


if __name__ == "__main__":
    sys.exit(main())
