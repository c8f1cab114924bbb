"""Writes the benchmark's pages from one run's figures: docs/BENCHMARK.md from
bench/BENCHMARK.md.in, and the figures in the README's "How fast" section
(the lines between its two bench markers) from bench/README-bench.md.in, so
that both say what the run that drew docs/bench.png measured.

    python3 docs.py [--check] RESULTS ROOT

RESULTS is the JSON report.py wrote (run.sh --docs keeps it as
docs/bench-results.json); ROOT the tree whose docs/BENCHMARK.md and README.md
are written. --check writes nothing and fails when either page is not what
RESULTS makes of the templates: a figure edited by hand, or a template
edited without writing the pages again. In the templates:

    {{table}}             the table of tools and files, as report.py printed it
    {{goals}}             every goal as a markdown table
    {{command}}           the command line of the run
    {{cores}} {{load}}    the machine's cores; its load average at the start
    {{minutes}}           how long the run took, in whole minutes
    {{mb:FILE}}           the size of an input of the corpus, in MB
    {{ratio:ROW}}         a goal row's ratio, as the table shows it
    {{qarv:ROW}}          its QARV column

ROW names one row of the goals table; * stands for any text (a size or a
count that the run measured), and it must match exactly one row. A paragraph
or list item with a figure in it is wrapped again once filled. Anything the
figures cannot fill stops it, with every reason, before a file is written.
"""
import fnmatch
import json
import os
import re
import sys
import textwrap

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"
PLACEHOLDER = re.compile(r"\{\{([^{}]*)\}\}")
COLUMNS = {"qarv": 1, "ratio": 3}
WIDTH = 78
# Blocks that are not prose: tables, code, headings, images, comments.
NOT_PROSE = ("|", "```", "#", "![", "<!--")


def filler(results, problems):
    """The function that turns a placeholder's text into its figure; what it
    cannot fill goes to problems."""
    info, rows = results["info"], results["rows"]
    facts = {
        "table": "\n".join(results["table"]),
        "goals": results["goals_md"],
        "command": " ".join(["bench/run.sh"] + ([info["args"]] if info.get("args") else [])),
        "cores": info.get("cores"),
        "load": info.get("load", "").split(" ")[0] or None,
        "minutes": f"{max(1, round(int(info['seconds']) / 60))}" if "seconds" in info else None,
    }

    def fill(match):
        key = match.group(1).strip()
        kind, _, arg = key.partition(":")
        if kind in COLUMNS and arg:
            found = [r for r in rows if fnmatch.fnmatchcase(r[0], arg)]
            if len(found) == 1:
                return found[0][COLUMNS[kind]]
            problems.append(f"{{{{{key}}}}} matches {len(found)} rows of the goals, not one")
        elif kind == "mb" and arg:
            if arg in results["inputs"]:
                return f"{results['inputs'][arg] / 1e6:.0f} MB"
            problems.append(f"{{{{{key}}}}}: the run has no input {arg}")
        elif facts.get(key) is not None:
            return facts[key]
        else:
            problems.append(f"{{{{{key}}}}}: the run has no such figure")
        return match.group(0)

    return fill


def wrapped(block):
    """A paragraph, or a list of items starting with "- ", wrapped to WIDTH."""
    items = []
    for line in block.split("\n"):
        if line.startswith("- ") or not items:
            items.append(line.strip())
        else:
            items[-1] += " " + line.strip()
    return "\n".join(
        textwrap.fill(item[2:] if item.startswith("- ") else item, WIDTH,
                      initial_indent="- " if item.startswith("- ") else "",
                      subsequent_indent="  " if item.startswith("- ") else "",
                      break_long_words=False, break_on_hyphens=False)
        for item in items)


def is_prose(block):
    """Whether a block of the template is prose with a figure in it: not a
    table, code, heading, image or comment, nor a placeholder alone, which
    stands for a block of its own (the table, the goals)."""
    return bool(PLACEHOLDER.search(block)) and not block.startswith(NOT_PROSE) and \
        not PLACEHOLDER.fullmatch(block.strip())


def filled(template, fill):
    """The template with its placeholders filled, each prose block that had
    one wrapped again."""
    return "\n\n".join(wrapped(PLACEHOLDER.sub(fill, b)) if is_prose(b) else PLACEHOLDER.sub(fill, b)
                         for b in template.split("\n\n"))


def with_block(readme, block, problems):
    """The README with the lines between its markers replaced by block."""
    if readme.count(BEGIN) != 1 or readme.count(END) != 1 or readme.index(BEGIN) > readme.index(END):
        problems.append(f"the README needs one {BEGIN} line and one {END} line after it")
        return readme
    head, rest = readme.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    return f"{head}{BEGIN}\n{block.strip()}\n{END}{tail}"


def main(results_path, root, check):
    with open(results_path, encoding="utf-8") as f:
        results = json.load(f)
    here = os.path.dirname(os.path.abspath(__file__))
    problems = []
    fill = filler(results, problems)
    pages = {}
    with open(os.path.join(here, "BENCHMARK.md.in"), encoding="utf-8") as f:
        pages[os.path.join(root, "docs", "BENCHMARK.md")] = filled(f.read(), fill)
    readme = os.path.join(root, "README.md")
    with open(os.path.join(here, "README-bench.md.in"), encoding="utf-8") as f:
        block = filled(f.read(), fill)
    with open(readme, encoding="utf-8") as f:
        pages[readme] = with_block(f.read(), block, problems)
    if problems:
        for problem in dict.fromkeys(problems):
            print(f"bench/docs.py: {problem}", file=sys.stderr)
        print("bench/docs.py: nothing written", file=sys.stderr)
        return 1
    if check:
        stale = []
        for path, text in pages.items():
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    stale.append(path)
        for path in stale:
            print(f"bench/docs.py: {path} is not what {results_path} and the templates make; "
                  f"python3 bench/docs.py {results_path} {root} writes it", file=sys.stderr)
        return 1 if stale else 0
    for path, text in pages.items():
        with open(path + ".part", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".part", path)
    return 0


if __name__ == "__main__":
    check = sys.argv[1:2] == ["--check"]
    args = sys.argv[1 + check:]
    if len(args) != 2:
        sys.exit("usage: python3 docs.py [--check] RESULTS ROOT")
    sys.exit(main(args[0], args[1], check))
