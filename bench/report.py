"""The benchmark's report: reads the timings, sizes and facts that bench/run.sh
recorded, prints the table of tools and files, then QARV's goals as ratios
(QARV's figure over its yardstick's), each met or missed, the single files'
the folders' and the hard links', and writes the goals as a table for the
chart. Any part may be missing (run.sh --folders, --no-folders, --hardlinks).

    python3 report.py TIMES SIZES INFO GOALS_OUT MARKDOWN_OUT RESULTS_OUT

TIMES holds "tool file op run seconds peak-KiB" lines, SIZES "tool file
input-bytes archive-bytes" lines, INFO "key value" lines (tab-separated).
A timed ratio is the median, over the runs, of the ratio of the two timings
taken back to back in the same run; the times shown beside it are medians.
GOALS_OUT gets "what ratio goal met" lines for the goals that have a goal,
MARKDOWN_OUT the folder rows and every goal as markdown tables to paste,
RESULTS_OUT the run as JSON for bench/docs.py: INFO's facts, each input's
bytes, the table as printed, and the goals as rows and as a markdown table. A
folder is the file "dir:NAME" of the timings and sizes; N files with a hard
link to each, "links:N".
"""
import json
import statistics
import sys
from collections import defaultdict

TOOLS = ("qarv", "zstdexe", "qarvso", "zstd", "tar", "bsdtar")
TOOL_NAMES = {"qarv": "QARV", "zstdexe": "zstd.exe", "qarvso": "plug-in", "zstd": "zstd",
              "tar": "tar", "bsdtar": "bsdtar"}
TOOL_PLACES = {"qarv": "wine", "zstdexe": "wine", "qarvso": "native", "zstd": "native",
               "tar": "native", "bsdtar": "native"}
FILES = ("text.tar", "libs.bin", "random.bin", "text32.bin", "small.txt", "big.bin")
# The goals for packing: data that compresses and data that does not.
PACK_GOALS = {"text.tar": 1.0, "random.bin": 0.7}
UNPACK_GOAL = 0.6
SIZE_GOAL = 1.01
ADD_GOAL = 1.5
FRAMES_GOAL = 1 / 1.3
SMALL_PACK_GOAL = 1.3
PLUGIN_TOOLS = ("qarv", "wcxhost", "qarvso")
MEMORY_LIMIT_MIB = 128
FLAT_LIMIT = 1.10
# The folders, and the goals of every folder row (natively).
FOLDERS = {"include": "/usr/include", "small20k": "20,000 small files", "mixed": "mixed tree"}
FOLDER_SIZE_GOAL = 1.01
FOLDER_PACK_GOAL = 1.0
FOLDER_LIST_GOAL = 0.5
FOLDER_EXTRACT_GOAL = 1.0
FOLDER_UPDATE_GOAL = 1.5
# The hard links: N files with a link to each, N as below; the goals hold at
# the largest, whose times grow from the smallest's no faster than N does.
LINK_COUNTS = (1000, 2000, 4000)
LINK_EXTRACT_GOAL = 1.5
LINK_DELETE_GOAL = 3.0
LINEAR_LIMIT = 1.10


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


timings = defaultdict(dict)  # (tool, file, op) -> {run: seconds}
peak_kib = defaultdict(int)
for tool, file, op, run, s, kib in read_tsv(sys.argv[1]):
    timings[tool, file, op][run] = float(s)
    peak_kib[tool, file, op] = max(peak_kib[tool, file, op], int(kib))
sizes = {(tool, file): (int(n), int(arc)) for tool, file, n, arc in read_tsv(sys.argv[2])}
info = dict(read_tsv(sys.argv[3]))
med = {k: statistics.median(v.values()) for k, v in timings.items()}


def paired(a, b):
    """The median over the runs of timing a over timing b, both (tool, file, op)."""
    runs = timings[a].keys() & timings[b].keys()
    return statistics.median(timings[a][r] / timings[b][r] for r in runs)


def peak_mib(tool, file, ops=("pack", "unpack")):
    return max(peak_kib.get((tool, file, op), 0) for op in ops) / 1024


def rate(tool, file, op):
    return sizes[tool, file][0] / 1e6 / med[tool, file, op]


