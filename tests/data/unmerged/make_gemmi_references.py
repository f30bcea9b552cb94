#!/usr/bin/python3
"""Writes gemmi_merged/NAME.mtz, what `gemmi merge` makes of each unmerged file
here (and NAME.anom.mtz, what `gemmi merge --anom` makes of the two it reads itself): the expected values of tests/reflections/unmerged_data_test.cpp. Run by
hand (needs Debian's gemmi and python3-gemmi); the results are committed.

gemmi 0.5.7 reads unmerged MTZ only with batch headers and XDS files only as
XDS_ASCII, so the MTZ files without batch headers and INTEGRATE.HKL are first
written out as XDS_ASCII records (H, K, L, I, sigma; the frame does not enter
the merge) with the file's own cell and space group."""
import os
import subprocess
import tempfile

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'gemmi_merged')

HEADER = """!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE
!SPACE_GROUP_NUMBER={sg}
!UNIT_CELL_CONSTANTS= {cell}
!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=8
!ITEM_H=1
!ITEM_K=2
!ITEM_L=3
!ITEM_IOBS=4
!ITEM_SIGMA(IOBS)=5
!ITEM_XD=6
!ITEM_YD=7
!ITEM_ZD=8
!END_OF_HEADER
"""


def merge(source, name, anomalous=False):
    out = os.path.join(OUT, os.path.splitext(name)[0] + ('.anom' if anomalous else '') + '.mtz')
    subprocess.run(['gemmi', 'merge'] + (['--anom'] if anomalous else []) + [source, out],
                   check=True)


def as_xds_ascii(sg, cell, rows, name):
    with tempfile.NamedTemporaryFile('w', suffix='.HKL', delete=False) as text:
        text.write(HEADER.format(sg=sg, cell=' '.join(repr(x) for x in cell)))
        for h, k, l, i, sigma in rows:
            text.write(f'{h} {k} {l} {i!r} {sigma!r} 0 0 1\n')
        text.write('!END_OF_DATA\n')
    merge(text.name, name)
    os.unlink(text.name)


def mtz_without_batch_headers(name, value, sigma):
    mtz = gemmi.read_mtz_file(os.path.join(HERE, name))
    columns = [mtz.column_with_label(label) for label in ('H', 'K', 'L', value, sigma)]
    rows = zip(*[[int(x) for x in c] for c in columns[:3]],
               *[[float(x) for x in c] for c in columns[3:]])
    c = mtz.cell
    as_xds_ascii(mtz.spacegroup.number, (c.a, c.b, c.c, c.alpha, c.beta, c.gamma), rows, name)


def integrate_hkl(name):
    sg, cell, rows = None, None, []
    for line in open(os.path.join(HERE, name)):
        if line.startswith('!SPACE_GROUP_NUMBER='):
            sg = int(line.split('=')[1])
        elif line.startswith('!UNIT_CELL_CONSTANTS='):
            cell = [float(x) for x in line.split('=')[1].split()]
        elif not line.startswith('!'):
            items = line.split()
            rows.append((int(items[0]), int(items[1]), int(items[2]),
                         float(items[3]), float(items[4])))
    as_xds_ascii(sg, cell, rows, name)


os.makedirs(OUT, exist_ok=True)
merge(os.path.join(HERE, 'dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz'),
      'dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz')
merge(os.path.join(HERE, 'careless_XDS_ASCII.HKL'), 'careless_XDS_ASCII.HKL')
# I(+) and I(-) apart, for the anomalous pairs merged on the fly.
merge(os.path.join(HERE, 'dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz'),
      'dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz', anomalous=True)
merge(os.path.join(HERE, 'careless_XDS_ASCII.HKL'), 'careless_XDS_ASCII.HKL', anomalous=True)
mtz_without_batch_headers('abismal_conventional.mtz', 'I', 'SIGI')
mtz_without_batch_headers('careless_pyp_off.mtz', 'I', 'SigI')
integrate_hkl('careless_INTEGRATE.HKL')
integrate_hkl('gemmi_INTEGRATE-tiny.HKL')
