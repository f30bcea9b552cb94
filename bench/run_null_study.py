#!/usr/bin/python3
"""Null study of the ring calls: copies of clean real files with their unit cell
scaled, and the clean files analysed with the whole ring table shifted, so that
the rings fall where no ice can follow. Every ice call on them is a false alarm.

Usage:
  bench/run_null_study.py --build build --set tuning DIR_OR_FILES... \
      [--set held-out DIR_OR_FILES...] [--jobs 4] [--tsv rings.tsv]

Null copies: every d times s for s in SCALES (gemmi's Python module rewrites the
cell). Null ring sets: the built-in table moved by each of SHIFTS in 1/d^2 and
given with --rings. The real positions of the same files, and the ice-affected
file, are reported beside them; a row of its own leaves out the null rings that
lie over a ring the file itself is called ice in. Each rule is read from the JSON
report: "new" is the report's own call, "old" the earlier rule on the score run
(ExcessRatio > 4 ice, > 3 possible). Prints Markdown; needs python3-gemmi.
"""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

import gemmi

from study_sets import set_files, share, study_parser

# From 0.93 to 1.07 in steps of 0.005, leaving out the copies within 1 % of the
# file itself, whose rings still lie mostly over the real ones.
SCALES = [round(1 + sign * step * 0.005, 3) for step in range(2, 15) for sign in (-1, 1)]
# From -0.020 to +0.020 A^-2 in steps of 0.001.
SHIFTS = [round(sign * step * 0.001, 3) for step in range(1, 21) for sign in (-1, 1)]
# The real ice-affected file: ice in rings 2 and 5 and nothing else.
ICED_FILE = "xa_A71EV2A-x3186_refine_free.mtz"
SUFFIXES = (".mtz", ".cif", ".ent")


def old_call(ring):
    ratio = ring.get("excess_ratio")
    if ratio is None:
        return "clean"
    return "ice" if ratio > 4 else "possible" if ratio > 3 else "clean"


RULES = {"new": lambda ring: ring["call"], "old": old_call}


def report(build, path, rings=None):
    """The rings of the JSON report on one file, or None when it failed."""
    command = [os.path.join(build, "driver", "hoarscan-report"), "--json", "-", path]
    if rings:
        command += ["--rings", rings]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(f"{path}: {run.stderr.strip()}\n")
        return None
    return json.loads(run.stdout)["rings"]


def scaled_copy(source, target, scale):
    """The file with a, b and c times `scale`: every d times it as well."""
    if source.endswith(".mtz"):
        mtz = gemmi.read_mtz_file(source)
        c = mtz.cell
        mtz.set_cell_for_all(gemmi.UnitCell(c.a * scale, c.b * scale, c.c * scale,
                                            c.alpha, c.beta, c.gamma))
        # An unmerged file is merged with its batch headers' cells, which gemmi's
        # Python module cannot rewrite; without them the file's own cell is used.
        mtz.batches.clear()
        mtz.write_to_file(target)
        return
    document = gemmi.cif.read(source)
    for block in document:
        for name in ("_cell.length_a", "_cell.length_b", "_cell.length_c"):
            value = block.find_value(name)
            if value is not None:
                block.set_pair(name, f"{float(value.split('(')[0]) * scale:.4f}")
    document.write_file(target)


def null_copy(build, work, source, scale):
    suffix = ".mtz" if source.endswith(".mtz") else ".cif"
    target = os.path.join(work, f"{os.path.basename(source)}.s{scale}{suffix}")
    scaled_copy(source, target, scale)
    try:
        return ("copy", source, scale, report(build, target))
    finally:
        os.remove(target)


def shifted_set(build, work, source, shift, table):
    name = os.path.join(work, f"{os.path.basename(source)}.shift{shift:+.3f}.rings")
    with open(name, "w") as out:
        for low, high in table:
            if low + shift > 0:
                out.write(f"{low + shift:.4f} {high + shift:.4f}\n")
    try:
        return ("set", source, shift, report(build, source, name))
    finally:
        os.remove(name)


def built_in_table(build, path):
    """The built-in ranges, from the d ranges of the report's rings."""
    return [(1 / ring["d_max"] ** 2, 1 / ring["d_min"] ** 2) for ring in report(build, path)]


def calls(rings, rule):
    return [RULES[rule](ring) for ring in rings if ring["covered"]]


def on_real_calls(kind, change, ring, real_rings, rule):
    """Whether the null ring lies, on the original data, over a ring the file
    itself is called ice in: it then sees that ring again, not the null."""
    scale = change if kind == "copy" else 1
    low, high = ring["d_min"] / scale, ring["d_max"] / scale
    return any(real["covered"] and RULES[rule](real) == "ice"
               and low <= real["d_max"] and real["d_min"] <= high
               for real in real_rings or [])


def judged(rings):
    return any(ring["call"] in ("clean", "possible", "ice") for ring in rings)


