"""The report page in a real browser: hoarscan-report writes pages for the
bundled ice example, a clean real file, unmerged sweeps (one real, one with
ice on some images only) and fixtures whose file, folder and column names try
to break out of the page; headless Chromium opens each from file:// without
network and the checks below must hold. Exit 77 (skipped)
when Chromium is absent, unless KESTRIN_REQUIRE_BROWSER=1."""

import argparse
import csv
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
      shapes: (chart.layout.shapes || []).map((shape) => shape.name),
      points: chart.data.reduce((sum, trace) => sum + (trace.x || []).length, 0),
      drawn_shapes: chart.querySelectorAll('.layer-below .shapelayer path').length,
      first_x: (chart.data[0].x || []).length,
      opacity: ((chart.data[0].marker || {}).opacity || []),
      labels: (chart.layout.annotations || []).filter((a) => a.visible !== false)
        .map((a) => a.text),
      label_boxes: Array.from(chart.querySelectorAll('g.annotation text')).map((text) => {
        const box = text.getBoundingClientRect();
        return [text.textContent, box.left, box.top, box.right, box.bottom];
      }),
      trace_names: chart.data.map((trace) => trace.name),
      trace_points: chart.data.map((trace) => (trace.x || []).length),
      plotly_legend: chart.querySelectorAll('g.legend').length,
    })),
    notes: Array.from(document.querySelectorAll('.verdict-notes'))
      .map((note) => [note.id, note.textContent]),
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
    image_lines: (document.getElementById('xds-image-lines') || {}).textContent || null,
    image_ring_lines: (document.getElementById('xds-image-ring-lines') || {}).textContent ||
      null,
  };
})()"""

# The chart of calls by image range: each call's colour in the chart and in the
# page's legend beside it, as rgb triples.
RANGE_COLOURS = """(() => {
  const rgb = (colour) => {
    const probe = document.createElement('span');
    probe.style.color = colour;
    document.body.appendChild(probe);
    const value = getComputedStyle(probe).color.match(/\\d+/g).slice(0, 3).map(Number);
    probe.remove();
    return value;
  };
  const chart = document.getElementById('chart-ranges');
  const legend = document.getElementById('range-legend');
  const swatches = Array.from(legend.querySelectorAll('.swatch'));
  return {
    chart: chart.data.map((trace) => [trace.name, rgb(trace.marker.color)]),
    legend: swatches.map((swatch) => [swatch.nextSibling.textContent.trim(),
                                      rgb(getComputedStyle(swatch).backgroundColor)]),
  };
})()"""

# Visible labels of a chart whose boxes overlap, as pairs of their texts.
def overlapping(boxes):
    pairs = []
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            if a[1] < b[3] and b[1] < a[3] and a[2] < b[4] and b[2] < a[4]:
                pairs.append((a[0], b[0]))
    return pairs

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


# The colours of the calls on the survey page and in the report page's chart
# of image ranges, which must agree.
CALL_COLOURS = {"ice": [198, 40, 40], "possible": [239, 138, 0], "clean": [165, 214, 167],
                "not judged": [183, 177, 220], "not covered": [230, 230, 230]}

SURVEY_READY = "window.kestrinSurvey && window.kestrinSurvey.ready && window.kestrinSurvey"

# What the survey shows, read in the page.
SURVEY_STATE = """(() => {
  const heads = Array.from(document.querySelectorAll('#files thead th'))
    .map((th) => th.textContent);
  const rows = Array.from(document.querySelectorAll('#files tbody tr'));
  const column = (name) => rows.map((row) => row.cells[heads.indexOf(name)].textContent);
  return {
    title: document.title,
    counts: Array.from(document.querySelectorAll('#counts .count'))
      .map((button) => [button.dataset.filter, button.textContent.trim()]),
    heads: heads,
    files: column('File'),
    status: column('Status'),
    verdict: column('Verdict'),
    ice: column('Ice rings'),
    possible: column('Possible rings'),
    reflections: column('Reflections'),
    links: rows.map((row) => {
      const link = row.cells[0].querySelector('a');
      return link ? link.getAttribute('href') : null;
    }),
    images: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    shown: document.getElementById('shown-count').textContent,
  };
})()"""

# The colour of a chart cell, and the tip shown over it, for a row of the
# chart and a column.
SURVEY_CELL = """((row, column) => {
  const canvas = document.getElementById('calls-chart');
  const top = 20, cellWidth = 22;
  const rowPixels = parseFloat(canvas.dataset.rowPixels);
  const x = column * cellWidth + cellWidth / 2;
  const y = top + (row + 0.5) * rowPixels;
  const ratio = canvas.width / parseFloat(canvas.style.width);
  const pixel = canvas.getContext('2d')
    .getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
  const box = canvas.getBoundingClientRect();
  canvas.dispatchEvent(new MouseEvent('mousemove',
    { clientX: box.left + x, clientY: box.top + y, bubbles: true }));
  const tip = document.getElementById('chart-tip');
  return { rgb: [pixel[0], pixel[1], pixel[2]], tip: tip.textContent,
           tip_shown: tip.style.display === 'block' };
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


def read_summary(path):
    with open(path, newline="", encoding="utf-8") as table:
        return list(csv.DictReader(table, delimiter="\t"))


def check_survey(checks, browser, report, work, inputs, artefacts):
    """A batch over the fixtures with --html: the survey page against the
    batch's own summary, its sorting, filtering and chart."""
    pages = work / "survey"
    result = subprocess.run([report] + inputs + ["--html", str(pages), "--summary",
                                                 str(work / "summary.tsv"), "-j", "2"],
                            cwd=work, capture_output=True, text=True)
    check = lambda what, ok, detail="": checks.check("survey page", what, ok, detail)
    check("batch exit status 1 for the broken file", result.returncode == 1, result.stderr)
    summary = read_summary(work / "summary.tsv")
    ok_rows = [row for row in summary if row["Status"] == "ok"]
    page = headless_chromium.Page(browser, (pages / "index.html").as_uri(), SURVEY_READY)
    check("ready", bool(page.ready), str(page.ready))
    state = page.evaluate(SURVEY_STATE)

    check("one row per input, named as given", state["files"] == inputs, str(state["files"]))
    check("status and verdict as the summary says",
          state["status"] == [row["Status"] for row in summary] and
          state["verdict"] == [row["Verdict"] for row in summary],
          "%s %s" % (state["status"], state["verdict"]))
    verdicts = {}
    for row in ok_rows:
        verdicts[row["Verdict"]] = verdicts.get(row["Verdict"], 0) + 1
    wanted = [["", "%d files" % len(inputs)]] + \
        [["verdict:" + name, "%d %s" % (n, name)] for name, n in verdicts.items()] + \
        [["status:failed", "%d failed" % (len(summary) - len(ok_rows))]]
    check("counts by verdict, then the failed",
          sorted(state["counts"]) == sorted(wanted), "%s != %s" % (state["counts"], wanted))
    ice_at = inputs.index("x3186.mtz")
    check("ice and possible rings", state["ice"][ice_at] == "2, 5" and
          state["possible"][ice_at] == "", "%r %r" % (state["ice"][ice_at],
                                                      state["possible"][ice_at]))
    links = state["links"]
    check("a link to a page for each file analysed, none for the failed",
          [link is not None for link in links] == [row["Status"] == "ok" for row in summary],
          str(links))
    present = [link for link in links if link]
    check("links distinct and to pages written",
          len(set(present)) == len(present) and
          all((pages / link).is_file() and "/" not in link for link in present), str(present))
    check("names with markup shown as text", state["images"] == 0 and state["scripts"] == 2,
          "%d images, %d scripts" % (state["images"], state["scripts"]))

    # The chart, rows in input order: ring 2 of the example is ice, rings 1 and
    # 3 clean (3.44 A is no ice where 3.90 A adds nothing); the broken file has
    # no call anywhere.
    colours = dict(CALL_COLOURS, **{"no call": [255, 255, 255]})
    for row, column, call in ((ice_at, 1, "ice"), (ice_at, 2, "clean"),
                              (ice_at, 0, "clean"),
                              (inputs.index("broken.mtz"), 1, "no call")):
        cell = page.evaluate("%s(%d, %d)" % (SURVEY_CELL, row, column))
        check("chart cell of %s, ring %d: %s" % (inputs[row], column + 1, call),
              cell["rgb"] == colours[call], str(cell["rgb"]))
        check("tip over %s, ring %d" % (inputs[row], column + 1),
              cell["tip_shown"] and cell["tip"].startswith(inputs[row] + "\nring %d" %
                                                           (column + 1)) and
              cell["tip"].endswith(": " + call), repr(cell["tip"]))
    if artefacts:
        page.screenshot(str(artefacts / "survey_page.png"))

    # Sorting: numbers as numbers, the empty last both ways.
    def sort_by(name):
        page.evaluate("Array.from(document.querySelectorAll('#files thead th'))"
                      ".find((th) => th.textContent === %s).click()" % json.dumps(name))
        return page.evaluate(SURVEY_STATE)
    for direction in ("ascending", "descending"):
        shown = sort_by("Reflections")["reflections"]
        numbers = [int(v) for v in shown if v]
        check("sorted by reflections, " + direction,
              numbers == sorted(numbers, reverse=direction == "descending") and
              shown[len(numbers):] == [""] * (len(shown) - len(numbers)), str(shown))

    # Filtering by text, by a count's button, and back to all.
    shown = page.evaluate("""new Promise((done) => {
      const box = document.getElementById('filter-text');
      box.value = 'CLEAN';
      box.dispatchEvent(new Event('input'));
      setTimeout(() => done(%s), 100);
    })""" % SURVEY_STATE)
    check("filter by text", sorted(shown["files"]) == ["clean.mtz", "sub/clean.mtz"] and
          shown["shown"] == "2 of %d files shown" % len(inputs), str(shown["files"]))
    page.evaluate("""(() => { const box = document.getElementById('filter-text');
      box.value = ''; box.dispatchEvent(new Event('input')); })()""")
    for filter_name, wanted_files in (
            ("verdict:ice", [row["File"] for row in ok_rows if row["Verdict"] == "ice"]),
            ("status:failed", ["broken.mtz"]), ("", inputs)):
        shown = page.evaluate("""new Promise((done) => {
          document.querySelector('#counts .count[data-filter="%s"]').click();
          setTimeout(() => done(%s), 100);
        })""" % (filter_name, SURVEY_STATE))
        check("filter " + (filter_name or "all"),
              sorted(shown["files"]) == sorted(wanted_files), str(shown["files"]))

    page.drain(0.2)
    check("no console error", not page.console_errors, str(page.console_errors))
    check("no page exception", not page.exceptions, str(page.exceptions))
    check("no dialog (alert)", not page.dialogs, str(page.dialogs))
    outside = [u for u in page.other_requests() if not u.startswith("data:")]
    check("no request", not outside, str(outside))
    page.close()


PAGER_STATE = """(() => ({
  rows: document.querySelectorAll('#files tbody tr').length,
  first: (document.querySelector('#files tbody tr td') || {}).textContent,
  pager_shown: !document.getElementById('pages').hidden,
  pager: document.getElementById('page-rows').textContent,
  previous: !document.getElementById('page-previous').disabled,
  next: !document.getElementById('page-next').disabled,
  chart_height: parseFloat(document.getElementById('calls-chart').style.height),
  note: document.getElementById('chart-note').textContent,
  files_per_row: document.getElementById('calls-chart').dataset.filesPerRow,
}))()"""


def check_paging(checks, browser, fixture, work):
    """A survey of 1201 files: the table pages 500 rows at a time, and the
    chart gives each row of pixels to three files."""
    path = work / "many.html"
    subprocess.run([fixture, str(path), "1201"], check=True)
    page = headless_chromium.Page(browser, path.as_uri(), SURVEY_READY)
    check = lambda what, ok, detail="": checks.check("survey of 1201 files", what, ok, detail)
    check("ready", bool(page.ready), str(page.ready))
    click = lambda selector: page.evaluate(
        "(() => { document.querySelector(%s).click(); return %s; })()" %
        (json.dumps(selector), PAGER_STATE))
    state = page.evaluate(PAGER_STATE)
    check("first page", state["rows"] == 500 and state["first"] == "file-0000.mtz" and
          state["pager_shown"] and state["pager"] == "rows 1\u2013500 of 1201" and
          not state["previous"] and state["next"], str(state))
    check("a row of pixels per three files", state["chart_height"] == 20 + 401 and
          "up to 3 files" in state["note"] and state["files_per_row"] == "3", str(state))
    click("#page-next")
    state = click("#page-next")
    check("last page", state["rows"] == 201 and state["first"] == "file-1000.mtz" and
          state["pager"] == "rows 1001\u20131201 of 1201" and state["previous"] and
          not state["next"], str(state))
    sort = "Array.from(document.querySelectorAll('#files thead th'))" \
           ".find((th) => th.textContent === 'Reflections').click()"
    page.evaluate(sort)
    page.evaluate(sort)
    state = page.evaluate(PAGER_STATE)
    check("a sort goes back to the first page", state["first"] == "file-1200.mtz" and
          not state["previous"], str(state))
    # Each three files in a row hold one with ice in ring 2 and possible ice in
    # ring 3, whatever the order.
    for column, rgb in ((1, [198, 40, 40]), (0, [165, 214, 167]), (2, [239, 138, 0])):
        cell = page.evaluate("%s(%d, %d)" % (SURVEY_CELL, 0, column))
        check("strongest call of three files, ring %d" % (column + 1), cell["rgb"] == rgb,
              str(cell))
    state = click('#counts .count[data-filter="verdict:ice"]')
    check("a filter to fewer files than a page", state["rows"] == 401 and
          not state["pager_shown"], str(state))
    page.drain(0.2)
    check("no console error", not page.console_errors, str(page.console_errors))
    check("no page exception", not page.exceptions, str(page.exceptions))
    page.close()


def run_text(report, cwd, mtz):
    result = subprocess.run([report, mtz], cwd=cwd, capture_output=True, text=True,
                            check=True)
    return result.stdout


def check_ranges(check, page, state, report, text):
    """The chart of calls by image range, its legend and the lines to exclude."""
    ranges = report["image_ranges"]
    chart = state["charts"][3]
    # A square for every ring and range up to the last ring any range reaches.
    last = max((i + 1 for r in ranges for i, call in enumerate(r["calls"])
                if call != "not covered"), default=0)
    squares = sum(1 for r in ranges for call in r["calls"][:last])
    check("chart-ranges squares", chart["traces"] == len(CALL_COLOURS) and
          chart["points"] == squares > 0, "%s, %d" % (chart, squares))
    check("chart-ranges has no legend of plotly's under it", chart["plotly_legend"] == 0,
          str(chart["plotly_legend"]))
    colours = page.evaluate(RANGE_COLOURS)
    check("chart-ranges colours as the survey's", dict(colours["chart"]) == CALL_COLOURS,
          str(colours["chart"]))
    legend = {words.split(" (")[0]: rgb for words, rgb in colours["legend"]}
    check("chart-ranges legend: a swatch of each call in its colour",
          all(legend.get(call) == rgb for call, rgb in CALL_COLOURS.items()),
          str(colours["legend"]))
    # Both ways the text report gives to exclude ice on some images only.
    lines = text.splitlines()
    if report["exclude_images"]:
        check("images to leave out", state["image_lines"] ==
              "\n".join(report["xds_exclude_images"]), repr(state["image_lines"]))
        at = next((i for i, line in enumerate(lines) if line.startswith("or, keeping them")),
                  None)
        rings = []
        if at is not None:
            for line in lines[at + 1:]:
                if not line.startswith("EXCLUDE_RESOLUTION_RANGE="):
                    break
                rings.append(line)
        check("or the rings to exclude, keeping those images",
              rings and state["image_ring_lines"] == "\n".join(rings),
              "%r, text: %r" % (state["image_ring_lines"], rings))
    else:
        check("no images to leave out", state["image_lines"] is None and
              state["image_ring_lines"] is None, str(state["image_lines"]))


def check_narrow(check, page, report):
    """At 800 px the ring labels are placed again, apart, the called ones kept."""
    page.send("Emulation.setDeviceMetricsOverride",
              {"width": 800, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    page.drain(1.0)
    state = page.evaluate(PAGE_STATE)
    called = [str(r["ring"]) for r in report["rings"] if r["call"] in ("ice", "possible")
              and 1 / r["d_min"] <= 1.02 / report["data"]["d_min"]]
    for chart in state["charts"][:3]:
        shown = [l.replace("<b>", "").replace("</b>", "") for l in chart["labels"]]
        check("at 800 px, " + chart["id"] + " labels apart",
              not overlapping(chart["label_boxes"]), str(overlapping(chart["label_boxes"])))
        check("at 800 px, " + chart["id"] + " called rings numbered",
              all(ring in shown for ring in called), str(shown))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--label-fixture", required=True)
    parser.add_argument("--survey-fixture", required=True)
    parser.add_argument("--sweep-fixture", required=True)
    parser.add_argument("--sweep-source", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--clean", required=True)
    parser.add_argument("--undetermined", required=True)
    parser.add_argument("--unmerged", required=True)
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
        shutil.copy(args.unmerged, work / "unmerged.mtz")
        subprocess.run([args.sweep_fixture, args.sweep_source, str(work / "sweep.mtz")],
                       check=True)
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
            ("unmerged real file", "unmerged.mtz", "unmerged.html", None,
             "report_page_unmerged.png"),
            ("sweep with ice on images 61-80", "sweep.mtz", "sweep.html", None,
             "report_page_sweep.png"),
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
                ranges = report["image_ranges"]
                check("charts", [c["id"] for c in state["charts"]] ==
                      ["chart-means", "chart-scores", "chart-evidence"] +
                      (["chart-ranges"] if ranges else []), str(state["charts"]))
                moved = [r for r in report["rings"]
                         if r["form_supported"] or r["form_contradicted"]
                         or r["strongest_rings_silent"]]
                if ranges:
                    check_ranges(check, page, state, report, run_text(args.report, work, mtz))
                for chart, traces in zip(state["charts"],
                                         (2, 1, 1 + len(thresholds) + bool(moved))):
                    # An empty bar trace (no ring judged) is not drawn.
                    empty = chart["id"] == "chart-evidence" and chart["first_x"] == 0
                    check(chart["id"] + " traces", chart["traces"] == traces and
                          chart["drawn_traces"] >= traces - empty, str(chart))
                    check(chart["id"] + " 25 shaded ranges", len(chart["shapes"]) == 25 and
                          chart["drawn_shapes"] == 25, str(chart))
                    shaded = {int(s.split()[1]): s.split(" ", 2)[2] for s in chart["shapes"]}
                    check(chart["id"] + " shading follows the calls", shaded == calls,
                          "%s != %s" % (shaded, calls))
                # A ring whose call the form of ice set: said in the verdict box,
                # and marked on the evidence chart, where its bar alone misleads.
                notes = dict(state["notes"])
                for ring in moved:
                    note = notes.get("form-ice-note" if ring["form_supported"]
                                     else "form-clean-note", "")
                    check("the verdict box says why ring %d is %s" % (ring["ring"], ring["call"]),
                          ("ring %d (" % ring["ring"] in note or
                           " %d (" % ring["ring"] in note and "rings " in note) and
                          "called " + ring["call"] in note, repr(note))
                check("no note on the form where it moved no call", bool(moved) ==
                      any(key.startswith("form-") for key in notes), str(notes))
                if moved and len(state["charts"]) >= 3:
                    marked = state["charts"][2]
                    check("the rings moved by the form marked on the evidence chart",
                          marked["trace_names"][-1].startswith("call set by the form of ice") and
                          marked["trace_points"][-1] == len(moved) and
                          all("ring %d %s" % (r["ring"], r["call"]) in marked["trace_names"][-1]
                              for r in moved), str(marked["trace_names"]))
                evidence = state["charts"][2] if len(state["charts"]) >= 3 else None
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
                not_judged = sum(1 for r in report["rings"] if r["call"] == "not judged"
                                 and 1 / r["d_min"] <= 1.02 / report["data"]["d_min"])
                # At 1280 px every band has room for its number, in rows where
                # rings crowd; no two labels overlap.
                for chart in state["charts"][:3]:
                    shown = [l.replace("<b>", "").replace("</b>", "") for l in chart["labels"]]
                    check(chart["id"] + " bands numbered",
                          [l for l in shown if l != "n.j."] == numbered and
                          shown.count("n.j.") == (not_judged if chart["id"] == "chart-evidence"
                                                  else 0), str(shown))
                    check(chart["id"] + " labels apart", not overlapping(chart["label_boxes"]),
                          str(overlapping(chart["label_boxes"])))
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
                if ranges:
                    check_narrow(check, page, report)
                page.drain(0.2)
                check("no console error", not page.console_errors, str(page.console_errors))
                check("no page exception", not page.exceptions, str(page.exceptions))
                check("no dialog (alert)", not page.dialogs, str(page.dialogs))
                outside = [u for u in page.other_requests() if not u.startswith("data:")]
                check("no request", not outside, str(outside))
                page.close()
            (work / "sub").mkdir()
            shutil.copy(args.clean, work / "sub" / "clean.mtz")
            (work / "broken.mtz").write_text("not a reflection file\n")
            check_survey(checks, browser, args.report, work,
                         ["x3186.mtz", "\"><img src=x onerror=alert(1)>.mtz",
                          "</script><script>alert(1)</script>.mtz", "labels.mtz", "clean.mtz",
                          "sub/clean.mtz", "broken.mtz"], artefacts)
            check_paging(checks, browser, args.survey_fixture, work)
        finally:
            browser.close()
        print("screenshots in %s" % artefacts)
        print("%d passed, %d failed" % (checks.passed, checks.failed))
        return 1 if checks.failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
