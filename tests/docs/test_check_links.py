"""The link check finds each kind of broken link, and passes the kinds of
good ones, on a small tree of pages."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from check_links import anchors, broken_links  # noqa: E402

PAGE = """# Hosts in C and C++

## Photon files (PT3, PTU, Photon-HDF5)

## Notes

## Notes

```
[not a link](missing.md) inside a fence
```
Inline `[not a link](missing.md)` either.
"""


def test_anchors_are_those_github_gives_the_headings():
    assert anchors(PAGE) == {"hosts-in-c-and-c", "photon-files-pt3-ptu-photon-hdf5", "notes", "notes-1"}


@pytest.mark.parametrize("link, broken", [
    ("docs/page.md", None),
    ("docs/page.md#notes-1", None),
    ("docs/page.md#hosts-in-c-and-c", None),
    ("docs/", None),
    ("docs/figure.png", None),
    ("https://example.org/nowhere.md", None),
    ("#top-of-readme", None),
    ("docs/pages.md", "no such file"),
    ("docs/page.md#notes-2", "no heading #notes-2 in docs/page.md"),
    ("#nowhere", "no heading #nowhere in README.md"),
    ("docs/figure.svg", "no such file"),
    ("../outside.md", "leads out of the repository"),
])
def test_each_link_is_followed(tmp_path, link, broken):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "page.md").write_text(PAGE)
    (tmp_path / "docs" / "figure.png").write_bytes(b"\x89PNG")
    (tmp_path / "outside.md").write_text("# Top\n")
    (tmp_path / "README.md").write_text(f"# Top of README\n\nSee [it]({link}) and ![a figure](docs/figure.png).\n")
    problems, pages, followed = broken_links(tmp_path)
    assert (pages, followed) == (2, 1 if link.startswith("https:") else 2)  # the web is not followed
    if broken is None:
        assert problems == []
    else:
        assert problems == [f"README.md:3: {link}: {broken}"]


def test_a_page_in_docs_links_relative_to_its_own_folder(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "README.md").write_text("# Top\n")
    (tmp_path / "docs" / "a.md").write_text("# A\n\n[b](b.md#b) [readme](../README.md#top) [bad](docs/b.md)\n")
    (tmp_path / "docs" / "b.md").write_text("# B\n")
    problems, _, followed = broken_links(tmp_path)
    assert followed == 3
    assert problems == ["docs/a.md:3: docs/b.md: no such file"]
