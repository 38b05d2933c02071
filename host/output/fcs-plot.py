#!/usr/bin/python3
"""Draws the figure of an acquisition of fcs-host from the files in its output
folder (results.json, correlation_averaged.csv, histogram.csv, trace.csv): the
averaged correlation with the physical fit on a logarithmic lag axis (with
--cross, the other curves as lines beside the fitted one), the
weighted residuals of that fit under it, the histogram of inter-photon times,
the time trace, and the libraries' own fit in a panel of its own.

usage: fcs-plot.py FOLDER   (writes FOLDER/figure.png)
Exit status 3 when matplotlib cannot be imported, 4 when the figure cannot be
written (a full disk, say), with one line on standard error that says why."""

import csv
import json
import os
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    import numpy as np
except ImportError as error:
    print(f"fcs-plot.py: {error}", file=sys.stderr)
    sys.exit(3)


def read(folder, name):
    """The columns of a CSV file with a header line, as float arrays; empty
    fields are NaN."""
    path = os.path.join(folder, name)
    with open(path, newline="") as f:
        header = next(csv.reader(f))
    data = np.genfromtxt(path, delimiter=",", skip_header=1, ndmin=2)
    if data.size == 0:
        data = np.empty((0, len(header)))
    return {key: data[:, i] for i, key in enumerate(header)}


def lag_text(ns, _position=None):
    """A lag in ns as a tick label in ns, µs, ms or s."""
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale * 0.999:
            return f"{ns / scale:g} {unit}"
    return f"{ns:g} ns"


def lag_axis(ax):
    ax.set_xscale("log")
    ax.xaxis.set_major_locator(LogLocator(base=10))
    ax.xaxis.set_major_formatter(FuncFormatter(lag_text))
    ax.xaxis.set_minor_formatter(NullFormatter())


def clipped(ax, x, y, low, high, color, label):
    """Points outside the vertical range, drawn at its edge as triangles."""
    above, below = y > high, y < low
    if above.any():
        ax.plot(x[above], np.full(above.sum(), high), "^", color=color, ms=6, clip_on=False,
                label=f"{label} above the range ({above.sum()})")
    if below.any():
        ax.plot(x[below], np.full(below.sum(), low), "v", color=color, ms=6, clip_on=False,
                label=f"{label} below the range ({below.sum()})")


def other_curves(ax, folder, results, low, high):
    """The curves of --cross that were not fitted, as lines within the
    vertical range, each named by its channels."""
    colors = {"A": "tab:green", "B": "tab:purple", "AB": "tab:orange", "BA": "tab:brown", "cross": "tab:blue"}
    for curve in results.get("curves", []):
        if curve["fitted"]:
            continue
        data = read(folder, curve["csv"])
        g = data["g"]
        shown = np.isfinite(g) & (g >= low) & (g <= high)
        pair = ",".join(map(str, curve["first_channels"])) + (" ↔ " if curve["kind"] == "cross_sum" else " → ") + \
            ",".join(map(str, curve["second_channels"]))
        ax.plot(data["lag_ns"][shown], g[shown], ".-", ms=2, lw=0.8, alpha=0.8,
                color=colors.get(curve["name"], "0.5"), label=f"{curve['name']} ({pair})")


