#!/usr/bin/env bash
# Archives from every tar writer Debian ships, in every format each offers,
# read through qarvtc.wcx: GNU tar, bsdtar, Python's tarfile, busybox tar,
# pax and cpio, over one small tree (long names, hard links, a symlink, times
# before 1970 and after 2038, empty and larger files, a sparse file, an empty
# folder), each compressed with `zstd --check`. Each archive is listed, tested
# and extracted through wcxhost, and judged against a peer's own extraction of
# it (bsdtar's, or GNU tar's where bsdtar refuses the archive): the same
# folders and files, file by file the same bytes and modification times.
# Archives the plug-in refuses are in an explicit table that says why, and
# which peers refuse them too; the test checks that those peers do.
# Usage: tools/writer-matrix.sh WCXHOST [RUNNER]   (qarvtc.wcx lies beside
# WCXHOST; RUNNER runs Windows programs, tools/wine-run by default, or is
# "native" for a Linux wcxhost, which takes Linux paths)
# Prints one "ok:"/"FAIL:" line per archive and "N passed, N failed" at the
# end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# host, run, wcx, hostpath and sep.
source "$root/tools/wcxhost-runner.sh" "$@"
# On Linux the plug-in lists and extracts symbolic links as links; on
# Windows it passes over them.
links=()
[ "$run" != native ] || links=(! -type l)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# check, and the counts of passed and failed checks.
source "$root/tools/checks.sh"
status_of() { local rc=0; "$@" >/dev/null 2>&1 || rc=$?; echo "$rc"; }
on_arc() { local verb=$1; shift; wcx "$verb" "$(hostpath "$c/arc")" "$@"; }

# --- the tree -----------------------------------------------------------------
src=$work/src
t=$src/t
long_dir=$(printf 'd%.0s' {1..70})/$(printf 'e%.0s' {1..40})
long_leaf=$(printf 'n%.0s' {1..110})
mkdir -p "$t/sub" "$t/empty folder" "$t/$long_dir"
printf 'small\n' >"$t/sub/small.txt"
: >"$t/empty"
{ seq 1 20000; head -c 150000 /dev/urandom; } >"$t/larger.bin"
printf 'before 1970\n' >"$t/old.txt"
printf 'after 2038\n' >"$t/future.txt"
printf 'deep down\n' >"$t/$long_dir/a file with a long path.txt"
printf 'one long name\n' >"$t/$long_leaf"
ln "$t/sub/small.txt" "$t/hard link.txt"
ln -s sub/small.txt "$t/symlink"
truncate -s 1M "$t/sparse.bin"
printf 'x' | dd of="$t/sparse.bin" bs=1 seek=500000 conv=notrunc status=none
printf 'read only\n' >"$t/readonly.txt"
chmod 0444 "$t/readonly.txt"
touch -d '1965-03-04 05:06:07' "$t/old.txt"
touch -d '2045-06-07 08:09:10' "$t/future.txt"
touch -d '2021-01-02 03:04:05' "$t/sub/small.txt"

# Two names that differ only as KOI8-R bytes, which are not UTF-8: "ПРИВЕТ"
# and "привет".
koi=$work/koi
mkdir -p "$koi/k"
python3 - "$koi/k" <<'EOF'
import os, sys
d = os.fsencode(sys.argv[1])
for name, text in ((b"\xf0\xf2\xe9\xf7\xe5\xf4", b"upper\n"), (b"\xd0\xd2\xc9\xd7\xc5\xd4", b"lower\n")):
    with open(os.path.join(d, name), "wb") as f:
        f.write(text)
EOF

