"""Streaming from numpy: the native loops call the per-photon export once
per time, in order, so they agree with the exports called one by one, with
any split into blocks, and with the reference host program on the real
measurement."""
import csv
import subprocess

import numpy as np
import pytest

import fcsphoton

CLOCK_NS = 12.7987


@pytest.fixture(scope="module")
def host_run(host_program, real_data, tmp_path_factory):
    """fcs-host's acquisition of the real measurement, up to 2 ms."""
    out = tmp_path_factory.mktemp("fcs-host")
    args = [str(host_program), "acquire", str(real_data), "--clock", f"{CLOCK_NS}ns", "--max-lag", "2ms",
            "--out", str(out), "--no-figure", "--library-iterations", "1"]
    usage = subprocess.run([str(host_program), "help"], capture_output=True, text=True).stdout
    if "--per-lag" in usage:  # the per-lag table is written on request only
        args.append("--per-lag")
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return out


def _pairs_of(path):
    with open(path, newline="") as f:
        rows = csv.reader(f)
        header = next(rows)
        column = header.index("pairs")
        return np.array([int(r[column]) for r in rows], np.int64)


def test_real_measurement_pair_counts_equal_the_reference_hosts_at_every_lag(host_run, real_times, lib_dir):
    expected = _pairs_of(host_run / "correlation.csv")
    results = fcsphoton.load_results(host_run)
    mtau = results.correlator["largest_lag_ticks"]
    assert expected.size == mtau + 1
    with fcsphoton.Dromilt(lib_dir) as d:
        acf = np.zeros(mtau + 1, np.int32)
        d.setupRealDromilt(mtau, results.correlator["duty_factor"], CLOCK_NS)
        refused = d.feed(acf, real_times, reset_when_refused=True)
        photons, ticks = d.counts()
    assert refused == results.correlator["refused_steps"]
    assert np.array_equal(acf, expected)
    assert photons == real_times.size and ticks == int(real_times.sum(dtype=np.uint64))
    # The notebook layer takes the same steps to the same counts.
    c = fcsphoton.correlate(real_times, CLOCK_NS, 2e6, lib_dir=lib_dir,
                            duty_factor=results.correlator["duty_factor"])
    assert c.mtau == mtau and np.array_equal(c.pairs, expected)


def test_results_json_loads_with_its_sections(host_run, real_times):
    r = fcsphoton.load_results(host_run / "results.json")
    assert r.input["inter_photon_times"] == real_times.size
    assert r.input["clock_ns"] == pytest.approx(CLOCK_NS)
    assert r.correlator["largest_lag_ticks"] == int(2e6 / CLOCK_NS)
    assert set(r.library_fit) >= {"amplitude_pairs", "characteristic_lag_ns", "mean_squared_error"}
    # Every section the program writes has its own field; none is left to `other`.
    assert set(r.other) == {"program"}
    assert r.physical_fits and r.fit()["model"] == r.primary_model
    assert r.fit()["parameters"]["tD_ns"]["value"] > 0
    assert "dead_time" in r.artefacts and "first_lag_ns" in r.fit_range
    with pytest.raises(KeyError, match="2d-triplet"):
        r.fit("2d-triplet")


def _split(values, seed):
    """`values` cut into blocks of random sizes, empty ones included."""
    rng = np.random.default_rng(seed)
    cuts = np.sort(rng.integers(0, values.size + 1, 25))
    return np.split(values, cuts)


# Per library: (set up, feed a block, the result so far), fed once whole and
# once in blocks from a fresh load each time.
def _dromilt(lib):
    acf = np.zeros(301, np.int32)
    lib.setupRealDromilt(300, 0.05, 1.0)
    refused = []
    return (lambda block: refused.append(lib.feed(acf, block, reset_when_refused=True)),
            lambda: (acf.copy(), lib.counts(), sum(refused)))


def _quenlith(lib):
    counts = np.zeros(0, np.int32)
    lib.setupQuenlith(0, 200, 7)
    counts = np.zeros(lib.slots(), np.int32)
    return lambda block: lib.feed(counts, block), lambda: counts.copy()


