#!/usr/bin/env bash
# Interoperability of qarvtc.wcx with the Linux side's tar, bsdtar and zstd.
# Usage: tools/interop-test.sh WCXHOST_EXE   (qarvtc.wcx lies beside it)
#  (a) a tree packed through the plug-in reads back byte for byte with
#      zstd | tar, tar --zstd and bsdtar;
#  (b) archives that GNU tar (gnu, ustar, posix formats) and bsdtar write with
#      zstd are listed, tested and extracted by the plug-in, their links and
#      fifos skipped.
# Prints one "ok:"/"FAIL:" line per check and "N passed, N failed" at the end.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 WCXHOST_EXE" >&2; exit 2; }
host=$(realpath "$1")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Wine maps Unix names to Windows ones through the locale, and shows times in
# the local zone: pin both.
export LC_ALL=C.UTF-8 TZ=UTC
"$root/tools/wine-start.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check DESCRIPTION COMMAND...: runs COMMAND in a subshell that stops at its
# first failing command; its output is shown only when it fails.
check() {
  local what=$1 rc
  shift
  set +e
  (set -e; "$@") >"$work/check.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -eq 0 ]; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what (status $rc)"
    sed 's/^/    /' "$work/check.log" | head -40
    failed=$((failed + 1))
  fi
}

winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
wcx() { "$root/tools/wine-run" "$host" "$@"; }

# The listing as "attr size name" lines, names with '\', sorted.
listing() { wcx l "$(winpath "$1")" | sed -E 's/^([0-9a-f]{2}) +([0-9]+) [0-9-]+ [0-9:]+ (.*)$/\1 \2 \3/' | sort; }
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
printf 'do not change\n' >"$tree/readonly.txt"
touch -d '2021-03-04 05:06:07' "$tree/plain.txt"
chmod 0444 "$tree/readonly.txt"

arc=$work/ours.qarv
check "wcxhost packs the tree" wcx a "$(winpath "$arc")" "$(winpath "$src")" 'tree\'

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
  wcx l "$(winpath "$arc")" | grep -F ' 2021-03-04 05:06:06 tree\plain.txt'
}
check "wcxhost lists our archive with sizes, attributes and times" lists_ours

round_trip() {
  local out=$work/out-ours
  mkdir "$out"
  wcx t "$(winpath "$arc")"
  wcx x "$(winpath "$arc")" "$(winpath "$out")"
  diff -r "$tree" "$out/tree"
  diff <(mtimes "$tree") <(mtimes "$out/tree")
  [ $((0$(stat -c %a "$out/tree/readonly.txt") & 0222)) -eq 0 ]
}
check "wcxhost tests and extracts our archive" round_trip

add_then_peers_read() {
  local two=$work/two.qarv
  cp "$arc" "$two"
  printf 'added later\n' >"$src/added.txt"
  wcx a "$(winpath "$two")" "$(winpath "$src")" added.txt
  rm "$src/added.txt"
  [ "$(tar --zstd -tf "$two" | head -n 1)" = added.txt ]
  zstd -t -q "$two"
  bsdtar -tf "$two" >/dev/null
}
check "an added file comes first and peers still read the archive" add_then_peers_read

delete_then_peers_read() {
  local three=$work/three.qarv
  cp "$arc" "$three"
  wcx d "$(winpath "$three")" 'tree\big.bin' 'tree\deep\*.*'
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
  wcx t "$(winpath "$file")"
  mkdir "$out"
  wcx x "$(winpath "$file")" "$(winpath "$out")"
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
    wcx l "$(winpath "$file")" || rc=$?
    [ "$rc" -eq 14 ]
  done
}
check "gzip-compressed tar and zstd-compressed text are an unknown format" not_ours

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
