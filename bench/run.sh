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
#     first of 1,000 entries (QARV u) against tar -x of one name;
#   - folders, natively: this machine's /usr/include (its files and folders;
#     symbolic links, which point out of the tree, left out), 20,000 small
#     text files in 200 folders, and a mixed tree of 3,000 small files and
#     three of 24 to 48 MiB (one of them random): archive size against
#     a pax tar that keeps the same times through zstd -3 (and, for
#     information, tar -c in its default format), packing (wcxhost a of the folder) against
#     tar -c | zstd -3 -T0, listing (wcxhost l) against tar --zstd -tf, and
#     extracting all (wcxhost x) against tar --zstd -xf; adding a 4 KB file to
#     and deleting one entry from the /usr/include archive (wcxhost a, d)
#     against a cp of the archive; the plug-in's peak memory listing and
#     extracting, and whether it stays flat from 20,000 to 40,000 small files;
#   - the same folders under wine64 with wcxhost.exe, for information (one
#     run);
#   - hard links, natively: 1,000, 2,000 and 4,000 small files, each with a
#     hard link to it, archived by GNU tar (tar --zstd -cf): extracting all
#     (wcxhost x) against tar --zstd -xf, and deleting every file a link
#     names (wcxhost d) against a cp of the archive.
#
#   bench/run.sh [--runs N] [--disk DIR] [--folder-disk DIR] [--out DIR]
#                [--big] [--more] [--folders | --no-folders | --hardlinks]
#                [--no-wine-folders] [--docs]
#
# --runs N    pairs of timed runs per measure (default 5; the 4 KB measures get
#             three times as many)
# --disk DIR  put the work files in a new folder under DIR instead of tmpfs
#             (/dev/shm, where what shows is CPU time, not the disk's)
# --folder-disk DIR
#             also extract each folder onto a disk, in a new folder under DIR,
#             from the archives in the work folder
# --out DIR   where the report (report.txt, and report.md to paste), its goals
#             (goals.tsv), the chart (chart.png) and the run's figures for the
#             pages (results.json) go (default bench/results)
# --big       also a 1.5 GB file, for peak memory (QARV and zstd.exe; one run)
# --more      also a 168 MB file of shared libraries, and tar --zstd and
#             bsdtar --zstd on every file, for reference
# --folders   only the folder rows, hard links included; --no-folders: all
#             rows but those
# --hardlinks only the hard-link rows (natively: nothing is built for Windows
#             or run under Wine)
# --no-wine-folders
#             the folder rows natively only
# --docs      also write docs/BENCHMARK.md, the figures in the README's "How
#             fast", docs/bench.png and docs/bench-results.json from this run
#             (bench/docs.py); the pages quote every row, so it takes the whole
#             run on tmpfs with --folder-disk DIR
#
# Whatever writes to a disk (--disk, --folder-disk) in the folder rows is
# timed with a sync of that disk's file system after it, on both sides, so
# that what is left in the page cache is not counted as done; a sync before
# each such command, not timed, starts both from a clean cache.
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
args=$*
bench=$root/bench
corpus=$bench/.corpus
runs=5
big=0
more=0
disk=
folder_disk=
out=$bench/results
singles=1
folders=1
hardlinks=1
windows=1
wine_folders=1
docs=0
usage() {
  echo "usage: $0 [--runs N] [--disk DIR] [--folder-disk DIR] [--out DIR] [--big] [--more]" \
    "[--folders | --no-folders | --hardlinks] [--no-wine-folders] [--docs]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --disk) [ $# -ge 2 ] || usage; disk=$2; shift 2 ;;
    --folder-disk) [ $# -ge 2 ] || usage; folder_disk=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --big) big=1; shift ;;
    --more) more=1; shift ;;
    --folders) singles=0; shift ;;
    --no-folders) folders=0; hardlinks=0; shift ;;
    --hardlinks) singles=0; folders=0; windows=0; shift ;;
    --no-wine-folders) wine_folders=0; shift ;;
    --docs) docs=1; shift ;;
    *) usage ;;
  esac
done
[ "$singles" = 1 ] || [ "$folders" = 1 ] || [ "$hardlinks" = 1 ] ||
  { echo "bench: these options leave no rows" >&2; exit 2; }
