#!/usr/bin/env python3
"""Lists every file a doc names that the tree does not hold.

A name is a `quoted` token with a slash or a file extension; braces expand
(`app/x.{h,cpp}`), a `<placeholder>` or `*` stands for any file that exists.
A name relative to desktop/src, a doc's folder or the repository all count.
Exit 1 when one is missing."""
import glob, itertools, os, re, sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = sys.argv[1:] or ["README.md", *sorted(glob.glob("docs/*.md", root_dir=ROOT))]
BASES = ["", "desktop/src/", "desktop/"]
EXT = re.compile(r"\.(h|cpp|inc|sh|py|md|txt|cmake|supp)$")


def expand(name):
    m = re.search(r"\{([^{}]*)\}", name)
    if not m:
        return [name]
    return list(itertools.chain.from_iterable(
        expand(name[:m.start()] + alt + name[m.end():]) for alt in m.group(1).split(",")))


def exists(name):
    pattern = re.sub(r"<[^>]*>", "*", name)
    for base in BASES:
        # A program is named by its source (`bench/first_frame_bench`).
        if glob.glob(os.path.join(ROOT, base, pattern)) or \
                glob.glob(os.path.join(ROOT, base, pattern + ".cpp")):
            return True
    return False


missing = []
for doc in DOCS:
    text = open(os.path.join(ROOT, doc), encoding="utf-8").read()
    for token in re.findall(r"`([^`\s]+)`", text):
        token = token.rstrip(".,:;")
        if token.startswith(("http", "$", "-", "~")) or "=" in token or "(" in token:
            continue
        if "/" not in token and not EXT.search(token):
            continue
        if token.startswith("build") or ".app/" in token:
            continue  # what a build or an install makes, not a source
        for name in expand(token):
            if not exists(name):
                missing.append(f"{doc}: {name}")
for line in missing:
    print(line)
sys.exit(1 if missing else 0)
