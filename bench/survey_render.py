"""Size and render time of the survey page, by hand and never by CTest: pages
of 100, 1000 and 10 000 made-up files (bench/make_survey_page) beside the
report page of the bundled example, the baseline, opened in turn in the same
headless Chromium, a fresh tab each time. Render time is the page's own clock
(performance.now(), from the start of navigation) when the chart and the table
are painted; sorting and filtering are timed in the page from one click each
to the next frame painted.

Usage: /usr/bin/python3 bench/survey_render.py [BUILD_DIR] [--runs N]
       [--files N...] [--scratch DIR]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "support"))
import headless_chromium  # noqa: E402

SURVEY_READY = "window.kestrinSurvey && window.kestrinSurvey.ready && window.kestrinSurvey"
PAGE_READY = "window.kestrinPage && window.kestrinPage.ready && window.kestrinPage"

# One click on a column's head, then one on the count of files with ice: the
# time from each click to the next frame painted with the table and the chart
# redrawn.
INTERACT = """(async () => {
  const painted = () => new Promise((done) =>
    requestAnimationFrame(() => setTimeout(done, 0)));
  const head = Array.from(document.querySelectorAll('#files thead th'))
    .find((th) => th.textContent === 'Reflections');
  let start = performance.now();
  head.click();
  await painted();
  const sortMs = performance.now() - start;
  start = performance.now();
  document.querySelector('#counts .count[data-filter="verdict:ice"]').click();
  await painted();
  const filterMs = performance.now() - start;
  return { sortMs: sortMs, filterMs: filterMs,
           rows: document.querySelectorAll('#files tbody tr').length };
})()"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(here.parent / "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--files", type=int, nargs="*", default=[100, 1000, 10000])
    parser.add_argument("--scratch", default=os.environ.get("KESTRIN_BENCH_DIR",
                                                            "/tmp/kestrin-bench"))
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    scratch = pathlib.Path(args.scratch)
    scratch.mkdir(parents=True, exist_ok=True)

    pages = {}
    baseline = scratch / "survey_baseline_example.html"
    subprocess.run([str(build / "driver" / "hoarscan-report"),
                    str(here.parent / "examples" / "xa_A71EV2A-x3186_refine_free.mtz"),
                    "--html", str(baseline)], check=True, stdout=subprocess.DEVNULL)
    pages["report page of the example (baseline)"] = (baseline, PAGE_READY)
    for files in args.files:
        survey = scratch / ("survey_%d.html" % files)
        subprocess.run([str(build / "bench" / "make_survey_page"), str(survey), "--files",
                        str(files)], check=True)
        pages["survey of %d files" % files] = (survey, SURVEY_READY)

    chromium = headless_chromium.find_chromium()
    if chromium is None:
        sys.exit("Chromium not found: apt-get install chromium")
    browser = headless_chromium.Chromium(chromium)
    render = {name: [] for name in pages}
    sort = {name: [] for name in pages}
    filtering = {name: [] for name in pages}
    try:
        for _ in range(args.runs):
            for name, (path, ready) in pages.items():
                page = headless_chromium.Page(browser, path.as_uri(), ready, timeout=120)
                if not page.ready:
                    sys.exit("%s did not render" % name)
                if page.console_errors or page.exceptions:
                    sys.exit("%s: %s %s" % (name, page.console_errors, page.exceptions))
                render[name].append(page.ready["renderMs"])
                if ready is SURVEY_READY:
                    timing = page.evaluate(INTERACT)
                    sort[name].append(timing["sortMs"])
                    filtering[name].append(timing["filterMs"])
                page.close()
    finally:
        browser.close()

    base = statistics.median(render["report page of the example (baseline)"])
    print("headless Chromium %s; median of %d runs (min-max), ms" % (chromium, args.runs))
    print("%-40s %10s %18s %8s %16s %16s" % ("page", "bytes", "render", "ratio", "sort",
                                             "filter"))
    for name, (path, _) in pages.items():
        values = render[name]
        line = "%-40s %10d %7.0f (%.0f-%.0f) %8.2f" % (
            name, path.stat().st_size, statistics.median(values), min(values), max(values),
            statistics.median(values) / base)
        if sort[name]:
            line += " %7.0f (%.0f-%.0f) %7.0f (%.0f-%.0f)" % (
                statistics.median(sort[name]), min(sort[name]), max(sort[name]),
                statistics.median(filtering[name]), min(filtering[name]),
                max(filtering[name]))
        print(line)


if __name__ == "__main__":
    main()
