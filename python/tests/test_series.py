"""fcsphoton.series: the same series as `fcs-host series`, on a Dask client
that the caller gives, and bad input refused before anything runs."""
import json
import subprocess

import pytest

import fcsphoton

OPTIONS = {"clock": "12.5ns", "max_lag": "2ms", "no_figure": True}


def test_series_on_a_given_client_matches_the_command(host_program, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    data = tmp_path / "data"
    data.mkdir()
    for seed in (1, 2, 3):
        subprocess.run([str(host_program), "simulate", str(data / f"rep{seed}.ipt"), "--duration", "1s", "--seed",
                        str(seed)], check=True, capture_output=True, timeout=120)
    monkeypatch.chdir(tmp_path)
    command = subprocess.run([str(host_program), "series", "data", "--out", "command", "-j", "1", "--clock", "12.5ns",
                              "--max-lag", "2ms", "--no-figure"], capture_output=True, text=True, timeout=300)
    assert command.returncode == 0, command.stderr
    with distributed.Client(processes=False, n_workers=1, threads_per_worker=2, dashboard_address=None) as client:
        result = fcsphoton.series("data", "api", client=client, fcs_host=host_program, **OPTIONS)
    assert result == json.loads((tmp_path / "api" / "series.json").read_text())
    assert (tmp_path / "api" / "series.csv").read_bytes() == (tmp_path / "command" / "series.csv").read_bytes()
    assert [f["pooled"] for f in result["files"]] == [True] * 3
    assert result["global_fit"]["done"]

    with pytest.raises(fcsphoton.SeriesError, match="given twice"):
        fcsphoton.series(["data/rep1.ipt", "data/rep1.ipt"], "again", fcs_host=host_program, **OPTIONS)
    with pytest.raises(fcsphoton.SeriesError, match="--max-lag"):
        fcsphoton.series("data", "again", fcs_host=host_program, clock="12.5ns", max_lag="-1ms")
    assert not (tmp_path / "again").exists()