def main():
    parser = study_parser(__doc__.split("\n\n")[0])
    parser.add_argument("--tsv", help="write every null ring's calls here")
    args = parser.parse_args()

    sets = {name: set_files(paths, SUFFIXES) for name, *paths in args.set}
    every = [path for files in sets.values() for path in files]
    table = built_in_table(args.build, every[0])
    with tempfile.TemporaryDirectory(prefix="kestrin-null-") as work, \
            concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        jobs = {}
        for path in every:
            jobs[("real", path, 0)] = pool.submit(report, args.build, path)
            if os.path.basename(path) == ICED_FILE:
                continue
            for scale in SCALES:
                jobs[("copy", path, scale)] = pool.submit(null_copy, args.build, work, path, scale)
            for shift in SHIFTS:
                jobs[("set", path, shift)] = pool.submit(shifted_set, args.build, work, path,
                                                         shift, table)
        results = {}
        for key, job in jobs.items():
            value = job.result()
            results[key] = value if key[0] == "real" else value[3]

    if args.tsv:
        with open(args.tsv, "w") as out:
            columns = ["z", "intensity_z", "combined_z", "added_fraction", "spills"]
            out.write("kind\tfile\tchange\tring\tcovered\t" + "\t".join(columns)
                      + "\tnew\told\n")
            for (kind, path, change), rings in results.items():
                for ring in rings or []:
                    out.write(f"{kind}\t{os.path.basename(path)}\t{change}\t{ring['ring']}\t"
                              f"{str(ring['covered']).lower()}\t"
                              + "".join(f"{ring.get(c)}\t" for c in columns)
                              + f"{RULES['new'](ring)}\t{RULES['old'](ring)}\n")

    print("| set | measure | " + " | ".join(RULES) + " |")
    print("|---|---|" + "---:|" * len(RULES))
    unjudged = {}
    for name, files in sets.items():
        clean = [path for path in files if os.path.basename(path) != ICED_FILE]
        for kind, label in (("copy", "null copies (scaled cells)"),
                            ("set", "null ring sets (shifted table)")):
            # A copy none of whose rings could be judged can raise no alarm; it is
            # left out of the shares, not counted as a quiet one.
            every_run = [(path, change, rings) for (k, path, change), rings in results.items()
                         if k == kind and path in clean and rings is not None]
            keyed = [run for run in every_run if judged(run[2])]
            unjudged[kind] = len(every_run) - len(keyed)
            runs = [rings for _, _, rings in keyed]
            ice, possible, rings, ice_rings, away = {}, {}, {}, {}, {}
            for rule in RULES:
                away[rule] = sum(
                    any(r["covered"] and RULES[rule](r) == "ice"
                        and not on_real_calls(kind, change, r, results[("real", path, 0)], rule)
                        for r in rs)
                    for path, change, rs in keyed)
                verdicts = [calls(r, rule) for r in runs]
                ice[rule] = sum("ice" in v for v in verdicts)
                possible[rule] = sum("ice" not in v and "possible" in v for v in verdicts)
                rings[rule] = sum(len(v) for v in verdicts)
                ice_rings[rule] = sum(v.count("ice") for v in verdicts)
            print(f"| {name} | {label} with an ice call | "
                  + " | ".join(share(ice[r], len(runs)) for r in RULES) + " |")
            print(f"| {name} | {label} with an ice call away from the file's own ice rings | "
                  + " | ".join(share(away[r], len(runs)) for r in RULES) + " |")
            print(f"| {name} | {label} with only a possible call | "
                  + " | ".join(share(possible[r], len(runs)) for r in RULES) + " |")
            print(f"| {name} | covered null rings of the {label} called ice | "
                  + " | ".join(share(ice_rings[r], rings[r]) for r in RULES) + " |")
        print(f"| {name} | null copies / sets with no ring judged (left out above) | "
              + " | ".join(f"{unjudged['copy']} / {unjudged['set']}" for _ in RULES) + " |")
        real = {path: results[("real", path, 0)] for path in clean}
        cells = []
        for rule in RULES:
            false = [(os.path.basename(p), ring["ring"]) for p, rs in real.items() if rs
                     for ring in rs if ring["covered"] and RULES[rule](ring) == "ice"]
            cells.append(f"{len(false)}" + (" (" + ", ".join(f"{f} {n}" for f, n in false)
                                            + ")" if false else ""))
        print(f"| {name} | ice rings at the real positions of {len(clean)} clean files | "
              + " | ".join(cells) + " |")
        cells = []
        for rule in RULES:
            possible_rings = sum(1 for rs in real.values() if rs for ring in rs
                                 if ring["covered"] and RULES[rule](ring) == "possible")
            cells.append(str(possible_rings))
        print(f"| {name} | possible rings there | " + " | ".join(cells) + " |")
        for path in files:
            if os.path.basename(path) != ICED_FILE or not results.get(("real", path, 0)):
                continue
            rings = results[("real", path, 0)]
            cells = []
            for rule in RULES:
                ice_list = [str(r["ring"]) for r in rings if RULES[rule](r) == "ice"]
                maybe = [str(r["ring"]) for r in rings if RULES[rule](r) == "possible"]
                cells.append("ice " + (", ".join(ice_list) or "none")
                             + ("; possible " + ", ".join(maybe) if maybe else ""))
            print(f"| {name} | rings called on {ICED_FILE} | " + " | ".join(cells) + " |")

    print("\nNull copies and sets with an ice call, by file (new; old):")
    for path in every:
        if os.path.basename(path) == ICED_FILE:
            continue
        line = []
        for kind in ("copy", "set"):
            runs = [(change, rings) for (k, p, change), rings in results.items()
                    if k == kind and p == path and rings is not None]
            for rule in RULES:
                hit = [f"{change:g}" for change, rings in runs if "ice" in calls(rings, rule)]
                line.append(f"{kind} {rule}: {' '.join(hit) or '-'}")
        print(f"  {os.path.basename(path)}: " + "; ".join(line))


if __name__ == "__main__":
    main()
