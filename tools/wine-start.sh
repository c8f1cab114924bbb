#!/usr/bin/env bash
# Makes the project's Wine prefix on first use and keeps a wineserver running,
# so that each Windows program start costs tens of milliseconds, not seconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  printf 'setup: creating the Wine prefix %s\n' "$WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  "${QARV_WINE_RUN[@]}" wineboot -i >/dev/null 2>&1 || { echo "setup: FAILED: wineboot -i" >&2; exit 1; }
  "$QARV_WINESERVER" -w
fi
"$QARV_WINESERVER" -p 600 >/dev/null 2>&1 || true
# Wine's background services start with the first program of a session and
# inherit its standard handles. Start them here, on /dev/null, so that they
# never hold open a pipe that ctest or a caller waits on.
"${QARV_WINE_RUN[@]}" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
