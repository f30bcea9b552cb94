# The module against the programs built from the same library: its tables equal
# hoarscan's ring rows and hoarscan-report's per-bin table and verdict, its
# failures carry the programs' messages, and threads give what one after
# another gives.
import concurrent.futures
import errno
import gzip
import html
import json
import math
import os
import pickle
import re
import shutil
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import kestrin

REAL_FILES = ["rs_HEWL_SSAD_24IDC.mtz", "qfit_1G8A.mtz"]


def report_json(program, path):
    run = subprocess.run([str(program), "--json", "-", str(path)], capture_output=True,
                         text=True, check=True)
    return json.loads(run.stdout)


def same(value, expected):
    """JSON's null stands for NaN; numbers are written to round-trip exactly."""
    if expected is None:
        return isinstance(value, float) and math.isnan(value)
    return value == expected


def table_row(array, index):
    return {name: array[name][index].item() for name in array.dtype.names}


@pytest.fixture(params=REAL_FILES)
def real_file(request, data_dir):
    return data_dir / request.param


@pytest.fixture(params=REAL_FILES + ["example"])
def any_file(request, data_dir, example_file):
    return example_file if request.param == "example" else data_dir / request.param


def test_bins_equal_the_report_table(any_file, hoarscan_report):
    path = any_file
    expected = report_json(hoarscan_report, path)["bins"]
    bins = kestrin.analyse(path).bins
    assert len(bins) == len(expected)
    for index, row in enumerate(expected):
        got = table_row(bins, index)
        for name, value in row.items():
            assert same(got[name], value), f"bin {index}, {name}: {got[name]} != {value}"


def test_rings_equal_hoarscan_rows(real_file, hoarscan):
    run = subprocess.run([str(hoarscan), str(real_file)], capture_output=True, text=True,
                         check=True)
    lines = run.stdout.splitlines()
    header = lines.index("IceringID\tScoreLowest\tScoreHighest\tNObsLowest\tNObsHighest"
                         "\tCellVolume\tResLimit\tNonIceScoreIQR")
    expected = [line.split("\t") for line in lines[header + 1:]]
    result = kestrin.analyse(real_file)
    # hoarscan prints six significant digits, as %g does.
    got = [["%g" % value for value in (row["ring"], row["score_lowest"],
                                       row["score_highest"], row["nobs_lowest"],
                                       row["nobs_highest"], result.cell_volume,
                                       result.resolution_limit, result.non_ice_score_iqr)]
           for row in result.ring_runs]
    assert expected and got == expected


def test_verdict_equals_report_json(any_file, hoarscan_report):
    path = any_file
    expected = report_json(hoarscan_report, path)
    result = kestrin.analyse(path)
    assert result.verdict == expected["verdict"]
    assert result.verdict_line == expected["verdict_line"]
    assert result.ice_rings == expected["ice_rings"]
    assert result.possible_rings == expected["possible_rings"]
    assert result.not_judged_rings == expected["not_judged_rings"]
    assert result.ice_form == expected["ice_form"]
    assert [{"d_max": d_max, "d_min": d_min} for d_max, d_min in result.exclude] == \
        expected["exclude"]
    for name in ["cell_volume", "resolution_limit", "bin_width"]:
        assert same(getattr(result, name), expected[name]), name
    assert same(result.non_ice_score_iqr, expected["non_ice_score_iqr"])
    data = expected["data"]
    assert (result.kind, result.labels, result.space_group, list(result.cell),
            result.reflections) == (data["kind"], data["labels"], data["space_group"],
                                    data["cell"], data["reflections"])
    calls = result.ring_calls
    assert len(calls) == len(expected["rings"]) == 25
    for index, ring in enumerate(expected["rings"]):
        got = table_row(calls, index)
        for name in set(got) & set(ring):
            assert same(got[name], ring[name]), f"ring {index + 1}, {name}"
        # Every field of the JSON ring that the module has a column for.
        assert set(ring) <= set(got), set(ring) - set(got)


def test_the_example_is_ice_in_rings_2_and_5(example_file):
    result = kestrin.analyse(example_file)
    assert (result.verdict, result.ice_rings) == ("ice", [2, 5])
    assert [row["call"] for row in result.ring_calls[[1, 4]]] == ["ice", "ice"]


