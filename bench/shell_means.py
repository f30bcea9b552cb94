#!/usr/bin/python3
"""Mean and median intensity of a merged file in thin resolution shells, to look at
a ring call by hand, independently of the program: gemmi reads the file, numpy
does the sums (amplitudes are squared).

Usage: bench/shell_means.py FILE.mtz LABEL [--from 4.3] [--to 3.2] [--width 0.002]
  LABEL   an intensity (type J or K) or amplitude (F or G) column
  --from, --to   the d range (A); --width   the shells' width in 1/d^2 (A^-2)
"""

import argparse

import gemmi
import numpy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file")
    parser.add_argument("label")
    parser.add_argument("--from", dest="d_from", type=float, default=4.3)
    parser.add_argument("--to", dest="d_to", type=float, default=3.2)
    parser.add_argument("--width", type=float, default=0.002)
    args = parser.parse_args()

    mtz = gemmi.read_mtz_file(args.file)
    column = mtz.column_with_label(args.label)
    if column is None:
        parser.error(f"no column {args.label} in {args.file}: "
                     + " ".join(c.label for c in mtz.columns))
    values = numpy.array(column, dtype=float)
    if column.type in "FG":
        values = values ** 2
    s2 = 1 / mtz.make_d_array() ** 2
    measured = ~numpy.isnan(values)
    values, s2 = values[measured], s2[measured]
    edges = numpy.arange(1 / args.d_from ** 2, 1 / args.d_to ** 2, args.width)
    print("d (A)          n    mean I  median I")
    for low, high in zip(edges[:-1], edges[1:]):
        shell = (s2 >= low) & (s2 < high)
        if shell.any():
            print(f"{low ** -0.5:.3f}-{high ** -0.5:.3f} {shell.sum():5d} "
                  f"{values[shell].mean():9.1f} {numpy.median(values[shell]):9.1f}")


if __name__ == "__main__":
    main()
