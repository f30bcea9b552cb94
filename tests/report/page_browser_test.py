"""The report page in a real browser: hoarscan-report writes pages for the
bundled ice example, a clean real file and fixtures whose file, folder and
column names try to break out of the page; headless Chromium opens each from
file:// without network and the checks below must hold. Exit 77 (skipped)
when Chromium is absent, unless KESTRIN_REQUIRE_BROWSER=1."""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import headless_chromium  # noqa: E402

EXAMPLE_VERDICT = "ice in rings 2 (3.58-3.75 A), 5 (2.21-2.29 A)"
READY = "window.kestrinPage && (window.kestrinPage.ready || window.kestrinPage.error) " \
        "&& window.kestrinPage"

# What the page shows, read in the page.
PAGE_STATE = """(() => {
  const charts = Array.from(document.querySelectorAll('.js-plotly-plot'));
  return {
    charts: charts.map((chart) => ({
      id: chart.id,
      traces: chart.data.length,
      drawn_traces: chart.querySelectorAll('g.trace').length,
      shapes: chart.layout.shapes.map((shape) => shape.name),
      drawn_shapes: chart.querySelectorAll('.layer-below .shapelayer path').length,
      first_x: (chart.data[0].x || []).length,
      opacity: ((chart.data[0].marker || {}).opacity || []),
      labels: (chart.layout.annotations || []).map((a) => a.text),
    })),
    verdict: document.getElementById('verdict').textContent,
    verdict_class: document.getElementById('verdict-box').className,
    file_title: document.getElementById('file').title,
    file_text: document.querySelector('#file .file').textContent,
    data_line: document.getElementById('data-line').textContent,
    xds: (document.getElementById('xds-lines') || {}).textContent || null,
    ring_rows: document.querySelectorAll('#rings tbody tr').length,
    ring_table: (() => {
      const heads = Array.from(document.querySelectorAll('#rings thead th'))
        .map((th) => th.textContent);
      const column = (name) => Array.from(document.querySelectorAll('#rings tbody tr'))
        .map((row) => row.cells[heads.indexOf(name)].textContent);
      return { combined_z: column('CombinedZ'), call: column('Call') };
    })(),
    bin_rows: document.querySelectorAll('#bins tbody tr').length,
  };
})()"""

# Hovers the highest-scoring bin of the first ring called ice and reads the label.
HOVER = """(() => {
  const chart = document.getElementById('chart-scores');
  const rows = chart.data[0].customdata;
  let best = -1;
  rows.forEach((row, i) => {
    if (row[4].endsWith('(ice)') && (best < 0 || chart.data[0].y[i] > chart.data[0].y[best]))
      best = i;
  });
  if (best < 0) return null;
  Plotly.Fx.hover(chart, [{ curveNumber: 0, pointNumber: best }]);
  const label = chart.querySelector('.hovertext');
  return label ? label.textContent : '';
})()"""

COPY = """new Promise((done) => {
  document.getElementById('copy-xds').click();
  setTimeout(() => done(document.getElementById('copy-status').textContent), 300);
})"""


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, page, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL %s: %s %s" % (page, what, detail))