def is_folder(file):
    return file.startswith("dir:")


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def secs(seconds):
    return f"{seconds:.3f} s"


# --- where and what -----------------------------------------------------------
where = ("tmpfs, the default: CPU cost shows" if info["place"] == "tmpfs"
         else "a disk folder, as asked with --disk")
print(f"work files: {info['work']} ({info['fs']}): {where}; removed at exit")
if "zstd_exe_version" in info:
    print(f"binaries: {info['bin']} (win64, under wine64) and {info['native']} (native); "
          f"zstd {info['zstd_version']}, zstd.exe {info['zstd_exe_version']}")
else:
    print(f"binaries: {info['native']} (native; nothing under Wine); zstd {info['zstd_version']}")
singles = info["singles"] == "1"
four_kb = f" (the 4 KB measures: {3 * int(info['runs'])})" if singles else ""
once = ("; the folders under wine64 and at 40,000 files: one run" if "entries_small40k" in info
        else "")
print(f"ratios: medians of {info['runs']} pairs of runs taken back to back{four_kb}, the order "
      f"alternating{once}")
cores = info["cores"]
print(f"load average: {info['load']} at the start, {info['load_end']} at the end "
      f"({cores} cores: above {cores}, other work shared them); the run took {info['seconds']} s")
if info.get("folder_disk"):
    print(f"folders extracted also on a disk ({info['folder_disk']}), with a sync timed on both "
          f"sides")
print()

# --- the table of tools and files ------------------------------------------------
table = []
if singles:
    files = [f for f in FILES if any(k[1] == f for k in sizes)]
    table.append(f"{'tool':9} {'where':6} {'file':11} {'pack MB/s':>10} {'unpack MB/s':>12} "
                 f"{'archive bytes':>14} {'ratio':>7} {'peak MiB':>9}")
    for file in files:
        for tool in TOOLS:
            if (tool, file) not in sizes:
                continue
            n, arc = sizes[tool, file]
            table.append(f"{TOOL_NAMES[tool]:9} {TOOL_PLACES[tool]:6} {file:11} "
                         f"{rate(tool, file, 'pack'):10.1f} {rate(tool, file, 'unpack'):12.1f} "
                         f"{arc:14,d} {n / arc:6.2f}x {peak_mib(tool, file):9.1f}")

    noop = med["wine", "noop-user32.exe", "run"]
    table += ["", f"trivial wine program importing {info['noop_dlls']}: {ms(noop)}; "
              f"importing KERNEL32.DLL alone: {ms(med['wine', 'noop.exe', 'run'])}",
              f"QARV.exe imports {info['qarv_dlls']} and the plug-in"]
    print("\n".join(table))

# --- goals --------------------------------------------------------------------
rows = []
goals = []


def row(what, qarv, yardstick, ratio, goal=None, strict=False, verdict=None, versus=None):
    """One line of the goals table; goal None means for information only. The
    chart names a goal by what, and versus when given: its yardstick in short."""
    if goal is None:
        verdict = verdict or "for information"
        goal_text = ""
    else:
        ok = ratio < goal if strict else ratio <= goal
        goal_text = f"{'<' if strict else '<='} {goal:.2f}"
        if verdict is None:
            miss = 100 * (ratio / goal - 1)
            verdict = "met" if ok else f"missed by {miss:.0f}%" if miss >= 1 else "missed by <1%"
            goals.append((f"{what} / {versus}" if versus else what, ratio, goal, ok))
    rows.append((what, qarv, yardstick, f"{ratio:.3f}" if ratio < 10 else f"{ratio:.1f}",
                 goal_text, verdict))


def timed_row(what, qarv_key, peer_key, peer_name, goal=None):
    row(what, secs(med[qarv_key]), f"{secs(med[peer_key])} {peer_name}",
        paired(qarv_key, peer_key), goal, versus=peer_name)


