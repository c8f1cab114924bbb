#!/usr/bin/env bash
# Interoperability of qarvtc.wcx with the Linux side's tar, bsdtar and zstd.
# Usage: tools/interop-test.sh WCXHOST_EXE [RUNNER]   (qarvtc.wcx lies beside
# it; RUNNER runs Windows programs, tools/wine-run by default, and its start
# script lies beside it: tools/wine32-run has tools/wine32-start.sh)
#  (a) a tree packed through the plug-in reads back byte for byte with
#      zstd | tar, tar --zstd and bsdtar;
#  (b) archives that GNU tar (gnu, ustar, posix formats) and bsdtar write with
#      zstd are listed, tested and extracted by the plug-in, their links and
#      fifos skipped;
#  (c) peers' archives of every kind, one case each: hard links, sparse
#      members, GNU incremental folders, names differing only in case, a
#      rewrite that must keep what it does not touch, a name too long to
#      extract, damaged or cut archives, a window the plug-in does not take,
#      sound archives that must test clean, and the odd ends peers accept;
#  (d) an archive changed through symbolic links to it and to its folder.
# Prints one "ok:"/"FAIL:" line per check and "N passed, N failed" at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# host, run, wcx and hostpath.
source "$root/tools/wcxhost-runner.sh" "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# check, and the counts of passed and failed checks.
source "$root/tools/checks.sh"

# The listing as "attr size name" lines, names with '\', sorted.
listing() { wcx l "$(hostpath "$1")" | sed -E 's/^([0-9a-f]{2}) +([0-9]+) [0-9-]+ [0-9:]+ (.*)$/\1 \2 \3/' | sort; }
# What the listing of a tree should show: folders, and regular files with
# their size and read-only bit; links, fifos and devices do not appear.
expected_listing() {
  (cd "$1" && find "$2" \( -type d -o -type f \) -printf '%y %m %s %p\n') |
    awk '{ kind = $1; mode = $2; size = $3; sub(/^[^ ]+ [^ ]+ [^ ]+ /, ""); gsub(/\//, "\\");
           if (kind == "d") print "10 0 " $0;
           else if (int(substr(mode, 1, 1)) % 4 >= 2) print "20 " size " " $0;
           else print "01 " size " " $0 }' | sort
}
# File names with whole-second modification times, for comparing two trees.
mtimes() { (cd "$1" && find . -type f -printf '%P %Ts\n' | sort); }

# --- the tree -----------------------------------------------------------------
src=$work/src
tree=$src/tree
mkdir -p "$tree/deep/a/b/c" "$tree/empty folder" "$tree/naïve café"
printf 'plain text\n' >"$tree/plain.txt"
printf 'a name with spaces\n' >"$tree/with space.txt"
printf 'unicode\n' >"$tree/naïve café/ünïcødé ファイル.txt"
printf 'leaf\n' >"$tree/deep/a/b/c/leaf.txt"
: >"$tree/empty"
{ seq 1 200000; head -c 1600000 /dev/urandom; } >"$tree/big.bin"
# Small files enough for more than one group of entries (16 MiB each).
mkdir -p "$tree/many"
for i in $(seq 1 40); do
  seq "$i" 130000 >"$tree/many/part$i.txt"
  truncate -s 600000 "$tree/many/part$i.txt"
done
printf 'do not change\n' >"$tree/readonly.txt"
touch -d '2021-03-04 05:06:07' "$tree/plain.txt"
chmod 0444 "$tree/readonly.txt"

arc=$work/ours.qarv
check "wcxhost packs the tree" wcx a "$(hostpath "$arc")" "$(hostpath "$src")" 'tree\'

# --- (a) what we write, peers read --------------------------------------------
peer_reads() {
  local out=$work/out-$1
  mkdir "$out"
  case $1 in
    zstd-pipe) zstd -dc "$arc" | tar -xf - -C "$out" ;;
    gnu-tar) tar --zstd -xf "$arc" -C "$out" ;;
    bsdtar) bsdtar -xf "$arc" -C "$out" ;;
  esac
  diff -r "$tree" "$out/tree"
  diff <(mtimes "$tree") <(mtimes "$out/tree")
  [ "$(stat -c %a "$out/tree/readonly.txt")" = 444 ]
}
check "zstd -dc | tar -xf extracts the same tree" peer_reads zstd-pipe
check "tar --zstd -xf extracts the same tree" peer_reads gnu-tar
check "bsdtar -xf extracts the same tree" peer_reads bsdtar