[ "$docs" = 0 ] || { [ "$singles$folders$hardlinks$wine_folders" = 1111 ] && [ -z "$disk" ] &&
  [ -n "$folder_disk" ]; } || {
  echo "bench: --docs needs the whole run on tmpfs with --folder-disk DIR:" \
    "no --disk, --folders, --no-folders, --hardlinks or --no-wine-folders" >&2
  exit 2
}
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
if [ "$windows" = 1 ]; then
  "$root/tools/build.sh" QARV qarvtc >&2 && cmake --build "$builds/win64" --target wcxhost >&2 || {
    echo "bench: the build failed (see above); a change in progress may have broken it" >&2
    exit 1
  }
fi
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
[ "$have_native" = 1 ] || [ "$windows" = 1 ] ||
  { echo "bench: the hard-link rows need the native plug-in" >&2; exit 1; }
bin=$builds/win64/bin
zstd_exe=$root/.deps/win64/bin/zstd.exe
if [ "$windows" = 1 ]; then
  for f in "$bin/QARV.exe" "$bin/qarvtc.wcx" "$bin/wcxhost.exe" "$zstd_exe"; do
    [ -f "$f" ] || { echo "bench: $f is missing" >&2; exit 1; }
  done
  source "$root/tools/wine-env.sh"
  "$root/tools/wine-start.sh"
fi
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
fdisk=
if [ -n "$folder_disk" ]; then
  [ -d "$folder_disk" ] || { echo "bench: --folder-disk $folder_disk is not a folder" >&2; exit 2; }
  [ "$folders" = 1 ] || { echo "bench: --folder-disk needs the folder rows" >&2; exit 2; }
  fdisk=$(mktemp -d "$(cd "$folder_disk" && pwd)/qarv-bench-folders.XXXXXX")
fi
trap 'rm -rf "$work" ${fdisk:+"$fdisk"}' EXIT
trap 'exit 130' INT TERM
say "work files in $work ($(stat -f -c %T "$work"))"
if [ -n "$fdisk" ]; then say "folders extracted also in $fdisk ($(stat -f -c %T "$fdisk"))"; fi
mkdir -p "$work/bin" "$work/in" "$work/keep" "$work/add" "$work/many"
mkdir -p "$work"/out/{qarvso,zstdexe,zstd,tar,bsdtar}
if [ "$windows" = 1 ]; then cp "$bin/QARV.exe" "$bin/qarvtc.wcx" "$bin/wcxhost.exe" "$zstd_exe" "$work/bin/"; fi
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
if [ "$singles" = 1 ] && [ ! -f "$corpus/random.bin" ]; then
  say "making random.bin (seeded random bytes)"
  random_bytes 1 100 "$corpus/random.bin"
fi
# pad72.bin brings the single-frame listing archive (text.tar, random.bin and
# it) to about 200 MB.
[ "$singles" = 0 ] || [ -f "$corpus/pad72.bin" ] || random_bytes 2 72 "$corpus/pad72.bin"
if [ ! -f "$corpus/small.txt" ]; then
  dd if="$corpus/text.tar" of="$corpus/small.txt" bs=4096 skip=256 count=1 status=none
fi
if [ "$singles" = 1 ] && [ "$big" = 1 ] && [ ! -f "$corpus/big.bin" ]; then
  say "making big.bin (1.5 GB from the other corpus files, repeated)"
  while cat "$corpus/text.tar" "$corpus/random.bin"; do :; done |
    head -c 1500000000 >"$corpus/big.bin.part" || true
  mv "$corpus/big.bin.part" "$corpus/big.bin"
fi
if [ "$singles" = 1 ] && { [ ! -f "$corpus/noop-user32.exe" ] ||
  [ "$bench/noop.c" -nt "$corpus/noop-user32.exe" ]; }; then
  x86_64-w64-mingw32-gcc-posix -O2 -s -static -o "$corpus/noop.exe" "$bench/noop.c"
  x86_64-w64-mingw32-gcc-posix -O2 -s -static -DIMPORT_USER32 -o "$corpus/noop-user32.exe" \
    "$bench/noop.c"
fi