def single_file_goals():
    """The rows of the single files, the 1 GB archive and the small measures."""
    noop = med["wine", "noop-user32.exe", "run"]
    for file in ("text.tar", "libs.bin", "random.bin"):
        if ("qarv", file) not in sizes:
            continue
        pack_goal = PACK_GOALS.get(file)
        unpack_goal = UNPACK_GOAL if pack_goal else None
        timed_row(f"{file} pack, wine", ("qarv", file, "pack"), ("zstdexe", file, "pack"),
                  "zstd.exe -3 -T0", pack_goal)
        timed_row(f"{file} unpack, wine", ("qarv", file, "unpack"), ("zstdexe", file, "unpack"),
                  "zstd.exe -d", unpack_goal)
        if ("qarvso", file) in sizes:
            timed_row(f"{file} pack, native", ("qarvso", file, "pack"), ("zstd", file, "pack"),
                      "zstd -3 -T0", pack_goal)
            timed_row(f"{file} unpack, native", ("qarvso", file, "unpack"),
                      ("zstd", file, "unpack"), "zstd -d", unpack_goal)
        # The larger of the two plug-ins' archives, against zstd's; zstd.exe's
        # when there is no native run.
        qs = max(sizes[t, file][1] for t in ("qarv", "qarvso") if (t, file) in sizes)
        zs = sizes["zstd" if ("zstd", file) in sizes else "zstdexe", file][1]
        row(f"{file} archive size", f"{qs:,d}", f"{zs:,d} zstd -3", qs / zs, SIZE_GOAL,
            versus="zstd -3")

    gb = int(info["big1g"]) / 1e9
    timed_row(f"add 4 KB to {gb:.2f} GB, wine", ("qarv", "big1g", "add"), ("cp", "big1g", "cp"),
              "cp of the archive", ADD_GOAL)
    if ("qarvso", "big1g", "add") in timings:
        timed_row(f"add 4 KB to {gb:.2f} GB, native", ("qarvso", "big1g", "add"),
                  ("cp", "big1g", "cp-native"), "cp of the archive", ADD_GOAL)
    timed_row(f"x of pzstd's tar ({info['pzstd_frames']} frames)", ("wcxhost", "pzstd", "extract"),
              ("pzstd", "pzstd", "extract"), "pzstd -d | tar -x", FRAMES_GOAL)

    plugin_peaks = [(kib / 1024, tool, file, op) for (tool, file, op), kib in peak_kib.items()
                    if tool in PLUGIN_TOOLS and not is_folder(file)]
    top, top_tool, top_file, top_op = max(plugin_peaks)
    row(f"peak memory ({TOOL_NAMES.get(top_tool, top_tool)} {top_op} {top_file})", f"{top:.1f} MiB",
        f"{MEMORY_LIMIT_MIB} MiB", top / MEMORY_LIMIT_MIB, 1.0, strict=True,
        versus=f"{MEMORY_LIMIT_MIB} MiB")
    for tool in ("qarv", "qarvso"):
        if (tool, "text32.bin") in sizes:
            whole, part = peak_mib(tool, "text.tar"), peak_mib(tool, "text32.bin")
            row(f"peak memory, text.tar vs 32 MiB, {TOOL_PLACES[tool]}", f"{whole:.1f} MiB",
                f"{part:.1f} MiB", whole / part, FLAT_LIMIT, versus="its first 32 MiB")
        if (tool, "big.bin") in sizes:
            row(f"peak memory, 1.5 GB big.bin, {TOOL_PLACES[tool]}",
                f"{peak_mib(tool, 'big.bin'):.1f} MiB", f"{peak_mib(tool, 'text.tar'):.1f} MiB text.tar",
                peak_mib(tool, "big.bin") / peak_mib(tool, "text.tar"))

    same_dlls = info["qarv_dlls"] == info["noop_dlls"]
    small = ("qarv", "small.txt", "pack")
    trivial = ("wine", "noop-user32.exe", "run")
    row("small.txt pack (4096 bytes)", ms(med[small]), f"{ms(noop)} trivial, same DLLs",
        paired(small, trivial), SMALL_PACK_GOAL,
        verdict=None if same_dlls else "not comparable: the DLLs differ", versus="trivial program")

    timed_row("list text.tar's archive (wcxhost l)", ("wcxhost", "text", "list"),
              ("tar", "text", "list"), "tar --zstd -tf")
    mb200 = int(info["list200"]) / 1e6
    timed_row(f"list a {mb200:.0f} MB tar --zstd ({info['list200_frames']} frame)",
              ("wcxhost", "list200", "list"), ("tar", "list200", "list"), "tar --zstd -tf")
    timed_row("first of 1,000 entries (QARV u)", ("qarv", "many", "one"), ("tar", "many", "one"),
              "tar --zstd -xf A NAME")
    small_u = ("qarv", "small.txt", "unpack")
    row("small.txt unpack (4096 bytes)", ms(med[small_u]), f"{ms(noop)} trivial, same DLLs",
        paired(small_u, trivial))