def test_a_ring_file_gives_what_the_program_gives_with_it(example_file, tmp_path,
                                                        hoarscan_report):
    rings = tmp_path / "rings.txt"
    rings.write_text("# rings 5 and 2 of the built-in table\n0.19 0.205\n0.071 0.078\n")
    run = subprocess.run([str(hoarscan_report), "--rings", str(rings), "--json", "-",
                          str(example_file)], capture_output=True, text=True, check=True)
    expected = json.loads(run.stdout)
    result = kestrin.analyse(example_file, rings=rings)
    assert len(result.ring_calls) == len(expected["rings"]) == 2
    assert result.ice_rings == expected["ice_rings"] == [1, 2]
    with pytest.raises(kestrin.AnalysisError, match="no ring ranges"):
        kestrin.analyse(example_file, rings=_empty(tmp_path))
    # An empty path would quietly mean the built-in rings.
    with pytest.raises(ValueError, match="rings: an empty path"):
        kestrin.analyse(example_file, rings="")


def _empty(folder):
    path = folder / "empty.txt"
    path.write_text("")
    return path


# Expected counts from `gemmi mtz -s FILE`: the rows whose value and sigma are
# both present (every row in the two real files, 5012 of 9045 in the example).
@pytest.mark.parametrize("name, method, rows", [
    ("qfit_1G8A.mtz", "amplitudes", 43002),
    ("qfit_1G8A.mtz", "intensities", 43002),
    ("qfit_1G8A.mtz", "anomalous", 0),
    ("rs_HEWL_SSAD_24IDC.mtz", "intensities", 12542),
    ("rs_HEWL_SSAD_24IDC.mtz", "anomalous", 2 * 12542),
    ("rs_HEWL_SSAD_24IDC.mtz", "amplitudes", 0),
    ("gemmi_5e5z.mtz", "intensities", 403),
])
def test_values(name, method, rows, data_dir):
    values = getattr(kestrin.analyse(data_dir / name), method)()
    assert values.dtype.names == ("obs", "sigma", "ires_squared")
    assert len(values) == rows
    if rows:
        assert np.all(values["ires_squared"] > 0)
        assert not values.flags.owndata  # the library's records, not a copy


def test_values_of_the_example_match_the_file(example_file):
    f = kestrin.analyse(example_file).amplitudes()
    assert len(f) == 5012
    # Ranges of F and SIGF as gemmi mtz -s gives them.
    assert f["obs"].min() == pytest.approx(7.79, abs=0.005)
    assert f["obs"].max() == pytest.approx(797.44, abs=0.005)
    assert f["sigma"].max() == pytest.approx(26.316, abs=0.0005)


def failure_cases(data_dir, tmp_path):
    text = tmp_path / "notes.mtz"
    text.write_text("not an MTZ file\n")
    return {
        "missing file": tmp_path / "absent.mtz",
        "a text file": text,
        "damaged header": data_dir / "damaged" / "end-record-dropped.mtz",
        "cut short": data_dir / "damaged" / "cut-in-header.mtz",
    }


def test_failures_raise_the_programs_message(data_dir, tmp_path, hoarscan_report, capfd):
    for case, path in failure_cases(data_dir, tmp_path).items():
        run = subprocess.run([str(hoarscan_report), str(path)], capture_output=True,
                             text=True)
        assert run.returncode == 1, case
        message = run.stderr.strip().removeprefix("hoarscan-report: ")
        with pytest.raises(kestrin.AnalysisError) as raised:
            kestrin.analyse(path)
        assert isinstance(raised.value, kestrin.Error)
        assert str(raised.value) == message, case
    # hoarscan-report searches a folder for files, so the module's refusal of
    # one stands alone.
    with pytest.raises(kestrin.AnalysisError) as raised:
        kestrin.analyse(tmp_path)
    assert str(raised.value).startswith(str(tmp_path)), str(raised.value)
    assert "directory" in str(raised.value)
    out, err = capfd.readouterr()
    assert (out, err) == ("", ""), "a failure printed something"


def test_silent_unless_verbose(example_file, capfd):
    kestrin.analyse(example_file)
    assert capfd.readouterr() == ("", "")
    kestrin.analyse(example_file, verbose=True)
    out, err = capfd.readouterr()
    assert out == ""
    assert "MTZ FILE INFORMATION" in err and "Reading amplitude columns: F and SIGF" in err


