#!/usr/bin/env python3
"""The figure of a series, series.png, from series.json and
series_averaged.csv in the folder given: every pooled file's curve overlaid
with the pooled curve and its fit, and each file's diffusion time and number
of molecules (its own fit) with the global fit's values.

Exit status 3 when matplotlib cannot be imported, 4 when the figure cannot be
written (its last line says why).
"""
import csv
import json
import os
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.stderr.write("matplotlib is not installed\n")
    sys.exit(3)


def column(rows, name):
    return [float(r[name]) if r[name] != "" else float("nan") for r in rows]


def parameter(fit, key, field):
    try:
        value = fit["parameters"][key][field]
    except (KeyError, TypeError):
        return float("nan")
    return float("nan") if value is None else value


def main(folder):
    with open(os.path.join(folder, "series.json")) as f:
        series = json.load(f)
    with open(os.path.join(folder, "series_averaged.csv")) as f:
        rows = list(csv.DictReader(f))
    lag_ms = [x / 1e6 for x in column(rows, "lag_ns")]
    fig, (curves, times, numbers) = plt.subplots(1, 3, figsize=(15, 4.8), gridspec_kw={"width_ratios": [2, 1, 1]})

    pooled = [e for e in series["files"] if e["pooled"]]
    for e in pooled:
        curves.plot(lag_ms, [float("nan") if v is None else v for v in e["curve"]["g"]], lw=0.7, alpha=0.45)
    curves.errorbar(lag_ms, column(rows, "g"), yerr=column(rows, "g_se"), fmt="o", ms=3, color="black",
                    label=f"pooled ({len(pooled)} files)")
    fit = [(x, y) for x, y, used in zip(lag_ms, column(rows, "fit"), column(rows, "in_fit")) if used == 1]
    if fit:
        curves.plot([x for x, _ in fit], [y for _, y in fit], color="red", lw=1.5, label="fit of the pooled curve")
    curves.set_xscale("log")
    curves.set_xlabel("lag (ms)")
    curves.set_ylabel("G(lag)")
    curves.legend(fontsize=8)

    names = [e["folder"] for e in series["files"] if e["status"] == "done"]
    done = [e for e in series["files"] if e["status"] == "done"]
    x = range(len(done))
    colours = ["tab:blue" if e["pooled"] else "tab:red" for e in done]
    glob = series.get("global_fit") or {}
    tds = [parameter(e["fit"], "tD_ns", "value") for e in done]
    in_us = max([t for t in tds if t == t] or [0]) < 1e6
    td_scale, td_label = (1e-3, "tD (µs)") if in_us else (1e-6, "tD (ms)")
    for axis, key, scale, label in ((times, "tD_ns", td_scale, td_label), (numbers, "N", 1.0, "N")):
        for k, e in enumerate(done):
            axis.errorbar([k], [parameter(e["fit"], key, "value") * scale],
                          yerr=[parameter(e["fit"], key, "error") * scale], fmt="o", color=colours[k])
        axis.set_xticks(list(x))
        axis.set_xticklabels(names, rotation=60, ha="right", fontsize=7)
        axis.set_ylabel(label)
    if glob.get("done"):
        td = glob["shared"]["tD_ns"]
        times.axhline(td["value"] * td_scale, color="black", lw=1, label="global fit")
        times.legend(fontsize=8)
        by_folder = {g["folder"]: g["N"]["value"] for g in glob["files"]}
        numbers.plot([k for k, e in enumerate(done) if e["folder"] in by_folder],
                     [by_folder[e["folder"]] for e in done if e["folder"] in by_folder], "k_", ms=14,
                     label="global fit")
        numbers.legend(fontsize=8)
    fig.suptitle(f"series of {len(series['files'])} files (red: not pooled)")
    fig.tight_layout()
    try:
        fig.savefig(os.path.join(folder, "series.png"), dpi=100)
    except OSError as e:
        sys.stderr.write(f"cannot write series.png: {e.strerror}\n")
        sys.exit(4)


if __name__ == "__main__":
    main(sys.argv[1])
