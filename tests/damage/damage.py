#!/usr/bin/env python3
"""Damaged MTZ files: makes damaged copies of real files and runs a program on each.

  damage.py make OUT FILE... [--seed N] [--per-kind N]
  damage.py run OUT [--jobs N] [--timeout S] [--label NAME] -- PROGRAM [ARGS...]

`make` writes OUT/<kind>/<name>.mtz and OUT/manifest.tsv (file, kind, source,
what was done); the same seed always gives the same files. `run` runs PROGRAM
with each damaged file as its last argument, under a time limit, and counts per
kind how the runs ended: exit 0, exit 1, another exit status, death by a signal,
or still running at the limit (a hang). It writes OUT/results-<label>.tsv and
prints a summary; its own exit status is 1 when anything crashed, hung,
exited other than 0 or 1, or ended in "Unknown exception encountered.".
`run` also takes the folder of another maker that writes the same manifest
(tests/unusual/make_unusual_names). Standard library only.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

RECORD = 80  # every header record is 80 characters
DATA_START = 80  # reflection records follow the 80-byte file header

KINDS = {
    "stamp": "bytes flipped in the first 80 bytes (stamp, header location, machine stamp)",
    "trailer": "bytes flipped in the trailing header records",
    "numbers": "one number of a header record replaced (cell, NCOL/NREF, resolution, "
               "SYMINF, dataset ids, column ranges, ...)",
    "symops": "symmetry operators replaced, dropped or added",
    "lines": "header records dropped, doubled, swapped or blanked",
    "records": "bytes flipped in the reflection records",
    "indices": "Miller indices of a few reflections set to extreme values",
    "truncate": "file cut short",
    "junk": "junk inserted",
}

NASTY_NUMBERS = ["0", "-1", "1", "2", "7", "-7", "1000", "99999", "999999999",
                 "2147483647", "-2147483648", "4294967296", "1e38", "-1e38", "1e-38",
                 "nan", "NAN", "inf", "-inf", "0.0001", "123456789012345678901234567890",
                 "x", "*", "", "3.5", "-0"]

SYMOPS = ["X,Y,Z", "-X,-Y,-Z", "-X,Y,-Z", "Y,X,Z", "-Y,X,Z", "X+1/3,Y,Z", "Z,X,Y",
          "2*X,Y,Z", "X,Y", "X,Y,Z,W", "-X+1/2,-Y,Z+1/2", "X+1/2,Y+1/2,Z", "Q,R,S",
          "-X,-Y,Z", "X,-Y,Z", "1/2,1/2,1/2", "X+Y,Y,Z", "X,Y,Z+1/7", ""]

EXTREME_INDICES = [float("nan"), float("inf"), float("-inf"), 1e9, -1e9, 1e30, 65536.0,
                   2147483648.0, 0.5, 1000.0, -1000.0, 300.0]

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|NAN|nan")


class Mtz:
    """The layout of an intact MTZ file, enough to aim the damage."""

    def __init__(self, data):
        if data[:4] != b"MTZ ":
            raise ValueError("not an MTZ file")
        self.data = data
        self.little = data[9] & 0xF0 == 0x40
        fmt = "<i" if self.little else ">i"
        self.header = (struct.unpack(fmt, data[4:8])[0] - 1) * 4
        self.header_end = self.header
        self.records = []  # offsets of the records before the history
        self.columns = []
        in_history = False
        position = self.header
        while position + RECORD <= len(data):
            text = data[position:position + RECORD].decode("latin-1")
            if text.startswith("MTZENDOFHEADERS"):
                self.header_end = position + RECORD
                break
            in_history = in_history or text.startswith("MTZHIST")
            if not in_history:
                self.records.append(position)
            if text.startswith("COLUMN"):
                self.columns.append(text.split()[2] if len(text.split()) > 2 else "")
            position += RECORD
        self.ncol = len(self.columns)
        self.nref = (self.header - DATA_START) // (4 * self.ncol) if self.ncol else 0

    def record(self, offset):
        return self.data[offset:offset + RECORD].decode("latin-1")


def fit_record(text):
    """Makes an edited record 80 characters again, eating padding first."""
    while len(text) > RECORD and "  " in text:
        text = text.replace("  ", " ", 1)
    return text[:RECORD].ljust(RECORD)


def replace_records(data, changes):
    """changes: {offset: new 80-character record}."""
    out = bytearray(data)
    for offset, text in changes.items():
        out[offset:offset + RECORD] = text.encode("latin-1")
    return bytes(out)


def flip_bytes(rng, data, low, high, count):
    out = bytearray(data)
    where = []
    for _ in range(count):
        position = rng.randrange(low, high)
        if rng.random() < 0.5:
            out[position] ^= rng.randrange(1, 256)
        else:
            out[position] = rng.randrange(32, 127)
        where.append(position)
    return bytes(out), "bytes at " + ",".join(str(w) for w in sorted(where))


def damage_stamp(rng, mtz):
    if rng.random() < 0.4:
        fmt = "<i" if mtz.little else ">i"
        word = mtz.header // 4 + 1
        value = rng.choice([0, -1, 1, 2, 20, 21, word - 1, word + 1, word + 20,
                            len(mtz.data) // 4, len(mtz.data) // 4 + 2, 2**31 - 1,
                            -2**31, word * 2, word // 2])
        out = bytearray(mtz.data)
        out[4:8] = struct.pack(fmt, value)
        return bytes(out), f"header location {word} -> {value}"
    count = rng.choice([1, 1, 2, 3])
    high = 12 if rng.random() < 0.7 else DATA_START
    return flip_bytes(rng, mtz.data, 0, high, count)


def damage_trailer(rng, mtz):
    return flip_bytes(rng, mtz.data, mtz.header, len(mtz.data), rng.choice([1, 1, 2, 4]))


NUMBERED = ("NCOL", "CELL", "SYMINF", "RESO", "COLUMN", "COLSRC", "NDIF", "PROJECT",
            "CRYSTAL", "DATASET", "DCELL", "DWAVEL", "VALM", "SORT", "BATCH")


def damage_numbers(rng, mtz):
    # Weigh the records the reading depends on most.
    weighted = []
    for offset in mtz.records:
        key = mtz.record(offset)[:6].strip()
        if key.startswith(NUMBERED):
            weight = 4 if key in ("NCOL", "CELL", "SYMINF", "RESO") else 1
            weighted += [offset] * weight
    offset = rng.choice(weighted)
    text = mtz.record(offset)
    tokens = list(NUMBER.finditer(text))
    if text.startswith(("COLUMN", "COLSRC")):
        # Past the label; of COLSRC only the dataset id, not its date.
        tokens = [t for t in tokens if t.start() > 37]
        if text.startswith("COLSRC"):
            tokens = tokens[-1:]
    if not tokens:
        return mtz.data, "no number"
    token = rng.choice(tokens)
    value = token.group(0)
    choice = rng.random()
    if choice < 0.7 or value.upper() == "NAN":
        new = rng.choice([n for n in NASTY_NUMBERS if n != value])
    else:
        number = float(value)
        new = repr(rng.choice([number * 10, number / 10, number + 1, -number,
                               number * 1000]))
        if value.lstrip("-+").isdigit():
            new = str(int(float(new)))
        if new == value:
            new = "-1"
    edited = fit_record(text[:token.start()] + new + text[token.end():])
    return replace_records(mtz.data, {offset: edited}), \
        f"{text.split()[0]} number '{value}' -> '{new}'"


def symm_records(mtz):
    return [o for o in mtz.records if mtz.record(o).startswith("SYMM ")]


def damage_symops(rng, mtz):
    symm = symm_records(mtz)
    action = rng.choice(["replace", "replace", "drop", "double", "add", "shuffle"])
    header = mtz.data[:mtz.header]
    records = [mtz.data[o:o + RECORD] for o in range(mtz.header, len(mtz.data), RECORD)]
    index = [(o - mtz.header) // RECORD for o in symm]
    pick = rng.choice(index)
    if action == "replace":
        op = rng.choice(SYMOPS)
        records[pick] = fit_record("SYMM " + op).encode("latin-1")
        what = f"SYMM {pick - index[0] + 1} -> '{op}'"
    elif action == "drop":
        del records[pick]
        what = f"SYMM {pick - index[0] + 1} dropped"
    elif action == "double":
        records.insert(pick, records[pick])
        what = f"SYMM {pick - index[0] + 1} doubled"
    elif action == "add":
        op = rng.choice(SYMOPS)
        records.insert(index[-1] + 1, fit_record("SYMM " + op).encode("latin-1"))
        what = f"SYMM '{op}' added"
    else:
        ops = [records[i] for i in index]
        rng.shuffle(ops)
        for i, op in zip(index, ops):
            records[i] = op
        what = "SYMM records shuffled"
    return header + b"".join(records), what


def damage_lines(rng, mtz):
    header = mtz.data[:mtz.header]
    records = [mtz.data[o:o + RECORD] for o in range(mtz.header, len(mtz.data), RECORD)]
    last = (mtz.header_end - mtz.header) // RECORD  # up to MTZENDOFHEADERS
    pick = rng.randrange(0, last)
    name = records[pick][:8].decode("latin-1").strip()
    action = rng.choice(["drop", "double", "swap", "blank", "copy"])
    if action == "drop":
        del records[pick]
    elif action == "double":
        records.insert(pick, records[pick])
    elif action == "swap":
        other = rng.randrange(0, last)
        records[pick], records[other] = records[other], records[pick]
        name += " with " + records[pick][:8].decode("latin-1").strip()
    elif action == "blank":
        records[pick] = b" " * RECORD
    else:
        records[pick] = records[rng.randrange(0, last)]
    return header + b"".join(records), f"{action} record {pick} ({name})"


def damage_records(rng, mtz):
    return flip_bytes(rng, mtz.data, DATA_START, mtz.header, rng.choice([1, 2, 4, 8, 16]))


def damage_indices(rng, mtz):
    fmt = "<f" if mtz.little else ">f"
    out = bytearray(mtz.data)
    what = []
    for _ in range(rng.choice([1, 1, 2, 5])):
        reflection = rng.randrange(mtz.nref)
        column = rng.randrange(3)
        value = rng.choice(EXTREME_INDICES)
        position = DATA_START + 4 * (reflection * mtz.ncol + column)
        out[position:position + 4] = struct.pack(fmt, value)
        what.append(f"{'HKL'[column]} of reflection {reflection} -> {value}")
    return bytes(out), "; ".join(what)


def damage_truncate(rng, mtz):
    size = len(mtz.data)
    choice = rng.random()
    if choice < 0.5:
        cut = rng.randrange(0, size)
    elif choice < 0.8:
        cut = rng.randrange(mtz.header, size)
    else:
        cut = rng.choice([0, 3, 4, 8, 12, 79, 80, 81, mtz.header - 1, mtz.header,
                          mtz.header + 1, mtz.header_end, size - 1])
    return mtz.data[:cut], f"cut at {cut} of {size}"


def damage_junk(rng, mtz):
    size = len(mtz.data)
    choice = rng.random()
    if choice < 0.4:
        where = rng.randrange(0, size)
    elif choice < 0.8:
        where = rng.randrange(mtz.header, size)
    else:
        where = rng.choice([0, 4, 12, DATA_START, mtz.header, mtz.header_end])
    length = rng.choice([1, 3, 4, 80, 81, 160, rng.randrange(1, 5000)])
    style = rng.choice(["random", "text", "zeros", "record"])
    if style == "random":
        junk = bytes(rng.randrange(256) for _ in range(length))
    elif style == "text":
        junk = bytes(rng.randrange(32, 127) for _ in range(length))
    elif style == "zeros":
        junk = bytes(length)
    else:
        start = rng.choice(mtz.records)
        junk = (mtz.data[start:start + RECORD] * (length // RECORD + 1))[:length]
    return mtz.data[:where] + junk + mtz.data[where:], \
        f"{length} bytes of {style} at {where}"


DAMAGE = {
    "stamp": damage_stamp, "trailer": damage_trailer, "numbers": damage_numbers,
    "symops": damage_symops, "lines": damage_lines, "records": damage_records,
    "indices": damage_indices, "truncate": damage_truncate, "junk": damage_junk,
}


def make(args):
    manifest = []
    for path in args.files:
        with open(path, "rb") as f:
            mtz = Mtz(f.read())
        stem = os.path.splitext(os.path.basename(path))[0]
        for kind in KINDS:
            os.makedirs(os.path.join(args.out, kind), exist_ok=True)
            for n in range(args.per_kind):
                rng = random.Random(f"{args.seed}:{stem}:{kind}:{n}")
                data, what = DAMAGE[kind](rng, mtz)
                name = os.path.join(kind, f"{stem}-{n:04d}.mtz")
                with open(os.path.join(args.out, name), "wb") as f:
                    f.write(data)
                manifest.append((name, kind, os.path.basename(path), what))
    with open(os.path.join(args.out, "manifest.tsv"), "w") as f:
        f.write("file\tkind\tsource\tdamage\n")
        for row in manifest:
            f.write("\t".join(row) + "\n")
    print(f"{len(manifest)} damaged files in {args.out}")


def limit_memory(megabytes):
    def apply():
        os.setsid()
        if megabytes:
            limit = megabytes * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def run_one(command, path, timeout, megabytes, workdir):
    start = time.monotonic()
    process = subprocess.Popen(command + [path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               cwd=workdir, preexec_fn=limit_memory(megabytes))
    try:
        _, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        _, err = process.communicate()
        return "hang", "", time.monotonic() - start, last_line(err)
    seconds = time.monotonic() - start
    code = process.returncode
    if code < 0:
        return "signal", signal.Signals(-code).name, seconds, last_line(err)
    outcome = {0: "exit0", 1: "exit1"}.get(code, "other")
    if outcome == "exit1" and last_line(err).endswith("Unknown exception encountered."):
        outcome = "unknown"
    return outcome, str(code), seconds, last_line(err)


def last_line(err):
    lines = [l for l in err.decode("utf-8", "replace").splitlines() if l.strip()]
    return lines[-1][:200] if lines else ""


# "unknown": exit 1 with "Unknown exception encountered.", which names no reason.
OUTCOMES = ["exit0", "exit1", "unknown", "other", "signal", "hang"]
BAD = ("unknown", "other", "signal", "hang")


def run(args):
    command = list(args.command)
    if not command:
        sys.exit("run: no program given")
    # The program runs in a scratch folder of its own, so paths given relative to
    # here are resolved first; a bare name is still looked up on PATH.
    if os.sep in command[0]:
        command[0] = os.path.abspath(command[0])
    args.out = os.path.abspath(args.out)
    with open(os.path.join(args.out, "manifest.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    workdir = tempfile.mkdtemp(prefix="kestrin-damage-run-")
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run_one, command, os.path.join(args.out, row[0]),
                               args.timeout, args.memory, workdir): row for row in rows}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future][0]] = future.result()
    shutil.rmtree(workdir, ignore_errors=True)

    label = args.label or os.path.basename(command[0])
    counts = collections.defaultdict(collections.Counter)
    messages = collections.defaultdict(collections.Counter)
    bad = []
    with open(os.path.join(args.out, f"results-{label}.tsv"), "w") as f:
        f.write("file\tkind\toutcome\tdetail\tseconds\tlast stderr line\tdamage\n")
        for name, kind, source, what in rows:
            outcome, detail, seconds, message = results[name]
            counts[kind][outcome] += 1
            messages[kind][re.sub(r"\S*/\S+\.mtz", "<file>", message)] += 1
            f.write(f"{name}\t{kind}\t{outcome}\t{detail}\t{seconds:.2f}\t{message}\t{what}\n")
            if outcome in BAD:
                bad.append((name, outcome, detail, message, what))

    print(f"{label}: {len(rows)} files, timeout {args.timeout} s")
    print("kind\tfiles\t" + "\t".join(OUTCOMES))
    total = collections.Counter()
    # The kinds of this script first, then those of another maker of files.
    kinds = [k for k in KINDS if k in counts] + sorted(k for k in counts if k not in KINDS)
    for kind in kinds:
        if kind in counts:
            total.update(counts[kind])
            print(f"{kind}\t{sum(counts[kind].values())}\t" +
                  "\t".join(str(counts[kind][o]) for o in OUTCOMES))
    print(f"all\t{sum(total.values())}\t" + "\t".join(str(total[o]) for o in OUTCOMES))
    if args.messages:
        for kind in kinds:
            if kind in messages:
                print(f"\n{kind}:")
                for message, n in messages[kind].most_common(args.messages):
                    print(f"  {n:5d}  {message}")
    if bad:
        print("\ncrashes, hangs, other exits and unknown exceptions:")
        for name, outcome, detail, message, what in sorted(bad):
            print(f"  {name}\t{outcome} {detail}\t{what}\t{message}")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for name, *_ in bad:
                shutil.copy(os.path.join(args.out, name),
                            os.path.join(args.keep, name.replace("/", "-")))
    return 1 if bad else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    p = sub.add_parser("make", help="write damaged copies")
    p.add_argument("out")
    p.add_argument("files", nargs="+")
    p.add_argument("--seed", default="1")
    p.add_argument("--per-kind", type=int, default=30, help="copies per kind and file")
    p = sub.add_parser("run", help="run a program on every damaged copy")
    p.add_argument("out")
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--timeout", type=float, default=20)
    p.add_argument("--memory", type=int, default=4096,
                   help="address-space limit per run in MiB, 0 for none")
    p.add_argument("--label", help="name of the results file (default: the program)")
    p.add_argument("--messages", type=int, default=0,
                   help="show the N commonest last stderr lines per kind")
    p.add_argument("--keep", help="copy the crashing and hanging files here")
    argv = sys.argv[1:]
    command = []
    if "--" in argv:
        command = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    args = parser.parse_args(argv)
    args.out = os.path.abspath(args.out)
    args.command = command
    if args.action == "make":
        make(args)
        return 0
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
