#!/usr/bin/env bash
# The benchmark: runs QARV and its plug-in (under wine64) and the usual Linux
# tools on one corpus in one run, side by side, and prints a table and, as
# ratios of medians, how QARV stands against its goals:
#   - pack, unpack and archive size of three 100 to 184 MB files against
#     zstd -3 -T0, tar --zstd and bsdtar --zstd (gzip and xz for reference);
#   - adding a 4 KB file to the archive of text.tar, against a cp of it;
#   - listing (wcxhost l) against tar -t, for QARV's archive of text.tar and
#     for a 200 MB single-frame tar --zstd archive;
#   - extracting a many-frame pzstd archive (wcxhost x) against pzstd -d | tar -x;
#   - unpacking the first of 1,000 entries (QARV u) against tar -x of one name;
#   - peak memory, and whether it grows with the file's size;
#   - packing a 4 KB file against a trivial program importing the same DLLs.
#
#   bench/run.sh [--runs N] [--disk DIR] [--big]
#
# --runs N    timed runs per tool and measure (default 3; medians are shown;
#             the 4 KB measures get three times as many; gzip and xz run once)
# --disk DIR  put the work files in a new folder under DIR instead of tmpfs
#             (/dev/shm, where what shows is CPU time, not the disk's)
# --big       also a 1.5 GB file, for peak memory (QARV, zstd, tar, bsdtar; one run)
#
# The corpus is built once from files already on the machine and cached in
# bench/.corpus; each run copies what it reads into its work folder and
# removes that folder at exit. The binaries are those of
# ${QARV_BUILD_DIR:-build}/win64/bin (QARV.exe, qarvtc.wcx, wcxhost.exe),
# rebuilt first and copied into the work folder, so that QARV u writes there
# and a rebuild during the run does not mix two versions. Needs python3 for
# the seeded random bytes and the report.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/bench
corpus=$bench/.corpus
runs=3
big=0
disk=
usage() { echo "usage: $0 [--runs N] [--disk DIR] [--big]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --disk) [ $# -ge 2 ] || usage; disk=$2; shift 2 ;;
    --big) big=1; shift ;;
    *) usage ;;
  esac
done
for tool in zstd pzstd tar bsdtar gzip xz python3 /usr/bin/time x86_64-w64-mingw32-gcc-posix \
  x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || {
    echo "bench: $tool is missing (apt-get install zstd libarchive-tools xz-utils python3 time" \
      "binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix)" >&2
    exit 1
  }
done
# Wine maps Unix names to Windows ones through the locale: pin it.
export LC_ALL=C.UTF-8 TZ=UTC
say() { printf 'bench: %s\n' "$*" >&2; }

# --- the binaries -------------------------------------------------------------
# Only what the benchmark runs is built: QARV and the plug-in for both targets
# (as tools/build.sh always does), and the win64 host wcxhost.
builds=${QARV_BUILD_DIR:-$root/build}
"$root/tools/build.sh" QARV qarvtc >&2 && cmake --build "$builds/win64" --target wcxhost >&2 || {
  echo "bench: the build failed (see above); a change in progress may have broken it" >&2
  exit 1
}
bin=$builds/win64/bin
for f in QARV.exe qarvtc.wcx wcxhost.exe; do
  [ -f "$bin/$f" ] || { echo "bench: $bin has no $f" >&2; exit 1; }
done
source "$root/tools/wine-env.sh"
"$root/tools/wine-start.sh"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# --- the work folder ----------------------------------------------------------
if [ -n "$disk" ]; then
  [ -d "$disk" ] || { echo "bench: --disk $disk is not a folder" >&2; exit 2; }
  work=$(mktemp -d "$(cd "$disk" && pwd)/qarv-bench.XXXXXX")
  place=disk
else
  work=$(mktemp -d /dev/shm/qarv-bench.XXXXXX)
  place=tmpfs
fi
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
say "work files in $work ($(stat -f -c %T "$work"))"
mkdir -p "$work/bin" "$work/in" "$work/out" "$work/keep" "$work/add" "$work/many"
cp "$bin/QARV.exe" "$bin/qarvtc.wcx" "$bin/wcxhost.exe" "$work/bin/"
qarv=$work/bin/QARV.exe
wcxhost=$work/bin/wcxhost.exe

