#!/usr/bin/env bash
# The benchmark: packs and unpacks a corpus through QARV (under wine64) and
# through the usual Linux tools in one run, side by side, and prints a table
# and how QARV stands against its targets.
#
#   bench/run.sh [--runs N] [--big]
#
# --runs N  timed runs per tool and file (default 3; the median is shown; the
#           4 KB file gets three times as many; gzip and xz run once)
# --big     also a 1.5 GB file, for peak memory (QARV, zstd, tar, bsdtar; one run)
#
# The corpus is built once from files already on the machine and cached in
# bench/.corpus. QARV_BUILD_DIR picks the build whose win64/bin holds QARV.exe
# and qarvtc.wcx (default: dist/win64). Needs python3 for the seeded random
# bytes and the report.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/bench
corpus=$bench/.corpus
runs=3
big=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --big) big=1; shift ;;
    *) echo "usage: $0 [--runs N] [--big]" >&2; exit 2 ;;
  esac
done
for tool in zstd tar bsdtar gzip xz python3 /usr/bin/time x86_64-w64-mingw32-gcc-posix; do
  command -v "$tool" >/dev/null || {
    echo "bench: $tool is missing (apt-get install zstd libarchive-tools xz-utils python3 time)" >&2
    exit 1
  }
done
export LC_ALL=C.UTF-8

"$root/tools/build.sh" >&2
if [ -n "${QARV_BUILD_DIR:-}" ]; then bin=$QARV_BUILD_DIR/win64/bin; else bin=$root/dist/win64; fi
[ -f "$bin/QARV.exe" ] && [ -f "$bin/qarvtc.wcx" ] || {
  echo "bench: $bin has no QARV.exe and qarvtc.wcx" >&2
  exit 1
}
source "$root/tools/wine-env.sh"
"$root/tools/wine-start.sh"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# --- the corpus (built once) --------------------------------------------------
mkdir -p "$corpus"
say() { printf 'bench: %s\n' "$*" >&2; }
if [ ! -f "$corpus/text.tar" ]; then
  say "making text.tar (/usr/include and the text of /usr/share/doc)"
  (cd / && find usr/include usr/share/doc -type f \
      ! -name '*.gz' ! -name '*.bz2' ! -name '*.xz' ! -name '*.zst' ! -name '*.zip' \
      ! -name '*.png' ! -name '*.jpg' ! -name '*.gif' ! -name '*.pdf' -print0 |
    LC_ALL=C sort -z |
    tar -cf "$corpus/text.tar.part" --null --no-recursion -T - \
      --mtime=@0 --owner=0 --group=0 --numeric-owner)
  mv "$corpus/text.tar.part" "$corpus/text.tar"
fi
if [ ! -f "$corpus/libs.bin" ]; then
  say "making libs.bin (shared libraries of /usr/lib/x86_64-linux-gnu)"
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -print0 | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null | head -c $((160 << 20)) >"$corpus/libs.bin.part" || true
  mv "$corpus/libs.bin.part" "$corpus/libs.bin"
fi
if [ ! -f "$corpus/random.bin" ]; then
  say "making random.bin (seeded random bytes)"
  python3 -c '
import random, sys
r = random.Random(1)
for _ in range(100):
    sys.stdout.buffer.write(r.randbytes(1 << 20))' >"$corpus/random.bin.part"
  mv "$corpus/random.bin.part" "$corpus/random.bin"
fi
if [ ! -f "$corpus/small.txt" ]; then
  dd if="$corpus/text.tar" of="$corpus/small.txt" bs=4096 skip=256 count=1 status=none
fi
if [ "$big" = 1 ] && [ ! -f "$corpus/big.bin" ]; then
  say "making big.bin (1.5 GB from the other corpus files, repeated)"
  while cat "$corpus/text.tar" "$corpus/libs.bin" "$corpus/random.bin"; do :; done |
    head -c 1500000000 >"$corpus/big.bin.part" || true
  mv "$corpus/big.bin.part" "$corpus/big.bin"
fi
if [ ! -f "$corpus/noop-user32.exe" ] || [ "$bench/noop.c" -nt "$corpus/noop-user32.exe" ]; then
  x86_64-w64-mingw32-gcc-posix -O2 -s -static -o "$corpus/noop.exe" "$bench/noop.c"
  x86_64-w64-mingw32-gcc-posix -O2 -s -static -DIMPORT_USER32 -o "$corpus/noop-user32.exe" \
    "$bench/noop.c"
fi

# --- one timed command --------------------------------------------------------
work=$corpus/work
rm -rf "$work"
mkdir -p "$work/out"
times=$work/times.tsv   # tool file op seconds peak-KiB
sizes=$work/sizes.tsv   # tool file input-bytes archive-bytes
: >"$times"
: >"$sizes"

