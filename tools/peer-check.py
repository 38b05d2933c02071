#!/usr/bin/python3
"""Cross-checks fcs-host's physical fits with an independent correlator and
fitter: the photon times of an inter-photon time file binned into a count
trace, correlated with multipletau (normalized), and the 2D and 3D models
fitted with scipy's curve_fit over the same lag range, weighted by the
standard errors of fcs-host's averaged curve interpolated to these lags.

usage: peer-check.py FILE.ipt CLOCK_NS FCS_HOST_OUTPUT_FOLDER [BIN_TICKS]
Needs Debian's python3-multipletau and python3-scipy."""

import json
import sys

import multipletau
import numpy as np
from scipy.optimize import curve_fit


def model(kind, kappa):
    def g(t, offset, amplitude, td):
        d = 1.0 / (1.0 + t / td)
        if kind == "3d":
            d /= np.sqrt(1.0 + t / (kappa * kappa * td))
        return offset + amplitude * d
    return g


def main(path, clock_ns, folder, bin_ticks=79):
    gaps = np.fromfile(path, dtype="<u4").astype(np.int64)
    times = np.concatenate(([0], np.cumsum(gaps)))
    counts = np.bincount(times // bin_ticks).astype(float)
    corr = multipletau.autocorrelate(counts, m=16, deltat=bin_ticks * clock_ns, normalize=True)
    lag, g = corr[1:, 0], corr[1:, 1]
    # A bin of width w correlates the lag window t - w .. t + w; at lags of
    # several bins that window's mean is close to G(t).
    with open(f"{folder}/results.json") as f:
        results = json.load(f)
    first, last = results["fit_range"]["first_lag_ns"], results["fit_range"]["last_lag_ns"]
    avg = np.genfromtxt(f"{folder}/correlation_averaged.csv", delimiter=",", names=True)
    ok = np.isfinite(avg["g_se"]) & (avg["g_se"] > 0)
    keep = (lag >= max(first, 4 * bin_ticks * clock_ns)) & (lag <= last)
    se = np.interp(lag[keep], avg["lag_ns"][ok], avg["g_se"][ok])
    print(f"multipletau: {keep.sum()} lags from {lag[keep][0] / 1e3:.3g} us to {lag[keep][-1] / 1e6:.3g} ms "
          f"(bins of {bin_ticks} ticks)")
    for fit in results["physical_fits"]:
        if fit["model"] not in ("2d", "3d") or not fit["done"]:
            continue
        kappa = fit["parameters"].get("kappa", {"value": 5.0})["value"]
        p0 = [0.0, g[keep][0], 1e6]
        p, cov = curve_fit(model(fit["model"], kappa), lag[keep], g[keep], p0=p0, sigma=se, absolute_sigma=True)
        td, n = p[2], 1.0 / p[1]
        ours = fit["parameters"]
        td_err, n_err = ours["tD_ns"]["error"], ours["N"]["error"]
        print(f"{fit['model']}: multipletau + scipy tD {td / 1e6:.4f} ms, N {n:.3f}; fcs-host tD "
              f"{ours['tD_ns']['value'] / 1e6:.4f} ms, N {ours['N']['value']:.3f}; differences "
              f"{(td - ours['tD_ns']['value']) / td_err:+.2f} and {(n - ours['N']['value']) / n_err:+.2f} "
              f"reported errors")


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1], float(sys.argv[2]), sys.argv[3], *(int(a) for a in sys.argv[4:]))
