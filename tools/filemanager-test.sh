#!/usr/bin/env bash
# Drives a real Linux file manager that loads WCX plug-ins (Debian's
# doublecmd-qt) with the native plug-in, by keyboard, under a virtual X
# server, and checks on disk what each step did: listing an archive (names,
# stored times, modes, folders shown once as folders), extracting it with F5,
# packing a folder with Alt+F5, copying a file into an opened archive and into
# a folder inside it, deleting an entry with F8, and testing a damaged archive.
# The file manager gets a private configuration that registers
# $QARV_BUILD_DIR/native-release/qarvtc.wcx (tools/native-test.sh builds it)
# for the extension qarv, and a private HOME: nothing of the user's own
# configuration is read or written. Everything goes to
# $QARV_BUILD_DIR/filemanager/, with a screenshot of each step in its shots/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${QARV_BUILD_DIR:-$root/build}
plugin=$builds/native-release/qarvtc.wcx
out=$builds/filemanager
shots=$out/shots
"$root/tools/setup.sh" filemanager || exit 1

die() { printf 'filemanager-test: FAILED: %s\n' "$*" >&2; exit 1; }
[ -f "$plugin" ] || die "no plug-in at $plugin (tools/native-test.sh builds it)"
for tool in doublecmd Xvfb xdotool xclip import tar zstd; do
  command -v "$tool" >/dev/null || die "$tool is not installed (tools/setup.sh filemanager installs it)"
done

rm -rf "$out"
mkdir -p "$shots" "$out/w"
w=$out/w

source "$root/tools/doublecmd-env.sh"
xvfb=
dc=
cleanup() {
  [ -z "$dc" ] || kill -KILL "$dc" 2>/dev/null
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
start_xvfb "$out" 1280x800 || die "Xvfb did not start (see $out/xvfb.log)"

# The file manager's configuration, written afresh before each start (it
# saves its state on exit): our plug-in for qarv with the capabilities it
# reports (GetPackerCaps), ISO dates, a window that fills the screen, and the
# few keys the steps use.
write_config() {
  doublecmd_config "$out" "$plugin" '  <Behaviours>
    <DateTimeFormat>yyyy-mm-dd hh:nn:ss</DateTimeFormat>
  </Behaviours>
  <MainWindow>
    <Position Save="False">
      <Left>0</Left>
      <Top>0</Top>
      <Width>1280</Width>
      <Height>780</Height>
      <PixelsPerInch>96</PixelsPerInch>
      <Maximized>False</Maximized>
    </Position>
  </MainWindow>'
  cat >"$out/config/shortcuts.scf" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10">
  <Hotkeys Version="53">
    <Form Name="Main">
      <Hotkey><Shortcut>F5</Shortcut><Command>cm_Copy</Command></Hotkey>
      <Hotkey><Shortcut>F8</Shortcut><Command>cm_Delete</Command></Hotkey>
      <Hotkey><Shortcut>Alt+F5</Shortcut><Command>cm_PackFiles</Command></Hotkey>
      <Hotkey><Shortcut>Alt+Shift+F9</Shortcut><Command>cm_TestArchive</Command></Hotkey>
      <Hotkey><Shortcut>Ctrl+A</Shortcut><Command>cm_MarkMarkAll</Command></Hotkey>
      <Hotkey><Shortcut>Ctrl+Shift+P</Shortcut><Command>cm_MarkPlus</Command></Hotkey>
      <Hotkey><Shortcut>Ctrl+Shift+U</Shortcut><Command>cm_MarkUnmarkAll</Command></Hotkey>
      <Hotkey><Shortcut>Ctrl+Shift+Y</Shortcut><Command>cm_CopyFileDetailsToClip</Command></Hotkey>
    </Form>
  </Hotkeys>
</doublecmd>
EOF
}

passed=0 failed=0 step=0 stepname=
check() { # check WHAT CONDITION-STATUS [DETAIL]
  if [ "$2" = 0 ]; then
    passed=$((passed + 1)); printf 'filemanager-test: ok: %s\n' "$1"
  else
    failed=$((failed + 1))
    printf 'filemanager-test: FAILED: %s, at step "%s" (screenshot %s)\n' "$1" "$stepname" "$lastshot" >&2
    [ -z "${3:-}" ] || printf '%s\n' "$3" | sed 's/^/    /' >&2
  fi
}
lastshot=
shot() { # shot NAME: the whole screen, numbered in the order taken
  step=$((step + 1))
  lastshot=$shots/$(printf '%02d' "$step")-$1.png
  import -window root "$lastshot" 2>/dev/null
}
key() { xdotool key --delay 60 "$@"; sleep 0.3; }

# Waits up to SECONDS for a shell condition; 1 when it never held.
wait_for() { # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
# The visible windows of the file manager other than its main window.
others() { xdotool search --onlyvisible --pid "$dc" 2>/dev/null | grep -vx "$main"; }
some_other() { [ -n "$(others)" ]; }
# Waits for a dialog of the file manager and gives it the keyboard; when none
# comes, says so (the checks that follow fail with what is then on disk).
dialog() {
  wait_for 10 some_other || {
    shot no-dialog
    printf 'filemanager-test: no dialog came within 10 s at step "%s" (screenshot %s)\n' "$stepname" "$lastshot" >&2
    return 1
  }
  xdotool windowfocus --sync "$(others | head -n 1)" 2>/dev/null
  sleep 0.3
}
# The text of the message the file manager shows (its dialogs copy their text
# on Ctrl+C), or nothing when none is shown.
message=
read_message() {
  message=
  local win title
  for win in $(others); do
    title=$(xdotool getwindowname "$win")
    case $title in "Double Commander"*) ;; *) continue ;; esac
    printf '' | xclip -selection clipboard
    xdotool windowfocus --sync "$win" 2>/dev/null
    key ctrl+c
    message=$(xclip -o -selection clipboard 2>/dev/null | grep -v -e '^Double Commander$' -e '^-*$')
    message=${message:-"a window \"$title\" whose text could not be copied"}
    # What the file manager wrote of an unhandled fault, if it did.
    [ ! -f "$out/config/doublecmd.err" ] ||
      message+=$'\n'$(grep -m 1 -e 'exception' "$out/config/doublecmd.err")
    return 0
  done
  return 1
}
# Waits up to SECONDS for the file manager to be done: no window of it but the
# main one. A message it shows meanwhile ends the wait: 1, with its text in
# $message.
settle() { # settle SECONDS
  local end=$((SECONDS + $1))
  message=
  while some_other; do
    if read_message; then return 1; fi
    [ $SECONDS -lt $end ] || { message="still busy after $1 s: $(others | xargs -r -n1 xdotool getwindowname | paste -sd'|')"; return 1; }
    sleep 0.2
  done
}

