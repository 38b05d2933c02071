"""Series of measurements: many photon files acquired with the same options,
each by `fcs-host acquire` in a process of its own (each library keeps one
process-wide state), scheduled by Dask's distributed scheduler on a local
cluster of this machine's cores or on a cluster's scheduler, then pooled and
fitted together by `fcs-host series-fit`.

    fcsphoton.series(["data/"], "out", max_lag="20ms", clock="12.5ns")
    fcsphoton.series(files, "out", client=distributed.Client("tcp://head:8786"))

The build copies this module beside the program as fcs-series.py, which
`fcs-host series` runs with /usr/bin/python3: one file for both. It imports
nothing of the package, so that Dask's workers need only the program.
"""
import hashlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
import uuid

# Each finished folder holds what it was made from: the options and the
# input's identity. A folder without it, or made otherwise, is redone.
RECORD = ".fcs-series-source"
HEADER_BYTES = 65536


class SeriesError(Exception):
    """Input or options that a series cannot run with; nothing was run."""


def _last_error(stderr):
    lines = stderr.strip().splitlines()
    return lines[-1].removeprefix("fcs-host: error: ") if lines else ""


def list_inputs(fcs_host, inputs, out, options):
    """The files of the series with their folders' names, [(path, name)], as
    fcs-host finds them (photon files by content, the rest of the input
    checked, the options checked); raises SeriesError with its message."""
    done = subprocess.run([fcs_host, "series", *inputs, "--out", out, "--list-inputs", *options],
                          capture_output=True, stdin=subprocess.DEVNULL, check=False)
    if done.returncode != 0:
        raise SeriesError(_last_error(done.stderr.decode(errors="replace")) or "the input was refused")
    fields = [os.fsdecode(f) for f in done.stdout.split(b"\0")[:-1]]
    return [(fields[i + 1], fields[i]) for i in range(0, len(fields), 2)]


def input_identity(path):
    """What a folder records of its input: size, modification time and a
    hash of the first bytes (the header of a recorded file)."""
    st = os.stat(path)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read(HEADER_BYTES)).hexdigest()
    return {"path": os.path.realpath(path), "size": st.st_size, "mtime_ns": st.st_mtime_ns,
            "header_sha256": digest}


def _record(options, path):
    return {"options": list(options), "input": input_identity(path)}


def is_finished(folder, options, path):
    """True when the folder holds a complete acquisition of this input, made
    with these options."""
    try:
        with open(os.path.join(folder, RECORD)) as f:
            recorded = json.load(f)
    except (OSError, ValueError):
        return False
    return recorded == _record(options, path) and os.path.isfile(os.path.join(folder, "results.json"))


def _write_record(folder, options, path):
    temporary = os.path.join(folder, f".{RECORD}.{os.getpid()}.tmp")
    with open(temporary, "w") as f:
        json.dump(_record(options, path), f)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, os.path.join(folder, RECORD))


def acquire_arguments(**options):
    """Keyword options as fcs-host takes them: max_lag="20ms" is --max-lag 20ms,
    no_figure=True is --no-figure, channels=[1, 2] is --channels 1,2."""
    args = []
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        if value is True:
            args.append(flag)
        elif value is False or value is None:
            continue
        elif isinstance(value, (list, tuple)):
            args += [flag, ",".join(str(v) for v in value)]
        else:
            args += [flag, str(value)]
    return args


def _die_with_parent():
    # The acquisition ends (SIGTERM: it removes what it wrote) when the
    # worker that started it dies, so that a file redone elsewhere is never
    # written by two processes at once.
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _acquire(fcs_host, cwd, path, folder, options):
    """One file's acquisition, on a worker: `fcs-host acquire`, unchanged."""
    start = time.monotonic()
    done = subprocess.run([fcs_host, "acquire", path, "--out", folder, *options], cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          preexec_fn=_die_with_parent, check=False)
    said = done.stderr.decode(errors="replace").strip().splitlines()
    return {"returncode": done.returncode, "last_line": said[-1] if said else "",
            "seconds": time.monotonic() - start}


