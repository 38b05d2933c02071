"""Loading the results.json that fcs-host writes beside its other outputs."""
import json
import os
from dataclasses import dataclass, field, fields


@dataclass
class Results:
    """The sections of fcs-host's results.json as written (numbers in base
    units: ns, Hz; None for what does not exist): `input`, `correlator`,
    `library_fit`, `fit_range` and `artefacts` as dicts, `warnings` and
    `physical_fits` (one dict per model fitted) and `curves` (one dict per
    binned curve: the merged one, or the five of --cross, each with its
    photons, file, artefacts and fits) as lists, `primary_model` the key of
    the model the summary reports first. Sections that this loader
    does not name are kept in `other`, so files from newer versions load
    too."""

    input: dict = field(default_factory=dict)
    correlator: dict = field(default_factory=dict)
    library_fit: dict = field(default_factory=dict)
    fit_range: dict = field(default_factory=dict)
    artefacts: dict = field(default_factory=dict)
    warnings: list = field(default_factory=list)
    physical_fits: list = field(default_factory=list)
    curves: list = field(default_factory=list)
    primary_model: str = ""
    other: dict = field(default_factory=dict)
    path: str = ""

    def fit(self, model=None):
        """The physical fit of `model` ("3d", "2d", "3d-triplet",
        "3d-anomalous", "2d-two-triplet", ...), by default the primary
        model's; KeyError when that model was not fitted. Its
        "describes_curve" says whether the model describes the curve."""
        model = model or self.primary_model
        for f in self.physical_fits:
            if f.get("model") == model:
                return f
        raise KeyError(f"no physical fit of model {model!r} in {self.path or 'these results'}")


def load_results(path):
    """Reads results.json, given its path or the output folder that holds it."""
    path = os.fspath(path)
    if os.path.isdir(path):
        path = os.path.join(path, "results.json")
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ValueError(f"{path}: not a JSON object")
    named = {}
    # The sections are Results' fields, each of the kind its field declares.
    for f in fields(Results):
        if f.name in ("other", "path") or f.name not in data:
            continue
        v = data.pop(f.name)
        if v is not None and not isinstance(v, f.type):
            raise ValueError(
                f"{path}: section {f.name} is not {'an object' if f.type is dict else 'a ' + f.type.__name__}")
        if v is not None:
            named[f.name] = v
    return Results(**named, other=data, path=path)