# The main window: the one about as wide as the screen (the configuration
# says so; dialogs are far smaller).
find_main() {
  local win width
  for win in $(xdotool search --onlyvisible --pid "$dc" 2>/dev/null); do
    width=$(xdotool getwindowgeometry "$win" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    [ "${width:-0}" -ge 1200 ] && { main=$win; return 0; }
  done
  return 1
}
# Starts the file manager with the cursor on LEFT (a file or folder, in its
# folder) in the active left panel and RIGHT in the right one, and gives its
# main window the keyboard.
start() { # start STEP LEFT RIGHT
  stepname=$1
  write_config
  (cd "$w" && exec_doublecmd "$out" -P L -L "$2" -R "$3" >>"$out/doublecmd.log" 2>&1) &
  dc=$!
  main=
  wait_for 20 eval 'find_main || ! kill -0 "$dc" 2>/dev/null'
  if [ -z "$main" ]; then
    shot no-window
    kill -0 "$dc" 2>/dev/null && die "the file manager showed no window within 20 s (see $out/doublecmd.log, $lastshot)"
    die "the file manager exited at its start, saying: $(tail -n 5 "$out/doublecmd.log")"
  fi
  # It takes keys once it has laid itself out: when its size holds from one
  # look to the next, half a second later.
  local size= last=
  wait_for 20 eval 'last=$size; sleep 0.5; size=$(xdotool getwindowgeometry "$main" | grep Geometry)
    [ "$size" = "$last" ]' ||
    { shot no-layout; die "the file manager's window kept changing for 20 s (see $lastshot)"; }
  panel left
}
# Without a window manager the keyboard goes where the pointer clicks, and
# stays with a dialog after it closes: a click below a panel's entries gives
# that panel the keyboard and makes it the active one.
panel() { # panel left|right
  if [ "$1" = left ]; then xdotool mousemove 300 700 click 1; else xdotool mousemove 960 700 click 1; fi
  sleep 0.3
}
# Ends the file manager; one that still asks something at that point is killed.
stop() {
  kill "$dc" 2>/dev/null
  wait_for 5 eval '! kill -0 "$dc" 2>/dev/null' || kill -KILL "$dc" 2>/dev/null
  wait "$dc" 2>/dev/null
  dc=
}
# The details of the entries in the active panel, one line each as the file
# manager copies them: name, extension, size, date, attributes.
listing() {
  printf '' | xclip -selection clipboard
  key ctrl+a ctrl+shift+y
  wait_for 5 eval '[ -n "$(xclip -o -selection clipboard 2>/dev/null)" ]'
  xclip -o -selection clipboard 2>/dev/null | sort
}
# Presses KEYS and waits until the active panel lists an entry whose line
# matches PATTERN, then unmarks what the listing marked: the file manager
# reads archives and folders in the background, and keys pressed before it is
# done act on what it showed before.
go() { # go PATTERN KEY...
  local pattern=$1
  shift
  key "$@"
  wait_for 10 eval 'listing | grep -q -E -- "$pattern"' || {
    shot not-there
    printf 'filemanager-test: no entry like %s showed within 10 s at step "%s" (screenshot %s)\n' \
      "$pattern" "$stepname" "$lastshot" >&2
    return 1
  }
  key ctrl+shift+u
}

# The sample: a tree packed by GNU tar with fixed times and modes, a name
# beyond ASCII, and a file larger than one block.
stamp='2021-03-04 05:06:07'
src=$w/src
mkdir -p "$src/docs/sub" "$w/arc" "$w/out"
printf 'hello\n' >"$src/docs/a.txt"
printf 'caf\xc3\xa9\n' >"$src/docs/r$(printf '\xc3\xa9')sum$(printf '\xc3\xa9').txt"
seq 1 200000 >"$src/docs/sub/numbers.txt"
chmod 755 "$src/docs" "$src/docs/sub"
chmod 644 "$src/docs/a.txt" "$src/docs/"r*.txt "$src/docs/sub/numbers.txt"
# A script, whose mode makes it run once extracted.
printf '#!/bin/sh\necho ran\n' >"$src/docs/sub/run.sh" && chmod 755 "$src/docs/sub/run.sh"
find "$src" -exec touch -d "$stamp UTC" {} +
tar --zstd -cf "$w/arc/sample.qarv" -C "$src" docs

# Unpacks an archive with GNU tar into a fresh folder: the reference reader.
untar() { rm -rf "$2" && mkdir -p "$2" && tar --zstd -xf "$1" -C "$2"; }

# 1. Open and list.
start list "$w/arc/sample.qarv" "$w/out"
go '^\[docs\]' Return
shot list-root
got=$(listing)
want=$(printf '[docs]\t\t<DIR>\t%s\tdrwxr-xr-x\n' "$stamp")
check "the archive's root lists one folder, docs, with its stored time and mode" \
  "$([ "$got" = "$want" ]; echo $?)" "$(diff <(echo "$want") <(echo "$got"))"
go '^\[sub\]' Home Down Return
shot list-docs
got=$(listing)
want=$(printf '%s\n' "$(printf '[sub]\t\t<DIR>\t%s\tdrwxr-xr-x' "$stamp")" \
  "$(printf 'a\ttxt\t6\t%s\t-rw-r--r--' "$stamp")" \
  "$(printf 'r\xc3\xa9sum\xc3\xa9\ttxt\t6\t%s\t-rw-r--r--' "$stamp")" | sort)
check "docs/ lists sub/ once, as a folder, and its files with their names, sizes, stored times and modes" \
  "$([ "$got" = "$want" ]; echo $?)" "$(diff <(echo "$want") <(echo "$got"))"
stop

# 2. F5: extract everything into the right panel's folder.
start extract "$w/arc/sample.qarv" "$w/out"
go '^\[docs\]' Return
key ctrl+a F5
dialog
shot extract-dialog
key Return
settle 20
rc=$?
shot extract-done
check "F5 extracts without a message" "$rc" "$message"
diff -r "$src/docs" "$w/out/docs" >"$out/extract.diff" 2>&1
check "F5 extracts every file byte-identical to its source" $? "$(head -n 5 "$out/extract.diff")"
times=$(cd "$w/out" && find docs -printf '%Ts %p\n' | awk -v t="$(date -d "$stamp UTC" +%s)" '$1 != t')
check "F5 gives each extracted file and folder its stored time" "$([ -z "$times" ]; echo $?)" "$times"
ran=$("$w/out/docs/sub/run.sh" 2>&1)
check "F5 extracts a script GNU tar stored as 0755 so that it still runs" \
  "$([ "$ran" = ran ]; echo $?)" "$(ls -l "$w/out/docs/sub/run.sh" 2>&1); $ran"
stop

# 3. Alt+F5: pack a folder into a new archive in the right panel's folder.
mkdir -p "$w/packsrc" "$w/packed"
cp -a "$src/docs" "$w/packsrc/tree"
start pack "$w/packsrc" "$w/packed"
key End alt+F5
dialog
xdotool key ctrl+a && xdotool type --delay 5 "$w/packed/tree.qarv"
shot pack-dialog
key Return
settle 20
rc=$?
shot pack-done
check "Alt+F5 packs without a message" "$rc" "$message"
untar "$w/packed/tree.qarv" "$w/packed/untar" 2>"$out/pack.err" && diff -r "$w/packsrc/tree" "$w/packed/untar/tree" >>"$out/pack.err" 2>&1
check "GNU tar reads the packed archive back whole" $? "$(head -n 5 "$out/pack.err")"
stop

# 4. F5 from the right panel into the opened archive, at its root and into
# its folder docs/sub.
mkdir -p "$w/new"
printf 'added by the file manager\n' >"$w/new/added.txt"
start copy-in "$w/arc/sample.qarv" "$w/new/added.txt"
go '^\[docs\]' Return
panel right
key F5
dialog
shot copy-in-dialog
key Return
settle 20
rc=$?
shot copy-in-root
check "F5 into the archive's root without a message" "$rc" "$message"
panel left
go '^\[sub\]' Home Down Return
go '^numbers' Home Down Return
shot copy-in-sub
panel right
key F5
dialog
key Return
settle 20
rc=$?
shot copy-in-folder
check "F5 into docs/sub inside the archive without a message" "$rc" "$message"
stop
cp -a "$src" "$w/expect"
cp "$w/new/added.txt" "$w/expect/added.txt"
cp "$w/new/added.txt" "$w/expect/docs/sub/added.txt"
untar "$w/arc/sample.qarv" "$w/copied" 2>"$out/copy-in.err" && diff -r "$w/expect" "$w/copied" >>"$out/copy-in.err" 2>&1
check "the archive holds the copied file at its root and in docs/sub, every other entry as it was" $? \
  "$(head -n 5 "$out/copy-in.err")"

# 5. F8 on one entry inside the opened archive.
start delete "$w/arc/sample.qarv" "$w/out"
go '^\[docs\]' Return
go '^\[sub\]' Home Down Return
key ctrl+shift+p
dialog
xdotool type --delay 5 a.txt
key Return
shot delete-marked
key F8
dialog
shot delete-confirm
key Return
settle 20
rc=$?
shot delete-done
check "F8 inside the archive without a message" "$rc" "$message"
stop
rm "$w/expect/docs/a.txt"
untar "$w/arc/sample.qarv" "$w/deleted" 2>"$out/delete.err" && diff -r "$w/expect" "$w/deleted" >>"$out/delete.err" 2>&1
check "F8 removes docs/a.txt and leaves every other entry byte-identical" $? "$(head -n 5 "$out/delete.err")"
left=$(ls -A "$w/arc" | grep -vx sample.qarv)
check "nothing is left beside the archive after F8" "$([ -z "$left" ]; echo $?)" "$left"

# 6. Test a damaged archive: the plug-in's own frames carry checksums, so a
# flipped byte inside big.bin's data is found, and ok.txt, which does not
# share big.bin's frames (a file of 1 MiB or more has frames of its own),
# tests fine.
mkdir -p "$w/damsrc" "$w/damaged"
head -c 2000000 /dev/urandom >"$w/damsrc/big.bin"
printf 'fine\n' >"$w/damsrc/ok.txt"
"$builds/native-release/wcxhost" -p "$plugin" a "$w/damaged/damaged.qarv" "$w/damsrc" big.bin ok.txt ||
  die "wcxhost could not make the damaged archive's original"
python3 - "$w/damaged/damaged.qarv" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[1000000] ^= 0xFF
open(sys.argv[1], 'wb').write(data)
EOF
start test "$w/damaged/damaged.qarv" "$w/out"
key alt+shift+F9
settle 20
shot test-report
report=$message
check "testing the damaged archive reports big.bin as damaged" \
  "$(grep -q 'big\.bin.*Data is bad' <<<"$report"; echo $?)" "message: ${report:-none}"
key Return
settle 20
rc=$?
shot test-done
check "testing goes on past the damaged entry and finds nothing else wrong" "$rc" "$message"
stop

printf 'filemanager-test: screenshots in %s\n' "$shots"
printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" = 0 ]