# timed TOOL FILE OP COMMAND...: runs COMMAND (output discarded), records its
# wall time and peak resident memory; a failing command stops the benchmark.
timed() {
  local tool=$1 file=$2 op=$3 t0 t1
  shift 3
  t0=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err"; then
    echo "bench: $tool $op $file failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  printf '%s\t%s\t%s\t%s\t%s\n' "$tool" "$file" "$op" \
    "$(((t1 - t0) / 1000))e-6" "$(tail -n 1 "$work/peak")" >>"$times"
}

# --- pack and unpack, per tool ------------------------------------------------
# pack TOOL FILE prints the archive's path; unpack TOOL FILE ARCHIVE prints the
# unpacked file's path.
archive_of() {
  case $1 in
    qarv) echo "$work/${2%.*}.qarv" ;;
    zstd) echo "$work/$2.zst" ;;
    tar) echo "$work/$2.tar.zst" ;;
    bsdtar) echo "$work/$2.bsd.tar.zst" ;;
    gzip) echo "$work/$2.gz" ;;
    xz) echo "$work/$2.xz" ;;
  esac
}
pack() {
  local tool=$1 file=$2 arc
  arc=$(archive_of "$tool" "$file")
  rm -f "$arc"
  case $tool in
    qarv)
      # QARV writes the archive beside its source.
      rm -f "$corpus/${file%.*}.qarv"
      timed qarv "$file" pack "$QARV_WINE" "$bin/QARV.exe" p "$(winpath "$corpus/$file")"
      mv "$corpus/${file%.*}.qarv" "$arc" ;;
    zstd) timed zstd "$file" pack zstd -3 -T0 -q -f "$corpus/$file" -o "$arc" ;;
    tar) timed tar "$file" pack tar --zstd -cf "$arc" -C "$corpus" "$file" ;;
    bsdtar) timed bsdtar "$file" pack bsdtar --zstd -cf "$arc" -C "$corpus" "$file" ;;
    gzip) timed gzip "$file" pack sh -c 'gzip -6 -c "$1" >"$2"' sh "$corpus/$file" "$arc" ;;
    xz) timed xz "$file" pack sh -c 'xz -6 -T0 -c "$1" >"$2"' sh "$corpus/$file" "$arc" ;;
  esac
}
unpack() {
  local tool=$1 file=$2 arc out=$work/out/$2
  arc=$(archive_of "$tool" "$file")
  case $tool in
    qarv)
      # QARV unpacks into its own folder.
      out=$bin/$file
      rm -f "$out"
      timed qarv "$file" unpack "$QARV_WINE" "$bin/QARV.exe" u "$(winpath "$arc")" ;;
    zstd) timed zstd "$file" unpack zstd -d -q -f "$arc" -o "$out" ;;
    tar) timed tar "$file" unpack tar --zstd -xf "$arc" -C "$work/out" ;;
    bsdtar) timed bsdtar "$file" unpack bsdtar -xf "$arc" -C "$work/out" ;;
    gzip) timed gzip "$file" unpack sh -c 'gzip -dc "$1" >"$2"' sh "$arc" "$out" ;;
    xz) timed xz "$file" unpack sh -c 'xz -dc -T0 "$1" >"$2"' sh "$arc" "$out" ;;
  esac
  echo "$out"
}

