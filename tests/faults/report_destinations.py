#!/usr/bin/python3
"""Usage: report_destinations.py LFX [POINTS] [--threads]

Every destination of a run at once (the listing, --html, --json and --log)
while the free store refuses the n-th request: lfx runs a program of two
BY-group steps once cleanly, then again with LFX_FAIL_ALLOCATION=n:1 (the
n-th request of any size fails) for n spread over every request the clean
run made, with NOTHREADS (the order of the requests is then the same in
every run) and, with --threads, with THREADS too (the output written on its
own thread: which request fails then varies from run to run).  Each run
must:

  - end with the clean run's status or with 2 and an ERROR (never a crash);
  - leave a JSON document that parses, every step of it with its "rc";
  - leave an HTML report that ends its page, a section per step of the
    JSON document (and one for each step that did not run, which the JSON
    document leaves out);
  - hold in each destination the same output objects of a step as in the
    others, unless a destination says it lost some: the JSON step with
    "truncated": true, the HTML step and the listing with the sentence
    that the rest of the step's output is left out;
  - and when its JSON document is the clean run's, hold the clean run's
    listing.

The first 40 requests and about 300 more spread over the rest are tried
(POINTS sets that number).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

LEFT_OUT = "The rest of this step's output is left out"


def write_data(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "w.csv"), "w") as f:
        f.write("g,y,x1,x2,x3,x4\n")
        for g in (1, 2, 3):
            for i in range(40):
                x = [((i * 7 + k * 13 + g) % 17) / 3.0 + k for k in range(4)]
                y = 1.5 + sum((k + 1) * v for k, v in enumerate(x)) + ((i * 31 + g) % 11) / 10.0
                f.write("%d,%r,%s\n" % (g, y, ",".join(repr(v) for v in x)))
    with open(os.path.join(folder, "big.csv"), "w") as f:
        f.write("g,y,x1,x2\n")
        for g in (1, 2, 3):
            for i in range(30):
                y = 1e200 if (g == 2 and i == 5) else 2.0 + i + ((i * 3 + g) % 5)
                f.write("%d,%r,%r,%r\n" % (g, y, float(i % 7), float((i * 5) % 9)))


def program(threads):
    return ("options %s;\nlibname d 'data';\n"
            "proc lfx data=d.w; by g; model y = x1-x4 / collin clb; run;\n"
            "proc lfx data=d.big; by g; model y = x1 x2; run; quit;\n") % ("threads" if threads else "nothreads")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return None


def run(lfx, folder, n):
    for name in ("out.json", "out.html", "out.lst", "out.log"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    env = dict(os.environ)
    env.pop("LFX_FAIL_ALLOCATION", None)
    if n > 0:
        env["LFX_FAIL_ALLOCATION"] = "%d:1" % n
    p = subprocess.run([lfx, "--listing", "out.lst", "--html", "out.html", "--json", "out.json", "--log", "out.log",
                        "p.lfx"], cwd=folder, env=env, capture_output=True, text=True, errors="replace")
    result = {name: read(os.path.join(folder, "out." + name)) for name in ("json", "html", "lst", "log")}
    result["status"] = p.returncode
    result["stderr"] = p.stderr
    m = re.search(r"injected allocation failure \d+ (made|not reached); (\d+) requests counted", p.stderr)
    result["fired"] = bool(m and m.group(1) == "made")
    result["counted"] = int(m.group(2)) if m else 0
    return result


def shown_names(nodes):
    """The names of the output objects the HTML report shows by name, in order."""
    names = []

    def holds_output(n):
        if n.get("hidden"):
            return False
        if n.get("type") != "level":
            return True
        return any(holds_output(c) for c in n.get("children", []))

    def walk(n):
        if n.get("hidden"):
            return
        t = n.get("type")
        if t == "level":
            if holds_output(n):
                names.append(n.get("name"))
                for c in n.get("children", []):
                    walk(c)
        elif t in ("table", "matrix", "factoid"):
            names.append(n.get("name"))

    for n in nodes:
        walk(n)
    return names


def labels_shown(doc):
    """How many output objects of each label the JSON document holds."""
    counts = {}

    def walk(n):
        if n.get("hidden"):
            return
        if n.get("type") in ("table", "matrix", "factoid") and n.get("label"):
            counts[n["label"]] = counts.get(n["label"], 0) + 1
        for c in n.get("children", []):
            walk(c)

    for step in doc.get("steps", []):
        for n in step.get("output", []):
            walk(n)
    return counts


def listing_excess(clean, doc, listing):
    """Per label of the clean run's tables, how many more times the listing
    shows it than the JSON document's objects of that label call for (the
    clean run's listing shows a label as many times an object as this one
    should)."""
    def headings(text, label):
        # A table's label stands on a line of its own above it (its rows
        # may begin with the same words).
        return sum(1 for line in text.splitlines() if line.strip() == label)

    json_counts = labels_shown(doc)
    excess = {}
    for label, clean_count in clean["labels"].items():
        per_object = headings(clean["lst"], label) / clean_count
        excess[label] = headings(listing, label) - per_object * json_counts.get(label, 0)
    return excess


# A step that did not run (its procedure could not be started) has a
# section of the HTML report that says why, and no step in the JSON
# document.
NOT_RUN = re.compile(r'^\n(?:<h2>[^<]*</h2>\n)?<p class="cut-short">(?:The|A) step did not run')


def html_steps(html):
    """Each step's section of the HTML report that ran: (names shown, cut
    short)."""
    parts = html.split('<section class="step">')[1:]
    steps = []
    for part in parts:
        if NOT_RUN.match(part):
            continue
        names = [re.sub("&amp;", "&", m) for m in re.findall(r'<(?:section class="level"|table) data-name="([^"]*)"', part)]
        steps.append((names, LEFT_OUT in part))
    return steps


def check(clean, r):
    problems = []
    status = r["status"]
    if status not in (clean["status"], 2):
        problems.append("exit status %d (clean %d)" % (status, clean["status"]))
        return problems
    said = (r["log"] or "") + r["stderr"]
    if status != clean["status"] and "ERROR" not in said:
        problems.append("exit status %d without an ERROR" % status)
    doc = None
    if r["json"] is not None:
        try:
            doc = json.loads(r["json"])
        except ValueError as e:
            problems.append("the JSON document does not parse: %s" % e)
    elif status != 2:
        problems.append("no JSON document, exit status %d" % status)
    if doc is not None:
        for k, step in enumerate(doc.get("steps", [])):
            if "rc" not in step or "output" not in step:
                problems.append("JSON step %d lacks its rc or output" % (k + 1))
    html = r["html"]
    if html is not None and not html.endswith("</html>\n"):
        problems.append("the HTML report does not end its page")
    elif html is None and status != 2:
        problems.append("no HTML report, exit status %d" % status)
    if doc is not None and html is not None and not problems:
        hs = html_steps(html)
        js = doc["steps"]
        if len(hs) != len(js):
            problems.append("%d steps in the HTML report, %d in the JSON document" % (len(hs), len(js)))
        else:
            for k, (step, (names, cut)) in enumerate(zip(js, hs)):
                jnames = shown_names(step["output"])
                truncated = step.get("truncated") is True
                if jnames == names or (truncated and cut):
                    continue
                # The destination that holds less says that it lost some.
                if len(jnames) <= len(names) and not truncated:
                    problems.append("step %d: the JSON document holds %s, the HTML report %s, and the JSON step is "
                                    "not marked \"truncated\"" % (k + 1, jnames, names))
                if len(names) <= len(jnames) and not cut:
                    problems.append("step %d: the HTML report holds %s, the JSON document %s, and the HTML step "
                                    "does not say its output is left out" % (k + 1, names, jnames))
    listing = r["lst"]
    if doc is not None and listing is not None and not problems:
        # The listing is written before the files: what it shows and they
        # lack, they lost; what they hold and it lacks, it lost.
        excess = listing_excess(clean, doc, listing)
        truncated = any(step.get("truncated") is True for step in doc.get("steps", []))
        more = sorted(label for label, d in excess.items() if d > 0)
        fewer = sorted(label for label, d in excess.items() if d < 0)
        if more and not truncated:
            problems.append("the listing shows more of %s than the JSON document holds, and no JSON step is marked "
                            "\"truncated\"" % more)
        if fewer and LEFT_OUT not in listing:
            problems.append("the JSON document holds more of %s than the listing shows, and the listing does not "
                            "say it left any out" % fewer)
    if doc is not None and doc == clean["doc"] and listing is not None and listing != clean["lst"] \
            and LEFT_OUT not in listing:
        problems.append("the JSON document is whole but the listing differs from the clean run's without saying so")
    if listing is None and status != 2:
        problems.append("no listing, exit status %d" % status)
    return problems


def main():
    lfx = os.path.abspath(sys.argv[1])
    args = [a for a in sys.argv[2:] if a != "--threads"]
    points = int(args[0]) if args else 300
    modes = (False, True) if "--threads" in sys.argv[2:] else (False,)
    top = tempfile.mkdtemp(prefix="lfx-destinations-")
    total_problems = 0
    try:
        write_data(os.path.join(top, "data"))
        for threads in modes:
            mode = "THREADS" if threads else "NOTHREADS"
            with open(os.path.join(top, "p.lfx"), "w") as f:
                f.write(program(threads))
            clean = run(lfx, top, 0)
            # The clean run's count comes from a run whose failure is past
            # its end.
            probe = run(lfx, top, 1 << 60)
            if clean["status"] != 2 or clean["json"] is None or clean["lst"] is None:
                print("%s: the clean run: status %d (2 expected: one BY group overflows)\n%s" %
                      (mode, clean["status"], clean["log"]))
                return 1
            clean["doc"] = json.loads(clean["json"])
            clean["labels"] = labels_shown(clean["doc"])
            total = probe["counted"]
            stride = max(1, total // points)
            tried = failed = 0
            for n in list(range(1, min(total, 40) + 1)) + list(range(41, total + 1, stride)):
                r = run(lfx, top, n)
                if not r["fired"]:
                    continue
                tried += 1
                problems = check(clean, r)
                if problems:
                    failed += 1
                    total_problems += len(problems)
                    for p in problems:
                        print("%s, request %d failing: %s" % (mode, n, p))
            print("%s: %d requests, %d failure points tried (stride %d), %d with problems" %
                  (mode, total, tried, stride, failed))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return 1 if total_problems else 0


if __name__ == "__main__":
    sys.exit(main())
