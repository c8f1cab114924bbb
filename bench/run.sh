#!/usr/bin/env bash
# The benchmark: runs QARV and its plug-in side by side with their fair peers,
# the zstd command built from the same zstd library at the same level, on one
# corpus in one run, and prints a table and QARV's goals as ratios, each the
# median of pairs of runs taken back to back (the order alternating), with a
# chart of every ratio against its goal:
#   - under the same wine64: packing (QARV p) and unpacking (QARV u) a text tar
#     of a few hundred MB and 100 MB of random bytes, against zstd.exe -3 -T0 and
#     zstd.exe -d, built from the same zstd source for win64;
#   - natively: the same through the plug-in built as a Linux shared object and
#     driven by the native wcxhost (a, x), against zstd -3 -T0 and zstd -d;
#   - archive size against zstd -3; peak memory, and whether it grows with
#     the file's size;
#   - adding a 4 KB file to a 1 GB archive of the plug-in's own frames, under
#     Wine (QARV p) and natively (wcxhost a), against a cp of the archive;
#   - extracting a many-frame pzstd archive (wcxhost x) against
#     pzstd -d | tar -x; packing a 4 KB file against a trivial program
#     importing the same DLLs;
#   - for information: listing (wcxhost l) against tar -t, and unpacking the
#     first of 1,000 entries (QARV u) against tar -x of one name.
#
#   bench/run.sh [--runs N] [--disk DIR] [--out DIR] [--big] [--more]
#
# --runs N    pairs of timed runs per measure (default 5; the 4 KB measures get
#             three times as many)
# --disk DIR  put the work files in a new folder under DIR instead of tmpfs
#             (/dev/shm, where what shows is CPU time, not the disk's)
# --out DIR   where the report, its goals (goals.tsv) and the chart (chart.png)
#             go (default bench/results)
# --big       also a 1.5 GB file, for peak memory (QARV and zstd.exe; one run)
# --more      also a 168 MB file of shared libraries, and tar --zstd and
#             bsdtar --zstd on every file, for reference
#
# The corpus is built once from files already on the machine and cached in
# bench/.corpus; each run copies what it reads into its work folder and
# removes that folder at exit. tools/setup.sh bench installs what the
# benchmark needs and builds zstd.exe into .deps on first use. The binaries
# are those of ${QARV_BUILD_DIR:-build}: QARV.exe, qarvtc.wcx and wcxhost.exe
# of win64, and the native plug-in and wcxhost, rebuilt first and copied into
# the work folder, so that QARV u writes there and a rebuild during the run
# does not mix two versions.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/bench
corpus=$bench/.corpus
runs=5
big=0
more=0
disk=
out=$bench/results
usage() { echo "usage: $0 [--runs N] [--disk DIR] [--out DIR] [--big] [--more]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --disk) [ $# -ge 2 ] || usage; disk=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --big) big=1; shift ;;
    --more) more=1; shift ;;
    *) usage ;;
  esac
done
started=$(date +%s)
"$root/tools/setup.sh" bench
# Debian's python3, which has matplotlib, whatever python3 comes first in PATH.
python=/usr/bin/python3
for tool in zstd pzstd tar bsdtar "$python" /usr/bin/time x86_64-w64-mingw32-gcc-posix \
  x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing after tools/setup.sh bench" >&2; exit 1; }
done
# Wine maps Unix names to Windows ones through the locale: pin it.
export LC_ALL=C.UTF-8 TZ=UTC
say() { printf 'bench: %s\n' "$*" >&2; }

# --- the binaries -------------------------------------------------------------
# Only what the benchmark runs is built: QARV and the plug-in for both targets
# (as tools/build.sh always does), the win64 host wcxhost, and the native
# plug-in and host.
builds=${QARV_BUILD_DIR:-$root/build}
"$root/tools/build.sh" QARV qarvtc >&2 && cmake --build "$builds/win64" --target wcxhost >&2 || {
  echo "bench: the build failed (see above); a change in progress may have broken it" >&2
  exit 1
}
# The native plug-in and host come from native/ built without sanitizers; a
# tree whose native build makes neither leaves the native rows out.
native=$builds/native-release
have_native=1
if [ ! -f "$native/build.ninja" ]; then
  CXX=clang++-14 cmake -S "$root/native" -B "$native" -G Ninja -DQARV_SANITIZER=none >/dev/null ||
    have_native=0