@pytest.mark.parametrize("old, new", [("rings", "ring_runs"),
                                      ("non_ice_iqr", "non_ice_score_iqr")])
def test_old_names_warn_and_give_the_new_ones(example_file, old, new):
    result = kestrin.analyse(example_file)
    with pytest.warns(DeprecationWarning, match=new):
        value = getattr(result, old)
    if isinstance(value, np.ndarray):
        assert value.tobytes() == getattr(result, new).tobytes()
    else:
        assert value == getattr(result, new)


def test_bins_frame(example_file):
    pandas = pytest.importorskip("pandas")
    result = kestrin.analyse(example_file)
    frame = result.bins_frame()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == list(result.bins.dtype.names)
    assert len(frame) == len(result.bins)


def fingerprint(path, verbose=False):
    """Everything a call gives, or the failure's message."""
    try:
        result = kestrin.analyse(path, verbose=verbose)
    except kestrin.Error as failure:
        return "failed: " + str(failure)
    return (result.bins.tobytes(), result.ring_runs.tobytes(), result.ring_calls.tobytes(),
            result.json(), result.intensities().tobytes(), result.amplitudes().tobytes(),
            result.anomalous().tobytes())


def test_four_threads_give_what_one_after_another_gives(data_dir, example_file, capfd):
    files = [example_file] + [data_dir / name for name in REAL_FILES] + [
        data_dir / "gemmi_5e5z.mtz", data_dir / "damaged" / "end-record-dropped.mtz"]
    serial = {path: fingerprint(path) for path in files}
    work = files * 4
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        parallel = list(pool.map(fingerprint, work))
    for path, result in zip(work, parallel):
        assert result == serial[path], path
    # Silence holds per call: the threads printed nothing.
    assert capfd.readouterr() == ("", "")


def test_verbose_in_one_thread_leaves_the_others_silent(data_dir, example_file, capfd):
    calls = [(example_file, True)] + [(data_dir / name, False) for name in REAL_FILES] * 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda call: fingerprint(*call), calls))
    out, err = capfd.readouterr()
    assert out == ""
    assert err.count("MTZ FILE INFORMATION") == 1
    assert "Reading amplitude columns: F and SIGF" in err
    assert "IMEAN" not in err and "IOBS" not in err


def os_error_cases(tmp_path):
    text = tmp_path / "notes.mtz"
    text.write_text("not an MTZ file\n")
    unreadable = tmp_path / "locked.mtz"
    unreadable.write_bytes(b"MTZ ")
    unreadable.chmod(0)
    return [
        ("missing", tmp_path / "absent.mtz", FileNotFoundError, errno.ENOENT),
        ("below a file", text / "x.mtz", FileNotFoundError, errno.ENOENT),
        ("unreadable", unreadable, PermissionError, errno.EACCES),
    ]


def test_missing_and_unreadable_files_are_os_errors(tmp_path, example_file):
    for case, path, os_type, number in os_error_cases(tmp_path):
        if os_type is PermissionError and os.access(path, os.R_OK):
            continue  # root reads whatever the mode says
        # The input, and the ring file, which is named in the error instead.
        for call in (lambda: kestrin.analyse(path),
                     lambda: kestrin.analyse(example_file, rings=path)):
            with pytest.raises(os_type) as raised:
                call()
            error = raised.value
            assert isinstance(error, kestrin.AnalysisError), case
            assert (error.errno, error.filename) == (number, str(path)), case
            assert str(path) in str(error), case
    # A name no file can have is a ValueError, as for open().
    for call in (lambda: kestrin.analyse(str(tmp_path / "a\0b.mtz")),
                 lambda: kestrin.analyse(example_file, rings=b"r\0.txt")):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    # Other failures are no OSError.
    with pytest.raises(kestrin.AnalysisError) as raised:
        kestrin.analyse(tmp_path / "notes.mtz")
    assert not isinstance(raised.value, OSError)


@pytest.mark.parametrize("width", [0.0, -0.001, math.nan, math.inf, 0.5, 0.0012])
def test_bin_widths_that_cannot_resolve_the_rings_are_value_errors(example_file, width):
    # The example holds ice in rings 2 and 5; such widths used to call it clean.
    with pytest.raises(ValueError, match="bin width"):
        kestrin.analyse(example_file, bin_width=width)