# --- the writers --------------------------------------------------------------
# write KIND: the tar stream of one writer and format on standard output, of
# the tree t (or of k, the KOI8-R names). Writers that cannot store a name
# (v7 and ustar: the long ones) leave that file out and say so.
# py_tar DIR FORMAT WHAT: Python's tarfile in that format, of WHAT in DIR.
py_tar() {
  (cd "$1" && shift && python3 - "$@" <<'EOF'
import io, os, sys, tarfile
fmt, what = sys.argv[1], sys.argv[2]
form = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}[fmt]
with tarfile.open(fileobj=sys.stdout.buffer, mode="w|", format=form) as t:
    if what == "big-record":
        # A large extended attribute: one pax record of 8 MiB.
        data = b"with a large attribute\n"
        info = tarfile.TarInfo("t/xattr.txt")
        info.size = len(data)
        info.mtime = 1600000000
        info.pax_headers = {"SCHILY.xattr.user.big": "v" * (8 << 20)}
        t.addfile(info, io.BytesIO(data))
    else:
        # As the other writers do, a file the format cannot store is left
        # out with a message (tarfile would stop the archive there).
        for top, dirs, files in os.walk(what):
            dirs.sort()
            for name in [top] + sorted(os.path.join(top, f) for f in files):
                try:
                    t.add(name, recursive=False)
                except ValueError as e:
                    print(f"{name}: {e}", file=sys.stderr)
EOF
  )
}
# old_tar_links: as old tar programs wrote archives, by hand: a v7 header
# whose numbers are padded with leading spaces, then a ustar hard link to it
# that gives the file's size with no data after it, then a ustar file.
old_tar_links() {
  python3 - <<'EOF'
import sys
def header(name, size, typ, link=b"", ustar=False):
    b = bytearray(512)
    b[0:len(name)] = name
    if ustar:
        mode = 0o755 if typ == b"5" else 0o644
        for at, width, value in ((100, 8, mode), (108, 8, 1000), (116, 8, 1000), (124, 12, size),
                                 (136, 12, 1600000000)):
            b[at:at + width] = b"%0*o\0" % (width - 1, value)
        b[257:265] = b"ustar\x0000"
    else:
        b[100:124] = b"%6o \0" % 0o644 + b"%6o \0" % 1000 + b"%6o \0" % 1000
        b[124:148] = b"%11o " % size + b"%11o " % 1600000000
    b[156:157] = typ
    b[157:157 + len(link)] = link
    b[148:156] = b" " * 8
    b[148:156] = b"%6o\0 " % sum(b)
    return bytes(b)
def padded(data):
    return data + b"\0" * (-len(data) % 512)
data = b"written by an old tar\n"
sys.stdout.buffer.write(header(b"t/", 0, b"5", ustar=True) + header(b"t/v7.txt", len(data), b"0") +
                        padded(data) + header(b"t/link.txt", len(data), b"1", b"t/v7.txt", True) +
                        header(b"t/after.txt", 6, b"0", ustar=True) + padded(b"after\n") + b"\0" * 1024)
EOF
}
write() {
  case $1 in
    gnu-v7 | gnu-oldgnu | gnu-gnu | gnu-ustar | gnu-posix) tar --format="${1#gnu-}" -cf - -C "$src" t ;;
    gnu-label) tar --format=gnu -V 'Backup 2024' -cf - -C "$src" t ;;
    gnu-sparse-old) tar --format=gnu -S -cf - -C "$src" t ;;
    gnu-sparse-0.0 | gnu-sparse-0.1 | gnu-sparse-1.0)
      tar --format=posix -S --sparse-version="${1#gnu-sparse-}" -cf - -C "$src" t ;;
    gnu-koi) tar --format=posix -cf - -C "$koi" k ;;
    bsdtar-default) bsdtar -cf - -C "$src" t ;;
    bsdtar-ustar | bsdtar-pax | bsdtar-gnutar | bsdtar-v7) bsdtar --format="${1#bsdtar-}" -cf - -C "$src" t ;;
    bsdtar-koi) bsdtar -cf - -C "$koi" k ;;
    python-ustar | python-gnu | python-pax) py_tar "$src" "${1#python-}" t ;;
    python-koi-gnu | python-koi-pax) py_tar "$koi" "${1#python-koi-}" k ;;
    python-big-record) py_tar "$src" pax big-record ;;
    busybox) (cd "$src" && busybox tar -cf - t) ;;
    pax-ustar | pax-tar) (cd "$src" && pax -w -x "${1#pax-}" t) ;;
    cpio-ustar | cpio-tar) (cd "$src" && find t | cpio -o --quiet -H "${1#cpio-}") ;;
    old-tar-links) old_tar_links ;;
  esac
}

# GNU tar's multi-volume pieces, 200 KiB each, of the tree: $c/vol-1 ends
# inside larger.bin, $c/vol-2 begins with the rest of it (an 'M' header).
write_volumes() {
  (cd "$src" && tar --format=gnu -M -L 200 -cf "$c/vol-1" -f "$c/vol-2" -f "$c/vol-3" \
    t/larger.bin t/sub) >/dev/null
}

