#!/usr/bin/env python3
"""Feeding time from Python against the reference host program, in one run.

Runs `fcs-host acquire` on an inter-photon time file and reads the time it
spent feeding the libraries (its summary's "time: ... s feeding the
libraries"), then feeds the same times from Python with the same settings:
through Dromilt alone (Dromilt.feed), and through Dromilt, Quenlith and
Trelvin as the host does. Each side runs --rounds times, alternating; the
fastest round of each is compared.

    build/venv/bin/python bench/python_feed.py [--file F] [--clock-ns T]
"""
import argparse
import pathlib
import re
import subprocess
import tempfile
import time

import numpy as np

import fcsphoton

ROOT = pathlib.Path(__file__).resolve().parents[1]


def host_feed_seconds(host, path, clock_ns, out):
    done = subprocess.run([str(host), "acquire", str(path), "--clock", f"{clock_ns}ns", "--out", str(out),
                           "--no-figure", "--library-iterations", "1"], capture_output=True, text=True, check=True)
    m = re.search(r"([0-9.eE+-]+) s feeding the libraries", done.stdout)
    if not m:
        raise SystemExit("fcs-host's summary has no feeding time")
    return float(m.group(1)), fcsphoton.load_results(out)


def python_feed_seconds(libs, times, mtau, duty_factor, clock_ns, hist, trace_ticks, all_three):
    d, q, t = libs
    acf = np.zeros(mtau + 1, np.int32)
    counts = np.zeros(0, np.int32)
    q.setupQuenlith(*hist)
    counts = np.zeros(q.slots(), np.int32)
    d.setupRealDromilt(mtau, duty_factor, clock_ns)
    t.setupTrelvin(trace_ticks)
    start = time.perf_counter()
    d.feed(acf, times, reset_when_refused=True)
    if all_three:
        q.feed(counts, times)
        t.feed(times)
    seconds = time.perf_counter() - start
    d.freeRealDromilt()
    return seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--file", default=str(ROOT.parent / "shared" / "data" / "topfluorPE.ipt"))
    ap.add_argument("--clock-ns", type=float, default=12.7987)
    ap.add_argument("--host", default=str(ROOT / "build" / "bin" / "fcs-host"))
    ap.add_argument("--lib-dir", default=str(ROOT / "build" / "lib"))
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()

    times = fcsphoton.read_ipt(a.file)
    host, alone, three = [], [], []
    with tempfile.TemporaryDirectory() as out, fcsphoton.Dromilt(a.lib_dir) as d, \
            fcsphoton.Quenlith(a.lib_dir) as q, fcsphoton.Trelvin(a.lib_dir) as t:
        for _ in range(a.rounds):
            seconds, results = host_feed_seconds(a.host, a.file, a.clock_ns, out)
            host.append(seconds)
            c = results.correlator
            mtau, duty = c["largest_lag_ticks"], c["duty_factor"]
            hist = (0, int(10 * times.mean()), max(int(10 * times.mean()) // 400, 1))
            trace_ticks = max(round(1e6 / a.clock_ns), 1)
            alone.append(python_feed_seconds((d, q, t), times, mtau, duty, a.clock_ns, hist, trace_ticks, False))
            three.append(python_feed_seconds((d, q, t), times, mtau, duty, a.clock_ns, hist, trace_ticks, True))
    h = min(host)
    print(f"{times.size} inter-photon times, {mtau} lags, fastest of {a.rounds} rounds each")
    print(f"fcs-host, feeding Dromilt, Quenlith and Trelvin: {h:.3f} s")
    print(f"Python, Dromilt.feed alone: {min(alone):.3f} s ({min(alone) / h:.3f} x fcs-host)")
    print(f"Python, Dromilt, Quenlith and Trelvin feed: {min(three):.3f} s ({min(three) / h:.3f} x fcs-host)")


if __name__ == "__main__":
    main()
