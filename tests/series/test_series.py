"""fcs-host series on simulated measurements: exact pooling, the global fit
of a titration, outliers, failed files, bad input, resume, interruption,
and progress. (The Python entry is tested with the package, in python/tests.)"""
import os
import pty
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import HOST, OPTIONS, PROCESS_SECONDS, read_csv, read_json, run, simulate


def series(cwd, *args):
    return run(["series", *args, *OPTIONS], cwd=cwd)


@pytest.fixture(scope="module")
def six(repeats):
    """The six repeats and the slow sample as one series."""
    done = series(repeats, "data", "odd", "--out", "six", "-j", "2")
    assert done.returncode == 0, done.stderr
    return repeats / "six", done


def uncorrelated_pairs(folder, rows):
    """(A/T)^2 summed over each bin's lags i of T - i, from the file's own
    counts (A: the photons of its fitted curve, the first one too): the
    normalization that the series adds up."""
    results = read_json(folder / "results.json")
    inp = results["input"]
    photons = next(c["photons_first"] for c in results["curves"] if c["fitted"])
    rate = photons / inp["ticks"]
    sums = []
    for r in rows:
        first = round(float(r["first_lag_ns"]) / inp["clock_ns"])
        last = round(float(r["last_lag_ns"]) / inp["clock_ns"])
        n = last - first + 1
        sums.append(rate * rate * (n * inp["ticks"] - (first + last) * n / 2))
    return sums