fi
if [ "$have_native" = 1 ]; then
  cmake --build "$native" --target qarvtc wcxhost >&2 || have_native=0
fi
[ "$have_native" = 1 ] ||
  say "WARNING: no native plug-in and wcxhost (see above): the native rows are left out"
bin=$builds/win64/bin
zstd_exe=$root/.deps/win64/bin/zstd.exe
for f in "$bin/QARV.exe" "$bin/qarvtc.wcx" "$bin/wcxhost.exe" "$zstd_exe"; do
  [ -f "$f" ] || { echo "bench: $f is missing" >&2; exit 1; }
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
mkdir -p "$work/bin" "$work/in" "$work/keep" "$work/add" "$work/many"
mkdir -p "$work"/out/{qarvso,zstdexe,zstd,tar,bsdtar}
cp "$bin/QARV.exe" "$bin/qarvtc.wcx" "$bin/wcxhost.exe" "$zstd_exe" "$work/bin/"
mkdir "$work/native"
if [ "$have_native" = 1 ]; then cp "$native/qarvtc.wcx" "$native/wcxhost" "$work/native/"; fi
qarv=$work/bin/QARV.exe
wcxhost=$work/bin/wcxhost.exe
zstdexe=$work/bin/zstd.exe
nhost=("$work/native/wcxhost" -p "$work/native/qarvtc.wcx")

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
if [ "$more" = 1 ] && [ ! -f "$corpus/libs.bin" ]; then
  say "making libs.bin (shared libraries of /usr/lib/x86_64-linux-gnu)"
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -print0 | LC_ALL=C sort -z |
    xargs -0 cat 2>/dev/null | head -c $((160 << 20)) >"$corpus/libs.bin.part" || true
  mv "$corpus/libs.bin.part" "$corpus/libs.bin"