def test_results_pickle_and_come_back_from_a_process_pool(data_dir, example_file):
    # One of each way in: MTZ, mmCIF and unmerged (with its image ranges).
    files = [example_file, data_dir / "mh_r5a3hsf.ent",
             data_dir / "unmerged" / "dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz"]
    local = {path: kestrin.analyse(path) for path in files}
    assert local[files[2]].image_ranges, "no image ranges to carry over"
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        returned = list(pool.map(kestrin.analyse, files))
    for path, result in zip(files, returned):
        again = pickle.loads(pickle.dumps(result))
        for other in (result, again):
            assert repr(other) == repr(local[path])
            assert (other.bins.tobytes(), other.ring_runs.tobytes(), other.ring_calls.tobytes(),
                    other.json(), other.intensities().tobytes(),
                    other.amplitudes().tobytes(), other.anomalous().tobytes(),
                    other.cell, other.labels, other.exclude, other.image_ranges,
                    other.exclude_images, other.source_format) == \
                (local[path].bins.tobytes(), local[path].ring_runs.tobytes(),
                 local[path].ring_calls.tobytes(), local[path].json(),
                 local[path].intensities().tobytes(), local[path].amplitudes().tobytes(),
                 local[path].anomalous().tobytes(), local[path].cell, local[path].labels,
                 local[path].exclude, local[path].image_ranges, local[path].exclude_images,
                 local[path].source_format), path


def test_a_damaged_pickle_is_refused(example_file):
    state = kestrin.analyse(example_file).__getstate__()
    for case, damaged in [("cut short", (state[0][:-1],)), ("not ours", (b"junk",)),
                          ("two items", (state[0], state[0]))]:
        blank = kestrin.Analysis.__new__(kestrin.Analysis)
        with pytest.raises((ValueError, TypeError)):
            blank.__setstate__(damaged)


def test_notebook_html_shows_the_verdict_and_escapes_the_name(example_file, tmp_path):
    odd = tmp_path / "a<b&c.mtz"
    shutil.copyfile(example_file, odd)
    result = kestrin.analyse(odd)
    page = result._repr_html_()
    assert "a&lt;b&amp;c.mtz" in page and "<b&" not in page
    assert html.escape(result.verdict_line) in page
    assert page.count("<tr>") == 1 + 25
    assert page.count("<strong>ice</strong>") == 2


def test_notebook_html_shows_what_the_call_rests_on(example_file):
    result = kestrin.analyse(example_file)
    page = result._repr_html_()
    heads = re.findall(r"<th>([^<]*)</th>", page)
    assert heads[:6] == ["Ring", "d (&Aring;)", "Call", "CombinedZ", "Z", "IntensityZ"]
    assert "ExcessRatio" not in heads
    rows = {int(row[0]): row for row in re.findall(
        r"<tr><td>(\d+)</td><td>[^<]*</td><td>(.*?)</td><td>([^<]*)</td><td>([^<]*)</td>"
        r"<td>([^<]*)</td>", page)}
    calls = {int(ring["ring"]): ring for ring in result.ring_calls}
    for number in (2, 3, 5):
        ring = calls[number]
        assert [float(v) for v in rows[number][2:5]] == pytest.approx(
            [ring["combined_z"], ring["z"], ring["intensity_z"]], abs=0.005), number
    # Ring 3 stands above the possible line, yet its call is clean: the cell says why.
    assert rows[3][1] == "clean (by the form of ice; possible on its own)"
    assert rows[6][2:5] == ("&ndash;",) * 3


def test_ring_numbers_judged_calls_and_the_d_of_each_bin(data_dir, example_file):
    for path in [example_file, data_dir / "rs_HEWL_SSAD_24IDC.mtz"]:
        result = kestrin.analyse(path)
        bins, runs, calls = result.bins, result.ring_runs, result.ring_calls
        assert bins.dtype["ring"] == runs.dtype["ring"] == calls.dtype["ring"]
        assert list(calls["judged"]) == [c in ("ice", "possible", "clean")
                                         for c in calls["call"]]
        assert not calls["judged"][~calls["covered"]].any()
        # Each bin of a ring lies inside the ring's resolution range.
        occupied = bins["size"] > 0
        assert np.allclose(bins["d"][occupied], 1 / np.sqrt(bins["ires_squared"][occupied]))
        assert np.isnan(bins["d"][~occupied]).all()
        for ring in calls:
            d = bins["d"][occupied & (bins["ring"] == ring["ring"])]
            assert ((d <= ring["d_max"]) & (d >= ring["d_min"])).all(), ring["ring"]
    uncovered = kestrin.analyse(data_dir / "rs_HEWL_SSAD_24IDC.mtz").ring_calls
    assert (uncovered["call"] == "not covered").any(), "no uncovered ring to judge"