def _failure_text(result):
    line = result["last_line"]
    if line.startswith("fcs-host: error: "):
        return _last_error(line)
    if result["returncode"] < 0:
        return f"the acquisition was ended by signal {-result['returncode']}"
    return line or f"the acquisition failed (exit status {result['returncode']})"


def _default_fcs_host():
    if os.environ.get("FCS_HOST"):
        return os.environ["FCS_HOST"]
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "fcs-host"),
                      os.path.join(os.path.dirname(os.path.dirname(here)), "build", "bin", "fcs-host")):
        if os.access(candidate, os.X_OK):
            return candidate
    raise SeriesError("fcs-host not found: give fcs_host= or set FCS_HOST")


class _Progress:
    """Files done of the total, photons per second and the time left, on a
    terminal."""

    def __init__(self, total, shown):
        self.total, self.shown, self.start, self.done, self.photons = total, shown, time.monotonic(), 0, 0

    def file_done(self, folder):
        self.done += 1
        try:
            with open(os.path.join(folder, "results.json")) as f:
                self.photons += json.load(f)["input"]["photons"]
        except (OSError, ValueError, KeyError):
            pass
        if not self.shown:
            return
        elapsed = time.monotonic() - self.start
        left = elapsed / self.done * (self.total - self.done)
        sys.stderr.write(f"\rseries: {self.done} of {self.total} files, {self.photons / elapsed / 1e6:.3g} M photons/s, "
                         f"about {left:.0f} s left   ")
        sys.stderr.flush()

    def end(self):
        if self.shown and self.done:
            sys.stderr.write("\n")