# --- judging ------------------------------------------------------------------
# Folders, regular files and symbolic links of an extracted tree, as the
# listing shows them: "attr size name" ('10 0' for a folder, '01'/'20' for a
# file with or without the read-only bit, '40 0' for a link), names with the
# host's separator. With a second argument, folders are left out.
tree_listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -o -type f -o -type l \) -printf '%y %m %s %P\n') |
    if [ -n "${2:-}" ]; then grep -v '^d'; else cat; fi |
    awk -v sep="$sep" '{ kind = $1; mode = $2; size = $3; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "");
           gsub(/\//, sep);
           if (kind == "d") print "10 0 " $0;
           else if (kind == "l") print "40 0 " $0;
           else if (int(substr(mode, 1, 1)) % 4 >= 2) print "20 " size " " $0;
           else print "01 " size " " $0 }' | LC_ALL=C sort
}
listing() {
  wcx l "$(hostpath "$1")" | sed -E 's/^([0-9a-f]{2}) +([0-9]+) [0-9-]+ [0-9:]+ (.*)$/\1 \2 \3/' |
    LC_ALL=C sort
}
# Regular files with their modification times in whole seconds.
mtimes() { (cd "$1" && find . -type f -printf '%P %Ts\n' | LC_ALL=C sort); }

# The peer's extraction of $c/arc into $c/ref: bsdtar's, or GNU tar's where
# bsdtar refuses the archive. Fifos and devices are dropped, and symbolic
# links where the plug-in passes over them.
peer_extracts() {
  mkdir -p "$c/ref"
  if ! bsdtar -xf "$c/arc" -C "$c/ref" 2>"$c/bsdtar.log"; then
    rm -rf "$c/ref"
    mkdir "$c/ref"
    tar --zstd -xf "$c/arc" -C "$c/ref"
  fi
  find "$c/ref" ! -type d ! -type f ${links[@]+"${links[@]}"} -delete
}

# Listed, tested and extracted as the peer extracts it. With an argument,
# names matching that extended regular expression are left out of the peer's
# extraction first (what the plug-in rightly does not extract).
judge() {
  peer_extracts
  if [ $# -gt 0 ]; then
    (cd "$c/ref" && find . -mindepth 1 -type f | grep -E "$1" | xargs -r -d '\n' rm --)
  fi
  [ -n "$(find "$c/ref" -type f)" ]
  # Folders the archive holds no entry for (the pieces of a multi-volume
  # archive have none for t/) are made on the way, and not listed.
  listing "$c/arc" >"$c/listed"
  diff <(tree_listing "$c/ref" files) <(grep -v '^10 0 ' "$c/listed")
  diff <(tree_listing "$c/ref" | grep '^10 0 ' | grep -Fx -f - "$c/listed" || true) <(grep '^10 0 ' "$c/listed")
  on_arc t
  mkdir "$c/out"
  on_arc x "$(hostpath "$c/out")"
  diff <(cd "$c/ref" && find . -type d | LC_ALL=C sort) <(cd "$c/out" && find . -type d | LC_ALL=C sort)
  diff -r "$c/ref" "$c/out"
  diff <(mtimes "$c/ref") <(mtimes "$c/out")
}

# The KOI8-R names: two entries listed apart and extracted as two files, one
# with each content, as bsdtar extracts them.
judge_distinct() {
  peer_extracts
  [ "$(find "$c/ref/k" -type f | wc -l)" -eq 2 ]
  [ "$(listing "$c/arc" | grep -c '^20 6 ')" -eq 2 ]
  on_arc t
  mkdir "$c/out"
  on_arc x "$(hostpath "$c/out")"
  [ "$(cat "$c/out/k"/* | LC_ALL=C sort | tr '\n' ' ')" = "lower upper " ]
}

python_lists() {
  zstd -dcq "$c/arc" | python3 -c '
import sys, tarfile
with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as t:
    for m in t:
        pass'
}

# A refused archive: the plug-in's listing or test fails with the given WCX
# code, and each peer named fails to list it too.
refused() {
  local code=$1 peer rc
  shift
  rc=$(status_of on_arc l)
  [ "$rc" -eq 0 ] && rc=$(status_of on_arc t)
  [ "$rc" -eq "$code" ] || { echo "the plug-in gave $rc, not $code"; exit 1; }
  for peer in "$@"; do
    case $peer in
      GNU) rc=$(status_of tar --zstd -tf "$c/arc") ;;
      bsdtar) rc=$(status_of bsdtar -tf "$c/arc") ;;
      Python) rc=$(status_of python_lists) ;;
    esac
    [ "$rc" -ne 0 ] || { echo "$peer reads it"; exit 1; }
  done
}