# The same names as hoarscan-report's --labels, --dataset and --block, and the
# same messages for names the file lacks.
@pytest.mark.parametrize("name, keywords, options", [
    ("rs_HEWL_SSAD_24IDC.mtz", {"labels": ["I(+)", "SIGI(+)", "I(-)", "SIGI(-)"]},
     ["--labels", "I(+),SIGI(+),I(-),SIGI(-)"]),
    ("rs_HEWL_SSAD_24IDC.mtz", {"labels": "I(+),SIGI(+),I(-),SIGI(-)"},
     ["--labels", "I(+),SIGI(+),I(-),SIGI(-)"]),
    ("qfit_1G8A.mtz", {"labels": ("FOBS", "SIGFOBS")}, ["--labels", "FOBS,SIGFOBS"]),
    ("qfit_1G8A.mtz", {"labels": ["FP", "SIGFP"]}, ["--labels", "FP,SIGFP"]),
    ("rs_HEWL_SSAD_24IDC.mtz", {"dataset": "reciprocalspaceship"},
     ["--dataset", "reciprocalspaceship"]),
    ("rs_HEWL_SSAD_24IDC.mtz", {"dataset": "native"}, ["--dataset", "native"]),
    ("mh_r5a3hsf.ent", {"block": "r5a3hsf"}, ["--block", "r5a3hsf"]),
    ("mh_r5a3hsf.ent", {"block": "other"}, ["--block", "other"]),
])
def test_columns_chosen_by_name(name, keywords, options, data_dir, hoarscan_report):
    path = data_dir / name
    run = subprocess.run([str(hoarscan_report), str(path), "--json", "-"] + options,
                         capture_output=True, text=True)
    if run.returncode == 0:
        result = kestrin.analyse(path, **keywords)
        expected = json.loads(run.stdout)["data"]
        assert (result.kind, result.labels) == (expected["kind"], expected["labels"])
    else:
        with pytest.raises(kestrin.AnalysisError) as raised:
            kestrin.analyse(path, **keywords)
        assert str(raised.value) == run.stderr.strip().removeprefix("hoarscan-report: ")


def test_labels_of_a_wrong_count_are_a_value_error(data_dir):
    for labels in (["IMEAN"], "IMEAN,SIGIMEAN,I(+)", ["a", "b", "c"]):
        with pytest.raises(ValueError):
            kestrin.analyse(data_dir / "qfit_1G8A.mtz", labels=labels)


def test_ice_on_some_images_both_ways_out(tmp_path, data_dir, hoarscan_report):
    program = os.environ.get("WRITE_SWEEP_FIXTURE")
    if not program:
        pytest.skip("WRITE_SWEEP_FIXTURE is not set (run through ctest)")
    sweep = tmp_path / "sweep.mtz"
    subprocess.run([program, str(data_dir / "rs_HEWL_SSAD_24IDC.mtz"), str(sweep)], check=True)
    expected = report_json(hoarscan_report, sweep)
    result = kestrin.analyse(sweep)
    assert expected["exclude_images"], "the fixture should hold ice on some images only"
    assert [list(images) for images in result.exclude_images] == \
        [[e["first_image"], e["last_image"]] for e in expected["exclude_images"]]
    # The program's lines round the same d ranges outwards.
    lines = [f"EXCLUDE_RESOLUTION_RANGE= {math.ceil(d_max * 100) / 100:.2f} "
             f"{math.floor(d_min * 100) / 100:.2f}"
             for d_max, d_min in result.exclude_keeping_images]
    assert lines and lines == expected["xds_exclude_keeping_images"]