fi
# random_bytes SEED MIB FILE: seeded random bytes, the same on every machine.
random_bytes() {
  "$python" -c '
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
# pad72.bin brings the single-frame listing archive (text.tar, random.bin and
# it) to about 200 MB.
[ -f "$corpus/pad72.bin" ] || random_bytes 2 72 "$corpus/pad72.bin"
if [ ! -f "$corpus/small.txt" ]; then
  dd if="$corpus/text.tar" of="$corpus/small.txt" bs=4096 skip=256 count=1 status=none
fi
if [ "$big" = 1 ] && [ ! -f "$corpus/big.bin" ]; then
  say "making big.bin (1.5 GB from the other corpus files, repeated)"
  while cat "$corpus/text.tar" "$corpus/random.bin"; do :; done |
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
files=(text.tar random.bin)
if [ "$more" = 1 ]; then files=(text.tar libs.bin random.bin); fi
for f in "${files[@]}" small.txt; do cp "$corpus/$f" "$work/in/"; done
if [ "$big" = 1 ]; then cp "$corpus/big.bin" "$work/in/"; fi
# The first 32 MiB of text.tar: the same data as text.tar at a sixth of its
# size, to see whether peak memory grows with the file.
head -c $((32 << 20)) "$corpus/text.tar" >"$work/in/text32.bin"

keep=$work/keep
say "making the archives for adding, listing and extracting"
# A 1 GB archive of the plug-in's own frames: random.bin ten times over,
# which does not compress, packed by QARV. Adding small.txt goes into a fresh
# copy of it.
for ((i = 0; i < 10; i++)); do cat "$work/in/random.bin"; done >"$work/add/big1g.bin"
"$QARV_WINE" "$qarv" p "$(winpath "$work/add/big1g.bin")" >/dev/null
rm "$work/add/big1g.bin"
mv "$work/add/big1g.qarv" "$keep/big1g.qarv"
cp "$work/in/small.txt" "$work/add/small.txt"
# QARV's archive of text.tar, for listing.
"$QARV_WINE" "$qarv" p "$(winpath "$work/in/text.tar")" >/dev/null
mv "$work/in/text.qarv" "$keep/text.qarv"
# A 200 MB tar --zstd archive in one frame.
tar --zstd -cf "$keep/list200.tar.zst" -C "$corpus" text.tar random.bin pad72.bin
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
check_list "$keep/big1g.qarv" big1g.bin
check_list "$keep/text.qarv" text.tar
check_list "$keep/list200.tar.zst" "pad72.bin random.bin text.tar"
check_list "$keep/many.qarv" "$(printf '%s\n' "${many_names[@]}" | sort | paste -sd ' ')"
frames() { zstd -l "$1" | awk 'NR == 2 { print $1 }'; }

# --- one timed command --------------------------------------------------------
times=$work/times.tsv   # tool file op run seconds peak-KiB
sizes=$work/sizes.tsv   # tool file input-bytes archive-bytes
info=$work/info.tsv     # key value, for the report's text
: >"$times"
: >"$sizes"
{
  printf 'place\t%s\n' "$place"
  printf 'work\t%s\n' "$work"
  printf 'fs\t%s\n' "$(stat -f -c %T "$work")"
  printf 'bin\t%s\n' "$bin"
  printf 'native\t%s\n' "$native"
  printf 'runs\t%s\n' "$runs"
  printf 'qarv_dlls\t%s\n' "$qarv_dlls"
  printf 'noop_dlls\t%s\n' "$noop_dlls"
  printf 'big1g\t%s\n' "$(stat -c %s "$keep/big1g.qarv")"
  printf 'list200\t%s\n' "$(stat -c %s "$keep/list200.tar.zst")"
  printf 'pzstd_frames\t%s\n' "$(frames "$keep/pzstd.tar.zst")"
  printf 'list200_frames\t%s\n' "$(frames "$keep/list200.tar.zst")"
  printf 'zstd_version\t%s\n' "$(zstd -V | grep -o 'v[0-9.]*' | head -n 1)"
  printf 'zstd_exe_version\t%s\n' "$("$QARV_WINE" "$zstdexe" -V | grep -o 'v[0-9.]*' | head -n 1)"
  printf 'load\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
} >"$info"

# timed TOOL FILE OP RUN COMMAND...: runs COMMAND (output discarded), records
# its wall time and peak resident memory; a failing command stops the
# benchmark.
timed() {
  local tool=$1 file=$2 op=$3 run=$4 t0 t1
  shift 4
  t0=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err"; then
    echo "bench: $tool $op $file failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$file" "$op" "$run" \
    "$(((t1 - t0) / 1000))e-6" "$(tail -n 1 "$work/peak")" >>"$times"
}
same() { cmp -s "$1" "$2" || { echo "bench: $3 did not give back $(basename "$1")" >&2; exit 1; }; }
# in_turn RUN A B: prints A and B, in that order on odd runs and the other way
# round on even ones, so that neither tool of a pair always goes first.
in_turn() { if (($1 % 2)); then echo "$2 ${3:-}"; else echo "${3:-} $2"; fi; }
# native_pair RUN A [B]: the same for native tools, nothing without them.
native_pair() { if [ "$have_native" = 1 ]; then in_turn "$@"; fi; }

# --- pack and unpack, per tool ------------------------------------------------
# qarv is QARV.exe under Wine, qarvso the native plug-in (a Linux shared
# object) through the native wcxhost; zstdexe is zstd.exe under Wine, zstd the
# native command.
archive_of() {
  case $1 in
    qarv) echo "$work/${2%.*}.qarv" ;;
    qarvso) echo "$work/$2.so.qarv" ;;
    zstdexe) echo "$work/$2.exe.zst" ;;
    zstd) echo "$work/$2.zst" ;;
    tar) echo "$work/$2.tar.zst" ;;
    bsdtar) echo "$work/$2.bsd.tar.zst" ;;
  esac
}
# unpacked_of TOOL FILE: where TOOL's unpack of FILE goes, a folder for each
# tool but QARV, which unpacks into its own folder.
unpacked_of() {
  case $1 in
    qarv) echo "$work/bin/$2" ;;
    *) echo "$work/out/$1/$2" ;;
  esac
}
pack() {
  local tool=$1 file=$2 run=$3 src=$work/in/$2 arc
  arc=$(archive_of "$tool" "$file")
  rm -f "$arc"
  case $tool in
    qarv)
      # QARV writes the archive beside its source.
      rm -f "$work/in/${file%.*}.qarv"
      timed qarv "$file" pack "$run" "$QARV_WINE" "$qarv" p "$(winpath "$src")"
      mv "$work/in/${file%.*}.qarv" "$arc" ;;
    qarvso) timed qarvso "$file" pack "$run" "${nhost[@]}" a "$arc" "$work/in" "$file" ;;
    zstdexe)
      timed zstdexe "$file" pack "$run" "$QARV_WINE" "$zstdexe" -3 -T0 -q -f "$(winpath "$src")" \
        -o "$(winpath "$arc")" ;;
    zstd) timed zstd "$file" pack "$run" zstd -3 -T0 -q -f "$src" -o "$arc" ;;
    tar) timed tar "$file" pack "$run" tar --zstd -cf "$arc" -C "$work/in" "$file" ;;
    bsdtar) timed bsdtar "$file" pack "$run" bsdtar --zstd -cf "$arc" -C "$work/in" "$file" ;;
  esac
}
unpack() {
  local tool=$1 file=$2 run=$3 arc out
  arc=$(archive_of "$tool" "$file")
  out=$(unpacked_of "$tool" "$file")
  rm -f "$out"
  case $tool in
    qarv) timed qarv "$file" unpack "$run" "$QARV_WINE" "$qarv" u "$(winpath "$arc")" ;;
    qarvso) timed qarvso "$file" unpack "$run" "${nhost[@]}" x "$arc" "$work/out/qarvso" ;;
    zstdexe)
      timed zstdexe "$file" unpack "$run" "$QARV_WINE" "$zstdexe" -d -q -f "$(winpath "$arc")" \
        -o "$(winpath "$out")" ;;
    zstd) timed zstd "$file" unpack "$run" zstd -d -q -f "$arc" -o "$out" ;;
    tar) timed tar "$file" unpack "$run" tar --zstd -xf "$arc" -C "$work/out/tar" ;;
    bsdtar) timed bsdtar "$file" unpack "$run" bsdtar -xf "$arc" -C "$work/out/bsdtar" ;;
  esac
}