shows_mtime() { tar --zstd -tvf "$arc" | grep -F ' 2021-03-04 05:06 tree/plain.txt'; }
check "tar --zstd -tvf shows the modification time" shows_mtime

lists_ours() {
  diff <(expected_listing "$src" tree) <(listing "$arc")
  wcx l "$(hostpath "$arc")" | grep -F ' 2021-03-04 05:06:06 tree\plain.txt'
}
check "wcxhost lists our archive with sizes, attributes and times" lists_ours

round_trip() {
  local out=$work/out-ours
  mkdir "$out"
  wcx t "$(hostpath "$arc")"
  wcx x "$(hostpath "$arc")" "$(hostpath "$out")"
  diff -r "$tree" "$out/tree"
  diff <(mtimes "$tree") <(mtimes "$out/tree")
  [ $((0$(stat -c %a "$out/tree/readonly.txt") & 0222)) -eq 0 ]
}
check "wcxhost tests and extracts our archive" round_trip

extracts_selection() {
  local out=$work/out-picked
  mkdir "$out"
  wcx x "$(hostpath "$arc")" "$(hostpath "$out")" 'tree\plain.txt' 'tree\deep\'
  (cd "$out" && find . -type f | sort) >"$work/picked"
  printf './tree/deep/a/b/c/leaf.txt\n./tree/plain.txt\n' | diff - "$work/picked"
  cmp "$tree/plain.txt" "$out/tree/plain.txt"
  if wcx x "$(hostpath "$arc")" "$(hostpath "$out")" 'tree\no-such.txt'; then return 1; fi
}
check "wcxhost extracts only the named entries and what lies under a named folder" \
  extracts_selection

add_then_peers_read() {
  local two=$work/two.qarv
  cp "$arc" "$two"
  printf 'added later\n' >"$src/added.txt"
  wcx a "$(hostpath "$two")" "$(hostpath "$src")" added.txt
  rm "$src/added.txt"
  [ "$(tar --zstd -tf "$two" | head -n 1)" = added.txt ]
  zstd -t -q "$two"
  bsdtar -tf "$two" >/dev/null
}
check "an added file comes first and peers still read the archive" add_then_peers_read

delete_then_peers_read() {
  local three=$work/three.qarv
  cp "$arc" "$three"
  wcx d "$(hostpath "$three")" 'tree\big.bin' 'tree\deep\*.*'
  tar --zstd -tf "$three" >"$work/names"
  if grep -E 'big\.bin|leaf\.txt' "$work/names"; then exit 1; fi
  grep -Fx tree/plain.txt "$work/names"
  zstd -t -q "$three"
}
check "deleted entries are gone and peers still read the archive" delete_then_peers_read

# --- (b) what peers write, we read --------------------------------------------
# The expected tree: the regular files and folders, plus a path over 100 bytes
# that ustar can still store by splitting it at a slash.
exp=$work/expect
mkdir "$exp"
cp -a "$tree" "$exp/tree"
long=$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..50})
mkdir -p "$exp/tree/$long"
printf 'far down\n' >"$exp/tree/$long/long file name.txt"
peer=$work/peer
mkdir "$peer"
cp -a "$exp/tree" "$peer/tree"
ln -s plain.txt "$peer/tree/a link"
mkfifo "$peer/tree/a fifo"