def test_unmerged_input_and_its_image_ranges(data_dir, hoarscan_report):
    path = data_dir / "unmerged" / "dials_scratch_AUTOMATIC_DEFAULT_scaled_unmerged_1.mtz"
    expected = report_json(hoarscan_report, path)
    result = kestrin.analyse(path)
    data = expected["data"]
    assert (result.source_format, result.source_observations, result.left_out_observations,
            result.images) == (data["source_format"], data["source_observations"],
                               data["left_out_observations"], data["images"])
    ranges = [{k: v for k, v in r.items() if k not in ("excess_ratios", "calls", "combined_z")}
              for r in expected["image_ranges"]]
    assert len(ranges) == 10 and result.image_ranges == ranges
    assert [list(images) for images in result.exclude_images] == \
        [[e["first_image"], e["last_image"]] for e in expected["exclude_images"]]
    assert [r["last_image"] - r["first_image"] + 1
            for r in kestrin.analyse(path, images_per_range=400).image_ranges] == [400, 400, 25]
    assert kestrin.analyse(path, image_ranges=0).image_ranges == []
    assert kestrin.analyse(path, image_ranges=0, anomalous_pairs=True).kind == "anomalous"
    with pytest.raises(ValueError):
        kestrin.analyse(path, image_ranges=-1)


def with_label_bytes(source, target, label, replacement):
    """A copy of `source` whose column `label` is named `replacement` (bytes of the
    same length), in its COLUMN and COLSRC records."""
    data = source.read_bytes()
    for keyword in (b"COLUMN ", b"COLSRC "):
        record = keyword + label + b" "
        at = data.index(record)
        data = data[:at] + keyword + replacement + b" " + data[at + len(record):]
    target.write_bytes(data)
    return target


def test_text_from_files_that_is_not_utf8(data_dir, tmp_path):
    small = data_dir / "gemmi_5e5z.mtz"
    labelled = with_label_bytes(small, tmp_path / "label.mtz", b"SIGI", b"SIG\xe9")
    assert kestrin.analyse(labelled).labels == ["I", "SIG\ufffd"]

    # A name os.fsdecode gives back as it was: it opens the same file again.
    named = os.fsdecode(os.fsencode(str(tmp_path)) + b"/caf\xe9.mtz")
    with open(named, "wb") as out:
        out.write(small.read_bytes())
    result = kestrin.analyse(named)
    assert result.file == named
    assert kestrin.analyse(result.file).verdict == result.verdict
    assert repr(result) == f"<kestrin.Analysis {named!r}: {result.verdict_line}>"

    with pytest.raises(kestrin.AnalysisError) as raised:
        kestrin.analyse(named.replace("caf", "lost"))
    assert str(raised.value).startswith("File not found "), str(raised.value)
    assert "lost\ufffd.mtz" in str(raised.value)


def test_the_uncompressed_limit_can_be_raised(data_dir, tmp_path):
    packed = tmp_path / "small.mtz.gz"
    with gzip.open(packed, "wb") as out:
        out.write((data_dir / "gemmi_5e5z.mtz").read_bytes())
    with pytest.raises(kestrin.AnalysisError, match="inflates to more than 1000 bytes"):
        kestrin.analyse(packed, max_uncompressed=1000)
    # The tiny file's rings are too thin to judge: the verdict is "undetermined".
    assert kestrin.analyse(packed, max_uncompressed=0).verdict == \
        kestrin.analyse(data_dir / "gemmi_5e5z.mtz").verdict == "undetermined"


def test_ctrl_c_stops_a_long_analysis(tmp_path):
    """SIGINT keeps coming until analyse() ends; the handler raises only while the
    analysis runs on a thread beside this one, which is the case only when the
    signal is looked at during the call, not after it."""
    program = os.environ.get("MAKE_SYNTHETIC_MTZ")
    if not program:
        pytest.skip("MAKE_SYNTHETIC_MTZ is not set (the benchmark programs were not built)")
    path = tmp_path / "large.mtz"
    subprocess.run([program, str(path), "--reflections", "1000000"], check=True,
                   capture_output=True)
    alone = len(os.listdir("/proc/self/task"))
    seen = []

    def handler(number, frame):
        seen.append(len(os.listdir("/proc/self/task")))
        if seen[-1] > alone + 1:  # the sender and the analysis
            raise KeyboardInterrupt

    calling = threading.Event()
    finished = threading.Event()

    def send():
        calling.wait()
        while not finished.is_set():
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.01)

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=send)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            calling.set()
            kestrin.analyse(path)
    finally:
        finished.set()
        sender.join()
        signal.signal(signal.SIGINT, previous)
    # The interrupted call leaves the module as it was.
    assert kestrin.analyse(path).reflections > 0
