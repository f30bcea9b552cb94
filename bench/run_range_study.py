#!/usr/bin/python3
"""Range study of the ring calls: synthetic unmerged sweeps made from clean merged
files, without ice and with ice added to the observations of some images, analysed
by image range. A range called ice on images without ice is a false alarm, which a
pipeline would act on by leaving those images out.

Usage:
  bench/run_range_study.py --build build --set tuning DIR_OR_FILES... \
      [--set held-out DIR_OR_FILES...] [--seeds 10] [--jobs 4] [--tsv ranges.tsv]

Each clean MTZ file (the ice-affected file left out) gives one sweep a seed
(bench/make_unmerged_sweep: OBSERVATIONS observations on 100 images), and the same
sweep with ice added at each K of KS on images ICE_IMAGES (the injection of the
injection study: K x the ring's strength x the local mean intensity). A range lies
on ice-free images, on iced images, or across both (counted apart). Prints Markdown.
"""

import concurrent.futures
import json
import os
import subprocess
import tempfile

from study_sets import set_files, share, study_parser

OBSERVATIONS = 300000
ICE_IMAGES = (61, 100)
KS = (0.5, 1.0, 2.0)
ICED_FILE = "xa_A71EV2A-x3186_refine_free.mtz"


def sweep_report(build, work, source, seed, k):
    """The JSON report of one synthetic sweep, or None where none can be made."""
    name = f"{os.path.basename(source)}.{seed}.{k}"
    sweep = os.path.join(work, name + ".mtz")
    make = [os.path.join(build, "bench", "make_unmerged_sweep"), source, sweep,
            "--observations", str(OBSERVATIONS), "--seed", str(seed)]
    if k > 0:
        make += ["--ice-images", f"{ICE_IMAGES[0]}-{ICE_IMAGES[1]}", "--k", str(k)]
    if subprocess.run(make, capture_output=True).returncode != 0:
        return None
    run = subprocess.run([os.path.join(build, "driver", "hoarscan-report"), sweep,
                          "--json", "-"], capture_output=True, text=True)
    os.remove(sweep)
    return json.loads(run.stdout) if run.returncode in (0, 3) else None


def place(first, last):
    if last < ICE_IMAGES[0] or first > ICE_IMAGES[1]:
        return "free"
    if first >= ICE_IMAGES[0] and last <= ICE_IMAGES[1]:
        return "iced"
    return "across"


def main():
    parser = study_parser(__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--tsv", help="write every range's call here")
    args = parser.parse_args()

    # set, file, seed, k, first, last, place, verdict, ice, possible, sweep verdict, and
    # the largest CombinedZ of the rings called ice
    rows = []
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        for name, *paths in args.set:
            for source in set_files(paths, (".mtz",), leave_out=(ICED_FILE,)):
                for seed in range(1, args.seeds + 1):
                    for k in (0,) + KS:
                        jobs[pool.submit(sweep_report, args.build, work, source, seed, k)] = \
                            (name, os.path.basename(source), seed, k)
        for future in concurrent.futures.as_completed(jobs):
            report = future.result()
            if report is None:
                continue
            for r in report["image_ranges"]:
                rows.append(jobs[future] + (
                    r["first_image"], r["last_image"], place(r["first_image"], r["last_image"]),
                    r["verdict"], r["ice_rings"], r["possible_rings"], report["verdict"],
                    max((z for z, call in zip(r["combined_z"], r["calls"])
                         if call == "ice" and z is not None), default="")))
    rows.sort(key=lambda row: row[:6])

    print("| set | sweeps | ranges | ranges called ice | only possible | sweeps called ice |")
    print("|---|---|---|---|---|---|")
    for name, *_ in args.set:
        for k in (0,) + KS:
            mine = [r for r in rows if r[0] == name and r[3] == k]
            sweeps = {(r[1], r[2]): r[10] for r in mine}
            sweep_ice = sum(1 for v in sweeps.values() if v == "ice")
            for where in (("free", "iced") if k else ("free",)):
                part = [r for r in mine if r[6] == where]
                judged = [r for r in part if r[7] not in ("undetermined", None)]
                label = "no ice" if not k else f"ice k = {k:g} on images " \
                    f"{ICE_IMAGES[0]}-{ICE_IMAGES[1]}, ranges on {where} images"
                print(f"| {name}: {label} | {len(sweeps)} | {len(judged)} | "
                      f"{share(sum(r[7] == 'ice' for r in judged), len(judged))} | "
                      f"{share(sum(r[7] == 'possible' for r in judged), len(judged))} | "
                      f"{share(sweep_ice, len(sweeps))} |")
    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("set\tfile\tseed\tk\tfirst_image\tlast_image\timages\tverdict\t"
                      "ice_rings\tpossible_rings\tsweep_verdict\tice_combined_z\n")
            for r in rows:
                out.write("\t".join(str(v) if not isinstance(v, list) else
                                    ",".join(map(str, v)) for v in r) + "\n")


if __name__ == "__main__":
    main()