# round RUN FILE TOOL...: packs FILE with each TOOL in turn, then unpacks it
# with each; the first run also checks the bytes and records the archives'
# sizes.
round() {
  local run=$1 file=$2 tool
  shift 2
  for tool in "$@"; do pack "$tool" "$file" "$run"; done
  for tool in "$@"; do unpack "$tool" "$file" "$run"; done
  for tool in "$@"; do
    if [ "$run" = 1 ]; then
      same "$work/in/$file" "$(unpacked_of "$tool" "$file")" "$tool"
      printf '%s\t%s\t%s\t%s\n' "$tool" "$file" "$(stat -c %s "$work/in/$file")" \
        "$(stat -c %s "$(archive_of "$tool" "$file")")" >>"$sizes"
    fi
    rm -f "$(unpacked_of "$tool" "$file")" "$(archive_of "$tool" "$file")"
  done
}

# --- the other measures, one turn each -----------------------------------------
# add_turn RUN: adds small.txt to fresh copies of the 1 GB archive, by QARV p
# (which finds small.qarv beside small.txt and adds to it) and by the native
# plug-in, and copies that archive.
add_turn() {
  local run=$1 tool
  cp "$keep/big1g.qarv" "$work/add/small.qarv"
  if [ "$have_native" = 1 ]; then cp "$keep/big1g.qarv" "$work/add/so.qarv"; fi
  # Each add has a copy of its own beside it in the same run.
  for tool in $(in_turn "$run" qarv cp) $(native_pair "$run" qarvso cp-native); do
    case $tool in
      qarv) timed qarv big1g add "$run" "$QARV_WINE" "$qarv" p "$(winpath "$work/add/small.txt")" ;;
      qarvso) timed qarvso big1g add "$run" "${nhost[@]}" a "$work/add/so.qarv" "$work/add" small.txt ;;
      cp*)
        rm -f "$work/add/copy.qarv"
        timed cp big1g "$tool" "$run" cp "$keep/big1g.qarv" "$work/add/copy.qarv" ;;
    esac
  done
  if [ "$run" = 1 ]; then
    check_list "$work/add/small.qarv" "big1g.bin small.txt"
    if [ "$have_native" = 1 ]; then check_list "$work/add/so.qarv" "big1g.bin small.txt"; fi
  fi
  rm -f "$work/add/small.qarv" "$work/add/so.qarv" "$work/add/copy.qarv"
}
# one_turn RUN: the first of the 1,000 entries, by QARV u and by tar.
one_turn() {
  local run=$1
  rm -f "$work/bin/f000.txt" "$work/out/f000.txt"
  timed qarv many one "$run" "$QARV_WINE" "$qarv" u "$(winpath "$keep/many.qarv")"
  timed tar many one "$run" tar --zstd -xf "$keep/many.tar.zst" -C "$work/out" f000.txt
  if [ "$run" = 1 ]; then
    same "$work/many/f000.txt" "$work/bin/f000.txt" "QARV u"
    same "$work/many/f000.txt" "$work/out/f000.txt" "tar -x"
  fi
  rm -f "$work/bin/f000.txt" "$work/out/f000.txt"
}
# list_turn RUN: listing through the plug-in and by tar -t.
list_turn() {
  local run=$1
  timed wcxhost text list "$run" "$QARV_WINE" "$wcxhost" l "$(winpath "$keep/text.qarv")"
  timed tar text list "$run" tar --zstd -tf "$keep/text.qarv"
  timed wcxhost list200 list "$run" "$QARV_WINE" "$wcxhost" l "$(winpath "$keep/list200.tar.zst")"
  timed tar list200 list "$run" tar --zstd -tf "$keep/list200.tar.zst"
}
# frames_turn RUN: extracting the many-frame archive through the plug-in and
# by pzstd -d piped to tar -x.
frames_turn() {
  local run=$1 tool
  for tool in $(in_turn "$run" wcxhost pzstd); do
    rm -rf "$work/out/x"
    mkdir "$work/out/x"
    case $tool in
      wcxhost)
        timed wcxhost pzstd extract "$run" "$QARV_WINE" "$wcxhost" x \
          "$(winpath "$keep/pzstd.tar.zst")" "$(winpath "$work/out/x")" ;;
      pzstd)
        timed pzstd pzstd extract "$run" sh -c 'pzstd -d -p 2 -q -c "$1" | tar -xf - -C "$2"' sh \
          "$keep/pzstd.tar.zst" "$work/out/x" ;;
    esac
    if [ "$run" = 1 ]; then same "$work/in/text.tar" "$work/out/x/text.tar" "$tool x"; fi
  done
  rm -rf "$work/out/x"
}

