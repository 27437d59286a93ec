"""Memory that runs out while the device graphs of PLOT statements are drawn.

A step with two PLOT statements (300 points each; the second with an
overlaid fit line and a legend) runs once cleanly, then once for every
block that the clean run asks the host's pools for, with that request
failing (LFX_FAIL_POOL_ALLOCATION=n: the pool returns null, as where the
system refuses; the buffer of a graph's points is one of them), and once
for every request of 4096 bytes or more from the free store
(LFX_FAIL_ALLOCATION=n:4096).  In every run, every graph filed in the
catalogue (WORK.GSEG) and every graph shown in the HTML report is the clean
run's graph of that name, whole: never a frame with axes and no points.  A
graph left out names itself in the log with an ERROR, and is neither filed
nor shown; a run ends with exit status 0, or 2 with an ERROR.  At least one
run leaves the first graph out for want of memory, with the second graph
filed after it.

Usage: graph_points_out_of_memory_test.py LFX
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

LFX = os.path.abspath(sys.argv[1])
# The requests that fail in turn: the hook and its setting after n.
SWEEPS = [("LFX_FAIL_POOL_ALLOCATION", ""), ("LFX_FAIL_ALLOCATION", ":4096")]
PROGRAM = """options nothreads;
libname d 'data';
proc lfx data=d.g;
  model y = x1 x2;
  plot r.*p.;
  plot y*x1 p.*x1 / overlay legend=legend1 name='fit';
run;
"""
FIGURE = re.compile(r'<figure class="device-graph">.*?</figure>', re.S)
LEFT_OUT = re.compile(r"ERROR: The graph WORK\.GSEG\.(\w+) is not filed: memory ran out before all of it could be drawn\.")


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def run(folder, hook, n):
    """Runs the program with the n-th request of a hook failing; returns the exit
    status, the log with standard error, the entries filed (name -> text)
    and the graphs of the HTML report (title -> figure)."""
    work = os.path.join(folder, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.mkdir(work)
    for name in ("out.html", "out.log"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    env = dict(os.environ)
    env[hook[0]] = "%d%s" % (n, hook[1])
    p = subprocess.run([LFX, "--work", "work", "--html", "out.html", "--listing", "/dev/null", "--log", "out.log",
                        "p.lfx"], cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    catalog = os.path.join(work, "GSEG")
    filed = {}
    if os.path.isdir(catalog):
        for entry in os.listdir(catalog):
            filed[entry] = read(os.path.join(catalog, entry))
    shown = {}
    for figure in FIGURE.findall(read(os.path.join(folder, "out.html"))):
        title = re.search(r"<title>(.*?)</title>", figure)
        shown.setdefault(title.group(1) if title else "?", []).append(figure)
    return p.returncode, read(os.path.join(folder, "out.log")) + p.stderr, filed, shown


def main():
    folder = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(folder, "data"))
        with open(os.path.join(folder, "data", "g.csv"), "w") as f:
            f.write("y,x1,x2\n")
            for i in range(1, 301):
                x1, x2 = (i * 37 % 101) / 10, (i * 53 % 89) / 9
                f.write("%.4f,%.4f,%.4f\n" % (1 + 2 * x1 - x2 + (i * 29 % 31) / 7, x1, x2))
        with open(os.path.join(folder, "p.lfx"), "w") as f:
            f.write(PROGRAM)
        problems = []
        left_out_for_points = False
        for hook in SWEEPS:
            status, log, clean_filed, clean_shown = run(folder, hook, 10**12)
            counted = re.search(r"not reached; (\d+) requests counted", log)
            if status != 0 or counted is None or sorted(clean_filed) != ["FIT.svg", "LFX.svg"] or \
                    sorted(clean_shown) != ["FIT", "LFX"]:
                sys.exit("the clean run: exit status %d, filed %s, shown %s\n%s" %
                         (status, sorted(clean_filed), sorted(clean_shown), log))
            # Each graph is whole in the clean run: 300 markers (and the fit).
            for name, text in clean_filed.items():
                if text.count("<path") < 300:
                    sys.exit("the clean run's %s holds %d markers" % (name, text.count("<path")))
            for n in range(1, int(counted.group(1)) + 1):
                status, log, filed, shown = run(folder, hook, n)
                said = []
                if status not in (0, 2) or (status == 2 and "ERROR" not in log):
                    said.append("exit status %d%s" % (status, " without an ERROR" if status == 2 else ""))
                for name, text in filed.items():
                    if text != clean_filed.get(name):
                        said.append("the graph %s filed is not the clean run's" % name)
                for title, figures in shown.items():
                    if any(figure not in clean_shown.get(title, []) for figure in figures):
                        said.append("the graph %s shown in the HTML report is not the clean run's" % title)
                for name in LEFT_OUT.findall(log):
                    if name + ".svg" in filed or name in shown:
                        said.append("the graph %s said to be left out is there" % name)
                    # The request failed while LFX was drawn, and FIT was
                    # drawn after it.
                    if name == "LFX" and "could not be met" in log and "FIT.svg" in filed:
                        left_out_for_points = True
                if said:
                    problems.append("%s=%d%s: %s" % (hook[0], n, hook[1], "; ".join(said)))
        if not left_out_for_points:
            problems.append("no run left the graph LFX out with the graph FIT filed after it")
        if problems:
            sys.exit("\n".join(problems))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


main()