def mb(n):
    return f"{n / 1e6:.1f} MB"


def folder_goals():
    """The folder rows: the native plug-in against tar and zstd, then the same
    folders through wcxhost.exe under wine64, for information."""
    for name, title in FOLDERS.items():
        key = f"dir:{name}"
        if ("qarvso", key) not in sizes:
            continue
        qs, ts = sizes["qarvso", key][1], sizes["tar", key][1]
        row(f"{title} size", mb(qs), f"{mb(ts)} tar, same times | zstd -3", qs / ts,
            FOLDER_SIZE_GOAL, versus="pax tar | zstd -3")
        if ("tar-default", key) in sizes:
            ds = sizes["tar-default", key][1]
            row(f"{title} size, default tar", mb(qs), f"{mb(ds)} tar -c | zstd -3", qs / ds,
                None)
        timed_row(f"{title} pack", ("qarvso", key, "pack"), ("tar", key, "pack"),
                  "tar -c | zstd -3 -T0", FOLDER_PACK_GOAL)
        timed_row(f"{title} list", ("qarvso", key, "list"), ("tar", key, "list"),
                  "tar --zstd -tf", FOLDER_LIST_GOAL)
        timed_row(f"{title} extract, {info['place']}", ("qarvso", key, "extract"),
                  ("tar", key, "extract"), "tar --zstd -xf", FOLDER_EXTRACT_GOAL)
        if ("qarvso", key, "extract-disk") in timings:
            timed_row(f"{title} extract, disk", ("qarvso", key, "extract-disk"),
                      ("tar", key, "extract-disk"), "tar --zstd -xf", FOLDER_EXTRACT_GOAL)
        if ("qarvso", key, "add") in timings:
            timed_row(f"{title} add 4 KB", ("qarvso", key, "add"), ("cp", key, "cp-add"),
                      "cp of the archive", FOLDER_UPDATE_GOAL)
            timed_row(f"{title} delete one", ("qarvso", key, "delete"), ("cp", key, "cp-delete"),
                      "cp of the archive", FOLDER_UPDATE_GOAL)
        listed, extracted = (peak_mib("qarvso", key, (op,)) for op in ("list", "extract"))
        row(f"{title} peak memory, list / extract", f"{listed:.1f} / {extracted:.1f} MiB",
            f"{MEMORY_LIMIT_MIB} MiB", max(listed, extracted) / MEMORY_LIMIT_MIB)

    folder_peaks = [(kib / 1024, op, file[4:]) for (tool, file, op), kib in peak_kib.items()
                    if tool == "qarvso" and is_folder(file) and op in ("list", "extract")]
    if folder_peaks:
        top, top_op, top_name = max(folder_peaks)
        row(f"folders peak memory ({top_op} {FOLDERS.get(top_name, top_name)})", f"{top:.1f} MiB",
            f"{MEMORY_LIMIT_MIB} MiB", top / MEMORY_LIMIT_MIB, 1.0, strict=True,
            versus=f"{MEMORY_LIMIT_MIB} MiB")
    for op in ("list", "extract"):
        if ("qarvso", "dir:small40k", op) in timings and ("qarvso", "dir:small20k", op) in timings:
            files40k, files20k = int(info["entries_small40k"]), int(info["entries_small20k"])
            twice, once = (peak_mib("qarvso", f"dir:{n}", (op,)) for n in ("small40k", "small20k"))
            row(f"peak memory, {op}, {files40k:,d} vs {files20k:,d} entries", f"{twice:.1f} MiB",
                f"{once:.1f} MiB", twice / once, FLAT_LIMIT, versus="half as many")

    for name, title in FOLDERS.items():
        key = f"dir:{name}"
        # Against tar natively: there is no tar under Wine.
        if ("wcxhostexe", key, "pack") not in timings or ("tar", key, "pack") not in timings:
            continue
        for op, peer in (("pack", "tar -c | zstd -3 -T0"), ("list", "tar --zstd -tf"),
                         ("extract", "tar --zstd -xf")):
            timed_row(f"{title} {op}, wine64 (wcxhost.exe)", ("wcxhostexe", key, op),
                      ("tar", key, op), f"{peer}, native")


