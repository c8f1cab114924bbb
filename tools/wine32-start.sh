#!/usr/bin/env bash
# Makes the 32-bit runner when it is missing (tools/run32-setup.sh) and keeps
# its wineserver running, so that each 32-bit program start does not pay for
# starting Wine's server and services again.
set -euo pipefail
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$tools/run32-setup.sh"
source "$tools/wine32-env.sh"
"$tools/run32-enter" "$WINESERVER" -p 600 >/dev/null 2>&1 </dev/null || true
# Wine's background services start with the first program of a session and
# inherit its standard handles: start them on /dev/null, so that they never
# hold open a pipe that ctest or a caller waits on.
"$tools/wine32-run" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
