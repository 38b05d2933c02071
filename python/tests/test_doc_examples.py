"""The Python examples of the documentation run as printed, in a fresh
interpreter, on the real measurement and the library files under test: the
full one of docs/python.md and the front page's short one."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _python_page_example():
    """The indented code block of docs/python.md that starts with `import`."""
    text = (ROOT / "docs" / "python.md").read_text(encoding="utf-8")
    for block in re.findall(r"(?:^(?: {4}.*)?\n)+", text, flags=re.M):
        code = textwrap.dedent(block).strip("\n")
        if code.startswith("import "):
            return code
    pytest.fail("docs/python.md has no example that starts with an import")


def _front_page_example():
    """The README's fenced Python block."""
    blocks = re.findall(r"^```python\n(.*?)^```", (ROOT / "README.md").read_text(encoding="utf-8"),
                        flags=re.M | re.S)
    assert len(blocks) == 1, "the README shows one Python example"
    return blocks[0]


def _on_real_data(code, real_data):
    names = re.findall(r'read_ipt\("([^"]+)"\)', code)
    assert len(names) == 1, "the example reads one inter-photon time file"
    return code.replace(f'read_ipt("{names[0]}")', f"read_ipt({str(real_data)!r})")


def _run(code, lib_dir, cwd):
    env = dict(os.environ, FCSPHOTON_LIB_DIR=str(lib_dir))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=cwd,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_the_python_page_example_runs_as_printed(real_data, lib_dir, tmp_path):
    code = _on_real_data(_python_page_example(), real_data)
    # What the example leaves behind, for the checks below.
    code += "\nprint(__import__('json').dumps({'times': int(ipt.size), 'ticks_fed': int(ipt.sum(dtype='u8')),"
    code += " 'counts': [photons, ticks], 'pairs_0': int(acf[0]), 'photons': int(c.photons)}))\n"
    seen = _run(code, lib_dir, tmp_path)
    assert seen["times"] > 50000  # both blocks are fed
    assert seen["counts"] == [seen["times"], seen["ticks_fed"]]
    assert seen["photons"] == seen["times"]
    assert 0 < seen["pairs_0"] <= seen["times"]


def test_the_front_page_example_reads_a_run_of_the_host(real_data, lib_dir, host_program, tmp_path):
    """Run in a folder where fcs-host wrote its default fcs-output/, as the front page's user does."""
    done = subprocess.run([str(host_program), "acquire", str(real_data), "--clock", "12.7987ns", "--max-lag", "1ms",
                           "--no-figure", "--lib-dir", str(lib_dir)],
                          capture_output=True, text=True, cwd=tmp_path, timeout=600)
    assert done.returncode == 0, done.stderr
    results = json.loads((tmp_path / "fcs-output" / "results.json").read_text())
    lines = _on_real_data(_front_page_example(), real_data).rstrip("\n").split("\n")
    td_line = [i for i, line in enumerate(lines) if line.startswith('r.fit()["parameters"]["tD_ns"]["value"]')]
    assert len(td_line) == 1, "the example reads the diffusion time"
    lines[td_line[0]] = "td = " + lines[td_line[0]]
    code = "\n".join(lines) + "\nprint(__import__('json').dumps({'td': td, 'photons': int(c.photons)}))\n"
    seen = _run(code, lib_dir, tmp_path)
    primary = next(f for f in results["physical_fits"] if f["model"] == results["primary_model"])
    assert seen["td"] == primary["parameters"]["tD_ns"]["value"]
    assert seen["photons"] == results["input"]["photons"]
