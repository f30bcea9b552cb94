#!/usr/bin/python3
"""Four threads against one after another: kestrin.analyse on the same files,
both ways alternately, and the ratio of the medians (serial / threads).

    PYTHONPATH=build/python bench/python_threads.py FILE.mtz... [--runs 5] [--threads 4]
"""
import argparse
import concurrent.futures
import statistics
import time

import kestrin


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=4)
    options = parser.parse_args()
    work = options.files * options.threads

    def analyse(path):
        return kestrin.analyse(path).verdict

    serial, parallel = [], []
    with concurrent.futures.ThreadPoolExecutor(options.threads) as pool:
        list(pool.map(analyse, work))  # warm-up
        for _ in range(options.runs):
            start = time.perf_counter()
            for path in work:
                analyse(path)
            serial.append(time.perf_counter() - start)
            start = time.perf_counter()
            list(pool.map(analyse, work))
            parallel.append(time.perf_counter() - start)
    s, p = statistics.median(serial), statistics.median(parallel)
    print(f"{len(work)} analyses: one after another {s:.3f} s, {options.threads} threads "
          f"{p:.3f} s (medians of {options.runs}); ratio {s / p:.2f}")


if __name__ == "__main__":
    main()
