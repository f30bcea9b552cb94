"""What the ring-call studies of bench/ share: the named sets of files they are
run on, and how they print a share of them."""

import argparse
import os


def study_parser(description):
    """The options every study takes: the build, the named sets, the workers."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default="build")
    parser.add_argument("--set", nargs="+", action="append", required=True,
                        metavar=("NAME", "PATH"), help="a named set of files or folders")
    parser.add_argument("--jobs", type=int, default=4)
    return parser


def set_files(paths, suffixes, leave_out=()):
    """The files named, and those of the folders named that end in one of
    `suffixes`, in order, but those named in `leave_out`."""
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, name) for name in os.listdir(path)
                            if name.endswith(suffixes) and name not in leave_out)
        else:
            files.append(path)
    return files


def share(part, whole):
    return f"{part} of {whole} ({100 * part / whole:.1f} %)" if whole else "–"