# The folders, each a folder of that name in .corpus/trees. /usr/include
# keeps its files and folders, not its symbolic links, which point out of it
# or are duplicates; the small files come from make_tree.py, and small40k,
# twice small20k with small20k as its first half, shows whether memory grows
# with the number of entries.
trees=$corpus/trees
folder_list=(include small20k mixed)
# tree_once NAME COMMAND...: runs COMMAND to make .corpus/trees/NAME in a
# scratch folder (its argument after COMMAND) unless it is there already.
tree_once() {
  local name=$1
  shift
  [ ! -d "$trees/$name" ] || return 0
  say "making the folder $name"
  rm -rf "$trees/.part"
  mkdir -p "$trees/.part"
  "$@" "$trees/.part/$name"
  mv "$trees/.part/$name" "$trees/$name"
  rmdir "$trees/.part"
}
# copy_include DEST: /usr/include's files and folders, in name order.
copy_include() {
  mkdir "$1"
  (cd /usr/include && find . \( -type f -o -type d \) -print0 | LC_ALL=C sort -z |
    tar -cf - --null --no-recursion -T -) | tar -xf - -C "$1"
}
# make_mixed DEST: 3,000 small files in 30 folders, and in large/ the first
# 48 MiB and the last 24 MiB of text.tar and 32 MiB of seeded random bytes.
make_mixed() {
  "$python" "$bench/make_tree.py" 2 30 100 "$1"
  mkdir "$1/large"
  head -c $((48 << 20)) "$corpus/text.tar" >"$1/large/text-a.txt"
  tail -c $((24 << 20)) "$corpus/text.tar" >"$1/large/text-b.txt"
  random_bytes 3 32 "$1/large/random.bin"
}
# make_links N DEST: N small text files in DEST/files (make_tree.py, 100 to
# a folder) and a hard link to each in DEST/links, the links made in a
# shuffled order, so that the order tar meets the names in follows neither:
# GNU tar stores the name it meets first as the file and the other as a link
# to it, and so the files links name lie all over the archive.
make_links() {
  "$python" "$bench/make_tree.py" 5 $(($1 / 100)) 100 "$2/files"
  "$python" -c '
import os, random, sys
top = sys.argv[1]
files = sorted(os.path.join(d, f) for d in os.listdir(os.path.join(top, "files"))
               for f in os.listdir(os.path.join(top, "files", d)))
random.Random(6).shuffle(files)
os.mkdir(os.path.join(top, "links"))
for f in files:
    os.link(os.path.join(top, "files", f), os.path.join(top, "links", f.replace("/", "-")))' "$2"
}
link_counts=(1000 2000 4000)
if [ "$hardlinks" = 1 ]; then
  for n in "${link_counts[@]}"; do tree_once "links$n" make_links "$n"; done
fi
if [ "$folders" = 1 ]; then
  tree_once include copy_include
  tree_once small20k "$python" "$bench/make_tree.py" 1 200 100
  tree_once small40k "$python" "$bench/make_tree.py" 1 400 100
  tree_once mixed make_mixed
fi

# --- inputs and fixed archives in the work folder (not timed) ----------------
# check_list ARCHIVE NAMES: what the timed runs will compare must be what it
# seems: the archive lists these names, sorted and joined by spaces.
check_list() {
  local arc=$1 want=$2 got
  got=$("${QARV_WINE_RUN[@]}" "$wcxhost" l "$(winpath "$arc")" | awk '{ print $NF }' | sort | paste -sd ' ')
  [ "$got" = "$want" ] || { echo "bench: $arc lists \"$got\", not \"$want\"" >&2; exit 1; }
}
frames() { zstd -l "$1" | awk 'NR == 2 { print $1 }'; }

if [ "$singles" = 1 ]; then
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
  "${QARV_WINE_RUN[@]}" "$qarv" p "$(winpath "$work/add/big1g.bin")" >/dev/null
  rm "$work/add/big1g.bin"
  mv "$work/add/big1g.qarv" "$keep/big1g.qarv"
  cp "$work/in/small.txt" "$work/add/small.txt"
  # QARV's archive of text.tar, for listing.
  "${QARV_WINE_RUN[@]}" "$qarv" p "$(winpath "$work/in/text.tar")" >/dev/null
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
  "${QARV_WINE_RUN[@]}" "$wcxhost" a "$(winpath "$keep/many.qarv")" "$(winpath "$work/many")" \
    "${many_names[@]}" >/dev/null
  tar --zstd -cf "$keep/many.tar.zst" -C "$work/many" "${many_names[@]}"

  check_list "$keep/big1g.qarv" big1g.bin
  check_list "$keep/text.qarv" text.tar
  check_list "$keep/list200.tar.zst" "pad72.bin random.bin text.tar"
  check_list "$keep/many.qarv" "$(printf '%s\n' "${many_names[@]}" | sort | paste -sd ' ')"
