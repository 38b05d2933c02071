"""The notebook layer against references computed here with numpy, and
against the example host in C on the same stream."""
import subprocess

import numpy as np
import pytest

import fcsphoton


def _pairs_reference(times, mtau):
    """Pair counts by brute force over photon arrival ticks (lag 0 counts photons)."""
    ticks = np.concatenate(([0], np.cumsum(times, dtype=np.int64)))
    counts = np.zeros(mtau + 1, np.int64)
    for k in range(1, ticks.size):
        j = np.searchsorted(ticks, ticks[k] - mtau)
        np.add.at(counts, ticks[k] - ticks[j:k], 1)
    counts[0] += ticks.size - 1
    return counts


def test_correlate_counts_every_pair_and_normalizes_through_plavenne(stream, lib_dir):
    short = stream[:4000]
    c = fcsphoton.correlate(short, 2.5, 250.0, lib_dir=lib_dir, duty_factor=0.5)
    assert c.mtau == 100 and c.refused == 0
    assert np.array_equal(c.pairs, _pairs_reference(short, 100))
    a, t = float(c.photons), float(c.ticks)
    expected = c.pairs / ((a / t) ** 2 * (t - np.arange(101))) - 1
    assert np.allclose(c.normalized, expected, rtol=1e-12)
    assert np.array_equal(c.lags_ns, 2.5 * np.arange(101))


def test_histogram_and_trace_match_numpy(stream, lib_dir):
    h = fcsphoton.histogram(stream, 0, 200, 7, lib_dir=lib_dir)
    inside = stream[stream <= 200]
    assert np.array_equal(h.counts, np.bincount(inside // 7, minlength=h.counts.size))
    tr = fcsphoton.trace(stream, 300, clock_ns=2.0, block=777, lib_dir=lib_dir)
    ticks = np.concatenate(([0], np.cumsum(stream, dtype=np.int64)))
    closed = int(ticks[-1]) // 300
    assert np.array_equal(tr.photons, np.bincount(ticks // 300, minlength=closed + 1)[:closed])
    assert tr.times_s[1] == pytest.approx(600e-9)


def test_read_ipt_ignores_a_trailing_partial_record(tmp_path):
    path = tmp_path / "t.ipt"
    path.write_bytes(np.array([1, 2**32 - 1], "<u4").tobytes() + b"\x07\x00")
    times = fcsphoton.read_ipt(path)
    assert times.dtype == np.uint32 and times.tolist() == [1, 2**32 - 1]


def test_results_loader_keeps_unknown_sections(tmp_path):
    (tmp_path / "results.json").write_text('{"input": {"photons": 5, "new": 1}, "future": [1, 2]}')
    r = fcsphoton.load_results(tmp_path)
    assert r.input == {"photons": 5, "new": 1} and r.other == {"future": [1, 2]} and r.physical_fits == []


def test_the_c_example_host_agrees(c_example, real_data, lib_dir, tmp_path):
    head = fcsphoton.read_ipt(real_data)[:100000]
    path = tmp_path / "head.ipt"
    head.astype("<u4").tofile(path)
    done = subprocess.run([str(c_example), str(lib_dir), str(path), "3000", "0.02", "7", "5000", str(tmp_path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "photons 100000\n" in done.stdout and "refused 0\n" in done.stdout
    lag, pairs, normalized = np.loadtxt(tmp_path / "correlation.txt", unpack=True)
    c = fcsphoton.correlate(head, 1.0, 3000, duty_factor=0.02, lib_dir=lib_dir)
    assert np.array_equal(pairs, c.pairs) and np.array_equal(normalized, c.normalized)
    counts = np.loadtxt(tmp_path / "histogram.txt", usecols=1)
    assert np.array_equal(counts, fcsphoton.histogram(head, 0, 2800, 7, lib_dir=lib_dir).counts)
    trace = np.loadtxt(tmp_path / "trace.txt")
    assert np.array_equal(trace, fcsphoton.trace(head, 5000, lib_dir=lib_dir).photons)
