#!/usr/bin/python3
"""Injection study of the ring calls: ice-like intensity added to real merged files
at several strengths and seeds, the rings found, and the rings called on the same
files untouched and on random 80 % subsets of them.

Usage:
  bench/run_injection_study.py --build build --set tuning DIR_OR_FILES... \
      [--set held-out DIR_OR_FILES...] [--jobs 4] [--seeds 10] [--subsets 10]

Every rule is read from one hoarscan-report JSON document per file: "ours" is the
report's own ring call, "old" the earlier call on the score run (ExcessRatio > 4),
"5x" and "4x" the plain rules ratio_to_iqr > 5 and > 4.
Prints the table as Markdown and writes every ring's outcome as TSV (--tsv).
Standard library only.
"""

import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile

from study_sets import set_files, study_parser

# Hexagonal ice: d (A) and relative strength; the same table as inject_ice.cpp.
ICE_RINGS = [(3.897, 1.0), (3.669, 0.75), (3.441, 0.53), (2.671, 0.17), (2.249, 0.39),
             (2.072, 0.30), (1.948, 0.04), (1.918, 0.18), (1.883, 0.03), (1.721, 0.02)]
HALF_WIDTH = 0.002      # A^-2, the band that gets ice
TARGET_STRENGTH = 0.15  # weaker rings are injected but not counted as targets
K_VALUES = [0.1, 0.2, 0.5, 1.0, 2.0]
KEEP = 0.8
# The real ice-affected file, checked on its own: rings 2 and 5 and nothing else.
ICED_FILE = "xa_A71EV2A-x3186_refine_free.mtz"
RULES = {
    "ours": lambda ring: ring["call"] == "ice",
    "old": lambda ring: ring["excess_ratio"] is not None and ring["excess_ratio"] > 4,
    "5x": lambda ring: ring["ratio_to_iqr"] is not None and ring["ratio_to_iqr"] > 5,
    "4x": lambda ring: ring["ratio_to_iqr"] is not None and ring["ratio_to_iqr"] > 4,
}