fi

# --- one timed command --------------------------------------------------------
times=$work/times.tsv   # tool file op run seconds peak-KiB
sizes=$work/sizes.tsv   # tool file input-bytes archive-bytes
info=$work/info.tsv     # key value, for the report's text
: >"$times"
: >"$sizes"
{
  printf 'args\t%s\n' "$args"
  printf 'place\t%s\n' "$place"
  printf 'work\t%s\n' "$work"
  printf 'fs\t%s\n' "$(stat -f -c %T "$work")"
  printf 'bin\t%s\n' "$bin"
  printf 'native\t%s\n' "$native"
  printf 'runs\t%s\n' "$runs"
  printf 'singles\t%s\n' "$singles"
  if [ "$singles" = 1 ]; then
    printf 'qarv_dlls\t%s\n' "$qarv_dlls"
    printf 'noop_dlls\t%s\n' "$noop_dlls"
    printf 'big1g\t%s\n' "$(stat -c %s "$keep/big1g.qarv")"
    printf 'list200\t%s\n' "$(stat -c %s "$keep/list200.tar.zst")"
    printf 'pzstd_frames\t%s\n' "$(frames "$keep/pzstd.tar.zst")"
    printf 'list200_frames\t%s\n' "$(frames "$keep/list200.tar.zst")"
  fi
  printf 'zstd_version\t%s\n' "$(zstd -V | grep -o 'v[0-9.]*' | head -n 1)"
  if [ "$windows" = 1 ]; then
    printf 'zstd_exe_version\t%s\n' "$("${QARV_WINE_RUN[@]}" "$zstdexe" -V | grep -o 'v[0-9.]*' | head -n 1)"
  fi
  printf 'load\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
  printf 'cores\t%s\n' "$(nproc)"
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
      timed qarv "$file" pack "$run" "${QARV_WINE_RUN[@]}" "$qarv" p "$(winpath "$src")"
      mv "$work/in/${file%.*}.qarv" "$arc" ;;
    qarvso) timed qarvso "$file" pack "$run" "${nhost[@]}" a "$arc" "$work/in" "$file" ;;
    zstdexe)
      timed zstdexe "$file" pack "$run" "${QARV_WINE_RUN[@]}" "$zstdexe" -3 -T0 -q -f "$(winpath "$src")" \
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
    qarv) timed qarv "$file" unpack "$run" "${QARV_WINE_RUN[@]}" "$qarv" u "$(winpath "$arc")" ;;
    qarvso) timed qarvso "$file" unpack "$run" "${nhost[@]}" x "$arc" "$work/out/qarvso" ;;
    zstdexe)
      timed zstdexe "$file" unpack "$run" "${QARV_WINE_RUN[@]}" "$zstdexe" -d -q -f "$(winpath "$arc")" \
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
      qarv) timed qarv big1g add "$run" "${QARV_WINE_RUN[@]}" "$qarv" p "$(winpath "$work/add/small.txt")" ;;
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
  timed qarv many one "$run" "${QARV_WINE_RUN[@]}" "$qarv" u "$(winpath "$keep/many.qarv")"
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
  timed wcxhost text list "$run" "${QARV_WINE_RUN[@]}" "$wcxhost" l "$(winpath "$keep/text.qarv")"
  timed tar text list "$run" tar --zstd -tf "$keep/text.qarv"
  timed wcxhost list200 list "$run" "${QARV_WINE_RUN[@]}" "$wcxhost" l "$(winpath "$keep/list200.tar.zst")"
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
        timed wcxhost pzstd extract "$run" "${QARV_WINE_RUN[@]}" "$wcxhost" x \
          "$(winpath "$keep/pzstd.tar.zst")" "$(winpath "$work/out/x")" ;;
      pzstd)
        timed pzstd pzstd extract "$run" sh -c 'pzstd -d -p 2 -q -c "$1" | tar -xf - -C "$2"' sh \
          "$keep/pzstd.tar.zst" "$work/out/x" ;;
    esac
    if [ "$run" = 1 ]; then same "$work/in/text.tar" "$work/out/x/text.tar" "$tool x"; fi
  done
  rm -rf "$work/out/x"
}

