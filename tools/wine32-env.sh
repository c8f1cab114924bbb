# Sourced by the scripts that run programs under the 32-bit runner's Wine: its
# 64-bit prefix inside the private system, the native 64-bit wineserver, no
# debug chatter, no Mono or Gecko installers.
export WINEPREFIX=/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINESERVER=/usr/lib/wine/wineserver64
