#!/usr/bin/env python3
"""Follows every relative link of the README and the pages in docs/ (files,
folders and #anchors, as GitHub renders the headings) and names each one
that leads nowhere.   check_links.py ROOT  (exit status 1 on a broken link)"""
import pathlib
import re
import sys
import urllib.parse

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def _prose(text):
    """The lines outside fenced code blocks, with inline code blanked out of them."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def anchors(text):
    """The anchors of a page's headings: lower case, punctuation dropped, spaces
    as hyphens, a repeated one numbered -1, -2, ..."""
    seen = {}
    result = set()
    for _, line in _prose(text):
        match = HEADING.match(line)
        if not match:
            continue
        title = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", match.group(2))  # a link: its text
        slug = re.sub(r"[^\w\- ]", "", title.replace("`", "").replace("*", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def broken_links(root):
    root = pathlib.Path(root).resolve()
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    problems = []
    followed = 0
    for page in pages:
        for number, line in _prose(page.read_text(encoding="utf-8")):
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, flags=re.I):
                    continue  # http:, mailto:, ...: not ours to follow
                followed += 1
                path, _, anchor = target.partition("#")
                where = f"{page.relative_to(root)}:{number}: {target}"
                resolved = (page.parent / urllib.parse.unquote(path)).resolve() if path else page
                if root not in resolved.parents and resolved != root:
                    problems.append(f"{where}: leads out of the repository")
                elif not resolved.exists():
                    problems.append(f"{where}: no such file")
                elif anchor and resolved.suffix == ".md" and resolved.is_file() \
                        and anchor not in anchors(resolved.read_text(encoding="utf-8")):
                    problems.append(f"{where}: no heading #{anchor} in {resolved.relative_to(root)}")
    return problems, len(pages), followed


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems, pages, followed = broken_links(sys.argv[1])
    for problem in problems:
        print(problem)
    print(f"{pages} pages, {followed} relative links followed, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