def main(folder):
    with open(os.path.join(folder, "results.json")) as f:
        results = json.load(f)
    avg = read(folder, "correlation_averaged.csv")
    hist = read(folder, "histogram.csv")
    trace = read(folder, "trace.csv")
    fits = results["physical_fits"]
    primary = next((m for m in fits if m["best_supported"]), fits[0])

    fig = plt.figure(figsize=(12, 10.5))
    grid = fig.add_gridspec(3, 3, height_ratios=[1.7, 0.6, 1], left=0.07, right=0.98, bottom=0.06, top=0.93,
                            hspace=0.32, wspace=0.25)
    ax = fig.add_subplot(grid[0, :])
    ax_res = fig.add_subplot(grid[1, :], sharex=ax)
    ax_hist = fig.add_subplot(grid[2, 0])
    ax_trace = fig.add_subplot(grid[2, 1])
    ax_lib = fig.add_subplot(grid[2, 2])

    lag, g, se = avg["lag_ns"], avg["g"], avg["g_se"]
    used = avg["in_fit"] > 0
    valued = np.isfinite(g)
    empty = avg["no_pairs"] > 0

    # The vertical range follows the fitted lags; what lies outside it (the
    # detector's afterpulsing at the shortest lags, say) is marked at the edge.
    chosen = used & valued if (used & valued).any() else valued
    if chosen.any():
        low, high = float(np.min(g[chosen] - se[chosen])), float(np.max(g[chosen] + se[chosen]))
        pad = 0.1 * (high - low if high > low else 1.0)
        low, high = low - 2 * pad, high + 4 * pad
    else:
        low, high = -1.0, 1.0
    ax.set_ylim(low, high)
    inside = valued & (g >= low) & (g <= high)
    ax.errorbar(lag[inside & ~used], g[inside & ~used], yerr=se[inside & ~used], fmt="o", ms=3, color="0.55",
                mfc="none", label="averaged, outside the fit")
    ax.errorbar(lag[inside & used], g[inside & used], yerr=se[inside & used], fmt="o", ms=3, color="tab:blue",
                label="averaged, ± standard error")
    clipped(ax, lag[valued], g[valued], low, high, "0.35", "averaged")
    other_curves(ax, folder, results, low, high)
    if empty.any():
        ax.plot(lag[empty], np.full(empty.sum(), low), "x", color="tab:red", ms=6, clip_on=False,
                label=f"no pairs (dead time, {empty.sum()} bins)")
    model = avg["fit"]
    if primary["done"] and np.isfinite(model).any():
        params = primary["parameters"]
        ax.plot(lag[used], model[used], "-", color="tab:red", lw=1.8, label=f"physical fit ({primary['title']})")
        before = ~used & (lag < lag[used].min()) if used.any() else ~used
        if before.any():
            ax.plot(lag[before], np.clip(model[before], low, high), ":", color="tab:red", lw=1.2,
                    label="the fit extended to shorter lags")
    lag_axis(ax)
    ax.set_ylabel("normalized correlation G")
    ax.axhline(0.0, color="0.3", lw=0.6)
    ax.tick_params(labelbottom=False)
    title = "normalized correlation"
    curves = results.get("curves", [])
    if len(curves) > 1:
        title += " of the curve " + next(c["name"] for c in curves if c["fitted"]) + " (the others as lines)"
    if primary["done"]:
        params = primary["parameters"]
        tD, n = (params[key]['text'].split(' (')[0] for key in ('tD_ns', 'N'))
        title += f": {primary['title']}, tD = {tD}, N = {n}"
        for key, name in (("tD2_ns", "tD2"), ("F1", "F1"), ("alpha", "α")):
            if key in params:
                title += f", {name} = {params[key]['text'].split(' (')[0]}"
        if primary.get("describes_curve") is False:
            stretches = primary["fit_quality"]["stretches"]
            where = ""
            if stretches:
                s = stretches[0]
                unit, scale = next(((u, f) for u, f in (("s", 1e9), ("ms", 1e6), ("µs", 1e3))
                                    if (s["first_lag_ns"] * s["last_lag_ns"]) ** 0.5 >= f * 0.999), ("ns", 1.0))
                where = (f": the curve lies {s['first_lag_ns'] / scale:.2g}–{s['last_lag_ns'] / scale:.2g} {unit} "
                         f"{s['curve']} (to {s['extreme_residual']:+.0f} errors)")
            title += f"\nTHE MODEL DOES NOT DESCRIBE THE CURVE{where}"
    ax.set_title(title, fontsize=10, color="tab:red" if primary.get("describes_curve") is False else "black")
    ax.legend(loc="upper right", fontsize=8)

    # Weighted residuals of the physical fit.
    res = avg["residual"]
    ok = np.isfinite(res)
    ax_res.axhline(0.0, color="0.3", lw=0.6)
    for level in (-2, 2):
        ax_res.axhline(level, color="0.6", lw=0.6, ls="--")
    ax_res.plot(lag[ok & used], res[ok & used], "o", ms=3, color="tab:blue")
    ax_res.plot(lag[ok & ~used], res[ok & ~used], "o", ms=3, color="0.55", mfc="none")
    span = max(4.0, float(np.nanmax(np.abs(res[ok & used]))) * 1.2) if (ok & used).any() else 4.0
    ax_res.set_ylim(-span, span)
    clipped(ax_res, lag[ok], res[ok], -span, span, "0.35", "residual")
    lag_axis(ax_res)
    ax_res.set_xlabel("lag")
    ax_res.set_ylabel("(G - fit) / error")
    ax_res.set_title("weighted residuals of the physical fit", fontsize=9)
    if lag.size:
        ax.set_xlim(lag[0] * 0.8, lag[-1] * 1.2)

    # Histogram of inter-photon times, one step per slot.
    starts_us = hist["ipt_ns"] / 1e3
    width_us = starts_us[1] - starts_us[0] if starts_us.size > 1 else 1.0
    ax_hist.stairs(hist["count"], np.append(starts_us, starts_us[-1] + width_us) if starts_us.size else [0.0],
                   fill=True, color="tab:purple")
    if (hist["count"] > 0).any():
        ax_hist.set_yscale("log")
    ax_hist.set_xlabel("inter-photon time (µs)")
    ax_hist.set_ylabel("count per bin")
    ax_hist.set_title("inter-photon time histogram", fontsize=9)

    # Time trace as a count rate.
    if trace["time_s"].size > 1:
        bin_s = trace["time_s"][1] - trace["time_s"][0]
        ax_trace.plot(trace["time_s"], trace["photons"] / bin_s / 1e3, lw=0.5, color="tab:orange")
        ax_trace.set_title(f"time trace ({lag_text(bin_s * 1e9)} bins)", fontsize=9)
    else:
        ax_trace.set_title("time trace", fontsize=9)
    ax_trace.set_xlabel("time (s)")
    ax_trace.set_ylabel("count rate (kHz)")

    # The libraries' own fit, in its own panel: its four coefficients need not
    # describe a diffusion model.
    library = results["library_fit"]
    lib = avg["library_fit"]
    ax_lib.plot(lag[valued], g[valued], ".", ms=3, color="0.55", label="averaged G")
    if np.isfinite(lib).any():
        ax_lib.plot(lag, lib, "--", color="tab:green", lw=1.2, label="fitRealDromilt's curve")
    ax_lib.set_ylim(low, high)
    lag_axis(ax_lib)
    ax_lib.set_xlabel("lag")
    readable = library.get("readable_as_3d_model")
    ax_lib.set_title("libraries' own fit" + ("" if readable else "\n(its coefficients are no diffusion time)"),
                     fontsize=9)
    ax_lib.legend(loc="upper right", fontsize=7)

    fig.suptitle(os.path.basename(results["input"]["file"]), fontsize=11)
    try:
        fig.savefig(os.path.join(folder, "figure.png"), dpi=100)
    except OSError as error:
        print(f"cannot write figure.png: {error.strerror or error}", file=sys.stderr)
        sys.exit(4)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])