peer_archive() {
  local file=$work/peer-$1.tar.zst
  case $1 in
    gnu | ustar | posix) tar --zstd --format="$1" -cf "$file" -C "$peer" tree ;;
    bsdtar) bsdtar --zstd -cf "$file" -C "$peer" tree ;;
  esac
}
we_read() {
  local file=$work/peer-$1.tar.zst out=$work/out-peer-$1
  peer_archive "$1"
  tar --zstd -tvf "$file" >"$work/peer-list"
  grep -q '^l' "$work/peer-list"
  grep -q '^p' "$work/peer-list"
  diff <(expected_listing "$exp" tree) <(listing "$file")
  wcx t "$(hostpath "$file")"
  mkdir "$out"
  wcx x "$(hostpath "$file")" "$(hostpath "$out")"
  diff -r "$exp/tree" "$out/tree"
  diff <(mtimes "$exp/tree") <(mtimes "$out/tree")
}
check "GNU tar --format=gnu: listed, tested, extracted" we_read gnu
check "GNU tar --format=ustar: listed, tested, extracted" we_read ustar
check "GNU tar --format=posix: listed, tested, extracted" we_read posix
check "bsdtar --zstd: listed, tested, extracted" we_read bsdtar

not_ours() {
  tar -czf "$work/peer.tar.gz" -C "$exp" tree
  zstd -q -o "$work/text.zst" "$exp/tree/plain.txt"
  local rc
  for file in "$work/peer.tar.gz" "$work/text.zst"; do
    rc=0
    wcx l "$(hostpath "$file")" || rc=$?
    [ "$rc" -eq 14 ]
  done
}
check "gzip-compressed tar and zstd-compressed text are an unknown format" not_ours

# --- (c) peers' archives of every kind ----------------------------------------
# Each case is a fixture maker and a check. The maker runs in a fresh folder
# $c: it leaves its source tree in $c/src and the archive in $c/arc, and fails
# when the fixture is not what its case says (a member not stored sparse, a
# frame that zstd still finds sound).

# The exit status of a command, its output dropped.
status_of() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo "$rc"; }
on_arc() { local verb=$1; shift; wcx "$verb" "$(hostpath "$c/arc")" "$@"; }
# Every tar header of a plain tar on standard input: "type offset size name".
tar_headers() {
  python3 -c '
import sys
d = sys.stdin.buffer.read()
off = 0
while off + 512 <= len(d) and d[off:off + 512] != bytes(512):
    h = d[off:off + 512]
    size = int(h[124:136].strip(b"\0 ") or b"0", 8)
    print(chr(h[156]), off, size, h[:100].rstrip(b"\0").decode())
    off += 512 + (size + 511) // 512 * 512'
}
zst() { zstd -q -3 -c >"$c/arc"; }
# Succeeds when the command fails; unlike "!", it stops a check under set -e.
fails() { ! "$@"; }

tree_hard() {
  mkdir -p "$c/src/h"
  seq 1 5000 >"$c/src/h/orig.txt"
  ln "$c/src/h/orig.txt" "$c/src/h/link.txt"
}
# A 3 MiB file with real holes, in folder $1 (default $c/src/s).
tree_sparse() {
  local dir=${1:-$c/src/s}
  mkdir -p "$dir"
  local f=$dir/sparse.bin
  truncate -s 3M "$f"
  printf 'middle' | dd of="$f" bs=1 seek=1048576 conv=notrunc status=none
  printf 'end' | dd of="$f" bs=1 seek=$((3 * 1048576 - 3)) conv=notrunc status=none
  [ "$(du -k "$f" | cut -f1)" -lt 100 ]
}
tree_frame() {
  seq 1 60000 >"$c/src/data.bin"
  printf 'small\n' >"$c/src/small.txt"
}
# The archive decompressed, in $c/plain.tar. Checks read files rather than
# pipes into "grep -q", which would stop the writer early under pipefail.
unzst() { zstd -dc "$c/arc" >"$c/plain.tar"; }
peer_lists() { tar --zstd -tvf "$c/arc" >"$c/peer-list"; grep -q "$1" "$c/peer-list"; }
is_hard() { peer_lists ' link to '; }
sparse_has() { unzst; grep -aq "$1" "$c/plain.tar"; }
stored_small() { unzst; [ "$(stat -c %s "$c/plain.tar")" -lt 1000000 ]; }
headers_have() { unzst; tar_headers <"$c/plain.tar" >"$c/headers"; grep -qx "$1" "$c/headers"; }

