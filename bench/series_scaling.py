#!/usr/bin/env python3
"""A series of 20 simulated files on this machine's cores, against the same
files acquired one by one, in one run.

Measures, with the same acquire options throughout:
  - the sum of the single-file wall times (`fcs-host acquire`, one after the
    other);
  - the wall time of `fcs-host series -j 2` (and -j 1) on all of them, into a
    fresh folder; their ratios to that sum (-j 2 on two cores: at best 0.5);
  - the series' own cost: its last step alone (a second run, every folder
    finished: the inputs checked, the curves pooled and fitted, the outputs
    written) and the engine's overhead per file, (-j 1 wall - sum of single
    times - last step) / files, which holds the local cluster's start
    spread over the files.

    /usr/bin/python3 bench/series_scaling.py [--files 20] [--duration 5s] [--rounds 2] [--keep DIR]

The machine's other load changes every figure: quote the ratios of one
round, with its load average.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def timed(args, cwd):
    start = time.monotonic()
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default=str(ROOT / "build" / "bin" / "fcs-host"))
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--duration", default="5s")
    parser.add_argument("--rounds", type=int, default=2, help="each round runs every measurement once")
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()
    host = os.path.abspath(args.host)
    work = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="series-bench-"))
    (work / "data").mkdir(parents=True, exist_ok=True)
    options = ["--clock", "12.5ns"]
    try:
        for seed in range(1, args.files + 1):
            path = work / "data" / f"rep{seed:02d}.ipt"
            if not path.exists():
                subprocess.run([host, "simulate", str(path), "--duration", args.duration, "--seed", str(seed)],
                               check=True, stdout=subprocess.DEVNULL)
        files = sorted((work / "data").glob("*.ipt"))[:args.files]
        n = len(files)
        print(f"{n} files of {args.duration}, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
        for round_number in range(1, args.rounds + 1):
            # The same measurements in turn, so that a change of the machine's
            # load falls on all of them alike.
            single = [timed([host, "acquire", str(f), "--out", str(work / "single" / f.stem), *options], work)
                      for f in files]
            total = sum(single)
            walls = {}
            for jobs in (2, 1):
                shutil.rmtree(work / f"j{jobs}", ignore_errors=True)
                walls[jobs] = timed([host, "series", "data", "--out", f"j{jobs}", "-j", str(jobs), *options], work)
            last_step = timed([host, "series", "data", "--out", "j1", "-j", "1", *options], work)
            print(f"round {round_number} (load average {os.getloadavg()[0]:.1f} at its end):")
            print(f"  single-file acquisitions: {total:.1f} s in all ({min(single):.2f} to {max(single):.2f} s each)")
            print(f"  series -j 2: {walls[2]:.1f} s, {walls[2] / total:.2f} of the sum")
            print(f"  series -j 1: {walls[1]:.1f} s, {walls[1] / total:.2f} of the sum")
            print(f"  series' last step alone (every folder finished): {last_step:.2f} s")
            print(f"  engine overhead per file (-j 1): {(walls[1] - total - last_step) / n:.3f} s")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