# --- the corpus (built once) --------------------------------------------------
mkdir -p "$corpus"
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
# random_bytes SEED MIB FILE: seeded random bytes, the same on every machine.
random_bytes() {
  python3 -c '
import random, sys
r = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])):
    sys.stdout.buffer.write(r.randbytes(1 << 20))' "$1" "$2" >"$3.part"
  mv "$3.part" "$3"
}
if [ ! -f "$corpus/random.bin" ]; then
  say "making random.bin (seeded random bytes)"
  random_bytes 1 100 "$corpus/random.bin"
fi
# pad.bin brings the single-frame listing archive (text.tar, libs.bin,
# random.bin and it) to about 200 MB.
[ -f "$corpus/pad.bin" ] || random_bytes 2 20 "$corpus/pad.bin"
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

# The yardstick for a 4 KB pack must load the same system DLLs as QARV.exe:
# compare the imports, leaving out the plug-in, which is no system DLL.
system_dlls() {
  x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print toupper($3) }' |
    grep -vx 'QARVTC.WCX' | sort -u | paste -sd ' '
}
qarv_dlls=$(system_dlls "$qarv")
noop_dlls=$(system_dlls "$corpus/noop-user32.exe")
[ "$qarv_dlls" = "$noop_dlls" ] ||
  say "WARNING: QARV.exe imports $qarv_dlls, the trivial program $noop_dlls"

# --- inputs and fixed archives in the work folder (not timed) ----------------
say "copying the corpus into the work folder"
files=(text.tar libs.bin random.bin)
for f in "${files[@]}" small.txt; do cp "$corpus/$f" "$work/in/"; done
if [ "$big" = 1 ]; then cp "$corpus/big.bin" "$work/in/"; fi
# The first 32 MiB of text.tar: the same data as text.tar at a sixth of its
# size, to see whether peak memory grows with the file.
head -c $((32 << 20)) "$corpus/text.tar" >"$work/in/text32.bin"

keep=$work/keep
say "making the archives for adding, listing and extracting"
# QARV's archive of text.tar; adding small.txt goes into a fresh copy of it.
"$QARV_WINE" "$qarv" p "$(winpath "$work/in/text.tar")" >/dev/null
mv "$work/in/text.qarv" "$keep/text.qarv"
cp "$work/in/small.txt" "$work/add/small.txt"
# tar --zstd's archive of text.tar, and a 200 MB one in one frame.
tar --zstd -cf "$keep/text.tar.zst" -C "$work/in" text.tar
tar --zstd -cf "$keep/list200.tar.zst" -C "$corpus" text.tar libs.bin random.bin pad.bin
# A tar of text.tar in the many frames of pzstd.
tar -cf - -C "$work/in" text.tar | pzstd -p 2 -3 -q -c >"$keep/pzstd.tar.zst"
# 1,000 files of 4 KB cut from text.tar, packed through the plug-in and by tar.
head -c $((1000 * 4096)) "$corpus/text.tar" |
  (cd "$work/many" && split -d -a 3 -b 4096 --additional-suffix=.txt - f)
many_names=()
for ((i = 0; i < 1000; i++)); do many_names+=("$(printf 'f%03d.txt' "$i")"); done
"$QARV_WINE" "$wcxhost" a "$(winpath "$keep/many.qarv")" "$(winpath "$work/many")" \
  "${many_names[@]}" >/dev/null
tar --zstd -cf "$keep/many.tar.zst" -C "$work/many" "${many_names[@]}"

# What the timed runs will compare must be what it seems: check the archives.
check_list() {
  local arc=$1 want=$2 got
  got=$("$QARV_WINE" "$wcxhost" l "$(winpath "$arc")" | awk '{ print $NF }' | sort | paste -sd ' ')
  [ "$got" = "$want" ] || { echo "bench: $arc lists \"$got\", not \"$want\"" >&2; exit 1; }
}
check_list "$keep/text.qarv" text.tar
check_list "$keep/list200.tar.zst" "libs.bin pad.bin random.bin text.tar"
check_list "$keep/many.qarv" "$(printf '%s\n' "${many_names[@]}" | sort | paste -sd ' ')"
[ "$(tar --zstd -tf "$keep/text.tar.zst")" = text.tar ] || {
  echo "bench: $keep/text.tar.zst does not hold text.tar alone" >&2
  exit 1
}
frames() { zstd -l "$1" | awk 'NR == 2 { print $1 }'; }

