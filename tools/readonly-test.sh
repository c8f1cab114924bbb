#!/usr/bin/env bash
# Writers beside a file on a read-only medium: QARV and a host through
# qarvtc.wcx fail at once with "cannot create file" (no wait for a lock that
# cannot be made) and change nothing.
# Usage: tools/readonly-test.sh BIN_DIR   (QARV.exe, wcxhost.exe, qarvtc.wcx)
# Needs to bind-mount a folder read-only (root); says so and passes where it
# cannot.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BIN_DIR" >&2; exit 2; }
bin=$(realpath "$1")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export LC_ALL=C.UTF-8
"$root/tools/wine-start.sh"

work=$(mktemp -d)
mounted=
cleanup() {
  [ -z "$mounted" ] || umount "$mounted"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/d" "$work/ro"
printf 'keep me\n' >"$work/d/report.txt"
printf 'x\n' >"$work/src.txt"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
"$root/tools/wine-run" "$bin/wcxhost.exe" a "$(winpath "$work/d/old.qarv")" "$(winpath "$work")\\" \
  src.txt >/dev/null
cp "$work/d/old.qarv" "$work/old.qarv"
if ! mount --bind "$work/d" "$work/ro" 2>/dev/null; then
  echo "skipped: cannot bind-mount here"
  exit 0
fi
mounted=$work/ro
if ! mount -o remount,ro,bind "$work/ro" 2>/dev/null; then
  echo "skipped: cannot make a bind mount read-only here"
  exit 0
fi

failed=0
expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" = "$want" ]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: got $got, want $want"
    failed=1
  fi
}

rc=0
"$root/tools/wine-run" "$bin/QARV.exe" p "$(winpath "$work/ro/report.txt")" d \
  >"$work/out.log" 2>"$work/err.log" || rc=$?
expect "QARV p ... d exits 2" 2 "$rc"
expect "QARV says it cannot create the archive" 1 \
  "$(grep -c 'cannot create file (16)' "$work/err.log" || true)"
expect "the source is kept" "keep me" "$(cat "$work/d/report.txt")"

# -w makes a wait show as "aborted" (21): the writers must not wait at all.
for verb in a d; do
  rc=0
  if [ "$verb" = a ]; then
    "$root/tools/wine-run" "$bin/wcxhost.exe" -w a "$(winpath "$work/ro/new.qarv")" \
      "$(winpath "$work")\\" src.txt >/dev/null 2>&1 || rc=$?
  else
    "$root/tools/wine-run" "$bin/wcxhost.exe" -w d "$(winpath "$work/ro/old.qarv")" src.txt \
      >/dev/null 2>&1 || rc=$?
  fi
  expect "wcxhost $verb fails at once with cannot create (16)" 16 "$rc"
done
expect "nothing new in the read-only folder" "old.qarv report.txt" "$(ls -A "$work/d" | xargs)"
expect "the archive is unchanged" same "$(cmp -s "$work/old.qarv" "$work/d/old.qarv" && echo same)"
exit "$failed"
