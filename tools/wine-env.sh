# Sourced by the scripts that run Windows binaries: a private Wine prefix, no
# debug chatter, no Mono or Gecko installers.
qarv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${QARV_WINEPREFIX:-$qarv_root/.deps/wineprefix}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
QARV_WINE=/usr/lib/wine/wine64
# How Windows programs are started: Debian's wine64 has no preloader to keep
# the addresses Wine needs free, so with the kernel's address randomization a
# start now and then fails at once ("failed to map the shared user data",
# status 1, nothing printed under WINEDEBUG=-all). Without randomization for
# Wine's processes those addresses are always free.
QARV_WINE_RUN=(setarch "$(uname -m)" --addr-no-randomize "$QARV_WINE")
QARV_WINESERVER=/usr/lib/wine/wineserver64
[ -x "$QARV_WINESERVER" ] || QARV_WINESERVER=$(command -v wineserver || echo wineserver)