# --- one timed command --------------------------------------------------------
times=$work/times.tsv   # tool file op seconds peak-KiB
sizes=$work/sizes.tsv   # tool file input-bytes archive-bytes
info=$work/info.tsv     # key value, for the report's text
: >"$times"
: >"$sizes"
{
  printf 'place\t%s\n' "$place"
  printf 'work\t%s\n' "$work"
  printf 'fs\t%s\n' "$(stat -f -c %T "$work")"
  printf 'bin\t%s\n' "$bin"
  printf 'runs\t%s\n' "$runs"
  printf 'qarv_dlls\t%s\n' "$qarv_dlls"
  printf 'noop_dlls\t%s\n' "$noop_dlls"
  printf 'text_qarv\t%s\n' "$(stat -c %s "$keep/text.qarv")"
  printf 'list200\t%s\n' "$(stat -c %s "$keep/list200.tar.zst")"
  printf 'pzstd\t%s\n' "$(stat -c %s "$keep/pzstd.tar.zst")"
  printf 'pzstd_frames\t%s\n' "$(frames "$keep/pzstd.tar.zst")"
  printf 'list200_frames\t%s\n' "$(frames "$keep/list200.tar.zst")"
} >"$info"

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
same() { cmp -s "$1" "$2" || { echo "bench: $3 did not give back $(basename "$1")" >&2; exit 1; }; }

# --- pack and unpack, per tool ------------------------------------------------
# pack TOOL FILE packs FILE; unpack TOOL FILE prints the unpacked file's path.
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
  local tool=$1 file=$2 src=$work/in/$2 arc
  arc=$(archive_of "$tool" "$file")
  rm -f "$arc"
  case $tool in
    qarv)
      # QARV writes the archive beside its source.
      rm -f "$work/in/${file%.*}.qarv"
      timed qarv "$file" pack "$QARV_WINE" "$qarv" p "$(winpath "$src")"
      mv "$work/in/${file%.*}.qarv" "$arc" ;;
    zstd) timed zstd "$file" pack zstd -3 -T0 -q -f "$src" -o "$arc" ;;
    tar) timed tar "$file" pack tar --zstd -cf "$arc" -C "$work/in" "$file" ;;
    bsdtar) timed bsdtar "$file" pack bsdtar --zstd -cf "$arc" -C "$work/in" "$file" ;;
    gzip) timed gzip "$file" pack sh -c 'gzip -6 -c "$1" >"$2"' sh "$src" "$arc" ;;
    xz) timed xz "$file" pack sh -c 'xz -6 -T0 -c "$1" >"$2"' sh "$src" "$arc" ;;
  esac
}
unpack() {
  local tool=$1 file=$2 arc out=$work/out/$2
  arc=$(archive_of "$tool" "$file")
  case $tool in
    qarv)
      # QARV unpacks into its own folder.
      out=$work/bin/$file
      rm -f "$out"
      timed qarv "$file" unpack "$QARV_WINE" "$qarv" u "$(winpath "$arc")" ;;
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
    same "$work/in/$file" "$out" "$tool"
    printf '%s\t%s\t%s\t%s\n' "$tool" "$file" "$(stat -c %s "$work/in/$file")" \
      "$(stat -c %s "$arc")" >>"$sizes"
  fi
  rm -f "$out" "$arc"
}