mk_hard_tar() {
  tree_hard
  tar ${1:+--format=$1} -cf - -C "$c/src" h | zst
  is_hard
}
mk_hard_bsdtar() { tree_hard; bsdtar -cf - -C "$c/src" h | zst; is_hard; }
mk_hard_python() {
  tree_hard
  (cd "$c/src" && python3 -c '
import sys, tarfile
with tarfile.open(fileobj=sys.stdout.buffer, mode="w|") as t:
    t.add("h")') | zst
  is_hard
}
mk_sparse_tar() {
  local marker=$1
  shift
  tree_sparse
  tar -S "$@" -cf - -C "$c/src" s | zst
  stored_small
  if [ "$marker" = S ]; then
    headers_have 'S [0-9]* [0-9]* s/sparse.bin'
  else
    sparse_has "$marker"
  fi
}
mk_sparse_bsdtar() { tree_sparse; bsdtar -cf - -C "$c/src" s | zst; stored_small; sparse_has GNU.sparse; }
mk_incremental() {
  mkdir -p "$c/src/inc/a" "$c/src/inc/b/deeper" "$c/src/inc/empty"
  printf 'one\n' >"$c/src/inc/a/one.txt"
  printf 'two\n' >"$c/src/inc/b/deeper/two.txt"
  tar -g "$c/snapshot" --zstd -cf "$c/arc" -C "$c/src" inc
  headers_have 'D [0-9]* [0-9]* inc/b/'
}
mk_twins() {
  mkdir -p "$c/src/c"
  printf 'lower\n' >"$c/src/c/a.txt"
  printf 'upper\n' >"$c/src/c/A.txt"
  tar --zstd -cf "$c/arc" -C "$c/src" c
}
mk_rich() {
  mkdir -p "$c/src/r/dir"
  printf 'plain\n' >"$c/src/r/plain.txt"
  seq 1 3000 >"$c/src/r/target.txt"
  ln "$c/src/r/target.txt" "$c/src/r/hard.txt"
  ln -s target.txt "$c/src/r/sym"
  mkfifo "$c/src/r/fifo"
  printf 'inner\n' >"$c/src/r/dir/inner.txt"
  tree_sparse "$c/src/r/s"
  tar -S --format="$1" --zstd -cf "$c/arc" -C "$c/src" r
  peer_lists '^h'
  peer_lists '^p'
}
mk_long_name() {
  python3 - "$c/arc.tar" <<'EOF'
import io, sys, tarfile
name = "/".join(c * 220 for c in "abcde") + "/file.txt"
assert len(name) > 1100
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as t:
    data = b"at the bottom\n"
    info = tarfile.TarInfo(name)
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
EOF
  zst <"$c/arc.tar"
}
# Flips one bit of the archive at byte offset $1.
flip_at() { python3 -c '
import sys
p, at = sys.argv[1], int(sys.argv[2])
d = bytearray(open(p, "rb").read())
d[at] ^= 0x10
open(p, "wb").write(d)' "$c/arc" "$1"; }
mk_flip_middle() {
  tree_frame
  tar -cf - -C "$c/src" data.bin small.txt | zst
  flip_at $(($(stat -c %s "$c/arc") / 2))
  fails zstd -t -q "$c/arc"
}
# The tar padded with zeros to 1 MiB; the bit flipped is the byte of an RLE
# block of zeros, which only the zero tail after the last entry can hold.
mk_flip_tail() {
  tree_frame
  tar --record-size=1048576 -cf - -C "$c/src" data.bin small.txt | zst
  local at
  at=$(python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
fhd = d[4]
pos = 5 + (0 if fhd & 0x20 else 1) + [0, 1, 2, 4][fhd & 3]
pos += [1 if fhd & 0x20 else 0, 2, 4, 8][fhd >> 6]
found = None
while True:
    h = int.from_bytes(d[pos:pos + 3], "little")
    kind, size = (h >> 1) & 3, h >> 3
    body = 1 if kind == 1 else size
    if kind == 1 and d[pos + 3] == 0:
        found = pos + 3
    pos += 3 + body
    if h & 1:
        break
print(found)' "$c/arc")
  [ "$at" != None ]
  flip_at "$at"
  fails zstd -t -q "$c/arc"
}
mk_garbage() {
  tree_frame
  tar -cf - -C "$c/src" data.bin small.txt | zst
  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 37 + 11) % 256 for i in range(300)))' >>"$c/arc"
  fails zstd -t -q "$c/arc"
}
# Cut right after data.bin's data: no small.txt, no end-of-archive blocks.
mk_cut() {
  tree_frame
  tar -cf "$c/whole.tar" -C "$c/src" data.bin small.txt
  local cut=$((512 + ($(stat -c %s "$c/src/data.bin") + 511) / 512 * 512))
  head -c "$cut" "$c/whole.tar" | zst
  zstd -t -q "$c/arc"
  unzst
  [ "$(tar_headers <"$c/plain.tar" | cut -d' ' -f4)" = data.bin ]
}
mk_long_window() {
  tree_frame
  tar -cf - -C "$c/src" data.bin small.txt | zstd -q --long=31 -c >"$c/arc"
  python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
assert not d[4] & 0x20 and (d[5] >> 3) + 10 == 31' "$c/arc"
}
mk_sound() {
  mkdir -p "$c/src/ok"
  seq 1 2000 >"$c/src/ok/numbers.txt"
  printf 'tiny\n' >"$c/src/ok/tiny.txt"
  case $1 in
    gnu) tar -cf - -C "$c/src" ok | zst
         unzst
         [ $(($(stat -c %s "$c/plain.tar") % 10240)) -eq 0 ] ;;
    bsdtar) bsdtar -cf - -C "$c/src" ok | zst ;;
    python) (cd "$c/src" && python3 -c '
import sys, tarfile
with tarfile.open(fileobj=sys.stdout.buffer, mode="w|") as t:
    t.add("ok")') | zst ;;
  esac
  [ -z "$(tar --zstd -tf "$c/arc" 2>&1 >/dev/null)" ]
  [ -z "$(bsdtar -tf "$c/arc" 2>&1 >/dev/null)" ]
}