def link_goals():
    """The hard-link rows: extracting N files and N links to them, and
    deleting the N files, against tar and a cp, then how the times grow from
    the fewest to the most."""
    counts = [n for n in LINK_COUNTS if ("qarvso", f"links:{n}", "extract") in timings]
    if not counts:
        return
    most, fewest = counts[-1], counts[0]
    for n in counts:
        key = f"links:{n}"
        kb = int(info[f"links_{n}_bytes"]) / 1e3
        timed_row(f"{n:,d} files + {n:,d} hard links, extract", ("qarvso", key, "extract"),
                  ("tar", key, "extract"), "tar --zstd -xf",
                  LINK_EXTRACT_GOAL if n == most else None)
        timed_row(f"{n:,d} files + {n:,d} hard links ({kb:.0f} KB), delete the {n:,d} files",
                  ("qarvso", key, "delete"), ("cp", key, "cp"), "cp of the archive",
                  LINK_DELETE_GOAL if n == most else None)
    if most == fewest:
        return
    scale = most / fewest
    for op in ("extract", "delete"):
        big, small = med["qarvso", f"links:{most}", op], med["qarvso", f"links:{fewest}", op]
        row(f"hard links, {op}: {most:,d} against {scale:.0f} x {fewest:,d}", secs(big),
            f"{scale:.0f} x {secs(small)}", big / (scale * small), LINEAR_LIMIT,
            versus=f"{scale:.0f} x {fewest:,d}")


def markdown(table_rows):
    """The rows as a markdown table, the bars in cells escaped."""
    def line(cells):
        return "| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |"
    head = ("", "QARV", "yardstick", "ratio", "goal", "verdict")
    return "\n".join([line(head), "|---|--:|---|--:|---|---|"] + [line(r) for r in table_rows])


if singles:
    single_file_goals()
first_folder_row = len(rows)
folder_goals()
link_goals()
folder_rows = rows[first_folder_row:]

print("\ngoals: ratio = QARV's figure / the yardstick's, the median of pairs; missed by N% = "
      "the ratio is N% over the goal")
head = ("", "QARV", "yardstick", "ratio", "goal", "verdict")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(6)]
for r in [head] + rows:
    print("  " + "  ".join(
        (f"{c:>{w}}" if i in (1, 3) else f"{c:<{w}}") for i, (c, w) in enumerate(zip(r, widths))
    ).rstrip())

with open(sys.argv[4], "w") as f:
    for what, ratio, goal, ok in goals:
        f.write(f"{what}\t{ratio:.4f}\t{goal:.4f}\t{int(ok)}\n")

folders_md = ""
if folder_rows:
    names = [f"{title}: {int(info['entries_' + name]):,d} entries, "
             f"{sizes['tar', 'dir:' + name][0] / 1e6:.1f} MB in files"
             for name, title in FOLDERS.items() if f"entries_{name}" in info]
    trees = f"; {'; '.join(names)}" if names else ""
    folders_md = (f"Folders, natively on {info['place']} (the plug-in through wcxhost) against "
                  f"tar, zstd and cp{trees}.\n\n" + markdown(folder_rows) + "\n")
    print("\nthe folder rows as markdown:\n")
    print(folders_md, end="")
with open(sys.argv[5], "w") as f:
    if folders_md:
        f.write(folders_md + "\n")
    f.write("Every goal:\n\n" + markdown(rows) + "\n")
with open(sys.argv[6], "w") as f:
    json.dump({"info": info, "inputs": {file: n for (_, file), (n, _) in sizes.items()},
               "table": table, "rows": rows, "goals_md": markdown(rows)}, f, indent=1)
    f.write("\n")
