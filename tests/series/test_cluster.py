"""The same series on a real Dask cluster (a scheduler and two workers on
127.0.0.1) as on the local default, and a worker killed in the middle."""
import re
import subprocess
import time

from conftest import HOST, OPTIONS, PROCESS_SECONDS, read_json

# The libraries' fit run longer makes each acquisition last about a second,
# so that the killed worker dies in the middle of one.
SLOW = [*OPTIONS, "--library-iterations", "40"]

# What a file's acquisition writes apart from timings (summary.txt has them).
COMPARED = ("results.json", "correlation_averaged.csv", "histogram.csv", "trace.csv")
SERIES = ("series.csv", "series_averaged.csv", "series.json")


def outputs(folder, names):
    series = read_json(folder / "series.json")
    files = {n: (folder / n).read_bytes() for n in SERIES}
    for entry in series["files"]:
        for name in COMPARED:
            files[f"{entry['folder']}/{name}"] = (folder / entry["folder"] / name).read_bytes()
    assert sorted(e["folder"] for e in series["files"]) == sorted(names)
    return files


def staging_left(folder):
    return [p for p in folder.rglob("*") if "staging" in p.name]


def test_a_cluster_gives_the_local_series_and_survives_a_killed_worker(repeats, cluster, host):
    names = [f"rep{i}" for i in range(1, 7)]
    local = subprocess.run([str(HOST), "series", "data", "--out", "local", "-j", "2", *SLOW], cwd=repeats,
                           capture_output=True, text=True, timeout=PROCESS_SECONDS)
    assert local.returncode == 0, local.stderr
    remote = subprocess.run([str(HOST), "series", "data", "--out", "remote", "--scheduler", cluster.address, *SLOW],
                            cwd=repeats, capture_output=True, text=True, timeout=PROCESS_SECONDS)
    assert remote.returncode == 0, remote.stderr
    expected = outputs(repeats / "local", names)
    assert outputs(repeats / "remote", names) == expected

    # Again on the cluster, one worker killed once the first file is done:
    # its file is redone on the other worker and nothing differs.
    killed = subprocess.Popen([str(HOST), "series", "data", "--out", "killed", "--scheduler", cluster.address,
                               *SLOW], cwd=repeats, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        while not list((repeats / "killed").glob("*/.fcs-series-source")):
            assert time.monotonic() < deadline and killed.poll() is None, "no file was finished"
            time.sleep(0.05)
        cluster.kill_worker(0)
        out, err = killed.communicate(timeout=PROCESS_SECONDS)
    finally:
        if killed.poll() is None:
            killed.kill()
            killed.wait()
    assert killed.returncode == 0, err
    # The scheduler saw the worker go with work on it.
    removed = [line for line in (cluster.folder / "scheduler.log").read_text().splitlines() if "Remove worker" in line]
    assert any(re.search(r"processing: [1-9]", line) for line in removed), removed
    assert outputs(repeats / "killed", names) == expected
    assert not staging_left(repeats / "killed")