# Tools take turns within each run, so that a change in the machine's load
# touches them all alike; each run is a pair of timings for every ratio.
for ((r = 1; r <= runs; r++)); do
  "$root/tools/wine-start.sh"
  for file in "${files[@]}"; do
    say "run $r/$runs: $file"
    round "$r" "$file" $(in_turn "$r" qarv zstdexe) $(native_pair "$r" qarvso zstd)
    if [ "$more" = 1 ]; then round "$r" "$file" tar bsdtar; fi
  done
  say "run $r/$runs: text32.bin, adding to 1 GB, listing, the many-frame archive"
  round "$r" text32.bin qarv $(native_pair "$r" qarvso)
  add_turn "$r"
  list_turn "$r"
  frames_turn "$r"
done
say "small.txt, one of 1,000 entries, the trivial wine programs"
for ((r = 1; r <= 3 * runs; r++)); do
  timed wine noop.exe run "$r" "$QARV_WINE" "$corpus/noop.exe"
  for tool in $(in_turn "$r" noop qarv); do
    case $tool in
      noop) timed wine noop-user32.exe run "$r" "$QARV_WINE" "$corpus/noop-user32.exe" ;;
      qarv) round "$r" small.txt qarv ;;
    esac
  done
  round "$r" small.txt zstdexe $(native_pair "$r" qarvso zstd)
  one_turn "$r"
done
if [ "$big" = 1 ]; then
  say "big.bin"
  round 1 big.bin qarv zstdexe $(native_pair 1 qarvso zstd)
fi
{
  printf 'seconds\t%s\n' "$(($(date +%s) - started))"
  printf 'load_end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
} >>"$info"

# --- the report and the chart -----------------------------------------------------
mkdir -p "$out"
"$python" "$bench/report.py" "$times" "$sizes" "$info" "$out/goals.tsv" | tee "$out/report.txt"
cp "$times" "$sizes" "$info" "$out/"
"$python" "$bench/chart.py" "$out/goals.tsv" "$out/chart.png"
say "report, goals and chart in $out (report.txt, goals.tsv, chart.png)"