# One archive: made by write KIND (or the given piece of write_volumes),
# compressed with a checksum, then judged.
matrix_case() {
  local kind=$1 how=$2
  shift 2
  c=$work/case-$kind
  mkdir -p "$c"
  case $kind in
    gnu-volume-*) write_volumes; zstd -q --check -c "$c/vol-${kind#gnu-volume-}" >"$c/arc" ;;
    *) write "$kind" >"$c/arc.tar" 2>"$c/writer.log" || true
       zstd -q --check -c "$c/arc.tar" >"$c/arc" ;;
  esac
  "$how" "$@"
}

# kind | check and its arguments | what the case shows
#
# Expected refusals, with the reason:
# - gnu-volume-1: a first volume ends inside larger.bin, with no end blocks:
#   its data is cut short, which the sizes in its header prove. GNU tar
#   ("Unexpected EOF"), bsdtar ("Truncated input") and Python refuse it too.
matrix='
gnu-v7|judge|GNU tar --format=v7 (names over 100 bytes are not stored)
gnu-oldgnu|judge|GNU tar --format=oldgnu
gnu-gnu|judge|GNU tar --format=gnu
gnu-ustar|judge|GNU tar --format=ustar (a 110-byte name is not stored)
gnu-posix|judge|GNU tar --format=posix
gnu-label|judge|GNU tar --format=gnu -V: the volume label is no file
gnu-sparse-old|judge|GNU tar --format=gnu -S: old GNU sparse headers
gnu-sparse-0.0|judge|GNU tar --format=posix -S --sparse-version=0.0
gnu-sparse-0.1|judge|GNU tar --format=posix -S --sparse-version=0.1
gnu-sparse-1.0|judge|GNU tar --format=posix -S --sparse-version=1.0
gnu-volume-1|refused 13 GNU bsdtar Python|GNU tar -M, first volume: ends inside a file, refused as damaged as the peers refuse it
gnu-volume-2|judge ^\./t/larger\.bin$|GNU tar -M, second volume: the rest of a file continued from the first is passed over, the other files read
bsdtar-default|judge|bsdtar, its default format (restricted pax)
bsdtar-ustar|judge|bsdtar --format=ustar
bsdtar-pax|judge|bsdtar --format=pax
bsdtar-gnutar|judge|bsdtar --format=gnutar
bsdtar-v7|judge|bsdtar --format=v7
python-ustar|judge|Python tarfile, USTAR_FORMAT
python-gnu|judge|Python tarfile, GNU_FORMAT
python-pax|judge|Python tarfile, PAX_FORMAT
python-big-record|judge|Python tarfile, a pax record of 8 MiB (bsdtar refuses it; judged against GNU tar)
busybox|judge|busybox tar
pax-ustar|judge|pax -x ustar
pax-tar|judge|pax -x tar (v7 headers)
cpio-ustar|judge|cpio -H ustar
cpio-tar|judge|cpio -H tar (v7 headers)
old-tar-links|judge|by hand: a v7 header with space-padded numbers, then a ustar hard link that gives the size of its file without data
gnu-koi|judge_distinct|GNU tar --format=posix, two KOI8-R names: two entries, two files
bsdtar-koi|judge_distinct|bsdtar, two KOI8-R names: two entries, two files
python-koi-gnu|judge_distinct|Python tarfile GNU_FORMAT, two KOI8-R names: two entries, two files
python-koi-pax|judge_distinct|Python tarfile PAX_FORMAT (hdrcharset=BINARY), two KOI8-R names: two entries, two files
'
while IFS='|' read -r kind how what; do
  [ -n "$kind" ] || continue
  # shellcheck disable=SC2086 # the check's arguments are words
  check "$what" matrix_case "$kind" $how
done <<<"$matrix"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
