"""Checks the links of markdown pages: every relative link and image names a
file that is there, and every #anchor a heading of its page (as GitHub makes
anchors of headings). Web links are not followed. Code blocks and code spans
are left out.

    python3 tools/check-links.py PAGE_OR_FOLDER...

A folder stands for the .md pages in it. Prints each broken link as "page:line: target: why" and exits with status 1
when there is one.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+).*?\1")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def prose_lines(path):
    """The page's lines outside fenced code blocks, with their numbers."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if not fenced:
                yield number, line.rstrip("\n")


def anchors(path):
    """The anchors of a page's headings: lower case, punctuation dropped,
    spaces as hyphens, a repeated one numbered."""
    seen = {}
    for _, line in prose_lines(path):
        heading = HEADING.match(line)
        if not heading:
            continue
        text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))
        slug = re.sub(r"[^\w\- ]", "", text.lower().replace("`", "")).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


def broken(page):
    """(line, target, why) for each link of page that does not resolve."""
    base = os.path.dirname(page)
    for number, line in prose_lines(page):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue
            path, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(base, path)) if path else page
            if not os.path.exists(dest):
                yield number, target, "no such file"
            elif anchor and (not dest.endswith(".md") or anchor not in set(anchors(dest))):
                yield number, target, f"no heading makes #{anchor} in {dest}"


def main(paths):
    pages = []
    for path in paths:
        if os.path.isdir(path):
            pages += sorted(os.path.join(path, name) for name in os.listdir(path)
                            if name.endswith(".md"))
        else:
            pages.append(path)
    bad = 0
    for page in pages:
        for number, target, why in broken(page):
            print(f"{page}:{number}: {target}: {why}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