# --- the folders ----------------------------------------------------------------
# Each folder row reads its tree from work/trees and writes its archives
# beside it: NAME.dir.qarv through the plug-in, NAME.dir.tar.zst by tar and
# zstd; dir:NAME is its name in the timings.

# on_disk DIR: whether DIR is on a disk rather than tmpfs.
on_disk() { [ "$(stat -f -c %T "$1")" != tmpfs ]; }
# synced DIR TOOL FILE OP RUN COMMAND...: timed, with COMMAND followed by a
# sync of DIR's file system when DIR is on a disk; a sync before it, not
# timed, leaves nothing earlier to flush.
synced() {
  local dir=$1
  shift
  if on_disk "$dir"; then
    sync -f "$dir"
    timed "${@:1:4}" "$work/bin/synced" "$dir" "${@:5}"
  else
    timed "$@"
  fi
}
printf '#!/bin/sh\nd=$1\nshift\n"$@" && sync -f "$d"\n' >"$work/bin/synced"
chmod +x "$work/bin/synced"
# same_tree A B WHO: the tree B holds what A does, byte for byte.
same_tree() {
  diff -r -q "$1" "$2" >&2 || { echo "bench: $3 did not give back $(basename "$1")" >&2; exit 1; }
}
# same_tree_nocase A B WHO: the same where names do not tell case apart, as
# on Windows: every file of A whose name no other file of A matches but for
# case is in B, byte for byte (of the others, one wins; which is the host's).
same_tree_nocase() {
  "$python" -c '
import collections, filecmp, os, sys
src, dest = sys.argv[1:3]
names = collections.defaultdict(list)
for top, _, files in os.walk(src):
    for f in files:
        name = os.path.relpath(os.path.join(top, f), src)
        names[name.lower()].append(name)
bad = [n[0] for n in names.values() if len(n) == 1 and not (
    os.path.isfile(os.path.join(dest, n[0])) and
    filecmp.cmp(os.path.join(src, n[0]), os.path.join(dest, n[0]), shallow=False))]
for name in bad[:10]:
    print(f"differs or is missing: {name}", file=sys.stderr)
sys.exit(1 if bad else 0)' "$1" "$2" ||
    { echo "bench: $3 did not give back $(basename "$1")" >&2; exit 1; }
}
# entries ARCHIVE: how many entries the plug-in lists.
entries() { "${nhost[@]}" l "$1" | wc -l; }
# tree_entries DIR: its files and folders, itself included, as archived.
tree_entries() { find "$1" | wc -l; }