def run_report(report, cwd, mtz, html):
    """Runs hoarscan-report; returns its JSON for the same file."""
    result = subprocess.run([report, mtz, "--html", html, "--json", "-"], cwd=cwd,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("hoarscan-report %s failed (%d): %s" % (mtz, result.returncode,
                                                                   result.stderr))
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--label-fixture", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--clean", required=True)
    parser.add_argument("--undetermined", required=True)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()

    chromium = headless_chromium.find_chromium()
    if chromium is None:
        required = os.environ.get("KESTRIN_REQUIRE_BROWSER") == "1"
        print("%s: Chromium not found (Debian's package 'chromium'; scripts/run-tests "
              "installs it)%s" % ("FAILED" if required else "SKIPPED",
                                  ", and KESTRIN_REQUIRE_BROWSER=1" if required else ""))
        return 1 if required else 77

    artefacts = pathlib.Path(args.artefacts)
    artefacts.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="kestrin-page-"))
    try:
        # (name, file as given on the command line, page, expected verdict or None
        # for "as the JSON says", screenshot name)
        # The slashes make folders: "<", then "script><script>alert(1)<".
        in_folders = work / "</script><script>alert(1)</script>.mtz"
        in_folders.parent.mkdir(parents=True)
        shutil.copy(args.example, work / "x3186.mtz")
        shutil.copy(args.example, work / "\"><img src=x onerror=alert(1)>.mtz")
        shutil.copy(args.example, in_folders)
        shutil.copy(args.clean, work / "clean.mtz")
        shutil.copy(args.undetermined, work / "tiny.mtz")
        subprocess.run([args.label_fixture, str(work / "labels.mtz")], check=True)
        pages = [
            ("example", "x3186.mtz", "x3186.html", EXAMPLE_VERDICT, "report_page.png"),
            ("file name with markup", "\"><img src=x onerror=alert(1)>.mtz",
             "\"><img src=x onerror=alert(1)>.html", EXAMPLE_VERDICT, None),
            ("folder name with end of script", "</script><script>alert(1)</script>.mtz",
             "</script><script>alert(1)</script>.html", EXAMPLE_VERDICT,
             "report_page_folder.png"),
            ("labels and crystal with markup", "labels.mtz", "labels.html", None,
             "report_page_labels.png"),
            ("clean real file", "clean.mtz", "clean.html", None, "report_page_clean.png"),
            ("no ring judged", "tiny.mtz", "tiny.html", "undetermined: no ring could be judged",
             None),
        ]
        checks = Checks()
        browser = headless_chromium.Chromium(chromium)
        try:
            print("Chromium %s, %s" % (chromium, "in a network namespace of its own"
                                       if browser.isolated else "offline through DevTools"))
            for name, mtz, html, verdict, shot in pages:
                report = run_report(args.report, work, mtz, html)
                url = (work / html).as_uri()
                page = headless_chromium.Page(browser, url, READY)
                check = lambda what, ok, detail="": checks.check(name, what, ok, detail)
                check("ready", page.ready and page.ready.get("ready"), str(page.ready))
                state = page.evaluate(PAGE_STATE)
                thresholds = report["call_thresholds"]
                calls = {ring["ring"]: ring["call"] for ring in report["rings"]}
                check("three charts", [c["id"] for c in state["charts"]] ==
                      ["chart-means", "chart-scores", "chart-evidence"], str(state["charts"]))
                for chart, traces in zip(state["charts"], (2, 1, 1 + len(thresholds))):
                    # An empty bar trace (no ring judged) is not drawn.
                    empty = chart["id"] == "chart-evidence" and chart["first_x"] == 0
                    check(chart["id"] + " traces", chart["traces"] == traces and
                          chart["drawn_traces"] >= traces - empty, str(chart))
                    check(chart["id"] + " 25 shaded ranges", len(chart["shapes"]) == 25 and
                          chart["drawn_shapes"] == 25, str(chart))
                    shaded = {int(s.split()[1]): s.split(" ", 2)[2] for s in chart["shapes"]}
                    check(chart["id"] + " shading follows the calls", shaded == calls,
                          "%s != %s" % (shaded, calls))
                evidence = state["charts"][2] if len(state["charts"]) == 3 else None
                judged = [r for r in report["rings"] if r["combined_z"] is not None]
                check("one evidence bar per judged ring", evidence is not None and
                      evidence["first_x"] == len(judged), str(evidence and evidence["first_x"]))
                occupied = [b for b in report["bins"] if b["size"] > 0 and b["start"] is not None
                            and b["end"] is not None and b["start"] > 0]
                faint = [b["size"] < 4 for b in occupied]
                check("small bins faint", all((o < 1) == f for o, f in
                                              zip(state["charts"][1]["opacity"], faint)) and
                      len(state["charts"][1]["opacity"]) == len(faint), "")
                numbered = [str(r["ring"]) for r in report["rings"]
                            if 1 / r["d_min"] <= 1.02 / report["data"]["d_min"]]
                check("bands numbered", [l.replace("<b>", "").replace("</b>", "")
                                         for l in state["charts"][0]["labels"]] == numbered,
                      str(state["charts"][0]["labels"]))
                check("verdict", state["verdict"] == (verdict or report["verdict_line"]),
                      repr(state["verdict"]))
                check("verdict colour", state["verdict_class"] == "verdict " + report["verdict"],
                      state["verdict_class"])
                check("file name shown as given", state["file_title"] == mtz and
                      state["file_text"] == mtz, repr(state["file_title"]))
                check("labels shown as text",
                      all(label in state["data_line"] for label in report["data"]["labels"]),
                      repr(state["data_line"]))
                check("tables", state["ring_rows"] == 25 and
                      state["bin_rows"] == len(report["bins"]), str(state))
                # The column the call rests on, beside the call it gives.
                shown = [(float(v) if v != "\u2013" else None)
                         for v in state["ring_table"]["combined_z"]]
                wanted = [r["combined_z"] for r in report["rings"]]
                check("CombinedZ column", len(shown) == 25 and all(
                    (a is None and b is None) or (a is not None and b is not None and
                                                  abs(a - b) <= 0.005 + 1e-9)
                    for a, b in zip(shown, wanted)), "%s != %s" % (shown, wanted))
                ice_z = [t["combined_z"] for t in thresholds if t["call"] == "ice"][0]
                check("calls beside their CombinedZ", all(
                    call != "ice" or (ratio is not None and ratio > ice_z)
                    for ratio, call in zip(shown, state["ring_table"]["call"])),
                      str(list(zip(shown, state["ring_table"]["call"]))))
                expected_xds = "\n".join(report["xds_exclude"])
                check("XDS lines", state["xds"] == (expected_xds or None), repr(state["xds"]))
                if report["ice_rings"]:
                    hover = page.evaluate(HOVER)
                    check("hover names d range, size, score and ring",
                          hover and "\u00c5" in hover and "observations" in hover and
                          "score" in hover and "(ice)" in hover, repr(hover))
                    status = page.evaluate(COPY)
                    check("copy button answers", bool(status), repr(status))
                if shot:
                    page.screenshot(str(artefacts / shot))
                page.drain(0.2)
                check("no console error", not page.console_errors, str(page.console_errors))
                check("no page exception", not page.exceptions, str(page.exceptions))
                check("no dialog (alert)", not page.dialogs, str(page.dialogs))
                outside = [u for u in page.other_requests() if not u.startswith("data:")]
                check("no request", not outside, str(outside))
                page.close()
        finally:
            browser.close()
        print("screenshots in %s" % artefacts)
        print("%d passed, %d failed" % (checks.passed, checks.failed))
        return 1 if checks.failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
