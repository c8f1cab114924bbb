"""The benchmark's report: reads the timings, sizes and facts that bench/run.sh
recorded and prints the table of tools and files, then QARV's goals as ratios
of medians (QARV's figure over the yardstick's), each met or missed.

    python3 report.py TIMES SIZES INFO

TIMES holds "tool file op seconds peak-KiB" lines, SIZES "tool file
input-bytes archive-bytes" lines, INFO "key value" lines (tab-separated).
"""
import statistics
import sys
from collections import defaultdict

PEERS = ("zstd", "tar", "bsdtar")
PEER_NAMES = {"zstd": "zstd -3 -T0", "tar": "tar --zstd", "bsdtar": "bsdtar --zstd"}
TOOLS = ("qarv", "zstd", "tar", "bsdtar", "gzip", "xz")
FILES = ("text.tar", "libs.bin", "random.bin", "text32.bin", "small.txt", "big.bin")
PLUGIN_TOOLS = ("qarv", "wcxhost")
MEMORY_LIMIT_MIB = 128
FLAT_LIMIT = 1.10


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


secs = defaultdict(list)
peak_kib = defaultdict(int)
for tool, file, op, s, kib in read_tsv(sys.argv[1]):
    secs[tool, file, op].append(float(s))
    peak_kib[tool, file, op] = max(peak_kib[tool, file, op], int(kib))
sizes = {(tool, file): (int(n), int(arc)) for tool, file, n, arc in read_tsv(sys.argv[2])}
info = dict(read_tsv(sys.argv[3]))
med = {k: statistics.median(v) for k, v in secs.items()}


def peak_mib(tool, file, ops=("pack", "unpack")):
    return max(peak_kib.get((tool, file, op), 0) for op in ops) / 1024


def rate(tool, file, op):
    return sizes[tool, file][0] / 1e6 / med[tool, file, op]


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


# --- where and what -----------------------------------------------------------
where = ("tmpfs, the default: CPU cost shows" if info["place"] == "tmpfs"
         else "a disk folder, as asked with --disk")
print(f"work files: {info['work']} ({info['fs']}): {where}; removed at exit")
print(f"binaries: {info['bin']}; medians of {info['runs']} runs "
      f"(the 4 KB measures: {3 * int(info['runs'])}; gzip and xz: 1), tools taking turns")
print()

# --- the table of tools and files ------------------------------------------------
files = [f for f in FILES if any(k[1] == f for k in sizes)]
print(f"{'tool':8} {'file':11} {'pack MB/s':>10} {'unpack MB/s':>12} {'archive bytes':>14} "
      f"{'ratio':>7} {'peak MiB':>9}")
for file in files:
    for tool in TOOLS:
        if (tool, file) not in sizes:
            continue
        n, arc = sizes[tool, file]
        print(f"{tool:8} {file:11} {rate(tool, file, 'pack'):10.1f} "
              f"{rate(tool, file, 'unpack'):12.1f} {arc:14,d} {n / arc:6.2f}x "
              f"{peak_mib(tool, file):9.1f}")

noop = med["wine", "noop-user32.exe", "run"]
print(f"\ntrivial wine program importing {info['noop_dlls']}: {ms(noop)}; "
      f"importing KERNEL32.DLL alone: {ms(med['wine', 'noop.exe', 'run'])}")
print(f"QARV.exe imports {info['qarv_dlls']} and the plug-in")

# --- goals --------------------------------------------------------------------
rows = []


def row(what, qarv, yardstick, ratio, goal=None, strict=False, verdict=None):
    """One line of the goals table; goal None means for information only."""
    if goal is None:
        verdict = verdict or "for information"
        goal_text = ""
    else:
        ok = ratio < goal if strict else ratio <= goal
        goal_text = f"{'<' if strict else '<='} {goal:.2f}"
        if verdict is None:
            miss = 100 * (ratio / goal - 1)
            verdict = "met" if ok else f"missed by {miss:.0f}%" if miss >= 1 else "missed by <1%"
    rows.append((what, qarv, yardstick, f"{ratio:.3f}" if ratio < 10 else f"{ratio:.1f}",
                 goal_text, verdict))