# round TOOL FILE FIRST: one pack and unpack; the first round also checks the
# bytes and records the archive's size.
round() {
  local tool=$1 file=$2 first=$3 arc out
  pack "$tool" "$file"
  arc=$(archive_of "$tool" "$file")
  out=$(unpack "$tool" "$file")
  if [ "$first" = 1 ]; then
    cmp -s "$corpus/$file" "$out" || { echo "bench: $tool did not give back $file" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\n' "$tool" "$file" "$(stat -c %s "$corpus/$file")" \
      "$(stat -c %s "$arc")" >>"$sizes"
  fi
  rm -f "$out" "$arc"
}

# Tools take turns within each run, so that a change in the machine's load
# touches them all alike. gzip and xz are for reference only and slow (xz
# takes minutes per file on two cores): they run once.
tools=(qarv zstd tar bsdtar gzip xz)
files=(text.tar libs.bin random.bin)
for ((r = 1; r <= runs; r++)); do
  "$root/tools/wine-start.sh"
  for file in "${files[@]}"; do
    say "run $r/$runs: $file"
    for tool in "${tools[@]}"; do
      if [ "$r" = 1 ] || [[ $tool != gzip && $tool != xz ]]; then round "$tool" "$file" "$((r == 1))"; fi
    done
  done
done
say "small.txt and the trivial wine program"
for ((r = 1; r <= 3 * runs; r++)); do
  timed wine noop.exe run "$QARV_WINE" "$corpus/noop.exe"
  timed wine noop-user32.exe run "$QARV_WINE" "$corpus/noop-user32.exe"
  for tool in "${tools[@]}"; do round "$tool" small.txt "$((r == 1))"; done
done
if [ "$big" = 1 ]; then
  say "big.bin"
  for tool in qarv zstd tar bsdtar; do round "$tool" big.bin 1; done
fi

# --- the report ---------------------------------------------------------------
python3 - "$times" "$sizes" <<'EOF'
import statistics, sys
from collections import defaultdict

secs = defaultdict(list)
peak = defaultdict(int)
for line in open(sys.argv[1]):
    tool, file, op, s, kib = line.rstrip("\n").split("\t")
    secs[tool, file, op].append(float(s))
    peak[tool, file] = max(peak[tool, file], int(kib))
sizes = {}
for line in open(sys.argv[2]):
    tool, file, n, arc = line.rstrip("\n").split("\t")
    sizes[tool, file] = (int(n), int(arc))
med = {k: statistics.median(v) for k, v in secs.items()}

def rate(tool, file, op):
    return sizes[tool, file][0] / 1e6 / med[tool, file, op]

files = [f for f in ("text.tar", "libs.bin", "random.bin", "small.txt", "big.bin")
         if any(k[1] == f for k in sizes)]
tools = ["qarv", "zstd", "tar", "bsdtar", "gzip", "xz"]
print(f"{'tool':8} {'file':11} {'pack MB/s':>10} {'unpack MB/s':>12} {'archive bytes':>14} "
      f"{'ratio':>7} {'peak MiB':>9}")
for file in files:
    for tool in tools:
        if (tool, file) not in sizes:
            continue
        n, arc = sizes[tool, file]
        print(f"{tool:8} {file:11} {rate(tool, file, 'pack'):10.1f} "
              f"{rate(tool, file, 'unpack'):12.1f} {arc:14,d} {n / arc:6.2f}x "
              f"{peak[tool, file] / 1024:9.1f}")
noop = med["wine", "noop.exe", "run"]
print(f"\ntrivial wine program: {noop * 1000:.0f} ms (median), peak {peak['wine', 'noop.exe'] / 1024:.1f} MiB; "
      f"QARV on small.txt (4096 bytes): pack {med['qarv', 'small.txt', 'pack'] * 1000:.0f} ms, "
      f"unpack {med['qarv', 'small.txt', 'unpack'] * 1000:.0f} ms")

def verdict(ok, miss_pct):
    return "met" if ok else f"missed by {miss_pct:.0f}%"

print("\ntargets")
for file in ("text.tar", "libs.bin", "random.bin"):
    if ("qarv", file) not in sizes:
        continue
    best_tool = max(("zstd", "tar", "bsdtar"), key=lambda t: rate(t, file, "pack"))
    best = rate(best_tool, file, "pack")
    q = rate("qarv", file, "pack")
    print(f"  {file:11} pack {q:.0f} MB/s vs fastest peer ({best_tool}) {best:.0f} MB/s: "
          + verdict(q >= best, 100 * (1 - q / best)))
    qs, zs = sizes["qarv", file][1], sizes["zstd", file][1]
    grow = 100 * (qs / zs - 1)
    print(f"  {file:11} size vs zstd -3: {grow:+.2f}%: "
          + verdict(grow <= 1, grow - 1))
    qu, zu = rate("qarv", file, "unpack"), rate("zstd", file, "unpack")
    print(f"  {file:11} unpack {qu:.0f} MB/s vs 0.9 x zstd -d ({0.9 * zu:.0f} MB/s): "
          + verdict(qu >= 0.9 * zu, 100 * (1 - qu / (0.9 * zu))))
for file in files:
    mib = peak["qarv", file] / 1024
    print(f"  {file:11} peak memory {mib:.1f} MiB vs 128 MiB: "
          + verdict(mib < 128, 100 * (mib / 128 - 1)))
for op in ("pack", "unpack"):
    t = med["qarv", "small.txt", op]
    print(f"  small.txt   {op} {t * 1000:.0f} ms vs 1.5 x trivial wine run ({1.5 * noop * 1000:.0f} ms): "
          + verdict(t <= 1.5 * noop, 100 * (t / (1.5 * noop) - 1)))
user32 = med["wine", "noop-user32.exe", "run"]
print(f"  (the trivial program importing USER32.dll, as QARV.exe must: {user32 * 1000:.0f} ms; "
      f"QARV pack and unpack of small.txt are {med['qarv', 'small.txt', 'pack'] / user32:.2f} and "
      f"{med['qarv', 'small.txt', 'unpack'] / user32:.2f} times that)")
EOF
