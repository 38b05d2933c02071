#!/usr/bin/env python3
"""Draws the normalized correlation of an inter-photon time file (by default
the real measurement ../shared/data/topfluorPE.ipt, 12.7987 ns ticks) with
matplotlib: every lag from 1 us to 10 ms, and the lags pooled on a logarithmic
axis. (Below 1 us the detectors' dead time and afterpulsing dominate.)

    build/venv/bin/python python/examples/plot_correlation.py [FILE] [--clock-ns T] [--out PNG]
"""
import argparse
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import fcsphoton  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def pooled(lags_ns, pairs, photons, ticks, per_decade=10):
    """The normalized correlation over quasi-logarithmic lag bins (lag 0 left
    out): pooled pair counts over the pairs that uncorrelated photons give."""
    edges = np.unique(np.round(np.logspace(0, np.log10(lags_ns.size), per_decade * 8)).astype(np.int64))
    edges = edges[edges < lags_ns.size]
    rate = photons / ticks
    x, g = [], []
    for lo, hi in zip(edges[:-1], edges[1:]):
        i = np.arange(lo, hi)
        x.append(lags_ns[i].mean())
        g.append(pairs[i].sum() / (rate**2 * (ticks - i).sum()) - 1)
    return np.array(x), np.array(g)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file", nargs="?", default=str(ROOT.parent / "shared" / "data" / "topfluorPE.ipt"))
    ap.add_argument("--clock-ns", type=float, default=12.7987)
    ap.add_argument("--min-lag-ns", type=float, default=1e3)
    ap.add_argument("--max-lag-ns", type=float, default=1e7)
    ap.add_argument("--out", default="correlation.png")
    a = ap.parse_args()

    ipt = fcsphoton.read_ipt(a.file)
    c = fcsphoton.correlate(ipt, a.clock_ns, a.max_lag_ns)
    x, g = pooled(c.lags_ns, c.pairs.astype(np.float64), c.photons, c.ticks)
    first = int(np.searchsorted(c.lags_ns, a.min_lag_ns))
    keep = x >= a.min_lag_ns

    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.semilogx(c.lags_ns[first:] * 1e-6, c.normalized[first:], ",", color="0.75", label="every lag")
    ax.semilogx(x[keep] * 1e-6, g[keep], "o-", ms=3, label="pooled lags")
    ax.axhline(0, color="0.5", lw=0.5)
    ax.set_ylim(min(g[keep].min(), 0) - 0.1, g[keep].max() * 1.5 + 0.05)
    ax.set_xlabel("lag (ms)")
    ax.set_ylabel("G(lag)")
    ax.set_title(f"{pathlib.Path(a.file).name}: {c.photons} photons, {c.refused} refused steps")
    ax.legend()
    fig.tight_layout()
    fig.savefig(a.out, dpi=120)
    print(f"wrote {a.out}")


if __name__ == "__main__":
    main()
