#!/usr/bin/env bash
# The plug-in's options dialog on Windows, used as a person uses it: wcxhost
# (under wine64) opens it through ConfigurePacker on a display of its own
# (Xvfb), keys reach it through xdotool, and the settings file beside wcxhost
# is checked afterwards. A screenshot of the open dialog goes to OUTDIR.
#   options-dialog-test.sh BINDIR OUTDIR
# BINDIR holds wcxhost.exe and qarvtc.wcx; both are copied to a folder of
# their own, so that the settings file is the test's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/tools/wine-env.sh"
source "$root/tools/xvfb.sh"
bin=${1:?usage: options-dialog-test.sh BINDIR OUTDIR}
out=${2:?usage: options-dialog-test.sh BINDIR OUTDIR}
mkdir -p "$out"

fail() { printf 'options-dialog-test: FAIL: %s\n' "$*" >&2; exit 1; }
step() { printf 'options-dialog-test: %s\n' "$*"; }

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

cp "$bin/wcxhost.exe" "$bin/qarvtc.wcx" "$work/"
ini=$work/wcxhost.ini
printf '[other]\r\nlevel=9\r\n' >"$ini"

# Opens the dialog and waits until it has the keyboard.
open_dialog() {
  "${QARV_WINE_RUN[@]}" "$work/wcxhost.exe" o >"$work/host.log" 2>&1 &
  host=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^qarvtc options$' | head -n 1) ||
    fail "the dialog did not open ($(cat "$work/host.log"))"
  xdotool windowfocus --sync "$wid"
  sleep 0.5
}

# Waits for wcxhost to end once the dialog is closed.
host_ends() {
  for _ in $(seq 300); do
    if ! kill -0 "$host" 2>/dev/null; then
      wait "$host" || fail "wcxhost failed: $(cat "$work/host.log")"
      host=
      return
    fi
    sleep 0.1
  done
  fail "the dialog did not close after: $1"
}

step "OK saves what was chosen with the keyboard alone"
open_dialog
import -window "$wid" "$out/options-dialog-win64.png"
# The level list has the focus: two down from the default 3 is 5. Tab moves
# to the threads list: one down from 0 is 1. Enter is OK.
xdotool key Down Down Tab Down Return
host_ends "Down Down Tab Down Return"
# The host's other section stays as it was; ours follows in the file's own
# line ends.
printf '[other]\r\nlevel=9\r\n[qarvtc]\r\nlevel=5\r\nthreads=1\r\n' >"$work/expected.ini"
cmp -s "$ini" "$work/expected.ini" || fail "after OK the settings file holds: $(cat -A "$ini")"

step "Esc changes nothing"
cp "$ini" "$work/saved.ini"
open_dialog
xdotool key Down Escape
host_ends "Down Escape"
cmp -s "$ini" "$work/saved.ini" || fail "after Esc the settings file holds: $(cat -A "$ini")"

step "Cancel changes nothing"
open_dialog
xdotool key Down Tab Tab Tab Return
host_ends "Down Tab Tab Tab Return"
cmp -s "$ini" "$work/saved.ini" || fail "after Cancel the settings file holds: $(cat -A "$ini")"

step "passed; screenshot in $out/options-dialog-win64.png"