def report(build, path, save=None):
    """The JSON report on one file, or None when the analysis failed; the whole
    document is kept in the folder `save` when given."""
    program = os.path.join(build, "driver", "hoarscan-report")
    run = subprocess.run([program, "--json", "-", path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(f"{path}: {run.stderr.strip()}\n")
        return None
    document = json.loads(run.stdout)
    if save:
        with open(os.path.join(save, os.path.basename(path) + ".json"), "w") as out:
            out.write(run.stdout)
    del document["bins"]  # only the rings are needed; keeps the parent's memory small
    return document


def trial(build, work, source, k, seed, keep, save):
    """Makes one copy of the file (ice at k, a kept fraction) and reports on it."""
    name = f"{os.path.basename(source)}.k{k}.s{seed}.keep{keep}.mtz"
    target = os.path.join(work, name)
    command = [os.path.join(build, "bench", "inject_ice"), source, target,
               "--k", str(k), "--seed", str(seed), "--keep", str(keep)]
    subprocess.run(command, check=True)
    try:
        return source, k, seed, keep, report(build, target, save)
    finally:
        os.remove(target)


def targets(document):
    """Table ring numbers that get ice of the target strength inside the data."""
    data = document["data"]
    if data["d_max"] is None or data["d_min"] is None:
        return set()
    low, high = 1 / data["d_max"] ** 2, 1 / data["d_min"] ** 2
    found = set()
    for d, strength in ICE_RINGS:
        centre = 1 / d ** 2
        if strength < TARGET_STRENGTH or centre - HALF_WIDTH < low or centre + HALF_WIDTH > high:
            continue
        for ring in document["rings"]:
            if 1 / ring["d_max"] ** 2 <= centre <= 1 / ring["d_min"] ** 2:
                found.add(ring["ring"])
    return found


def judgeable(document):
    """Ring numbers the call could judge on the untouched file: a ring too thin
    in data there can be no target any rule finds."""
    return {ring["ring"] for ring in document["rings"]
            if ring["call"] not in ("not judged", "not covered")}


def called(document, rule):
    return [ring["ring"] for ring in document["rings"] if RULES[rule](ring)]


def main():
    parser = study_parser(__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--subsets", type=int, default=10)
    parser.add_argument("--tsv", help="write every ring's outcome here")
    parser.add_argument("--save", help="keep every JSON report in this folder")
    args = parser.parse_args()

    sets = {name: set_files(paths, (".mtz",)) for name, *paths in args.set}
    if args.save:
        os.makedirs(args.save, exist_ok=True)
    iced = [path for files in sets.values() for path in files
            if os.path.basename(path) == ICED_FILE]

    with tempfile.TemporaryDirectory(prefix="kestrin-injection-") as work, \
            concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        jobs = []
        for files in sets.values():
            for path in files:
                if os.path.basename(path) == ICED_FILE:
                    continue
                jobs.append(pool.submit(trial, args.build, work, path, 0, 1, 1.0, args.save))
                for seed in range(1, args.subsets + 1):
                    jobs.append(pool.submit(trial, args.build, work, path, 0, seed, KEEP, args.save))
                for k in K_VALUES:
                    for seed in range(1, args.seeds + 1):
                        jobs.append(pool.submit(trial, args.build, work, path, k, seed, 1.0, args.save))
        results = [job.result() for job in jobs]
        iced_reports = {path: report(args.build, path) for path in iced}

    clean = {source: document for source, k, _, keep, document in results
             if k == 0 and keep == 1.0}
    rows = []
    for source, k, seed, keep, document in results:
        if document is None:
            continue
        expected = targets(clean[source]) if k > 0 and clean.get(source) else set()
        can_judge = judgeable(clean[source]) if clean.get(source) else set()
        for ring in document["rings"]:
            rows.append({"file": os.path.basename(source), "k": k, "seed": seed, "keep": keep,
                         "ring": ring["ring"], "target": ring["ring"] in expected,
                         "judgeable": ring["ring"] in can_judge,
                         **{rule: RULES[rule](ring) for rule in RULES}})
    if args.tsv:
        with open(args.tsv, "w") as out:
            columns = ["file", "k", "seed", "keep", "ring", "target", "judgeable", *RULES]
            out.write("\t".join(columns) + "\n")
            for row in rows:
                out.write("\t".join(str(row[c]).lower() if isinstance(row[c], bool)
                                    else str(row[c]) for c in columns) + "\n")

    names = {os.path.basename(p): name for name, files in sets.items() for p in files}
    print("| set | measure | " + " | ".join(RULES) + " |")
    print("|---|---|" + "---:|" * len(RULES))
    for name in sets:
        mine = [row for row in rows if names[row["file"]] == name]
        files = sorted({row["file"] for row in mine})
        for k in K_VALUES:
            hits = [row for row in mine if row["k"] == k and row["target"]]
            cells = [f"{100 * sum(row[r] for row in hits) / len(hits):.0f} %" if hits else "–"
                     for r in RULES]
            print(f"| {name} | detected at k = {k:g} ({len(hits)} rings) | " + " | ".join(cells) + " |")
        for k in K_VALUES:
            hits = [row for row in mine if row["k"] == k and row["target"] and row["judgeable"]]
            cells = [f"{100 * sum(row[r] for row in hits) / len(hits):.1f} %" if hits else "–"
                     for r in RULES]
            print(f"| {name} | detected at k = {k:g}, judgeable targets ({len(hits)} rings) | "
                  + " | ".join(cells) + " |")
        untouched = [row for row in mine if row["k"] == 0 and row["keep"] == 1.0]
        cells = [str(sum(row[r] for row in untouched)) for r in RULES]
        print(f"| {name} | false rings on {len(files)} clean files | " + " | ".join(cells) + " |")
        subsets = [row for row in mine if row["k"] == 0 and row["keep"] < 1.0]
        trials = len({(row["file"], row["seed"]) for row in subsets})
        cells = [f"{sum(row[r] for row in subsets)} in {sum(1 for t in {(row['file'], row['seed']) for row in subsets if row[r]})} files"
                 for r in RULES]
        print(f"| {name} | false rings on {trials} 80 % subsets | " + " | ".join(cells) + " |")
    for path, document in iced_reports.items():
        if document is None:
            continue
        cells = [", ".join(map(str, called(document, r))) or "none" for r in RULES]
        print(f"| {names[os.path.basename(path)]} | rings called on {ICED_FILE} | "
              + " | ".join(cells) + " |")

    print("\nDetected at k = 2 by file (rings found of rings injected, by rule):")
    for row_file in sorted({row["file"] for row in rows if row["target"]}):
        hits = [row for row in rows if row["file"] == row_file and row["k"] == 2.0
                and row["target"]]
        listed = "; ".join(f"{r} {sum(row[r] for row in hits)}/{len(hits)}" for r in RULES)
        print(f"  {row_file}: {listed}")

    print("\nFalse rings on the untouched files (file: rings, by rule):")
    for row_file in sorted({row["file"] for row in rows if row["k"] == 0 and row["keep"] == 1.0}):
        mine = [row for row in rows if row["file"] == row_file and row["k"] == 0
                and row["keep"] == 1.0]
        listed = "; ".join(f"{r} {','.join(str(row['ring']) for row in mine if row[r]) or '-'}"
                           for r in RULES)
        print(f"  {row_file}: {listed}")


if __name__ == "__main__":
    main()
