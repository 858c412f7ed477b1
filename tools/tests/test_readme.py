"""The README and docs/ against the tree: the package list is the one the rig
installs, and every page and heading they link to exists."""

import glob
import os
import re
import sys

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)

from riglib.build import PACKAGES, TEST_PACKAGES  # noqa: E402

# tools/rig's first lines install python3 themselves: riglib cannot run
# before it is there.
LAUNCHER_PACKAGES = ["python3"]

FENCED = re.compile(r"^```.*?^```[^\n]*$", re.M | re.S)
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ +(.*?) *$", re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def readme_packages(text):
    """The names in the code block that follows the heading "## Packages"
    before any other heading."""
    m = re.search(r"^## Packages\n((?:(?!^#).)*?)^```\n(.*?)^```", text, re.M | re.S)
    assert m, "README.md has no code block under its heading '## Packages'"
    return m.group(2).split()


def test_readme_lists_the_packages_the_rig_installs():
    listed = readme_packages(read(os.path.join(TOP, "README.md")))
    installed = LAUNCHER_PACKAGES + [n for names, _ in PACKAGES + TEST_PACKAGES
                                     for n in names.split()]
    twice = sorted({n for n in listed if listed.count(n) > 1})
    assert not twice, f"README.md lists {twice} more than once"
    assert set(listed) == set(installed), (
        f"the rig installs {sorted(set(installed) - set(listed))} that README.md does not "
        f"list, and README.md lists {sorted(set(listed) - set(installed))} that it does not "
        "install")


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, spaces to
    hyphens, punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def page_anchors(path):
    return {anchor(h) for h in HEADING.findall(FENCED.sub("", read(path)))}


def links(path):
    """The page's relative links, outside code blocks, as (file, anchor)."""
    found = []
    for target in LINK.findall(FENCED.sub("", read(path))):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, frag = target.partition("#")
        found.append((os.path.normpath(os.path.join(os.path.dirname(path), file))
                      if file else path, frag))
    return found


def test_every_link_of_the_docs_leads_somewhere():
    readme = os.path.join(TOP, "README.md")
    pages = [readme, *sorted(glob.glob(os.path.join(TOP, "docs", "*.md")))]
    broken = []
    for page in pages:
        for file, frag in links(page):
            where = f"{os.path.relpath(page, TOP)} -> {os.path.relpath(file, TOP)}"
            if not os.path.isfile(file):
                broken.append(f"{where}: no such file")
            elif frag and file.endswith(".md") and frag not in page_anchors(file):
                broken.append(f"{where}#{frag}: no such heading")
    assert not broken, "\n".join(broken)
    reached = {file for file, _ in links(readme)}
    unlinked = [os.path.relpath(p, TOP) for p in pages[1:] if p not in reached]
    assert not unlinked, f"README.md links to no {unlinked}"