# folder_extract RUN NAME OUT OP: extracts both archives of NAME under OUT,
# in turn, and checks them on the first run.
folder_extract() {
  local run=$1 name=$2 dest=$3 op=$4 tool
  for tool in $(in_turn "$run" qarvso tar); do
    rm -rf "${dest:?}/$tool"
    mkdir -p "$dest/$tool"
    case $tool in
      qarvso) synced "$dest" qarvso "dir:$name" "$op" "$run" "${nhost[@]}" x \
        "$work/$name.dir.qarv" "$dest/$tool" ;;
      tar) synced "$dest" tar "dir:$name" "$op" "$run" tar --zstd -xf "$work/$name.dir.tar.zst" \
        -C "$dest/$tool" ;;
    esac
    if [ "$run" = 1 ]; then same_tree "$work/trees/$name" "$dest/$tool/$name" "$tool x"; fi
    rm -rf "${dest:?}/$tool"
  done
}
# folder_turn RUN NAME: packs the folder NAME through the plug-in and by tar
# piped to zstd, in turn, lists both archives and extracts them (also onto
# the disk of --folder-disk); the first run checks what each gave back and
# records the sizes.
folder_turn() {
  local run=$1 name=$2 tool
  for tool in $(in_turn "$run" qarvso tar); do
    case $tool in
      qarvso)
        rm -f "$work/$name.dir.qarv"
        synced "$work" qarvso "dir:$name" pack "$run" "${nhost[@]}" a "$work/$name.dir.qarv" \
          "$work/trees" "$name" ;;
      tar)
        synced "$work" tar "dir:$name" pack "$run" bash -c \
          'set -o pipefail; tar -cf - -C "$1" "$2" | zstd -3 -T0 -q -f -o "$3"' bash \
          "$work/trees" "$name" "$work/$name.dir.tar.zst" ;;
    esac
  done
  for tool in $(in_turn "$run" qarvso tar); do
    case $tool in
      qarvso) timed qarvso "dir:$name" list "$run" "${nhost[@]}" l "$work/$name.dir.qarv" ;;
      tar) timed tar "dir:$name" list "$run" tar --zstd -tf "$work/$name.dir.tar.zst" ;;
    esac
  done
  if [ "$run" = 1 ]; then
    local want got
    want=$(tree_entries "$work/trees/$name")
    got=$(entries "$work/$name.dir.qarv")
    [ "$got" = "$want" ] ||
      { echo "bench: the archive of $name lists $got entries, not $want" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\n' qarvso "dir:$name" "$(tree_bytes "$work/trees/$name")" \
      "$(stat -c %s "$work/$name.dir.qarv")" >>"$sizes"
  fi
  folder_extract "$run" "$name" "$work/out/dir" extract
  if [ -n "$fdisk" ]; then folder_extract "$run" "$name" "$fdisk" extract-disk; fi
}
# tree_bytes DIR: the bytes of its files.
tree_bytes() { find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }
# update_turn RUN: adds small.txt to, and deletes one entry from, fresh copies
# of the /usr/include archive through the plug-in, each beside a cp of it.
update_turn() {
  local run=$1 arc=$work/include.dir.qarv tool
  for tool in $(in_turn "$run" add cp-add) $(in_turn "$run" delete cp-delete); do
    rm -f "$work/add/copy.qarv"
    case $tool in
      add)
        cp "$arc" "$work/add/copy.qarv"
        synced "$work" qarvso dir:include add "$run" "${nhost[@]}" a "$work/add/copy.qarv" \
          "$work/add" small.txt ;;
      delete)
        cp "$arc" "$work/add/copy.qarv"
        synced "$work" qarvso dir:include delete "$run" "${nhost[@]}" d "$work/add/copy.qarv" \
          "$delete_name" ;;
      cp*) synced "$work" cp dir:include "$tool" "$run" cp "$arc" "$work/add/copy.qarv" ;;
    esac
    if [ "$run" = 1 ] && [ "${tool#cp}" = "$tool" ]; then
      local want=$(($(tree_entries "$work/trees/include") + 1)) got
      [ "$tool" = add ] || want=$((want - 2))
      got=$(entries "$work/add/copy.qarv")
      [ "$got" = "$want" ] || { echo "bench: $tool left $got entries, not $want" >&2; exit 1; }
    fi
  done
  rm -f "$work/add/copy.qarv"
}
# wine_folder NAME: the same folder through wcxhost.exe and the win64
# plug-in under wine64, one run, for information.
wine_folder() {
  local name=$1 arc=$work/$name.exe.qarv dest=$work/out/dir/wine
  rm -f "$arc"
  rm -rf "$dest"
  mkdir -p "$dest"
  timed wcxhostexe "dir:$name" pack 1 "${QARV_WINE_RUN[@]}" "$wcxhost" a "$(winpath "$arc")" \
    "$(winpath "$work/trees")" "$name"
  timed wcxhostexe "dir:$name" list 1 "${QARV_WINE_RUN[@]}" "$wcxhost" l "$(winpath "$arc")"
  timed wcxhostexe "dir:$name" extract 1 "${QARV_WINE_RUN[@]}" "$wcxhost" x "$(winpath "$arc")" \
    "$(winpath "$dest")"
  same_tree_nocase "$work/trees/$name" "$dest/$name" "wcxhost.exe x"
  rm -rf "$dest" "$arc"
}
# flat_turn: packs, lists and extracts small40k through the plug-in once, for
# its peak memory against small20k's.
flat_turn() {
  timed qarvso dir:small40k pack 1 "${nhost[@]}" a "$work/small40k.dir.qarv" "$work/trees" small40k
  timed qarvso dir:small40k list 1 "${nhost[@]}" l "$work/small40k.dir.qarv"
  rm -rf "$work/out/dir/flat"
  mkdir -p "$work/out/dir/flat"
  timed qarvso dir:small40k extract 1 "${nhost[@]}" x "$work/small40k.dir.qarv" "$work/out/dir/flat"
  same_tree "$work/trees/small40k" "$work/out/dir/flat/small40k" "wcxhost x"
  rm -rf "$work/out/dir/flat" "$work/small40k.dir.qarv"
}
# links_turn RUN N: extracts tar's archive of linksN through the plug-in and
# by tar, in turn; then deletes every file a link names from a copy of it
# through the plug-in, beside a cp of it. The first run checks what each
# extraction gave back and what the deletion left.
links_turn() {
  local run=$1 n=$2 arc=$work/links$2.tar.zst dest=$work/out/links tool targets
  mapfile -t targets <"$work/links$n.targets"
  for tool in $(in_turn "$run" qarvso tar); do
    rm -rf "$dest"
    mkdir -p "$dest"
    case $tool in
      qarvso) synced "$dest" qarvso "links:$n" extract "$run" "${nhost[@]}" x "$arc" "$dest" ;;
      tar) synced "$dest" tar "links:$n" extract "$run" tar --zstd -xf "$arc" -C "$dest" ;;
    esac
    if [ "$run" = 1 ]; then same_tree "$work/trees/links$n" "$dest/links$n" "$tool x"; fi
  done
  rm -rf "$dest"
  for tool in $(in_turn "$run" delete cp); do
    rm -f "$work/add/links.tar.zst"
    case $tool in
      delete)
        cp "$arc" "$work/add/links.tar.zst"
        synced "$work" qarvso "links:$n" delete "$run" "${nhost[@]}" d "$work/add/links.tar.zst" \
          "${targets[@]}" ;;
      cp) synced "$work" cp "links:$n" cp "$run" cp "$arc" "$work/add/links.tar.zst" ;;
    esac
    if [ "$run" = 1 ] && [ "$tool" = delete ]; then
      local want got
      want=$(($(entries "$arc") - n))
      got=$(entries "$work/add/links.tar.zst")
      [ "$got" = "$want" ] || { echo "bench: delete left $got entries, not $want" >&2; exit 1; }
    fi
  done
  rm -f "$work/add/links.tar.zst"
}
native_links=0
if [ "$hardlinks" = 1 ] && [ "$have_native" = 1 ]; then
  native_links=1
  say "copying the hard-link trees into the work folder and archiving them with tar"
  mkdir -p "$work/trees" "$work/out"
  for n in "${link_counts[@]}"; do
    cp -a "$trees/links$n" "$work/trees/"
    tar --zstd -cf "$work/links$n.tar.zst" -C "$work/trees" "links$n"
    # The files links name: the entries tar stored as regular files.
    tar --zstd -tvf "$work/links$n.tar.zst" | awk '$1 ~ /^-/ { print $6 }' >"$work/links$n.targets"
    [ "$(wc -l <"$work/links$n.targets")" = "$n" ] ||
      { echo "bench: tar's archive of links$n does not hold $n linked files" >&2; exit 1; }
    printf 'links_%s_bytes\t%s\n' "$n" "$(stat -c %s "$work/links$n.tar.zst")" >>"$info"
  done
