"""The README's Python example runs as printed, in a fresh interpreter, on the
real measurement and the library files under test."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def _python_example():
    """The indented code block of the README's Python section that starts with `import`."""
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Python (fcsphoton)\n", 1)[1].split("\n## ", 1)[0]
    for block in re.findall(r"(?:^(?: {4}.*)?\n)+", section, flags=re.M):
        code = textwrap.dedent(block).strip("\n")
        if code.startswith("import "):
            return code
    pytest.fail("README.md's Python section has no example that starts with an import")


def test_the_readme_python_example_runs_as_printed(real_data, lib_dir, tmp_path):
    code = _python_example()
    names = re.findall(r'read_ipt\("([^"]+)"\)', code)
    assert len(names) == 1, "the example reads one inter-photon time file"
    code = code.replace(f'read_ipt("{names[0]}")', f"read_ipt({str(real_data)!r})")
    # What the example leaves behind, for the checks below.
    code += "\nprint(__import__('json').dumps({'times': int(ipt.size), 'ticks_fed': int(ipt.sum(dtype='u8')),"
    code += " 'counts': [photons, ticks], 'pairs_0': int(acf[0]), 'photons': int(c.photons)}))\n"
    env = dict(os.environ, FCSPHOTON_LIB_DIR=str(lib_dir))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["times"] > 50000  # both blocks are fed
    assert seen["counts"] == [seen["times"], seen["ticks_fed"]]
    assert seen["photons"] == seen["times"]
    assert 0 < seen["pairs_0"] <= seen["times"]
