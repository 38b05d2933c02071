"""read_photons, binned_pairs and correlation_curves: fcs-host's readers and
pair counter from Python, against the program's own outputs and a brute-force
count of pairs."""
import json
import subprocess

import numpy as np
import pytest

import fcsphoton

from conftest import REAL_DATA

PT3 = REAL_DATA.parent / "topfluorPE_2_1_1_1.pt3"


@pytest.fixture(scope="module")
def pt3():
    if not PT3.exists():
        pytest.skip(f"{PT3} is missing")
    return PT3


def brute_force(x, y, first, last):
    """Pairs per bin by looking at every pair (x earlier, y later; y None: distinct pairs of x)."""
    counts = np.zeros(len(first), np.uint64)
    if y is None:
        for j in range(len(x)):
            lags = x[j] - x[:j]
            for b, (f, l) in enumerate(zip(first, last)):
                counts[b] += np.count_nonzero((lags >= f) & (lags <= l))
        return counts
    for t in y:
        lags = t - x[x <= t]
        for b, (f, l) in enumerate(zip(first, last)):
            counts[b] += np.count_nonzero((lags >= f) & (lags <= l))
    return counts


def test_binned_pairs_counts_every_pair_exactly():
    rng = np.random.default_rng(4)
    x = np.sort(rng.integers(0, 5000, 700))
    y = np.sort(rng.integers(0, 5000, 500))
    first, last = [0, 1, 2, 5, 40, 3], [0, 1, 4, 39, 400, 100]
    assert np.array_equal(fcsphoton.binned_pairs(x, first=first, last=last), brute_force(x, None, first, last))
    assert np.array_equal(fcsphoton.binned_pairs(x, y, first=first, last=last), brute_force(x, y, first, last))
    assert fcsphoton.binned_pairs(x, first=first, last=last).dtype == np.uint64


@pytest.mark.parametrize("x, first, last, message", [
    ([3, 1], [1], [2], "x must be sorted"),
    ([1, 2], [3], [2], "no lag range"),
    ([1.5], [1], [2], "whole ticks"),
])
def test_binned_pairs_refuses_what_it_cannot_count(x, first, last, message):
    with pytest.raises(ValueError, match=message):
        fcsphoton.binned_pairs(np.array(x), first=first, last=last)


def test_read_photons_gives_the_readers_photons(pt3, real_times, lib_dir):
    p = fcsphoton.read_photons(pt3, lib_dir=lib_dir)
    assert (p.format, p.record_type) == ("PicoHarp PT3", "PicoHarp T3")
    assert p.ticks.dtype == np.uint64 and p.ticks[0] == 0
    # The same photons as the inter-photon time file converted from it.
    assert np.array_equal(np.diff(p.ticks), real_times.astype(np.uint64))
    assert set(np.unique(p.channels)) == {1, 2}
    one = fcsphoton.read_photons(pt3, channels=[2], lib_dir=lib_dir)
    assert one.ticks.size == np.count_nonzero(p.channels == 2)
    assert np.array_equal(one.ticks, p.ticks[p.channels == 2] - p.ticks[p.channels == 2][0])


def test_read_photons_raises_the_hosts_message(tmp_path, lib_dir):
    empty = tmp_path / "empty.ptu"
    empty.write_bytes(b"")
    with pytest.raises(ValueError, match="empty.ptu is empty"):
        fcsphoton.read_photons(empty, lib_dir=lib_dir)
    with pytest.raises(ValueError, match="channel 40 does not exist"):
        fcsphoton.read_photons(PT3, channels=[40], lib_dir=lib_dir)


def test_correlation_curves_match_the_host_program(pt3, host_program, lib_dir, tmp_path):
    """Bin for bin, the pairs and G of fcs-host's five curves."""
    out = tmp_path / "out"
    subprocess.run([str(host_program), "acquire", str(pt3), "--cross", "1:2", "--max-lag", "5ms", "--linear-lag",
                    "20us", "--no-figure", "--out", str(out)], check=True, capture_output=True)
    results = json.loads((out / "results.json").read_text())
    curves = fcsphoton.correlation_curves(pt3, cross=([1], [2]), max_lag_ns=5e6, lib_dir=lib_dir)
    for c in results["curves"]:
        mine = curves[c["name"]]
        table = np.genfromtxt(out / c["csv"], delimiter=",", names=True)
        assert np.array_equal(mine.first_ticks, table["first_lag_ticks"])
        assert np.array_equal(mine.pairs, table["pairs"]), c["name"]
        assert np.allclose(mine.g, table["g"], rtol=1e-9, atol=1e-12, equal_nan=True), c["name"]
        ok = np.isfinite(table["g_se"])
        assert np.allclose(mine.g_se[ok], table["g_se"][ok], rtol=0.3), c["name"]
        assert (mine.photons_first, mine.photons_second) == (c["photons_first"], c["photons_second"])
