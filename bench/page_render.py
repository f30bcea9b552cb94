"""Size and render time of the report page, by hand and never by CTest: the
page of a synthetic file of 2 million reflections beside two baselines run in
the same browser, the page of the bundled example (5012 reflections) and a
page holding only the inlined plotly.js with one empty chart. Render time is
the page's own clock (performance.now()) when both charts are drawn: from the
start of navigation, so reading and compiling the inlined library count.

Usage: /usr/bin/python3 bench/page_render.py [BUILD_DIR] [--compare BUILD_DIR...]
       [--runs N] [--scratch DIR]

--compare adds the same pages from builds with another plotly.js copy, run
side by side in the same browser.
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "support"))
import headless_chromium  # noqa: E402

READY = "window.kestrinPage && window.kestrinPage.ready && window.kestrinPage"
REFLECTIONS = 2_000_000


def plotly_only_page(build, path):
    plotly = (build / "report" / "plotly.inlined.js").read_text()
    path.write_text("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                    "<div id='chart' style='height:420px'></div><script>" + plotly +
                    "</script><script>Plotly.newPlot('chart', []).then(() => {"
                    "window.kestrinPage = {ready: true, renderMs: performance.now()};"
                    "});</script></body></html>")


def plotly_name(build):
    """The first line of the inlined copy's licence comment that names it."""
    with open(build / "report" / "plotly.inlined.js") as plotly:
        head = plotly.read(512)
    match = re.search(r"plotly\.js[^\n]* v[0-9][0-9.]*", head)
    return match.group(0) if match else str(build)


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(here.parent / "build"))
    parser.add_argument("--compare", nargs="*", default=[], metavar="BUILD_DIR",
                        help="builds with another plotly.js copy, run side by side; "
                             "ratios are to the first build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scratch", default=os.environ.get("KESTRIN_BENCH_DIR",
                                                            "/tmp/kestrin-bench"))
    args = parser.parse_args()
    builds = [pathlib.Path(b).resolve() for b in [args.build] + args.compare]
    scratch = pathlib.Path(args.scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    example = here.parent / "examples" / "xa_A71EV2A-x3186_refine_free.mtz"

    synthetic = scratch / "page_2m.mtz"
    if not synthetic.exists():
        subprocess.run([str(builds[0] / "bench" / "make_synthetic_mtz"), str(synthetic),
                        "--reflections", str(REFLECTIONS)], check=True)
    kinds = ["2M reflections", "example (5012 reflections)", "plotly.js alone"]
    # (build number, kind) -> page
    pages = {}
    for number, build in enumerate(builds):
        report = build / "driver" / "hoarscan-report"
        print("build %d: %s, %s" % (number, build, plotly_name(build)))
        for kind, mtz in zip(kinds, (synthetic, example)):
            html = scratch / ("page_%d_%s.html" % (number, kind.split()[0]))
            without = statistics.median(timed([str(report), str(mtz)]) for _ in range(3))
            with_page = statistics.median(timed([str(report), str(mtz), "--html", str(html)])
                                          for _ in range(3))
            print("  %-28s page %9d bytes; hoarscan-report %.2f s, with --html %.2f s" % (
                kind, html.stat().st_size, without, with_page))
            pages[(number, kind)] = html
        plotly_only = scratch / ("page_%d_plotly_only.html" % number)
        plotly_only_page(build, plotly_only)
        pages[(number, kinds[2])] = plotly_only

    chromium = headless_chromium.find_chromium()
    if chromium is None:
        sys.exit("Chromium not found: apt-get install chromium")
    browser = headless_chromium.Chromium(chromium)
    times = {key: [] for key in pages}
    try:
        # Interleaved, a fresh tab each time, so that every page shares the machine's state.
        for _ in range(args.runs):
            for key, html in pages.items():
                page = headless_chromium.Page(browser, html.as_uri(), READY)
                if not page.ready:
                    sys.exit("%s did not render" % (key,))
                times[key].append(page.ready["renderMs"])
                page.close()
    finally:
        browser.close()
    print("render time in headless Chromium, median of %d (min-max), ms; size in bytes:" %
          args.runs)
    for kind in kinds:
        print("  " + kind)
        for number in range(len(builds)):
            values = times[(number, kind)]
            median = statistics.median(values)
            alone = statistics.median(times[(number, kinds[2])])
            first = statistics.median(times[(0, kind)])
            print("    build %d %9d %7.0f (%.0f-%.0f)  x%.2f of its plotly.js alone, "
                  "x%.2f of build 0" % (number, pages[(number, kind)].stat().st_size, median,
                                        min(values), max(values), median / alone,
                                        median / first))


if __name__ == "__main__":
    main()
