#!/usr/bin/env bash
# Checks the 32-bit binaries in the folder given, from their PE headers:
# - QARV.exe is a PE32 i386 console program that imports exactly the six
#   plug-in functions from qarvtc.wcx under their plain names, and otherwise
#   only Windows' own DLLs;
# - qarvtc.wcx, when present, is a PE32 i386 DLL that exports the plug-in
#   interface under plain names and imports only Windows' own DLLs.
# Prints every failure and exits non-zero when there is one.
set -euo pipefail
dir=${1:?usage: check-win32.sh FOLDER_WITH_WIN32_BINARIES}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

# DLLs that come with Windows (compared without regard to case).
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll shlwapi.dll ole32.dll
oleaut32.dll msvcrt.dll ucrtbase.dll ntdll.dll bcrypt.dll ws2_32.dll"
plugin_imports="CloseArchive OpenArchive PackFiles ProcessFile ReadHeader SetProcessDataProc"
plugin_exports="OpenArchive ReadHeader ProcessFile CloseArchive SetChangeVolProc SetProcessDataProc
PackFiles ReadHeaderEx DeleteFiles GetPackerCaps CanYouHandleThisFile PackSetDefaultParams
GetBackgroundFlags OpenArchiveW ReadHeaderExW ProcessFileW PackFilesW DeleteFilesW
SetChangeVolProcW SetProcessDataProcW CanYouHandleThisFileW ConfigurePacker"

failures=0
fail() { printf 'check-win32: FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
ok() { printf 'check-win32: ok: %s\n' "$*"; }

# "DLL<TAB>function" for every import of a PE file.
imports() {
  "$objdump" -p "$1" | awk '
    /^\tDLL Name: / { dll = $3; next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]/ { print dll "\t" $3; next }
    dll != "" && /^ *$/ { next }
    /^ [0-9a-f]+\t/ { next }
    /^[^\t ]/ { dll = "" }'
}

# The names in the export table of a PE file, one a line.
exports() {
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^\t\[ *[0-9]+\] / { print $NF; next }
    on { on = 0 }'
}

is_system_dll() {
  local lower=${1,,} d
  for d in $system_dlls; do [ "$lower" = "$d" ] && return 0; done
  [[ $lower == api-ms-win-* ]]
}

# Checks the header of a PE file: PE32, i386, and the expected kind. Fails
# (returning 1) when objdump cannot read the file at all.
check_header() {
  local file=$1 kind=$2 head
  if ! head=$("$objdump" -p "$file" 2>&1); then
    fail "$file is not an i386 PE file ($objdump: ${head##*: })"
    return 1
  fi
  grep -q 'file format pei-i386' <<<"$head" || fail "$file is not an i386 PE file"
  grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$head" || fail "$file is not PE32"
  if [ "$kind" = console ]; then
    grep -qE '^Subsystem[[:space:]]+00000003' <<<"$head" || fail "$file is not a console program"
  else
    # The DLL flag is listed under Characteristics, one flag a line.
    awk '/^Characteristics/ { on = 1; next } on && /^\t/ { print; next } { on = 0 }' <<<"$head" |
      grep -qx $'\tDLL' || fail "$file is not a DLL"
  fi
}

# Every import of file must come from a system DLL, except those from allowed.
check_foreign_imports() {
  local file=$1 allowed=${2:-} dll func
  while IFS=$'\t' read -r dll func; do
    [ -n "$allowed" ] && [ "${dll,,}" = "${allowed,,}" ] && continue
    is_system_dll "$dll" || fail "$file imports $func from $dll, which is not a Windows DLL"
  done < <(imports "$file")
}

exe="$dir/QARV.exe"
if [ ! -f "$exe" ]; then
  fail "$exe is missing"
elif check_header "$exe" console; then
  got=$(imports "$exe" | awk -F'\t' 'tolower($1) == "qarvtc.wcx" { print $2 }' | sort | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"$plugin_imports" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$exe imports from qarvtc.wcx: [${got% }], expected exactly [${want% }]"
  check_foreign_imports "$exe" qarvtc.wcx
  [ "$failures" -eq 0 ] && ok "$exe"
fi

plugin="$dir/qarvtc.wcx"
if [ ! -f "$plugin" ]; then
  echo "check-win32: $plugin not built yet; only QARV.exe checked"
elif check_header "$plugin" dll; then
  before=$failures
  names=$(exports "$plugin")
  for name in $plugin_exports; do
    grep -qx "$name" <<<"$names" || fail "$plugin does not export $name under its plain name"
  done
  while read -r name; do
    [[ -z $name || $name =~ ^[A-Za-z][A-Za-z0-9]*$ ]] || fail "$plugin exports a decorated name: $name"
  done <<<"$names"
  check_foreign_imports "$plugin"
  [ "$failures" -eq "$before" ] && ok "$plugin"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-win32: $failures failure(s)" >&2
  exit 1
fi