for file in ("text.tar", "libs.bin", "random.bin"):
    if ("qarv", file) not in sizes:
        continue
    q = med["qarv", file, "pack"]
    best = min(PEERS, key=lambda t: med[t, file, "pack"])
    b = med[best, file, "pack"]
    row(f"{file} pack time", f"{q:.3f} s", f"{b:.3f} s {PEER_NAMES[best]} (fastest)", q / b, 1.0)
    qs, zs = sizes["qarv", file][1], sizes["zstd", file][1]
    row(f"{file} archive size", f"{qs:,d}", f"{zs:,d} zstd -3", qs / zs, 1.01)
    q, z = med["qarv", file, "unpack"], med["zstd", file, "unpack"]
    row(f"{file} unpack time", f"{q:.3f} s", f"{z:.3f} s zstd -d", q / z, 1 / 1.3)

add, c = med["qarv", "small.txt", "add"], med["cp", "small.txt", "add"]
row("add 4 KB to text.tar's archive", f"{add:.3f} s", f"{c:.3f} s cp of the archive",
    add / c, 1.5)

q, p = med["wcxhost", "pzstd", "extract"], med["pzstd", "pzstd", "extract"]
row(f"x of pzstd's tar ({info['pzstd_frames']} frames)", f"{q:.3f} s",
    f"{p:.3f} s pzstd -d | tar -x", q / p, 1 / 1.3)

plugin_peaks = [(kib / 1024, tool, file, op) for (tool, file, op), kib in peak_kib.items()
                if tool in PLUGIN_TOOLS]
top, top_tool, top_file, top_op = max(plugin_peaks)
row(f"peak memory ({top_tool} {top_op} {top_file})", f"{top:.1f} MiB",
    f"{MEMORY_LIMIT_MIB} MiB", top / MEMORY_LIMIT_MIB, 1.0, strict=True)
if ("qarv", "text32.bin") in sizes:
    whole, part = peak_mib("qarv", "text.tar"), peak_mib("qarv", "text32.bin")
    row("peak memory, text.tar vs its 32 MiB", f"{whole:.1f} MiB", f"{part:.1f} MiB",
        whole / part, FLAT_LIMIT)
if ("qarv", "big.bin") in sizes:
    row("peak memory, 1.5 GB big.bin", f"{peak_mib('qarv', 'big.bin'):.1f} MiB",
        f"{peak_mib('qarv', 'text.tar'):.1f} MiB text.tar",
        peak_mib("qarv", "big.bin") / peak_mib("qarv", "text.tar"))

q = med["qarv", "small.txt", "pack"]
same_dlls = info["qarv_dlls"] == info["noop_dlls"]
row("small.txt pack (4096 bytes)", ms(q), f"{ms(noop)} trivial, same DLLs", q / noop, 1.3,
    verdict=None if same_dlls else "not comparable: the DLLs differ")

row("list text.tar's archive (wcxhost l)", f"{med['wcxhost', 'text', 'list']:.3f} s",
    f"{med['tar', 'text', 'list']:.3f} s tar --zstd -tf",
    med["wcxhost", "text", "list"] / med["tar", "text", "list"])
mb200 = int(info["list200"]) / 1e6
row(f"list a {mb200:.0f} MB tar --zstd ({info['list200_frames']} frame)",
    f"{med['wcxhost', 'list200', 'list']:.3f} s",
    f"{med['tar', 'list200', 'list']:.3f} s tar --zstd -tf",
    med["wcxhost", "list200", "list"] / med["tar", "list200", "list"])
q, t = med["qarv", "many", "one"], med["tar", "many", "one"]
row("first of 1,000 entries (QARV u)", f"{q:.3f} s", f"{t:.3f} s tar --zstd -xf A NAME", q / t)
fresh = med["qarv", "text.tar", "pack"]
row("add 4 KB to text.tar's archive", f"{add:.3f} s", f"{fresh:.3f} s QARV p text.tar afresh",
    add / fresh)
q = med["qarv", "small.txt", "unpack"]
row("small.txt unpack (4096 bytes)", ms(q), f"{ms(noop)} trivial, same DLLs", q / noop)

print("\ngoals: ratio = QARV's figure / the yardstick's; missed by N% = the ratio is N% over "
      "the goal")
head = ("", "QARV", "yardstick", "ratio", "goal", "verdict")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(6)]
for r in [head] + rows:
    print("  " + "  ".join(
        (f"{c:>{w}}" if i in (1, 3) else f"{c:<{w}}") for i, (c, w) in enumerate(zip(r, widths))
    ).rstrip())
