#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets into a folder, one subfolder per
# target: archives written by the project's own writer (seed_archives, from
# the native build: hard links, pax global headers, large entries in frames
# of their own) and by GNU tar, bsdtar and python3's tarfile (files,
# folders, links, sparse files in GNU and pax forms, long and non-ASCII
# names), compressed by zstd in one frame, in several frames (cut at a
# header and inside a file's data), with and without sizes and checksums,
# with a long window and by pzstd; raw tar
# streams and single header blocks for tar_header; raw and skippable frames
# for zstd_reader. Usage: fuzz/make-corpus.sh SEED_ARCHIVES_PROGRAM OUT_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 SEED_ARCHIVES_PROGRAM OUT_DIR" >&2; exit 2; }
seed_archives=$1
out=$2
for tool in tar bsdtar python3 zstd pzstd truncate; do
  command -v "$tool" >/dev/null || { echo "make-corpus: $tool is missing (run tools/setup.sh)" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"/{tar_header,zstd_reader,api_walk,api_rewrite}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C.UTF-8

# The tree to archive.
tree=$work/tree
mkdir -p "$tree/dir/sub" "$tree/empty-dir"
printf 'hello\n' >"$tree/dir/hello.txt"
seq 1 2000 >"$tree/dir/sub/numbers.txt"
head -c 3000 /dev/zero | tr '\0' 'z' >"$tree/zeds"
: >"$tree/empty"
ln -s dir/hello.txt "$tree/symlink"
ln "$tree/dir/hello.txt" "$tree/hardlink"
long=$(printf 'long%.0s' $(seq 1 40))
mkdir -p "$tree/$long"
printf 'long name\n' >"$tree/$long/$long.txt"
printf 'caf\xc3\xa9\n' >"$tree/caf$(printf '\xc3\xa9').txt"
# A sparse file: data at 0, at 512 KiB and at its very end, holes between.
truncate -s 1M "$tree/sparse"
printf 'start' | dd of="$tree/sparse" conv=notrunc status=none
printf 'middle' | dd of="$tree/sparse" bs=1 seek=524288 conv=notrunc status=none
printf 'end' | dd of="$tree/sparse" bs=1 seek=1048573 conv=notrunc status=none
touch -d '2020-02-02 02:02:02.5' "$tree/dir/hello.txt"
# The same without what ustar and v7 cannot hold.
short=$work/short
mkdir -p "$short"
cp -a "$tree/dir" "$tree/empty" "$tree/symlink" "$tree/zeds" "$short/"

tars=$work/tars
mkdir -p "$tars"
(
  cd "$tree"
  tar --format=gnu --exclude=./sparse -cf "$tars/gnu.tar" .
  tar --format=gnu --sparse -cf "$tars/gnu-sparse.tar" sparse dir
  tar --format=pax --exclude=./sparse -cf "$tars/pax.tar" .
  for v in 0.0 0.1 1.0; do
    tar --format=pax --sparse --sparse-version=$v -cf "$tars/pax-sparse-$v.tar" sparse empty
  done
  tar --format=oldgnu -cf "$tars/oldgnu.tar" dir symlink hardlink
  bsdtar --format=pax -cf "$tars/bsdtar-pax.tar" .
  bsdtar --format=gnutar -cf "$tars/bsdtar-gnu.tar" dir symlink hardlink "$long"
  bsdtar --format=pax --read-sparse -cf "$tars/bsdtar-sparse.tar" sparse
)
(
  cd "$short"
  tar --format=ustar -cf "$tars/ustar.tar" .
  tar --format=v7 -cf "$tars/v7.tar" dir zeds
  bsdtar --format=ustar -cf "$tars/bsdtar-ustar.tar" .
)
python3 - "$tree" "$tars" <<'PY'
import os, sys, tarfile
tree, tars = sys.argv[1], sys.argv[2]
for name, fmt in (("gnu", tarfile.GNU_FORMAT), ("pax", tarfile.PAX_FORMAT)):
    with tarfile.open(os.path.join(tars, "python-%s.tar" % name), "w", format=fmt) as t:
        for entry in sorted(os.listdir(tree)):
            if entry != "sparse":
                t.add(os.path.join(tree, entry), arcname=entry)
with tarfile.open(os.path.join(tars, "python-ustar.tar"), "w", format=tarfile.USTAR_FORMAT) as t:
    t.add(os.path.join(tree, "dir"), arcname="dir")
# An empty archive: the end blocks only.
with tarfile.open(os.path.join(tars, "python-empty.tar"), "w") as t:
    pass
PY

# The tar streams and their first blocks for the header reader.
for t in "$tars"/*.tar; do
  b=$(basename "$t" .tar)
  cp "$t" "$out/tar_header/$b.tar"
  head -c 512 "$t" >"$out/tar_header/$b.block"
done

# Compressed in many ways.
zsts=$work/zst
mkdir -p "$zsts"
for t in "$tars"/*.tar; do
  b=$(basename "$t" .tar)
  zstd -q -3 "$t" -o "$zsts/$b.tar.zst"
done
for b in gnu pax gnu-sparse bsdtar-pax; do
  t=$tars/$b.tar
  zstd -q -19 --no-check "$t" -o "$zsts/$b-19-nocheck.tar.zst"
  zstd -q --long=27 "$t" -o "$zsts/$b-long.tar.zst"
  zstd -q -1 --zstd=wlog=12 <"$t" >"$zsts/$b-nosize.tar.zst"
  pzstd -q -p 2 "$t" -o "$zsts/$b-pzstd.tar.zst"
  # Several frames: the stream cut at a header and inside a data block.
  for cut in 512 1000; do
    { head -c "$cut" "$t" | zstd -q -c --zstd=wlog=12; tail -c +$((cut + 1)) "$t" | zstd -q -c --zstd=wlog=12; } \
      >"$zsts/$b-frames-$cut.tar.zst"
  done
done
# One file's data spread over several frames, the first and last shared with
# its neighbours.
(cd "$tree" && tar --format=pax -cf "$tars/spread.tar" dir/hello.txt dir/sub/numbers.txt zeds)
cuts=(0 1536 3000 6000 9000 $(stat -c %s "$tars/spread.tar"))
for ((i = 0; i + 1 < ${#cuts[@]}; i++)); do
  head -c "${cuts[i + 1]}" "$tars/spread.tar" | tail -c +$((cuts[i] + 1)) | zstd -q -c --zstd=wlog=12
done >"$zsts/spread-frames.tar.zst"
"$seed_archives" "$zsts"

# A few choices for the targets that take them from the input's last bytes.
controls=(0000000000000000 0102030405060708 a5a5a5a5a5a5a5a5)
with_controls() {  # file target
  local f=$1 target=$2 b c
  b=$(basename "$f")
  for c in "${controls[@]}"; do
    { cat "$f"; printf "$(sed 's/../\\x&/g' <<<"$c")"; } >"$out/$target/$b.$c"
  done
}
for z in "$zsts"/*; do
  for target in api_walk api_rewrite zstd_reader; do with_controls "$z" "$target"; done
done

# Frames that hold no tar: text, random bytes, nothing, and a skippable frame.
frames=$work/frames
mkdir -p "$frames"
seq 1 20000 | zstd -q -c >"$frames/text.zst"
# Compressed bytes do not compress again.
zstd -q -c <"$zsts/gnu.tar.zst" >"$frames/random.zst"
zstd -q -c </dev/null >"$frames/empty.zst"
printf '\x50\x2a\x4d\x18\x04\x00\x00\x00skip' >"$frames/skippable.zst"
cat "$frames/skippable.zst" "$frames/text.zst" "$frames/empty.zst" >"$frames/mixed.zst"
for f in "$frames"/*; do with_controls "$f" zstd_reader; done

for target in tar_header zstd_reader api_walk api_rewrite; do
  printf 'make-corpus: %s: %d seeds\n' "$target" "$(ls "$out/$target" | wc -l)"
done