def _client_for(client, jobs, scheduler):
    """The given client, a client of the scheduler, or one of a local cluster
    of `jobs` single-threaded worker processes; and what to close after."""
    if client is not None:
        return client, []
    import logging
    from distributed import Client, LocalCluster
    if scheduler:
        try:
            made = Client(scheduler, timeout="30s")
        except (OSError, TimeoutError, ValueError) as e:
            raise SeriesError(f"cannot reach the Dask scheduler at {scheduler}: {e}") from None
        return made, [made]
    # The workers, and the acquisitions they start, ignore the terminal's
    # Ctrl-C and hang-up (ignored signals stay ignored across exec): this
    # process takes them, ends the workers, and their acquisitions then end
    # as their workers go, removing what they wrote.
    main = threading.current_thread() is threading.main_thread()
    kept = {s: signal.signal(s, signal.SIG_IGN) for s in (signal.SIGINT, signal.SIGHUP)} if main else {}
    try:
        # On the loopback only, without a dashboard; the scheduler's own web
        # server (it has one even so) on a free port, not on 8787, which
        # another cluster may hold.
        cluster = LocalCluster(n_workers=jobs or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
    finally:
        for s, handler in kept.items():
            signal.signal(s, handler)
    made = Client(cluster)
    return made, [made, cluster]


def run_series(inputs, out, options, client=None, jobs=None, scheduler=None, pool_all=False, fcs_host=None,
               progress=None, summary=None):
    """The series: returns (failed files, exit status of series-fit). Raises
    SeriesError before anything runs for bad input or options."""
    fcs_host = os.path.abspath(fcs_host or _default_fcs_host())
    if any(i.startswith("-") for i in inputs):
        raise SeriesError(f"an input may not start with '-': {[i for i in inputs if i.startswith('-')][0]}")
    files = list_inputs(fcs_host, inputs, out, options)
    if os.path.exists(out) and not os.path.isdir(out):
        raise SeriesError(f"the output folder {out} is a file")
    cwd = os.getcwd()
    todo = []
    for path, name in files:
        folder = os.path.join(out, name)
        if not is_finished(folder, options, path):
            if os.path.exists(os.path.join(folder, RECORD)):
                os.remove(os.path.join(folder, RECORD))
            todo.append((path, name, folder))
    status = {name: {"status": "done"} for _, name in files}
    meter = _Progress(len(todo), sys.stderr.isatty() if progress is None else progress)
    if todo:
        import cloudpickle
        from distributed import as_completed
        if __name__ != "__main__":
            # The workers need only fcs-host, not this package.
            cloudpickle.register_pickle_by_value(sys.modules[__name__])
        dask_client, to_close = _client_for(client, jobs, scheduler)
        try:
            os.makedirs(out, exist_ok=True)  # once the engine is there: a scheduler out of reach makes nothing
            run = uuid.uuid4().hex[:8]
            futures = {}
            for path, name, folder in todo:
                future = dask_client.submit(_acquire, fcs_host, cwd, path, folder, options, key=f"acquire-{name}-{run}",
                                            pure=False)
                futures[future] = (path, name, folder)
            for future in as_completed(futures):
                path, name, folder = futures[future]
                try:
                    result = future.result()
                except Exception as e:  # the engine gave up on it: workers died with it again and again
                    result = {"returncode": 1, "last_line": f"the acquisition did not complete on the cluster: {e!r}"}
                if result["returncode"] == 0:
                    _write_record(os.path.join(cwd, folder), options, path)
                    meter.file_done(folder)
                else:
                    status[name] = {"status": "failed", "message": _failure_text(result)}
                    meter.file_done(folder)
        finally:
            meter.end()
            for thing in to_close:
                thing.close()
    failed = []
    plan = {"options": list(options), "files": []}
    for path, name in files:
        entry = {"input": path, "folder": name, **status[name]}
        plan["files"].append(entry)
        if entry["status"] == "failed":
            failed.append(entry)
            message = entry["message"]
            sys.stderr.write(f"fcs-host: error: {message if message.startswith(path) else path + ': ' + message}\n")
    done = subprocess.run([fcs_host, "series-fit", "--out", out, *(["--pool-all"] if pool_all else []), *options],
                          input=json.dumps(plan), text=True, stdout=summary, check=False)
    return failed, done.returncode


def series(inputs, out, client=None, jobs=None, scheduler=None, pool_all=False, fcs_host=None, progress=False,
           **acquire_options):
    """Acquires every photon file of `inputs` (files, or folders of them) into
    out/<name>/ as `fcs-host acquire` does, on the Dask `client` (default: a
    local cluster of `jobs` processes, one per core, or the cluster at
    `scheduler`), then pools and fits them; returns series.json as a dict.
    Keyword options are acquire's options (max_lag="20ms", clock="12.5ns",
    model="all", no_figure=True). Raises SeriesError for bad input or options
    (nothing run) and when the series' outputs could not be written; failed
    files are rows of the result."""
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    _, status = run_series([os.fspath(i) for i in inputs], os.fspath(out), acquire_arguments(**acquire_options),
                           client=client, jobs=jobs, scheduler=scheduler, pool_all=pool_all, fcs_host=fcs_host,
                           progress=progress, summary=subprocess.DEVNULL)
    if status != 0:
        raise SeriesError(f"the series' outputs were not written in {out} (exit status {status})")
    with open(os.path.join(out, "series.json")) as f:
        return json.load(f)


def _interrupted(signal_number, _frame):
    raise KeyboardInterrupt(signal_number)


def main(argv):
    """fcs-host series, after the program checked its options:
    --fcs-host PATH --out DIR [--jobs N] [--scheduler ADDR] [--pool-all]
    --input FILE... -- ACQUIRE OPTIONS."""
    split = argv.index("--")
    own, options = argv[:split], argv[split + 1:]
    settings, inputs, i = {}, [], 0
    while i < len(own):
        if own[i] == "--pool-all":
            settings["pool_all"] = True
            i += 1
            continue
        key, value = own[i][2:].replace("-", "_"), own[i + 1]
        if key == "input":
            inputs.append(value)
        else:
            settings[key] = int(value) if key == "jobs" else value
        i += 2
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, _interrupted)
    try:
        failed, status = run_series(inputs, settings.pop("out"), options, **settings)
    except SeriesError as e:
        sys.stderr.write(f"fcs-host: error: {e}\n")
        return 1
    except KeyboardInterrupt as e:
        number = e.args[0] if e.args and isinstance(e.args[0], int) else signal.SIGINT
        sys.stderr.write("fcs-host: series interrupted: every finished file's folder is complete; "
                         "the same command completes the rest\n")
        sys.stderr.flush()
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        return 128 + number
    return 1 if failed or status != 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