# bsdtar's own zstd writes no content checksum: one bit flipped inside the
# first file, found so that the frame still decodes whole and GNU tar fails
# on a header after that file. Only those headers can tell.
mk_flip_unchecked() {
  seq 1 2000 >"$c/src/numbers.txt"
  printf 'tiny\n' >"$c/src/tiny.txt"
  bsdtar --zstd -cf "$c/arc" -C "$c/src" numbers.txt tiny.txt
  python3 - "$c/arc" <<'EOF'
import ctypes, sys
path = sys.argv[1]
d = open(path, "rb").read()
assert d[4] & 0x04 == 0, "the frame carries a checksum"
zstd = ctypes.CDLL("libzstd.so.1")
zstd.ZSTD_decompress.restype = ctypes.c_size_t
zstd.ZSTD_isError.argtypes = [ctypes.c_size_t]
def unzst(b):
    out = ctypes.create_string_buffer(1 << 20)
    n = zstd.ZSTD_decompress(out, len(out), b, len(b))
    return None if zstd.ZSTD_isError(n) else out.raw[:n]
def header_sound(h):
    stored = h[148:156].strip(b"\0 ")
    return stored.isdigit() and int(stored, 8) == sum(h[:148]) + 8 * 32 + sum(h[156:])
plain = unzst(d)
size = int(plain[124:136].strip(b"\0 "), 8)
first = slice(512, 512 + size)
second = 512 + (size + 511) // 512 * 512
# The first header intact, the first file's bytes changed, the next header
# broken, and the frame still whole.
for at in range(6, len(d)):
    for bit in (0x10, 0x01, 0x80):
        x = bytearray(d)
        x[at] ^= bit
        out = unzst(bytes(x))
        if (out is not None and len(out) == len(plain) and out[:512] == plain[:512]
                and out[first] != plain[first] and not header_sound(out[second:second + 512])):
            open(path, "wb").write(x)
            sys.exit(0)
sys.exit("no such bit")
EOF
  fails tar --zstd -xf "$c/arc" -C "$c/out"
  rm -rf "${c:?}/out"/*
}
# Two archives one after the other (cat a b): GNU tar, bsdtar and Python list
# the first and exit 0.
mk_two_archives() {
  mkdir -p "$c/src/ok" "$c/second/more"
  seq 1 2000 >"$c/src/ok/numbers.txt"
  printf 'tiny\n' >"$c/src/ok/tiny.txt"
  printf 'more\n' >"$c/second/more/more.txt"
  tar --zstd -cf "$c/one" -C "$c/src" ok
  bsdtar --zstd -cf "$c/two" -C "$c/second" more
  cat "$c/one" "$c/two" >"$c/arc"
  peers_list_only ok
}
# One zero block where the end is due, then nothing: GNU tar (with a
# warning), bsdtar and Python take it as the end.
mk_lone_end() {
  mkdir -p "$c/src/ok"
  seq 1 2000 >"$c/src/ok/numbers.txt"
  printf 'tiny\n' >"$c/src/ok/tiny.txt"
  tar -cf - -C "$c/src" ok | python3 -c '
import sys
d = sys.stdin.buffer.read()
off = 0
while d[off:off + 512] != bytes(512):
    off += 512 + (int(d[off + 124:off + 136].strip(b"\0 ") or b"0", 8) + 511) // 512 * 512
sys.stdout.buffer.write(d[:off + 512])' | zst
  peers_list_only ok
}
# GNU tar, bsdtar and Python list names under $1 only, and exit 0.
peers_list_only() {
  tar --zstd -tf "$c/arc" >"$c/names-tar"
  bsdtar -tf "$c/arc" >"$c/names-bsdtar"
  zstd -dcq "$c/arc" | python3 -c '
import sys, tarfile
with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as t:
    for m in t:
        print(m.name)' >"$c/names-python"
  local f
  for f in "$c"/names-*; do
    [ -s "$f" ]
    fails grep -v "^$1" "$f"
  done
}

# Listed, tested and extracted: every file of the source tree comes out with
# its bytes, and the listing shows every folder and file (links as files).
chk_everything() {
  diff <(expected_listing "$c/src" "$1") <(listing "$c/arc")
  on_arc t
  on_arc x "$(hostpath "$c/out")"
  diff -r "$c/src/$1" "$c/out/$1"
}
chk_twins() {
  on_arc d 'c\a.txt'
  tar --zstd -tf "$c/arc" >"$c/names"
  grep -qx c/A.txt "$c/names"
  fails grep -qx c/a.txt "$c/names"
}
# A file added and a plain file deleted: every other entry is listed by GNU
# tar exactly as before, and extracts with the same bytes and links.
chk_rewrite() {
  tar --zstd -tvf "$c/arc" >"$c/before"
  mkdir "$c/add"
  printf 'new\n' >"$c/add/new.txt"
  wcx a "$(hostpath "$c/arc")" "$(hostpath "$c/add")" new.txt
  on_arc d 'r\plain.txt'
  tar --zstd -tvf "$c/arc" >"$c/after"
  grep -q ' new.txt$' "$c/after"
  fails grep -q ' r/plain.txt$' "$c/after"
  diff <(grep -v ' r/plain.txt$' "$c/before") <(grep -v ' new.txt$' "$c/after")
  tar --zstd -xf "$c/arc" -C "$c/out"
  cmp "$c/src/r/s/sparse.bin" "$c/out/r/s/sparse.bin"
  cmp "$c/src/r/target.txt" "$c/out/r/hard.txt"
  [ "$(stat -c %i "$c/out/r/hard.txt")" = "$(stat -c %i "$c/out/r/target.txt")" ]
  [ "$(readlink "$c/out/r/sym")" = target.txt ]
  [ -p "$c/out/r/fifo" ]
}
chk_long_name() {
  [ "$(status_of on_arc l)" -eq 0 ]
  [ "$(status_of on_arc x "$(hostpath "$c/out")")" -ne 0 ]
  [ -z "$(find "$c/out" -type f)" ]
}
# Testing and extracting fail; whatever extraction left is an intact file.
chk_damaged() {
  [ "$(status_of on_arc t)" -ne 0 ]
  [ "$(status_of on_arc x "$(hostpath "$c/out")")" -ne 0 ]
  local f
  for f in $(cd "$c/out" && find . -type f); do cmp "$c/src/$f" "$c/out/$f"; done
}
chk_test_fails() { [ "$(status_of on_arc t)" -ne 0 ]; }
chk_not_supported() { [ "$(status_of on_arc l)" -eq 24 ]; }
chk_sound() { on_arc t; diff <(expected_listing "$c/src" ok) <(listing "$c/arc"); }

run_case() {
  c=$work/case-$1
  mkdir -p "$c/src" "$c/out"
  $2
  $3
}

# name | fixture maker and its arguments | check | what the case shows
case_table='
hard-default|mk_hard_tar|chk_everything h|hard links, GNU tar default format: both names, same bytes
hard-gnu|mk_hard_tar gnu|chk_everything h|hard links, GNU tar --format=gnu: both names, same bytes
hard-posix|mk_hard_tar posix|chk_everything h|hard links, GNU tar --format=posix: both names, same bytes
hard-bsdtar|mk_hard_bsdtar|chk_everything h|hard links, bsdtar: both names, same bytes
hard-python|mk_hard_python|chk_everything h|hard links, python tarfile: both names, same bytes
sparse-gnu|mk_sparse_tar S --format=gnu|chk_everything s|sparse, GNU tar --format=gnu: real size, real bytes
sparse-1.0|mk_sparse_tar GNU.sparse.major=1 --format=posix|chk_everything s|sparse 1.0, GNU tar --format=posix: real size, real bytes
sparse-0.0|mk_sparse_tar GNU.sparse.offset= --format=posix --sparse-version=0.0|chk_everything s|sparse 0.0, GNU tar: real size, real bytes
sparse-0.1|mk_sparse_tar GNU.sparse.map= --format=posix --sparse-version=0.1|chk_everything s|sparse 0.1, GNU tar: real size, real bytes
sparse-bsdtar|mk_sparse_bsdtar|chk_everything s|sparse, bsdtar pax: real size, real bytes
incremental|mk_incremental|chk_everything inc|GNU tar -g incremental: folders listed and extracted
twins|mk_twins|chk_twins|deleting c\a.txt keeps its case twin c/A.txt
rewrite-gnu|mk_rich gnu|chk_rewrite|add and delete keep links, fifo and sparse entries (gnu)
rewrite-posix|mk_rich posix|chk_rewrite|add and delete keep links, fifo and sparse entries (posix)
long-name|mk_long_name|chk_long_name|a name over 1,100 characters: listed, never extracted under a cut name
flip-middle|mk_flip_middle|chk_damaged|a bit flipped mid-frame: test and extract fail, nothing damaged left
flip-tail|mk_flip_tail|chk_test_fails|a bit flipped in the zero tail after the last entry: test fails
garbage|mk_garbage|chk_test_fails|300 bytes of garbage after the frame: test fails
flip-unchecked|mk_flip_unchecked|chk_damaged|bsdtar, no checksum, a bit flipped in the first file: test and extract fail
two-archives|mk_two_archives|chk_sound|two archives one after the other: the first is listed and tests clean
lone-end|mk_lone_end|chk_sound|one end block, then nothing: tests clean
cut|mk_cut|chk_test_fails|tar cut right after an entry'"'"'s data: test fails
long-window|mk_long_window|chk_not_supported|zstd --long=31 from a pipe: not supported (24), not damaged
sound-gnu|mk_sound gnu|chk_sound|GNU tar with 10240-byte record padding tests clean
sound-bsdtar|mk_sound bsdtar|chk_sound|bsdtar output tests clean
sound-python|mk_sound python|chk_sound|python tarfile output tests clean
'
while IFS='|' read -r name maker checker what; do
  [ -n "$name" ] || continue
  check "$what" run_case "$name" "$maker" "$checker"
done <<<"$case_table"

# --- (d) writers and readers at the same time ---------------------------------
# Four processes add a file each to one archive at the same time, round after
# round: every one succeeds, and every file is in the archive at the end.
concurrent_adders() {
  local dir=$work/together arc=$work/together/shared.qarv pids=() round a rc
  mkdir -p "$dir/src"
  for round in $(seq 1 20); do
    pids=()
    for a in 1 2 3 4; do
      printf '%s %s\n' "$round" "$a" >"$dir/src/r$round-$a.txt"
      wcx a "$(hostpath "$arc")" "$(hostpath "$dir/src")" "r$round-$a.txt" >"$dir/log-$a" 2>&1 &
      pids+=($!)
    done
    for a in 0 1 2 3; do
      rc=0
      wait "${pids[$a]}" || rc=$?
      [ "$rc" -eq 0 ] || { echo "round $round: adder $((a + 1)) exited $rc"; cat "$dir/log-$((a + 1))"; exit 1; }
    done
  done
  [ "$(tar --zstd -tf "$arc" | grep -c '^r[0-9]*-[1-4]\.txt$')" -eq 80 ]
  # No lock or temporary file stays behind.
  [ "$(ls -A "$dir" | tr '\n' ' ')" = "log-1 log-2 log-3 log-4 shared.qarv src " ]
}
check "four adders at once, 20 rounds: every one succeeds, nothing is lost" concurrent_adders

# QARV unpacks an archive again and again while it is being replaced: each
# unpack succeeds and gets an entry that was whole.
unpack_during_packs() {
  local dir=$work/unpacking bin
  bin=$(dirname "$host")
  mkdir -p "$dir/prog" "$dir/src"
  cp "$bin/QARV.exe" "$bin/qarvtc.wcx" "$dir/prog/"
  head -c 3000000 /dev/urandom >"$dir/src/first.bin"
  wcx a "$(hostpath "$dir/a.qarv")" "$(hostpath "$dir/src")" first.bin >/dev/null
  (
    for i in $(seq 1 15); do
      head -c $((2000000 + i)) /dev/urandom >"$dir/src/first.bin"
      cp "$dir/src/first.bin" "$dir/src/version-$i"
      wcx a "$(hostpath "$dir/a.qarv")" "$(hostpath "$dir/src")" first.bin >/dev/null || exit 1
    done
  ) &
  local packer=$! unpacks=0
  while kill -0 "$packer" 2>/dev/null; do
    "$run" "$dir/prog/QARV.exe" u "$(hostpath "$dir/a.qarv")" >/dev/null
    local size
    size=$(stat -c %s "$dir/prog/first.bin")
    if [ "$size" -ne 3000000 ] && { [ "$size" -le 2000000 ] || [ "$size" -gt 2000015 ]; }; then
      echo "unpacked $size bytes: no version of the file"
      exit 1
    fi
    unpacks=$((unpacks + 1))
  done
  wait "$packer"
  echo "$unpacks unpacks"
  [ "$unpacks" -gt 0 ]
}
check "QARV unpacks while the archive is packed again and again" unpack_during_packs

# An archive reached through symbolic links (Wine shows a Unix link as what
# it leads to): a change replaces the file they lead to, in its own folder,
# and the links stay.
changes_through_links() {
  local dir=$work/linked
  mkdir -p "$dir/real" "$dir/links" "$dir/src"
  printf 'one\n' >"$dir/src/one.txt"
  printf 'two\n' >"$dir/src/two.txt"
  wcx a "$(hostpath "$dir/real/a.qarv")" "$(hostpath "$dir/src")" one.txt >/dev/null
  ln -s ../real/a.qarv "$dir/links/a.qarv"
  ln -s ../real "$dir/links/dir"
  wcx a "$(hostpath "$dir/links/a.qarv")" "$(hostpath "$dir/src")" two.txt >/dev/null
  wcx d "$(hostpath "$dir/links/dir/a.qarv")" one.txt >/dev/null
  [ "$(readlink "$dir/links/a.qarv")" = ../real/a.qarv ] && [ -L "$dir/links/dir" ] &&
    [ "$(tar --zstd -tf "$dir/real/a.qarv")" = two.txt ] &&
    [ "$(ls -A "$dir/real")" = a.qarv ] && [ "$(ls -A "$dir/links")" = "$(printf 'a.qarv\ndir')" ]
}
check "a change through symbolic links replaces the file they lead to, and the links stay" \
  changes_through_links

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
