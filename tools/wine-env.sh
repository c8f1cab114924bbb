# Sourced by the scripts that run Windows binaries: a private Wine prefix, no
# debug chatter, no Mono or Gecko installers.
qarv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${QARV_WINEPREFIX:-$qarv_root/.deps/wineprefix}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
QARV_WINE=/usr/lib/wine/wine64
QARV_WINESERVER=/usr/lib/wine/wineserver64
[ -x "$QARV_WINESERVER" ] || QARV_WINESERVER=$(command -v wineserver || echo wineserver)
