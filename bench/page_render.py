"""Size and render time of the report page, by hand and never by CTest: the
page of a synthetic file of 2 million reflections beside two baselines run in
the same browser, the page of the bundled example (5012 reflections) and a
page holding only the inlined plotly.js with one empty chart. Render time is
the page's own clock (performance.now()) when both charts are drawn: from the
start of navigation, so reading and compiling the inlined library count.

Usage: /usr/bin/python3 bench/page_render.py [BUILD_DIR] [--runs N] [--scratch DIR]
"""

import argparse
import os
import pathlib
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


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(here.parent / "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scratch", default=os.environ.get("KESTRIN_BENCH_DIR",
                                                            "/tmp/kestrin-bench"))
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    scratch = pathlib.Path(args.scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    report = build / "driver" / "hoarscan-report"
    example = here.parent / "examples" / "xa_A71EV2A-x3186_refine_free.mtz"

    synthetic = scratch / "page_2m.mtz"
    if not synthetic.exists():
        subprocess.run([str(build / "bench" / "make_synthetic_mtz"), str(synthetic),
                        "--reflections", str(REFLECTIONS)], check=True)
    pages = {
        "2M reflections": (synthetic, scratch / "page_2m.html"),
        "example (5012 reflections)": (example, scratch / "page_example.html"),
    }
    for name, (mtz, html) in pages.items():
        without = statistics.median(timed([str(report), str(mtz)]) for _ in range(3))
        with_page = statistics.median(timed([str(report), str(mtz), "--html", str(html)])
                                      for _ in range(3))
        print("%-28s page %9d bytes; hoarscan-report %.2f s, with --html %.2f s" % (
            name, html.stat().st_size, without, with_page))
    plotly_only = scratch / "page_plotly_only.html"
    plotly_only_page(build, plotly_only)
    pages["plotly.js alone"] = (None, plotly_only)

    chromium = headless_chromium.find_chromium()
    if chromium is None:
        sys.exit("Chromium not found: apt-get install chromium")
    browser = headless_chromium.Chromium(chromium)
    times = {name: [] for name in pages}
    try:
        # Interleaved, a fresh tab each time, so the three share the machine's state.
        for _ in range(args.runs):
            for name, (_, html) in pages.items():
                page = headless_chromium.Page(browser, html.as_uri(), READY)
                if not page.ready:
                    sys.exit("%s did not render" % name)
                times[name].append(page.ready["renderMs"])
                page.close()
    finally:
        browser.close()
    baseline = statistics.median(times["plotly.js alone"])
    example_median = statistics.median(times["example (5012 reflections)"])
    print("render time in headless Chromium, median of %d (min-max), ms:" % args.runs)
    for name, values in times.items():
        median = statistics.median(values)
        print("  %-28s %7.0f (%.0f-%.0f)  x%.2f of plotly.js alone, x%.2f of the example" % (
            name, median, min(values), max(values), median / baseline,
            median / example_median))


if __name__ == "__main__":
    main()