fi

native_folders=0
if [ "$folders" = 1 ]; then
  [ "$have_native" = 1 ] && native_folders=1
  say "copying the folders into the work folder"
  mkdir -p "$work/trees" "$work/out/dir"
  for name in "${folder_list[@]}" small40k; do cp -a "$trees/$name" "$work/trees/"; done
  cp "$corpus/small.txt" "$work/add/small.txt"
  # The entry to delete: stdio.h where the C library's headers are, else the
  # first file.
  delete_name=include/stdio.h
  [ -f "$work/trees/$delete_name" ] ||
    delete_name=$(cd "$work/trees" && find include -type f | LC_ALL=C sort | head -n 1)
  for name in "${folder_list[@]}"; do
    # The size yardsticks, one thread as zstd -3 alone: a pax tar that keeps
    # what the plug-in keeps (times to the fraction of a second, no access or
    # change times) through zstd -3, and for information tar -c in its
    # default format, which drops the fractions.
    printf '%s\t%s\t%s\t%s\n' tar "dir:$name" "$(tree_bytes "$work/trees/$name")" \
      "$(tar -cf - --format=posix --pax-option=delete=atime,delete=ctime -C "$work/trees" \
        "$name" | zstd -3 -q -c | wc -c)" >>"$sizes"
    printf '%s\t%s\t%s\t%s\n' tar-default "dir:$name" "$(tree_bytes "$work/trees/$name")" \
      "$(tar -cf - -C "$work/trees" "$name" | zstd -3 -q -c | wc -c)" >>"$sizes"
    printf 'entries_%s\t%s\n' "$name" "$(tree_entries "$work/trees/$name")" >>"$info"
  done
  printf 'entries_small40k\t%s\n' "$(tree_entries "$work/trees/small40k")" >>"$info"
  printf 'delete_name\t%s\n' "$delete_name" >>"$info"
  printf 'folder_disk\t%s\n' "${fdisk:+$(stat -f -c %T "$fdisk")}" >>"$info"