def _trelvin(lib):
    lib.setupTrelvin(250)
    closed = []
    return lambda block: closed.append(lib.feed(block)), lambda: tuple(np.concatenate(c) for c in zip(*closed))


def _corvanel(lib):
    lib.setupRealACF(300, 0.05, 1.0)
    window = (np.zeros(16, np.int32), np.zeros(301, np.int32), np.zeros(1, np.int32))
    seen = []

    def feed(block):
        signed = block.view(np.int32)
        lib.feed(signed)
        lib.feed_arrays(*window, 300, 15, signed)
        seen.append(None)

    def result():
        lib.writeRealACFraw2CSV("/dev/null")  # reads the state; nothing to compare in the file
        return tuple(a.copy() for a in window)

    return feed, result


def _quenbar(lib):
    lib.setupQuenbar(0, 300, 9)
    arr = np.zeros(300 // 9 + 1, np.int32)

    def feed(block):
        lib.feed(block.view(np.int32))
        lib.feed_array(arr, block)

    return feed, lambda: (lib.histogram(), arr.copy())


@pytest.mark.parametrize("cls, setup", [
    (fcsphoton.Dromilt, _dromilt), (fcsphoton.Quenlith, _quenlith), (fcsphoton.Trelvin, _trelvin),
    (fcsphoton.Corvanel, _corvanel), (fcsphoton.Quenbar, _quenbar)], ids=lambda v: getattr(v, "NAME", ""))
def test_blocks_as_they_arrive_give_the_counts_of_one_array(cls, setup, stream, lib_dir):
    results = []
    for blocks in ([stream], _split(stream, 1), _split(stream, 2)):
        with cls(lib_dir) as lib:
            feed, result = setup(lib)
            for b in blocks:
                feed(b)
            results.append(result())
    flat = [np.concatenate([np.ravel(np.asarray(x, dtype=np.int64)) for x in _leaves(r)]) for r in results]
    assert flat[0].size > 0
    for other in flat[1:]:
        assert np.array_equal(flat[0], other)


def _leaves(value):
    if isinstance(value, tuple):
        for v in value:
            yield from _leaves(v)
    else:
        yield value


def test_feed_calls_the_export_once_per_time_in_order(stream, open_library):
    """The native loops against the same exports called one by one from Python."""
    d = open_library(fcsphoton.Dromilt)
    short = stream[:3000]
    by_feed, by_call = np.zeros(201, np.int32), np.zeros(201, np.int32)
    d.setupRealDromilt(200, 0.05, 1.0)
    d.feed(by_feed, short)
    fed = d.counts()
    d.setupRealDromilt(200, 0.05, 1.0)
    for t in short:
        d.realACFrawArrIO(by_call, int(t))
    assert np.array_equal(by_feed, by_call) and d.counts() == fed == (3000, int(short.sum()))

    t = open_library(fcsphoton.Trelvin)
    t.setupTrelvin(100)
    photons, empty = t.feed(short)
    t.setupTrelvin(100)
    one_by_one, slot = [], np.zeros(1, np.int32)
    for tau in short:
        r = t.trelvin(int(tau), slot)
        if r != -32000:
            one_by_one.append((r, int(slot[0])))
    assert list(zip(photons.tolist(), empty.tolist())) == one_by_one and len(one_by_one) > 100


def test_refused_steps_are_counted_and_a_new_window_follows_on_request(open_library):
    d = open_library(fcsphoton.Dromilt)
    acf = np.zeros(11, np.int32)
    d.setupRealDromilt(10, 0.0, 1.0)  # room for one earlier photon
    assert d.feed(acf, np.array([3, 4, 2], np.uint32)) == 2  # the window stays full
    assert acf[0] == 1 and acf[3] == 1 and d.counts() == (3, 9)
    acf[:] = 0
    d.setupRealDromilt(10, 0.0, 1.0)
    assert d.feed(acf, np.array([3, 4, 2], np.uint32), reset_when_refused=True) == 1
    assert acf[0] == 2 and acf[3] == 1 and acf[2] == 1  # 2 counted in the new window
