#!/usr/bin/python3
"""The HTML report as its readers see it, in headless Chromium.

Usage: report_in_browser.py LFX E2E_DIR

Runs the example programs and a BY run with two dependents
(statistical graphs with PLOTS=ALL and device plots), opens each HTML report
in one headless Chromium, driven through the DevTools protocol over a pipe
(no extra package), and takes a picture of every graph's box on the page.
Each graph's SVG is then opened alone in the same browser, and the two
pictures must agree: a graph on the page that shows less than its SVG alone
(a clip path, gradient or marker resolved to another graph's element of the
same id) fails.  The pixels are compared in the browser too, on a canvas.
The residual picture column of the observation statistics must read on the
page as the report holds it, its blanks kept, and each device plot must sit
under the heading of the dependent its equation names; a dependent with a
label is headed by the whole line the listing shows.

Exits 77 (skipped) when Chromium is missing, except under CI=true, where
that is a failure; scripts/setup installs Chromium.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# At most this share of a graph's pixels may differ (by more than a small
# amount of any colour channel) between the page and the SVG alone: the two
# are drawn by one engine, so any difference beyond a few antialiased edge
# pixels is a picture that is not the same.  A clipped-away marker of the
# smallest graph changes more than this.
MAX_DIFFERING_SHARE = 0.0002

BY_PROGRAM = """
options linesize=100 pagesize=60;
libname d '{data}';
proc lfx data=d.mtcars_am plots=all;
   by am;
   model mpg qsec = wt hp / r;
   plot r.*p.;
run;
quit;
"""

# A dependent with a label: its heading on the page reads as the listing's
# line, "Dependent Variable: height Height in cm".
LABELLED_PROGRAM = """
libname d '{data}';
proc lfx data=d.labelled;
   model height = age;
run;
quit;
"""
LABELLED_HEADING = "Dependent Variable: height Height in cm"

# The headings of the page and the title lines, as the reader sees them.
HEADINGS = """
[Array.from(document.querySelectorAll('h1, h2, h3, h4')).map(function (e) { return e.innerText.trim(); }),
 Array.from(document.querySelectorAll('.titles p')).map(function (e) { return e.innerText.trim(); })]