def test_six_repeats_pool_to_the_sums_of_their_pair_counts(six):
    out, _ = six
    pooled = read_csv(out / "series_averaged.csv")
    files = {f"rep{i}": read_csv(out / f"rep{i}" / "correlation_averaged.csv") for i in range(1, 7)}
    assert [r["pooled"] for r in read_csv(out / "series.csv")][:6] == ["yes"] * 6
    uncorrelated = {name: uncorrelated_pairs(out / name, rows) for name, rows in files.items()}
    for b, row in enumerate(pooled):
        assert int(row["pairs"]) == sum(int(rows[b]["pairs"]) for rows in files.values())
        expected = int(row["pairs"]) / sum(u[b] for u in uncorrelated.values()) - 1.0
        assert float(row["g"]) == pytest.approx(expected, rel=1e-8, abs=1e-11)
    # Errors from the scatter between six files: near the files' own errors
    # over the square root of six, bin by bin.
    fitted = [b for b, row in enumerate(pooled) if row["in_fit"] == "1"]
    ratios = [float(pooled[b]["g_se"]) / (sum(float(rows[b]["g_se"]) for rows in files.values()) / 6 / 6 ** 0.5)
              for b in fitted]
    assert 0.5 < sorted(ratios)[len(ratios) // 2] < 2.0


def test_one_file_and_the_same_data_twice_pool_to_that_files_curve(repeats, tmp_path):
    (tmp_path / "twice").mkdir()
    shutil.copy(repeats / "data" / "rep1.ipt", tmp_path / "twice" / "a.ipt")
    shutil.copy(repeats / "data" / "rep1.ipt", tmp_path / "twice" / "b.ipt")
    for inputs, out in ((["twice/a.ipt"], "one"), (["twice"], "two")):
        done = series(tmp_path, *inputs, "--out", out)
        assert done.returncode == 0, done.stderr
        pooled = read_csv(tmp_path / out / "series_averaged.csv")
        own = read_csv(tmp_path / out / "a" / "correlation_averaged.csv")
        assert [(r["g"], r["library_fit"]) for r in pooled] == [(r["g"], r["library_fit"]) for r in own]
        copies = 2 if out == "two" else 1
        assert [int(r["pairs"]) for r in pooled] == [copies * int(r["pairs"]) for r in own]


def test_an_outlier_is_flagged_and_left_out_unless_pool_all(six, repeats):
    out, done = six
    rows = {r["folder"]: r for r in read_csv(out / "series.csv")}
    assert rows["slow"]["pooled"].startswith("no: an outlier: diffusion time")
    assert all(rows[f"rep{i}"]["pooled"] == "yes" and rows[f"rep{i}"]["outlier"] == "" for i in range(1, 7))
    assert "robust standard deviations" in done.stdout and "outlier: odd/slow.ipt: diffusion time" in done.stdout
    summary = read_json(out / "series.json")
    assert summary["pooled"]["files"] == [f"rep{i}" for i in range(1, 7)]
    assert "robust standard deviations" in summary["outlier_criterion"]

    every = series(repeats, "data", "odd", "--out", "six-all", "--pool-all")
    assert every.returncode == 0, every.stderr
    rows_all = {r["folder"]: r for r in read_csv(repeats / "six-all" / "series.csv")}
    assert rows_all["slow"]["pooled"] == "yes" and rows_all["slow"]["outlier"].startswith("diffusion time")
    pairs = [int(r["pairs"]) for r in read_csv(repeats / "six-all" / "series_averaged.csv")]
    slow = [int(r["pairs"]) for r in read_csv(out / "slow" / "correlation_averaged.csv")]
    six_only = [int(r["pairs"]) for r in read_csv(out / "series_averaged.csv")]
    assert pairs == [a + b for a, b in zip(six_only, slow)]


def test_a_titration_shares_its_diffusion_time_and_recovers_each_n(tmp_path, host):
    (tmp_path / "titration").mkdir()
    truth = {}
    for k, molecules in enumerate((1, 2, 4, 8, 16)):
        said = simulate(tmp_path / "titration" / f"c{k}.ipt", 11 + k, molecules=molecules)
        td_ms = float(re.search(r"diffusion time: ([0-9.e+-]+) ms", said).group(1))
        truth[f"c{k}"] = float(re.search(r"\(([0-9.e+-]+) seen through the background\)", said).group(1))
    # The count rate follows the concentration: every file is pooled.
    done = series(tmp_path, "titration", "--out", "out", "--pool-all")
    assert done.returncode == 0, done.stderr
    fit = read_json(tmp_path / "out" / "series.json")["global_fit"]
    td = fit["shared"]["tD_ns"]
    # Five files: the covariance error is reported, the jackknife beside it.
    assert fit["done"] and fit["error_reported"] == "covariance" and td["error_jackknife"] > 0
    assert abs(td["value"] - td_ms * 1e6) < 2 * td["error"]
    assert td["error"] < 0.1 * td["value"]
    for entry in fit["files"]:
        n = entry["N"]
        assert n["value"] == pytest.approx(truth[entry["folder"]], rel=0.1)
    assert "global fit" in done.stdout and "tD shared" in done.stdout


def test_failed_files_are_rows_with_one_line_each_and_exit_1(repeats, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    for i in (1, 2, 3):
        shutil.copy(repeats / "data" / f"rep{i}.ipt", data)
    (data / "bad.ipt").write_bytes(bytes(range(256)) * 40)      # a gap beyond what the trace takes
    (data / "cut.ipt").write_bytes(b"\x01\x02")                 # not one whole record
    simulate(data / "short.ipt", 3, duration="1ms")               # shorter than the largest lag
    done = series(tmp_path, "data", "--out", "out")
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 3 and all(line.startswith("fcs-host: error: data/") for line in lines)
    assert {re.search(r"data/(\w+)\.ipt", line).group(1) for line in lines} == {"bad", "cut", "short"}
    rows = {r["folder"]: r for r in read_csv(tmp_path / "out" / "series.csv")}
    for name in ("bad", "cut", "short"):
        assert rows[name]["status"].startswith("failed: ") and rows[name]["pooled"] == "no: it failed"
    assert [rows[f"rep{i}"]["pooled"] for i in (1, 2, 3)] == ["yes"] * 3
    assert (tmp_path / "out" / "series_averaged.csv").exists() and (tmp_path / "out" / "series.json").exists()


@pytest.mark.parametrize("args, message", [
    (["--out", "out"], "needs at least one INPUT"),
    (["data/rep1.ipt", "data/rep1.ipt", "--out", "out"], "is given twice"),
    (["data", "--out", "data/out"], "lies inside the input folder data"),
    (["data/nothing.ipt", "--out", "out"], "data/nothing.ipt: no such file or folder"),
    (["empty", "--out", "out"], "empty: the folder holds no photon file"),
    (["data", "--out", "out", "--max-lag", "-3ms"], "--max-lag"),
    (["data", "--out", "out", "--jobs", "0"], "-j"),
])
def test_bad_input_is_an_error_before_anything_runs(repeats, tmp_path, args, message):
    shutil.copytree(repeats / "data", tmp_path / "data")
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty" / "notes.txt").write_text("not a photon file\n")
    done = series(tmp_path, *args)
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and message in done.stderr, done.stderr
    assert not (tmp_path / "out").exists() and not (tmp_path / "data" / "out").exists()


def mtimes(out, names):
    return {n: (out / n / "results.json").stat().st_mtime_ns for n in names}


def test_a_second_run_completes_only_what_is_missing_or_changed(repeats, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    for i in (1, 2, 3):
        shutil.copy(repeats / "data" / f"rep{i}.ipt", data)
    names = ["rep1", "rep2", "rep3"]
    assert series(tmp_path, "data", "--out", "out").returncode == 0
    first = mtimes(tmp_path / "out", names)
    series_csv = (tmp_path / "out" / "series.csv").read_bytes()
    again = series(tmp_path, "data", "--out", "out")
    assert again.returncode == 0 and mtimes(tmp_path / "out", names) == first
    assert (tmp_path / "out" / "series.csv").read_bytes() == series_csv

    # A folder removed, and an input changed since: those two are redone.
    shutil.rmtree(tmp_path / "out" / "rep1")
    shutil.copy(repeats / "data" / "rep4.ipt", data / "rep3.ipt")
    assert series(tmp_path, "data", "--out", "out").returncode == 0
    now = mtimes(tmp_path / "out", names)
    assert now["rep2"] == first["rep2"] and now["rep3"] != first["rep3"]
    assert read_csv(tmp_path / "out" / "rep3" / "correlation_averaged.csv") != \
        read_csv(repeats / "six" / "rep3" / "correlation_averaged.csv")

    # Other options: every folder is redone.
    done = run(["series", "data", "--out", "out", *OPTIONS[:-1], "--per-decade", "8", "--no-figure"], cwd=tmp_path)
    assert done.returncode == 0
    assert all(a != b for a, b in zip(mtimes(tmp_path / "out", names).values(), now.values()))
    assert len(read_csv(tmp_path / "out" / "series_averaged.csv")) == len(
        read_csv(tmp_path / "out" / "rep1" / "correlation_averaged.csv"))


# Ctrl-C at a terminal reaches the whole foreground process group (the
# workers and their acquisitions too); SIGTERM from another program the
# series alone.
@pytest.mark.parametrize("signal_number, whole_group", [(signal.SIGINT, True), (signal.SIGTERM, False)])
def test_an_interrupted_series_leaves_finished_folders_whole_and_resumes(repeats, tmp_path, signal_number, whole_group):
    slow = [*OPTIONS, "--library-iterations", "40"]
    process = subprocess.Popen([str(HOST), "series", str(repeats / "data"), "--out", "out", "-j", "2", *slow],
                               cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while not list((tmp_path / "out").glob("*/.fcs-series-source")):
            assert time.monotonic() < deadline and process.poll() is None, "no file was finished"
            time.sleep(0.05)
        if whole_group:
            os.killpg(process.pid, signal_number)
        else:
            process.send_signal(signal_number)
        _, err = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == -signal_number
    assert "interrupted" in err and "Traceback" not in err, err
    assert not (tmp_path / "out" / "series.csv").exists()
    # What the killed acquisitions wrote goes with them (they end on their own
    # once their worker is gone).
    deadline = time.monotonic() + 30
    while [p for p in (tmp_path / "out").rglob("*") if "staging" in p.name] and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not [p for p in (tmp_path / "out").rglob("*") if "staging" in p.name]
    finished = [p.parent for p in (tmp_path / "out").glob("*/.fcs-series-source")]
    assert 1 <= len(finished) < 6
    for folder in finished:
        for name in ("results.json", "correlation_averaged.csv", "histogram.csv", "trace.csv", "summary.txt"):
            assert (folder / name).stat().st_size > 0
    kept = {f.name: (f / "results.json").stat().st_mtime_ns for f in finished}
    done = run(["series", str(repeats / "data"), "--out", "out", "-j", "2", *slow], cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert {n: (tmp_path / "out" / n / "results.json").stat().st_mtime_ns for n in kept} == kept
    assert [r["pooled"] for r in read_csv(tmp_path / "out" / "series.csv")] == ["yes"] * 6


def test_progress_on_a_terminal(repeats, tmp_path):
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(HOST), "series", str(repeats / "data"), "--out", "out", "-j", "2", *OPTIONS],
                               cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    shown = b""
    try:
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        process.wait(timeout=PROCESS_SECONDS)
        os.close(controller)
    assert process.returncode == 0
    text = shown.decode()
    assert "series: 6 of 6 files" in text and "M photons/s" in text and "s left" in text
