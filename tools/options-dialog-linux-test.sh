#!/usr/bin/env bash
# The plug-in's options dialog in a real Linux host, used as a person uses
# it: the file manager doublecmd-qt, on a display of its own (Xvfb), loads
# the Linux plug-in for .qarv from a configuration of the test's own; xdotool
# opens the pack dialog on a file, presses "Configure", changes the level and
# the threads from the keyboard and presses OK, then packs. The settings file
# the host named (wcx.ini in its configuration folder) must hold the choice
# the pack used, and the archive must be the one wcxhost makes with those
# settings; Esc in a second visit must change nothing. A screenshot of the
# open dialog goes to OUTDIR.
#   options-dialog-linux-test.sh BINDIR OUTDIR
# BINDIR holds the Linux plug-in qarvtc.wcx and wcxhost (native-release).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/doublecmd-env.sh"
bin=$(realpath "${1:?usage: options-dialog-linux-test.sh BINDIR OUTDIR}")
out=${2:?usage: options-dialog-linux-test.sh BINDIR OUTDIR}
plugin=$bin/qarvtc.wcx
mkdir -p "$out"

fail() { printf 'options-dialog-linux-test: FAIL: %s\n' "$*" >&2; exit 1; }
step() { printf 'options-dialog-linux-test: %s\n' "$*"; }

work=$(mktemp -d)
xvfb=
host=
cleanup() {
  [ -z "$host" ] || kill "$host" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work" 1024x768 || fail "Xvfb did not start ($(cat "$work/xvfb.log"))"

# The host's configuration: the plug-in for .qarv, with the capabilities it
# reports (the host shows "Configure" for packers whose flags have
# PK_CAPS_OPTIONS).
mkdir -p "$work/files"
seq 1 20000 >"$work/files/notes.txt"
doublecmd_config "$work" "$plugin"
ini=$work/config/wcx.ini

# Waits for a window of that title; prints its id.
window() {
  timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1 ||
    fail "no window \"$1\" (host log: $(tail -n 5 "$work/host.log"))"
}
# Presses keys until a window of that title shows: a window that has just
# opened may take a moment before it takes keys. Prints the window's id.
keys_open() {
  local title=$1 id
  shift
  for _ in 1 2 3; do
    xdotool key "$@"
    id=$(timeout 10 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) &&
      { sleep 1; echo "$id"; return; }
  done
  fail "$* opened no window \"$title\" (host log: $(tail -n 5 "$work/host.log"))"
}
# Waits until no window of that title is shown.
gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the window \"$1\" stayed open"
}

exec_doublecmd "$work" "$work/files" "$work/files" >"$work/host.log" 2>&1 &
host=$!
main=$(window 'Double Commander.*')
sleep 1
# A click into the left panel gives it the keyboard; End moves to the file.
xdotool mousemove --window "$main" 150 250 click 1
sleep 0.5
keys_open 'Pack files' End alt+F5 >/dev/null

step "Configure opens the dialog; OK saves what was chosen with the keyboard"
dialog=$(keys_open 'qarvtc options' alt+f)
import -window root -trim +repage "$out/options-dialog-linux.png"
# The level list has the focus: two down from the default 3 is 5; Tab, one
# down in the threads list is 1; Enter is OK.
xdotool key Down Down Tab Down Return
gone 'qarvtc options'
sleep 0.5
printf '[qarvtc]\nlevel=5\nthreads=1\n' >"$work/expected.ini"
cmp -s "$ini" "$work/expected.ini" || fail "after OK $ini holds: $(cat -A "$ini" 2>&1)"

step "Esc changes nothing"
keys_open 'qarvtc options' alt+f >/dev/null
xdotool key Down Escape
gone 'qarvtc options'
sleep 0.5
cmp -s "$ini" "$work/expected.ini" || fail "after Esc $ini holds: $(cat -A "$ini")"

step "the pack that follows uses those settings"
xdotool key Return
gone 'Pack files'
for _ in $(seq 100); do [ -s "$work/files/notes.qarv" ] && break; sleep 0.1; done
sleep 1
kill "$host" 2>/dev/null || true
host=
tar --zstd -xOf "$work/files/notes.qarv" notes.txt | cmp -s - "$work/files/notes.txt" ||
  fail "notes.qarv does not hold notes.txt"
# The same file packed by wcxhost with the settings the host's file holds
# gives the same archive, and with the default level another one.
mkdir "$work/host"
cp "$bin/wcxhost" "$plugin" "$work/host/"
for level in 5 3; do
  printf '[qarvtc]\nlevel=%s\nthreads=1\n' "$level" >"$work/host/wcxhost.ini"
  "$work/host/wcxhost" a "$work/host/level$level.qarv" "$work/files" notes.txt >/dev/null
done
cmp -s "$work/files/notes.qarv" "$work/host/level5.qarv" ||
  fail "the host's archive is not the one level 5 makes"
! cmp -s "$work/host/level5.qarv" "$work/host/level3.qarv" ||
  fail "levels 5 and 3 make the same archive of this file: the check proves nothing"
step "passed; screenshot in $out/options-dialog-linux.png (dialog window $dialog)"