"""


def fail(message):
    print("report_in_browser:", message)
    sys.exit(1)


class Browser:
    """One headless Chromium, spoken to over --remote-debugging-pipe: the
    browser reads commands from its fd 3 and writes replies and events to
    its fd 4, each a JSON text ended by a NUL byte."""

    def __init__(self, executable, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The child's fds 3 and 4 are the two pipe ends (set before the
        # fds that are not kept are closed, and kept).
        def child():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
        self.process = subprocess.Popen(
            [executable, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--force-device-scale-factor=1", "--font-render-hinting=none",
             "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            pass_fds=(3, 4), preexec_fn=child,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def _read_message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                err = self.process.stderr.read().decode(errors="replace")[-2000:] if self.process.stderr else ""
                fail("Chromium closed the pipe: " + err)
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=True, **params):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params}
        if session and self.session is not None:
            command["sessionId"] = self.session
        data = json.dumps(command).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        while True:
            message = self._read_message()
            if message.get("id") == self.next_id:
                if "error" in message:
                    fail(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait_for(self, event):
        while True:
            for k, message in enumerate(self.events):
                if message.get("method") == event:
                    del self.events[k]
                    return message
            self.events.append(self._read_message())

    def open_page(self):
        target = self.call("Target.createTarget", session=False, url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", session=False, targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=1600, height=1200, deviceScaleFactor=1, mobile=False)

    def load(self, url):
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        self.call("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            fail(f"script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def picture(self, x, y, width, height):
        clip = {"x": x, "y": y, "width": width, "height": height, "scale": 1}
        return self.call("Page.captureScreenshot", format="png", clip=clip, captureBeyondViewport=True)["data"]

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except (SystemExit, OSError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# The boxes of the page's pictures, in document coordinates and whole
# pixels, and their count.
BOXES = """
Array.from(document.querySelectorAll('svg')).map(function (e) {
  var r = e.getBoundingClientRect();
  return [r.left + window.scrollX, r.top + window.scrollY, r.width, r.height];
})
"""

# The cells of the residual picture columns (headed by the scale) as the
# reader sees them (innerText, after the page's white-space rules) and as
# the report holds them (textContent).
PICTURE_CELLS = """
(function () {
  var cells = [];
  document.querySelectorAll('table').forEach(function (t) {
    var heads = Array.from(t.querySelectorAll('thead tr:last-child th'));
    var k = heads.findIndex(function (h) { return h.textContent.trim() === '-2-1 0 1 2'; });
    if (k < 0) return;
    cells.push([heads[k].innerText, heads[k].textContent]);
    t.querySelectorAll('tbody tr').forEach(function (r) {
      var c = r.children[k];
      if (c) cells.push([c.innerText, c.textContent]);
    });
  });
  return cells;
})()
"""

# The number of pixels in which two PNG pictures of one size differ by more
# than a small amount in some channel, counted on a canvas.
COMPARE = """
(async function (a, b) {
  function load(data) {
    return new Promise(function (ok, no) {
      var i = new Image(); i.onload = function () { ok(i); }; i.onerror = no;
      i.src = 'data:image/png;base64,' + data;
    });
  }
  var x = await load(a), y = await load(b);
  if (x.width !== y.width || x.height !== y.height) return -1;
  function pixels(i) {
    var c = document.createElement('canvas'); c.width = i.width; c.height = i.height;
    var g = c.getContext('2d'); g.drawImage(i, 0, 0); return g.getImageData(0, 0, i.width, i.height).data;
  }
  var p = pixels(x), q = pixels(y), n = 0;
  for (var k = 0; k < p.length; k += 4)
    if (Math.abs(p[k] - q[k]) > 40 || Math.abs(p[k + 1] - q[k + 1]) > 40 || Math.abs(p[k + 2] - q[k + 2]) > 40) ++n;
  return n;
})(%s, %s)
"""


def run_lfx(lfx, cwd, program, html, work):
    r = subprocess.run([lfx, "--log", html + ".log", "--work", work, "--html", html, program], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    if r.returncode > 1:
        fail(f"{program} ended with status {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]}")
    if not os.path.exists(html):
        fail(f"{program} wrote no HTML report")


def main():
    lfx, e2e = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    root = os.path.dirname(os.path.dirname(e2e))
    browser = next((b for b in ("/usr/bin/chromium", "/usr/bin/chromium-browser") if os.access(b, os.X_OK)), None)
    if browser is None:
        if os.environ.get("CI", "").lower() == "true":
            fail("Chromium is missing (scripts/setup installs it)")
        print("report_in_browser: Chromium is missing (scripts/setup installs it); skipped")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="lfx_browser_")
    try:
        reports = []
        # Every example program but those run by a script of their own (a
        # database server to start first).
        examples = sorted(f[:-4] for f in os.listdir(os.path.join(root, "examples")) if f.endswith(".lfx"))
        for name in (n for n in examples if not os.path.exists(os.path.join(root, "examples", n + ".sh"))):
            html = os.path.join(work, name + ".html")
            run_lfx(lfx, root, os.path.join("examples", name + ".lfx"), html, os.path.join(work, name + ".work"))
            reports.append(html)
        program = os.path.join(work, "by_dependents.lfx")
        with open(program, "w", encoding="utf-8") as f:
            f.write(BY_PROGRAM.format(data=os.path.join(e2e, "data")))
        html = os.path.join(work, "by_dependents.html")
        run_lfx(lfx, work, program, html, os.path.join(work, "by.work"))
        reports.append(html)
        labelled = os.path.join(work, "labelled")
        os.makedirs(labelled)
        with open(os.path.join(labelled, "labelled.csv"), "w", encoding="utf-8") as f:
            f.write("height,age\n150,12\n156,13\n161,14\n163,15\n170,16\n")
        with open(os.path.join(labelled, "labelled.csv-metadata.json"), "w", encoding="utf-8") as f:
            json.dump({"variables": [{"name": "height", "type": "numeric", "label": "Height in cm"}]}, f)
        program = os.path.join(work, "labelled.lfx")
        with open(program, "w", encoding="utf-8") as f:
            f.write(LABELLED_PROGRAM.format(data=labelled))
        html = os.path.join(work, "labelled.html")
        run_lfx(lfx, work, program, html, os.path.join(work, "labelled.work"))
        reports.append(html)

        b = Browser(browser, os.path.join(work, "profile"))
        failures = []
        try:
            b.open_page()
            for report in reports:
                text = open(report, encoding="utf-8").read()
                svgs = re.findall(r"<svg\b.*?</svg>", text, re.S)
                if report.endswith("by_dependents.html") and text.count('<figure class="device-graph">') != 4:
                    failures.append(f"{os.path.basename(report)}: not the four device plots of two groups and two "
                                    "dependents")
                # Each device plot sits under its own dependent's heading:
                # the dependent its equation names is the last one named
                # before it.
                for figure in re.finditer(r'<figure class="device-graph">.*?</figure>', text, re.S):
                    equation = re.search(r">(\w+) = -?[0-9]", figure.group(0))
                    named = re.findall(r"Dependent Variable: (\w+)", text[:figure.start()])
                    if equation and (not named or named[-1] != equation.group(1)):
                        failures.append(f"{os.path.basename(report)}: the plot of {equation.group(1)} comes under "
                                        f"the heading of {named[-1] if named else 'no dependent'}")
                b.load("file://" + report)
                if report.endswith("labelled.html"):
                    headings, titles = b.evaluate(HEADINGS)
                    if LABELLED_HEADING not in headings:
                        failures.append(f"labelled.html: no heading {LABELLED_HEADING!r} among {headings}")
                    if "height" in headings or LABELLED_HEADING in titles:
                        failures.append(f"labelled.html: the dependent is headed {headings} with the title lines "
                                        f"{titles}")
                # The residual picture keeps its blanks, as in the listing.
                pictures = b.evaluate(PICTURE_CELLS)
                for seen, held in pictures:
                    if seen != held:
                        failures.append(f"{os.path.basename(report)}: the residual picture {held!r} "
                                        f"reads {seen!r} on the page")
                        break
                # Its four tables (two groups, two dependents) of 13 and 19
                # rows and their headers.
                if report.endswith("by_dependents.html") and len(pictures) < 2 * (13 + 19 + 2):
                    failures.append(f"{os.path.basename(report)}: {len(pictures)} cells of residual pictures")
                boxes = b.evaluate(BOXES)
                if len(boxes) != len(svgs):
                    failures.append(f"{os.path.basename(report)}: {len(boxes)} pictures on the page, "
                                    f"{len(svgs)} in the file")
                    continue
                on_page = []
                for x, y, w, h in boxes:
                    if w < 1 or h < 1:
                        failures.append(f"{os.path.basename(report)}: a picture's box {x},{y},{w},{h}")
                    on_page.append(b.picture(x, y, w, h))
                alone = []
                for k, (svg, (_, _, w, h)) in enumerate(zip(svgs, boxes)):
                    path = os.path.join(work, f"{os.path.basename(report)}.{k}.svg")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(svg)
                    b.load("file://" + path)
                    alone.append(b.picture(0, 0, w, h))
                b.load("about:blank")
                for k, (a, p) in enumerate(zip(alone, on_page)):
                    differing = b.evaluate(COMPARE % (json.dumps(a), json.dumps(p)))
                    _, _, w, h = boxes[k]
                    title = re.search(r"<title>(.*?)</title>", svgs[k], re.S)
                    what = f"{os.path.basename(report)}, graph {k + 1} ({title.group(1) if title else '?'})"
                    if os.environ.get("LFX_BROWSER_VERBOSE"):
                        print(what, differing)
                    if differing < 0 or differing > MAX_DIFFERING_SHARE * w * h:
                        failures.append(f"{what}: {differing} of {int(w * h)} pixels differ from the SVG alone")
        finally:
            b.close()
        for message in failures:
            print("report_in_browser:", message)
        if failures:
            sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