fi

# Tools take turns within each run, so that a change in the machine's load
# touches them all alike; each run is a pair of timings for every ratio.
for ((r = 1; r <= runs; r++)); do
  if [ "$windows" = 1 ]; then "$root/tools/wine-start.sh"; fi
  if [ "$native_links" = 1 ]; then
    for n in "${link_counts[@]}"; do
      say "run $r/$runs: $n files and $n hard links"
      links_turn "$r" "$n"
    done
  fi
  if [ "$native_folders" = 1 ]; then
    for name in "${folder_list[@]}"; do
      say "run $r/$runs: the folder $name"
      folder_turn "$r" "$name"
    done
    update_turn "$r"
    if [ "$r" = 1 ]; then flat_turn; fi
  fi
  [ "$singles" = 1 ] || continue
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
if [ "$folders" = 1 ] && [ "$wine_folders" = 1 ]; then
  for name in "${folder_list[@]}"; do
    say "the folder $name under wine64"
    wine_folder "$name"
  done
fi
[ "$singles" = 1 ] && say "small.txt, one of 1,000 entries, the trivial wine programs"
for ((r = 1; singles && r <= 3 * runs; r++)); do
  timed wine noop.exe run "$r" "${QARV_WINE_RUN[@]}" "$corpus/noop.exe"
  for tool in $(in_turn "$r" noop qarv); do
    case $tool in
      noop) timed wine noop-user32.exe run "$r" "${QARV_WINE_RUN[@]}" "$corpus/noop-user32.exe" ;;
      qarv) round "$r" small.txt qarv ;;
    esac
  done
  round "$r" small.txt zstdexe $(native_pair "$r" qarvso zstd)
  one_turn "$r"
done
if [ "$singles" = 1 ] && [ "$big" = 1 ]; then
  say "big.bin"
  round 1 big.bin qarv zstdexe $(native_pair 1 qarvso zstd)
fi
{
  printf 'seconds\t%s\n' "$(($(date +%s) - started))"
  printf 'load_end\t%s\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)"
} >>"$info"

# --- the report and the chart -----------------------------------------------------
mkdir -p "$out"
"$python" "$bench/report.py" "$times" "$sizes" "$info" "$out/goals.tsv" "$out/report.md" \
  "$out/results.json" | tee "$out/report.txt"
cp "$times" "$sizes" "$info" "$out/"
"$python" "$bench/chart.py" "$out/goals.tsv" "$out/chart.png"
say "report, goals and chart in $out (report.txt, report.md, goals.tsv, chart.png, results.json)"
if [ "$docs" = 1 ]; then
  # The pages first: when they cannot be filled, the chart and the figures in
  # docs/ stay those of the run the pages still quote.
  "$python" "$bench/docs.py" "$out/results.json" "$root" ||
    { echo "bench: the pages were not written (see above); the run is in $out" >&2; exit 1; }
  cp "$out/results.json" "$root/docs/bench-results.json"
  cp "$out/chart.png" "$root/docs/bench.png"
  say "docs/BENCHMARK.md, the README's figures, docs/bench.png and docs/bench-results.json" \
    "written from this run"
fi