# --- the other measures, one turn each -----------------------------------------
# add_turn FIRST: adds small.txt to a fresh copy of QARV's archive of text.tar
# (QARV p finds small.qarv there and adds to it), then copies that archive.
add_turn() {
  cp "$keep/text.qarv" "$work/add/small.qarv"
  timed qarv small.txt add "$QARV_WINE" "$qarv" p "$(winpath "$work/add/small.txt")"
  if [ "$1" = 1 ]; then check_list "$work/add/small.qarv" "small.txt text.tar"; fi
  rm -f "$work/add/copy.qarv"
  timed cp small.txt add cp "$keep/text.qarv" "$work/add/copy.qarv"
  rm -f "$work/add/small.qarv" "$work/add/copy.qarv"
}
# one_turn FIRST: the first of the 1,000 entries, by QARV u and by tar.
one_turn() {
  rm -f "$work/bin/f000.txt" "$work/out/f000.txt"
  timed qarv many one "$QARV_WINE" "$qarv" u "$(winpath "$keep/many.qarv")"
  timed tar many one tar --zstd -xf "$keep/many.tar.zst" -C "$work/out" f000.txt
  if [ "$1" = 1 ]; then
    same "$work/many/f000.txt" "$work/bin/f000.txt" "QARV u"
    same "$work/many/f000.txt" "$work/out/f000.txt" "tar -x"
  fi
  rm -f "$work/bin/f000.txt" "$work/out/f000.txt"
}
# list_turn: listing through the plug-in and by tar -t.
list_turn() {
  timed wcxhost text list "$QARV_WINE" "$wcxhost" l "$(winpath "$keep/text.qarv")"
  timed tar text list tar --zstd -tf "$keep/text.tar.zst"
  timed wcxhost list200 list "$QARV_WINE" "$wcxhost" l "$(winpath "$keep/list200.tar.zst")"
  timed tar list200 list tar --zstd -tf "$keep/list200.tar.zst"
}
# frames_turn FIRST: extracting the many-frame archive through the plug-in and
# by pzstd -d piped to tar -x.
frames_turn() {
  rm -rf "$work/out/x"
  mkdir "$work/out/x"
  timed wcxhost pzstd extract "$QARV_WINE" "$wcxhost" x "$(winpath "$keep/pzstd.tar.zst")" \
    "$(winpath "$work/out/x")"
  if [ "$1" = 1 ]; then same "$work/in/text.tar" "$work/out/x/text.tar" "wcxhost x"; fi
  rm -f "$work/out/x/text.tar"
  timed pzstd pzstd extract sh -c 'pzstd -d -p 2 -q -c "$1" | tar -xf - -C "$2"' sh \
    "$keep/pzstd.tar.zst" "$work/out/x"
  if [ "$1" = 1 ]; then same "$work/in/text.tar" "$work/out/x/text.tar" "pzstd -d | tar -x"; fi
  rm -rf "$work/out/x"
}

# Tools take turns within each run, so that a change in the machine's load
# touches them all alike. gzip and xz are for reference only and slow (xz
# takes a minute per file on two cores): they run once.
tools=(qarv zstd tar bsdtar gzip xz)
for ((r = 1; r <= runs; r++)); do
  "$root/tools/wine-start.sh"
  for file in "${files[@]}"; do
    say "run $r/$runs: $file"
    for tool in "${tools[@]}"; do
      if [ "$r" = 1 ] || [[ $tool != gzip && $tool != xz ]]; then
        round "$tool" "$file" "$((r == 1))"
      fi
    done
  done
  say "run $r/$runs: text32.bin, listing, the many-frame archive"
  round qarv text32.bin "$((r == 1))"
  list_turn
  frames_turn "$((r == 1))"
done
say "small.txt, adding it, one of 1,000 entries, the trivial wine programs"
for ((r = 1; r <= 3 * runs; r++)); do
  timed wine noop.exe run "$QARV_WINE" "$corpus/noop.exe"
  timed wine noop-user32.exe run "$QARV_WINE" "$corpus/noop-user32.exe"
  for tool in "${tools[@]}"; do round "$tool" small.txt "$((r == 1))"; done
  add_turn "$((r == 1))"
  one_turn "$((r == 1))"
done
if [ "$big" = 1 ]; then
  say "big.bin"
  for tool in qarv zstd tar bsdtar; do round "$tool" big.bin 1; done
fi

# --- the report ---------------------------------------------------------------
python3 "$bench/report.py" "$times" "$sizes" "$info"
