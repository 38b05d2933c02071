"""Loading the results.json that fcs-host writes beside its other outputs."""
import json
import os
from dataclasses import dataclass, field


@dataclass
class Results:
    """The sections of fcs-host's results.json, each a dict as written
    (numbers in base units: ns, Hz; null for what does not exist). Sections
    that this loader does not name are kept in `other`, so files from newer
    versions load too."""

    input: dict = field(default_factory=dict)
    correlator: dict = field(default_factory=dict)
    library_fit: dict = field(default_factory=dict)
    physical_fit: dict = field(default_factory=dict)
    other: dict = field(default_factory=dict)
    path: str = ""


def load_results(path):
    """Reads results.json, given its path or the output folder that holds it."""
    path = os.fspath(path)
    if os.path.isdir(path):
        path = os.path.join(path, "results.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ValueError(f"{path}: not a JSON object")
    named = {k: data.pop(k) for k in ("input", "correlator", "library_fit", "physical_fit") if k in data}
    for k, v in named.items():
        if v is not None and not isinstance(v, dict):
            raise ValueError(f"{path}: section {k} is not an object")
    return Results(**{k: v or {} for k, v in named.items()}, other=data, path=path)
