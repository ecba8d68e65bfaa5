#!/usr/bin/env python3
"""Checks that every repository path the docs cite exists.

Reads README.md and docs/*.md. What counts as a cited path:

- Where: the words of inline code spans, of indented code blocks (the docs'
  command lines, up to a shell comment), and the targets of Markdown links.
  A command line's words are taken one by one, so `tools/player/play.py
  --fast` cites tools/player/play.py. Fenced blocks are diagrams and script
  examples, not checked.
- What: a word made of letters, digits, `_ . - *` and slashes that has a
  slash or ends in one of EXTENSIONS. Not paths: URLs, options (`-x`),
  assignments (`NAME=value`), absolute paths (outside the repository), and
  anything with other characters (`<format>`, `[FILE]`, `path:N`).
- Skipped as made by the build or the tools, not kept in the repository: a
  path under a build tree (`build/`, `build-thread/`, `BUILD/`), and the
  names in GENERATED.
- Skipped as patterns: names with a one-letter capital placeholder
  (`X_unittest.cc`, `pythonX.Y`).

A path resolves when it names a file or folder from the repository's root or
from the doc's own folder, or is the tail of one (docs cite the module's
files as its includes do, `decode/ConvertPicture.h`, and a file by its bare
name, `FaultPlayback_test.cc`); a path without an extension may name a class
by its header (`playback/FramePacer`); `*` matches as in a shell glob. A
link's target must resolve from the doc's folder, as a reader's browser
resolves it. A slash path whose first folder is nowhere in the repository
(`n/a`, `lib/python3.X/...`, an install location) is not a repository path.
Prints each dead path and exits 1 if there is any.

    check_doc_paths.py [ROOT]        check the tree at ROOT (default: the checkout)
    check_doc_paths.py --self-test   check that planted dead paths are found
"""
import fnmatch
import os
import re
import tree_check

EXTENSIONS = (".cc", ".h", ".py", ".sh", ".md", ".txt", ".cmake", ".supp", ".webm", ".mkv",
              ".dict", ".packets")
# Names the docs cite that the tools write, with the tool that writes them.
GENERATED = {
    "frames.txt": "tools/player/play.py --frames",
    "av1_1080p.webm": "tools/bench/run_all.sh (the benchmarks' clips)",
}
WORD = re.compile(r"^[\w.*-]+(?:/[\w.*-]+)*/?$")
PLACEHOLDER = re.compile(r"(?<![A-Za-z])[A-Z](?![A-Za-z])")
BUILD_TREE = re.compile(r"^build(?:-[\w-]+)?$", re.I)
SPAN = re.compile(r"(`+)(.+?)\1", re.S)
LINK = re.compile(r"\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*(```|~~~)")


def tree(root):
    """The repository's files and folders relative to `root` (without build
    trees and caches), and the names of its folders."""
    paths, folders = set(), set()
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        dirs[:] = [d for d in dirs if d not in (".git", "__pycache__")
                   and not (rel == "." and BUILD_TREE.match(d))]
        folders.update(dirs)
        for name in dirs + files:
            paths.add(os.path.normpath(os.path.join(rel, name)))
    return paths, folders


def cited(text):
    """(line number, word, is a link target) of every candidate the text cites."""
    found = []
    prose = []
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif fenced:
            continue
        elif line.startswith("    "):
            found.extend((number, w, False) for w in line.split(" #")[0].split())
        else:
            prose.append((number, line))
    joined = "\n".join(line for _, line in prose)
    numbers = [number for number, _ in prose]
    for match in SPAN.finditer(joined):
        number = numbers[joined.count("\n", 0, match.start())]
        found.extend((number, w, False) for w in match.group(2).split())
    for match in LINK.finditer(joined):
        number = numbers[joined.count("\n", 0, match.start())]
        found.append((number, match.group(1), True))
    return found


def is_candidate(word):
    if "://" in word or word.startswith(("mailto:", "-", "/")) or "=" in word:
        return False
    if not WORD.match(word):
        return False
    return "/" in word or word.endswith(EXTENSIONS)


def skipped(path):
    parts = [p for p in path.split("/") if p not in ("", ".")]
    if not parts or BUILD_TREE.match(parts[0]):
        return True
    return os.path.basename(path.rstrip("/")) in GENERATED or any(
        PLACEHOLDER.search(p) for p in parts)


def matches(pattern, paths):
    """Paths equal to `pattern` (a glob), or ending in "/" + it."""
    return any(fnmatch.fnmatchcase(p, pattern) or fnmatch.fnmatchcase(p, "*/" + pattern)
               for p in paths)


def resolves(word, doc_dir, paths, folders, link):
    path = os.path.normpath(word.split("#")[0]).replace(os.sep, "/")
    local = os.path.normpath(os.path.join(doc_dir, path))
    if local in paths or (not link and path in paths):
        return True
    if link:
        return False
    if matches(path, paths):
        return True
    if not os.path.splitext(path)[1] and matches(path + ".h", paths):
        return True
    first = path.split("/")[0]
    return "/" in path and first not in folders and first != ".."


def dead_paths(root):
    paths, folders = tree(root)
    docs = ["README.md"] + sorted(
        os.path.join("docs", n) for n in os.listdir(os.path.join(root, "docs")) if n.endswith(".md"))
    dead = []
    for doc in docs:
        with open(os.path.join(root, doc)) as f:
            text = f.read()
        for number, word, link in cited(text):
            if link and ("://" in word or word.startswith(("mailto:", "#"))):
                continue
            if not link and (not is_candidate(word) or skipped(word)):
                continue
            if not resolves(word, os.path.dirname(doc), paths, folders, link):
                dead.append("%s:%d: %s names nothing in the repository" % (doc, number, word))
    return dead


def self_test():
    planted = {
        "README.md": "\n".join([
            "Live: `tools/play.sh --fast`, `decode/Thing.h`, `playback/Pacer`,",
            "`Thing_unittest.cc`, `tests/script/test_*.py`, [a doc](docs/a.md#part).",
            "Skipped: `build/tools/bench/x_bench`, `X_unittest.cc`, `n/a`, `frames.txt`,",
            "`VP_CLIP=clip.webm`, `/proc/self/status`, [site](https://example.org/x.md).",
            "Dead: `tools/gone.sh`, `Gone_unittest.cc`, [missing](docs/missing.md).",
            "",
            "    tools/gone_too.sh [build-dir]   # tools/not_checked.sh",
            "",
            "```python",
            'open("tools/not_checked.py")',
            "```",
            "```",
            " reader --> video decode/convert",
            "```",
        ]),
        "docs/a.md": "[back](../README.md), [wrong](README.md), `decode/Other.h`.\n",
        "tools/play.sh": "",
        "videoplayer/decode/Thing.h": "",
        "videoplayer/playback/Pacer.h": "",
        "tests/unit/decode/Thing_unittest.cc": "",
        "tests/script/test_one.py": "",
    }
    found = tree_check.check_planted(planted, dead_paths)
    expected = ["README.md:5: tools/gone.sh", "README.md:5: Gone_unittest.cc",
                "README.md:5: docs/missing.md", "README.md:7: tools/gone_too.sh",
                "docs/a.md:1: README.md", "docs/a.md:1: decode/Other.h"]
    ok = sorted(found) == sorted(e + " names nothing in the repository" for e in expected)
    return tree_check.self_test_result(found, ok)


if __name__ == "__main__":
    tree_check.run(dead_paths, "doc paths: %d dead", self_test)
